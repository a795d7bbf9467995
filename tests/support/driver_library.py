"""Finding framelane's test driver library and running Python under a chosen driver.

The driver is chosen once per process, so every test of the choice runs its
code in a fresh interpreter with its own environment."""

import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import framelane


def driver_library_dir() -> Path | None:
    """The folder holding the test driver's libDeckLinkAPI.so, installed or built beside the module."""
    here = Path(framelane.__file__).resolve().parent
    folder = here / "framelane_test_driver"
    return folder if (folder / "libDeckLinkAPI.so").is_file() else None


def compiler() -> str | None:
    return shutil.which(os.environ.get("CXX", "g++")) or shutil.which("c++")


def build_library(tmp_path: Path, source: str) -> Path:
    """Compiles `source` into tmp_path/lib/libDeckLinkAPI.so and returns that folder."""
    folder = tmp_path / "lib"
    folder.mkdir()
    src = tmp_path / "driver.cpp"
    src.write_text(textwrap.dedent(source))
    subprocess.run([compiler(), "-shared", "-fPIC", "-o", str(folder / "libDeckLinkAPI.so"), str(src)], check=True)
    return folder


def run_python(
    code: str,
    *,
    driver: str | None,
    library_dir: Path | None,
    timeout: float = 120,
    env_extra: dict[str, str] | None = None,
    cwd: Path | None = None,
):
    """Runs `code` in a fresh interpreter with FRAMELANE_DRIVER=driver (unset when None),
    LD_LIBRARY_PATH naming only library_dir, no FRAMELANE_DRIVER_LIBRARY unless env_extra
    sets it, and env_extra's variables. The code prints one JSON value as its last line."""
    unset = ("FRAMELANE_DRIVER", "LD_LIBRARY_PATH", "FRAMELANE_DRIVER_LIBRARY")
    env = {k: v for k, v in os.environ.items() if k not in unset}
    env.update(env_extra or {})
    if driver is not None:
        env["FRAMELANE_DRIVER"] = driver
    if library_dir is not None:
        env["LD_LIBRARY_PATH"] = str(library_dir)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=env,
        timeout=timeout,
        cwd=cwd,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.strip().splitlines()
    return json.loads(lines[-1]), result.stderr
