"""Builds the tests' small C++ programs (tests/cpp) with the machine's C++
compiler, for checks that no Python call can reach: the binary layout of the
SDK declarations, and what the driver objects answer through the whole vendor
tables. Programs are cached by the text of their sources and flags, so a
second run reuses the first's build."""

import hashlib
import os
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
CPP = ROOT / "tests" / "cpp"

BASE_FLAGS = ["-std=c++17", "-Wall", "-Wextra", "-O0", "-pthread", "-I", str(SRC), "-I", str(CPP)]


def compiler():
    """The C++ compiler to use, or None when the machine has none."""
    for name in (os.environ.get("CXX"), "g++", "c++", "clang++"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def _run(command):
    return subprocess.run(command, capture_output=True, text=True, env=clean_env())


def clean_env():
    """The environment without preloaded sanitizer runtimes meant for Python."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


_sanitizer_flags = None


def sanitizer_flags(cxx):
    """AddressSanitizer and UndefinedBehaviorSanitizer when the compiler can
    build and run with them, else nothing."""
    global _sanitizer_flags
    if _sanitizer_flags is None:
        flags = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined", "-fno-omit-frame-pointer"]
        with tempfile.TemporaryDirectory() as work:
            probe = Path(work) / "probe.cpp"
            probe.write_text("int main() { return 0; }\n")
            built = _run([cxx, *flags, str(probe), "-o", str(Path(work) / "probe")])
            ran = built.returncode == 0 and _run([str(Path(work) / "probe")]).returncode == 0
        _sanitizer_flags = flags if ran else []
    return _sanitizer_flags


def build(name, sources, extra_flags=()):
    """Compiles `sources` into one program (cached); returns its path. Fails
    the calling test with the compiler's messages when it does not build."""
    cxx = compiler()
    flags = [*BASE_FLAGS, *sanitizer_flags(cxx), *extra_flags]
    digest = hashlib.sha256()
    digest.update("\0".join([cxx, *flags]).encode())
    for header in sorted([*SRC.rglob("*.h"), *CPP.rglob("*.h")]):
        digest.update(header.read_bytes())
    for source in sources:
        digest.update(Path(source).read_bytes())
    cache = Path(tempfile.gettempdir()) / f"framelane-test-programs-{os.getuid()}"
    cache.mkdir(exist_ok=True)
    # One program per source tree: a build replaces that tree's earlier ones only.
    stem = f"{name}-{hashlib.sha256(str(ROOT).encode()).hexdigest()[:8]}"
    program = cache / f"{stem}-{digest.hexdigest()[:20]}"
    if program.exists():
        return program
    work = Path(tempfile.mkdtemp(dir=cache))
    try:

        def compile_one(item):
            index, source = item
            obj = work / f"{index}.o"
            done = _run([cxx, *flags, "-c", str(source), "-o", str(obj)])
            return obj, source, done

        with ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(compile_one, enumerate(sources)))
        failed = [f"{source}:\n{done.stderr}" for _, source, done in results if done.returncode != 0]
        assert not failed, "the test program does not compile:\n" + "\n".join(failed)
        linked = _run([cxx, *flags, *(str(obj) for obj, _, _ in results), "-o", str(work / name)])
        assert linked.returncode == 0, f"the test program does not link:\n{linked.stderr}"
        os.replace(work / name, program)
        for older in cache.glob(f"{stem}-*"):  # builds of earlier sources
            if older != program:
                older.unlink(missing_ok=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return program


def run(program):
    """Runs a built program; returns its standard output."""
    done = subprocess.run([str(program)], capture_output=True, text=True, env=clean_env(), timeout=120)
    assert done.returncode == 0, f"{program.name} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return done.stdout
