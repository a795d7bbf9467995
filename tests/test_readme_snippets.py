"""Every Python snippet in the README runs as it is written, alone: each in a
fresh interpreter with nothing but its own imports, on the virtual cards,
where what a card's output displays is its own input's signal."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import framelane

ROOT = pathlib.Path(__file__).resolve().parent.parent


def readme_snippets():
    """(heading, code) of every ```python block, under the nearest heading above it."""
    snippets = []
    heading = "(top)"
    lines = (ROOT / "README.md").read_text().splitlines(keepends=True)
    block = None
    for line in lines:
        if block is not None:
            if line.startswith("```"):
                snippets.append((heading, "".join(block)))
                block = None
            else:
                block.append(line)
        elif line.startswith("```python"):
            block = []
        elif line.startswith("#") and not line.startswith("#!"):
            heading = line.lstrip("#").strip()
    assert block is None, f"a ```python block under {heading!r} is not closed"
    return snippets


SNIPPETS = readme_snippets()

# What a snippet's output shows when it did what it says, beyond running to its end.
SHOWS = {
    "Using a real card": [r"'driver': 'virtual'"],
    "Playback timed by the card": [r"'scheduled': 50, "],  # shown late or dropped on a busy machine
    "Frames filled in place": [r"^10$"],
    "Capture with timecode": [
        r"DisplayMode\.HD1080p25 PixelFormat\.YUV10 1920 1080",
        r"\d\d:\d\d:\d\d:\d\d",
        r"Gamut\.Rec2020 Eotf\.PQ 1000\.0",
    ],
    "The virtual cards, and how tests use them": [r"^1 720 576$", r"^720 576 1 2 3$", r"^0$"],
    "Sound with the pictures: embedded audio": [r"^16016$\n\[\(\d+, \(1602, 2\)\), \(\d+, \(1601, 2\)\)\]\n16016$"],
}


def snippet_ids():
    seen: dict[str, int] = {}
    ids = []
    for heading, _ in SNIPPETS:
        seen[heading] = seen.get(heading, 0) + 1
        ids.append(heading if seen[heading] == 1 else f"{heading} ({seen[heading]})")
    return ids


def test_the_readme_has_snippets_and_every_expectation_names_one():
    headings = {heading for heading, _ in SNIPPETS}
    assert len(SNIPPETS) >= 9
    assert set(SHOWS) <= headings


@pytest.mark.parametrize("heading,code", SNIPPETS, ids=snippet_ids())
def test_readme_snippet_runs_alone(heading, code):
    env = dict(os.environ, FRAMELANE_DRIVER="virtual")
    module_dir = str(pathlib.Path(framelane.__file__).resolve().parent)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, env.get("PYTHONPATH")) if p)
    try:
        result = subprocess.run(
            [sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=180, cwd=ROOT
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"the README's snippet under {heading!r} did not end within 180 s")
    assert result.returncode == 0, (
        f"the README's snippet under {heading!r} failed (status {result.returncode}):\n{result.stdout}{result.stderr}"
    )
    for shown in SHOWS.get(heading, []):
        assert re.search(shown, result.stdout, re.M), (
            f"the README's snippet under {heading!r} did not print {shown!r}:\n{result.stdout}"
        )
