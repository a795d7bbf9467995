"""The C++ tests (tests/cpp: the SDK declarations' binary layout, the whole
vendor tables as the virtual cards and the module's own COM objects answer
them), run by CTest in the build folder the imported module was built in.

CMake builds them with the module, linked to the same framelane_core, and
records that folder and its ctest in framelane_test_driver/cpp_tests.txt
beside the module (in the build folder, and installed with the module)."""

import os
import pathlib
import shutil
import subprocess

import pytest

import framelane

RECORD = pathlib.Path(framelane.__file__).parent / "framelane_test_driver" / "cpp_tests.txt"


def build_folder_and_ctest():
    assert RECORD.exists(), f"{RECORD} is missing: this module was built without its C++ tests (BUILD_TESTING=OFF)"
    folder, ctest = RECORD.read_text().splitlines()[:2]
    if not (pathlib.Path(folder) / "CTestTestfile.cmake").exists():
        pytest.skip(f"the build folder of this module, {folder}, is gone")
    if not os.access(ctest, os.X_OK):
        ctest = shutil.which("ctest")
        if ctest is None:
            pytest.skip("no ctest: the CMake that built this module is gone and none is on PATH")
    return folder, ctest


def test_the_cpp_tests_pass():
    folder, ctest = build_folder_and_ctest()
    # The programs carry their own sanitizer runtimes: a runtime preloaded for
    # Python stays out of ctest and of them.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run(
        [ctest, "--output-on-failure", "--no-tests=error"],
        cwd=folder,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 0, f"ctest in {folder} failed:\n{done.stdout}\n{done.stderr}"
