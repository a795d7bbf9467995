"""The picture buffers' recycling pool (src/memory/picture_pool.h), checked by
a small C++ program: buffers kept by count whatever their size, across a
change of frame size, and let go at the end of a stream."""

import pytest

from support import native_build

PROGRAM = native_build.ROOT / "tests" / "cpp" / "picture_pool.cpp"


@pytest.fixture(scope="module")
def checks():
    if native_build.compiler() is None:
        pytest.skip("no C++ compiler")
    lines = native_build.run(native_build.build("picture_pool", [PROGRAM])).splitlines()
    return dict(line.split(" ", 1)[::-1] for line in lines)


@pytest.mark.parametrize(
    "check",
    [
        "every large buffer of a stream's six in flight is kept",
        "steady state takes only recycled buffers",
        "a recycled buffer holds an earlier picture",
        "a size change lets the old size's idle buffers go",
        "a buffer of a size no longer kept is freed when it comes back",
        "the new sizes' buffers are kept",
        "a buffer of a size taken again is new, all zeros",
        "the end of a stream lets every idle buffer go",
        "a frame held past the end of its stream is freed when let go",
        "the next stream's buffers are kept again",
        "an empty picture is a buffer of no bytes",
        "an empty buffer is not kept",
    ],
)
def test_picture_pool(checks, check):
    assert checks.get(check) == "ok"
