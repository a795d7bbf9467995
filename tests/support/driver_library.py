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


def run_python(code: str, *, driver: str | None, library_dir: Path | None, timeout: float = 120):
    """Runs `code` in a fresh interpreter with FRAMELANE_DRIVER=driver (unset when None) and
    LD_LIBRARY_PATH naming only library_dir. The code prints one JSON value as its last line."""
    env = {k: v for k, v in os.environ.items() if k not in ("FRAMELANE_DRIVER", "LD_LIBRARY_PATH")}
    if driver is not None:
        env["FRAMELANE_DRIVER"] = driver
    if library_dir is not None:
        env["LD_LIBRARY_PATH"] = str(library_dir)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env, timeout=timeout
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.strip().splitlines()
    return json.loads(lines[-1]), result.stderr
