"""The source tree's layers (docs/architecture.md): a file includes only
its own folder and the layers below it, and only src/module includes
pybind11 or Python."""

import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"

# Each folder's floor, lowest first; a folder includes only lower floors and itself.
FLOORS = {
    "vocabulary": 0,
    "memory": 0,
    "sdk": 0,
    "virtual": 1,
    "convert": 1,
    "devices": 2,
    "input": 3,
    "output": 3,
    "module": 4,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# The project's own headers, named from src/: "folder/file.h".
OWN_INCLUDE = re.compile(r'^\s*#\s*include\s*"(([^/"]+)/[^"]+)"', re.M)


def sources():
    if not SRC.is_dir():
        pytest.skip("the source tree is not beside the tests")
    return sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".h"))


def test_every_source_folder_has_a_floor():
    folders = {p.relative_to(SRC).parts[0] for p in sources()}
    assert folders <= set(FLOORS), folders - set(FLOORS)


def test_no_include_runs_upward_or_sideways():
    wrong = []
    for path in sources():
        folder = path.relative_to(SRC).parts[0]
        for included, other in OWN_INCLUDE.findall(path.read_text()):
            if other in FLOORS and other != folder and FLOORS[other] >= FLOORS[folder]:
                wrong.append(f"{path.relative_to(SRC)} includes {included}")
    assert not wrong, "\n".join(wrong)


def test_only_the_bindings_include_python():
    wrong = []
    for path in sources():
        if path.relative_to(SRC).parts[0] == "module":
            continue
        for included in INCLUDE.findall(path.read_text()):
            if included.startswith("pybind11/") or included == "Python.h":
                wrong.append(f"{path.relative_to(SRC)} includes {included}")
    assert not wrong, "\n".join(wrong)
