"""The README's capture examples run as they are written, each in a fresh
interpreter with nothing but its own imports, on the virtual cards."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import framelane

ROOT = pathlib.Path(__file__).resolve().parent.parent
SECTIONS = (
    "Capture without losing frames: the queue",
    "Frame numbers, stream times and statistics",
    "Iterating over frames",
)


def section_snippets(title):
    text = (ROOT / "README.md").read_text()
    match = re.search(rf"^### {re.escape(title)}\n(.*?)(?=^##)", text, re.S | re.M)
    assert match, title
    return re.findall(r"^```python\n(.*?)^```", match.group(1), re.S | re.M)


def run_snippet(code):
    env = dict(os.environ, FRAMELANE_DRIVER="virtual")
    module_dir = str(pathlib.Path(framelane.__file__).resolve().parent)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, env.get("PYTHONPATH")) if p)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("title", SECTIONS)
def test_snippet_runs_verbatim(title):
    snippets = section_snippets(title)
    assert len(snippets) == 1
    result = run_snippet(snippets[0])
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    if title == SECTIONS[0]:
        numbers = [int(line.split()[0]) for line in lines[:10]]
        assert numbers == list(range(10))
        stats = eval(lines[10])  # noqa: S307 - the snippet's own dict
        assert stats["frames_captured"] == 10 and stats["frames_arrived"] >= 10
    elif title == SECTIONS[1]:
        losses = [re.fullmatch(r"frame (\d+): (\d+) lost before it", line) for line in lines[:-3]]
        assert all(losses), lines
        lost = sum(int(m.group(2)) for m in losses)
        index, _ = map(int, lines[-3].split())
        assert lines[-2].startswith("CapturedFrame(data=<1843200 bytes>, width=1280, height=720, ")
        last = int(re.search(r"frame_number=(\d+)", lines[-2]).group(1))
        stats = eval(lines[-1])  # noqa: S307 - the snippet's own dict
        assert stats["frames_captured"] == 30 and last >= 29 and index >= last
        # Every gap the snippet saw is a counted loss; beyond those, only frames
        # that arrived after the last one it took can have been dropped.
        assert lost <= stats["frames_dropped"] <= lost + stats["frames_arrived"] - 1 - last
        assert last == 29 + lost
    else:
        assert len(lines) >= 3 and lines[0].split()[1:] == ["DisplayMode.PAL", "(576,", "720,", "3)"]
        assert eval(lines[-1])["frames_captured"] == len(lines) - 1  # noqa: S307
