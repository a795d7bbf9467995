"""The install commands build once: the build tools installed into the
environment are the ones pyproject.toml asks for, and the README's commands
and CI build with them, without isolation (an isolated build makes a new
environment each time, and the build folder is then cleared and compiled
again)."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent


def requirement_lines(text):
    return [line.split("#")[0].strip() for line in text.splitlines() if line.split("#")[0].strip()]


def build_system_requires():
    text = (ROOT / "pyproject.toml").read_text()
    section = re.search(r"^\[build-system\]\n(.*?)(?=^\[)", text, re.S | re.M).group(1)
    listed = re.search(r"^requires = \[(.*?)\]", section, re.S | re.M).group(1)
    return re.findall(r'"([^"]+)"', listed)


def test_the_build_requirements_are_those_of_the_build_system():
    installed = requirement_lines((ROOT / ".ci" / "build-requirements.txt").read_text())
    required = build_system_requires()
    assert required and all(r in installed for r in required), (required, installed)
    names = {re.match(r"[A-Za-z0-9_.-]+", r).group(0).lower() for r in installed}
    assert {"cmake", "ninja"} <= names


def test_the_readme_commands_and_ci_build_without_isolation():
    readme = (ROOT / "README.md").read_text()
    commands = re.search(r"^```sh\n(.*?)^```", readme, re.S | re.M).group(1).splitlines()
    assert len(commands) == 2
    for command in commands:
        steps = [step.strip() for step in command.split("&&")]
        install = steps.index("pip install -r .ci/build-requirements.txt")
        assert steps[install + 1].startswith("pip install --no-build-isolation ")
    ci = (ROOT / ".ci" / "run").read_text()
    assert "pip install --quiet -r .ci/build-requirements.txt\n" in ci
    assert 'pip install --quiet --no-build-isolation ".[test]"\n' in ci
    assert commands[1].endswith("python3 -m pytest -q tests")
