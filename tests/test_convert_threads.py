"""Conversions on several threads: the setting, identical results for every
thread count, other Python threads changing the count mid-conversion, and a
clean pool at interpreter exit and after fork."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import framelane

F = framelane
rng = np.random.default_rng(11)


@pytest.fixture
def restore_threads():
    before = framelane.get_conversion_threads()
    yield
    framelane.set_conversion_threads(before)


def test_default_is_the_cpus_this_process_may_run_on():
    code = "import framelane; print(framelane.get_conversion_threads())"
    assert run_python(code) == str(len(os.sched_getaffinity(0)))


@pytest.mark.parametrize("n", [0, -1, -(2**31)])
def test_fewer_than_one_thread_is_refused(restore_threads, n):
    before = framelane.get_conversion_threads()
    with pytest.raises(ValueError, match=f"^conversion threads must be at least 1, not {n}$"):
        framelane.set_conversion_threads(n)
    assert framelane.get_conversion_threads() == before


@pytest.mark.parametrize("n", [1025, 2**29, 2**30, 2**31 - 1, 2**31, 2**32 + 2, 2**40, 2**63, 2**64, 2**200])
def test_more_than_the_most_threads_is_refused(restore_threads, n):
    before = framelane.get_conversion_threads()
    shown = str(n) if n < 2**63 else "a higher number"
    with pytest.raises(ValueError, match=f"^conversion threads must be at most 1024, not {shown}$"):
        framelane.set_conversion_threads(n)
    assert framelane.get_conversion_threads() == before


@pytest.mark.parametrize("n", [-(2**63) - 1, -(2**200)])
def test_a_count_far_below_one_is_refused(restore_threads, n):
    with pytest.raises(ValueError, match="^conversion threads must be at least 1, not a lower number$"):
        framelane.set_conversion_threads(n)


@pytest.mark.parametrize("n,kept", [(np.int64(5), 5), (np.uint16(1024), 1024), (True, 1), (np.int32(1), 1)])
def test_any_integer_type_is_judged_by_its_value(restore_threads, n, kept):
    framelane.set_conversion_threads(n)
    assert framelane.get_conversion_threads() == kept


@pytest.mark.parametrize("n", [np.int64(2**40), np.int64(0), np.uint64(2**64 - 1)])
def test_an_integer_type_out_of_range_is_a_value_error(restore_threads, n):
    with pytest.raises(ValueError, match="^conversion threads must be at"):
        framelane.set_conversion_threads(n)


@pytest.mark.parametrize("n", [1.5, 2.0, "2", None, np.float64(2), b"\x02"])
def test_a_count_that_is_no_int_is_a_type_error(restore_threads, n):
    with pytest.raises(TypeError):
        framelane.set_conversion_threads(n)


def test_the_count_is_kept(restore_threads):
    for n in (1, 3, 64, 2):
        framelane.set_conversion_threads(n)
        assert framelane.get_conversion_threads() == n


def test_the_most_threads_convert_every_row(restore_threads):
    img = rng.integers(0, 65536, (1200, 1000, 3), dtype=np.uint16)
    framelane.set_conversion_threads(1)
    want = framelane.rgb_uint16_to_yuv10(img, 1000, 1200)
    framelane.set_conversion_threads(1024)
    assert framelane.get_conversion_threads() == 1024
    got = framelane.rgb_uint16_to_yuv10(img, 1000, 1200)
    np.testing.assert_array_equal(got, want)


H, W = 301, 723  # many bands of rows, and a width that is no multiple of any group
U16 = rng.integers(0, 65536, (H, W, 3), dtype=np.uint16)
U8 = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)
F32 = rng.uniform(-0.1, 1.1, (H, W, 3)).astype(np.float32)
PACKED = rng.integers(0, 256, H * 4 * framelane.PixelFormat.YUV10.card_row_bytes(W), dtype=np.uint8)

CALLS = {
    "rgb_to_bgra": lambda: F.rgb_to_bgra(U8, W, H),
    "rgb_uint16_to_yuv10": lambda: F.rgb_uint16_to_yuv10(U16[::-1], W, H),
    "rgb_float_to_yuv10": lambda: F.rgb_float_to_yuv10(F32, W, H, F.Gamut.Rec2020),
    "rgb_uint16_to_rgb10": lambda: F.rgb_uint16_to_rgb10(U16, W, H, False, True),
    "rgb_float_to_rgb10": lambda: F.rgb_float_to_rgb10(F32, W, H),
    "rgb_uint16_to_rgb12": lambda: F.rgb_uint16_to_rgb12(U16, W, H, True, False),
    "rgb_float_to_rgb12": lambda: F.rgb_float_to_rgb12(F32[:, ::-1], W, H),
    "yuv10_to_rgb_uint16": lambda: F.yuv10_to_rgb_uint16(PACKED, W, H),
    "yuv10_to_rgb_float": lambda: F.yuv10_to_rgb_float(PACKED, W, H, F.Gamut.Rec601),
    "unpack_v210": lambda: F.unpack_v210(PACKED, W, H),
    "yuv8_to_rgb_uint16": lambda: F.yuv8_to_rgb_uint16(PACKED, W, H, row_bytes=2 * W + 1),
    "yuv8_to_rgb_float": lambda: F.yuv8_to_rgb_float(PACKED, W, H),
    "rgb_uint8_to_yuv8": lambda: F.rgb_uint8_to_yuv8(U8, W, H),
    "rgb_uint16_to_yuv8": lambda: F.rgb_uint16_to_yuv8(U16, W, H, F.Gamut.Rec601, True, False),
    "rgb_float_to_yuv8": lambda: F.rgb_float_to_yuv8(F32, W, H),
    "unpack_2vuy": lambda: F.unpack_2vuy(PACKED, W, H, 2 * W + 2),
    "rgb10_to_uint16": lambda: F.rgb10_to_uint16(PACKED, W, H),
    "rgb10_to_float": lambda: F.rgb10_to_float(PACKED, W, H),
    "unpack_rgb10": lambda: F.unpack_rgb10(PACKED, W, H),
    "rgb12_to_uint16": lambda: F.rgb12_to_uint16(PACKED, W, H, True, False),
    "rgb12_to_float": lambda: F.rgb12_to_float(PACKED, W, H),
    "unpack_rgb12": lambda: F.unpack_rgb12(PACKED, W, H),
    "r210_to_uint16": lambda: F.r210_to_uint16(PACKED, W, H),
    "r210_to_float": lambda: F.r210_to_float(PACKED, W, H, False, 4 * W + 8),
    "unpack_r210": lambda: F.unpack_r210(PACKED, W, H),
    "r12b_to_uint16": lambda: F.r12b_to_uint16(PACKED, W, H, True, True),
    "r12b_to_float": lambda: F.r12b_to_float(PACKED, W, H),
    "unpack_r12b": lambda: F.unpack_r12b(PACKED, W, H),
}


def as_bytes(result):
    if isinstance(result, dict):
        return b"".join(k.encode() + v.tobytes() for k, v in result.items())
    return result.tobytes()


@pytest.mark.parametrize("name", list(CALLS))
def test_every_thread_count_gives_the_same_bytes(restore_threads, name):
    framelane.set_conversion_threads(1)
    want = as_bytes(CALLS[name]())
    for n in (2, 3, 7):
        framelane.set_conversion_threads(n)
        assert as_bytes(CALLS[name]()) == want, n


def test_threads_converting_while_the_count_changes(restore_threads):
    names = ["rgb_uint16_to_yuv10", "yuv10_to_rgb_float", "unpack_rgb12", "rgb_float_to_yuv8"]
    framelane.set_conversion_threads(1)
    want = {name: as_bytes(CALLS[name]()) for name in names}
    stop = threading.Event()
    wrong = []

    def convert(name):
        while not stop.is_set():
            if as_bytes(CALLS[name]()) != want[name]:
                wrong.append(name)

    workers = [threading.Thread(target=convert, args=(name,)) for name in names]
    for t in workers:
        t.start()
    try:
        for i in range(60):
            framelane.set_conversion_threads(1 + i % 4)
    finally:
        stop.set()
        for t in workers:
            t.join()
    assert wrong == []


def run_python(code, timeout=120):
    env = dict(os.environ)
    # ThreadSanitizer refuses new threads after a fork unless told otherwise;
    # a forked child making its own workers is what is tested here.
    env["TSAN_OPTIONS"] = ":".join(filter(None, [env.get("TSAN_OPTIONS"), "die_after_fork=0"]))
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(framelane.__file__)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    )
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True, timeout=timeout
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_a_forked_child_converts_with_fresh_threads():
    out = run_python("""
        import os
        import numpy as np
        import framelane
        img = np.random.default_rng(1).integers(0, 65536, (400, 640, 3), dtype=np.uint16)
        framelane.set_conversion_threads(2)
        want = framelane.rgb_uint16_to_yuv10(img, 640, 400).tobytes()   # starts the workers
        pid = os.fork()
        if pid == 0:
            ok = framelane.rgb_uint16_to_yuv10(img, 640, 400).tobytes() == want
            os._exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status),
              framelane.rgb_uint16_to_yuv10(img, 640, 400).tobytes() == want)
    """)
    assert out == "0 True"


# ThreadSanitizer's own runtime is not fork-safe while another thread runs
# instrumented code: its child can deadlock inside the runtime before any of
# framelane's code runs. The other builds run this test.
@pytest.mark.skipif(
    "libtsan" in os.environ.get("LD_PRELOAD", ""),
    reason="ThreadSanitizer's runtime can deadlock in a child forked while another thread runs",
)
def test_a_child_forked_while_another_thread_converts_exits_normally():
    # The parent's conversion in flight does not exist in the child: the
    # child's exit must not wait for it.
    out = run_python("""
        import os, sys, threading
        import numpy as np
        import framelane
        small = np.zeros((64, 64, 3), np.float32)
        big = np.zeros((400, 640, 3), np.float32)
        stop = threading.Event()
        def loop():
            while not stop.is_set():
                framelane.rgb_float_to_yuv10(small, 64, 64)
        t = threading.Thread(target=loop)
        t.start()
        codes = []
        for _ in range(5):
            pid = os.fork()
            if pid == 0:
                framelane.rgb_float_to_yuv10(big, 640, 400)
                sys.exit(0)  # a normal exit: the child runs its exit handlers
            codes.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        stop.set()
        t.join()
        print(codes)
    """)
    assert out == str([0] * 5)


# Address-space limits mean nothing under the sanitizers, whose shadow memory
# reserves terabytes of it.
@pytest.mark.skipif(
    any(name in os.environ.get("LD_PRELOAD", "") for name in ("libtsan", "libasan")),
    reason="the sanitizers reserve more address space than any limit this test sets",
)
def test_threads_the_system_refuses_leave_a_smaller_pool_that_is_kept():
    # With the address space nearly full, only a few worker stacks fit: the
    # conversions run on the workers that were created, give the same bytes,
    # and the next conversion reuses those workers rather than making the
    # pool again.
    out = run_python("""
        import os, resource
        import numpy as np
        import framelane
        rng = np.random.default_rng(5)
        img = rng.integers(0, 65536, (1000, 1000, 3), dtype=np.uint16)
        framelane.set_conversion_threads(1)
        want = framelane.rgb_uint16_to_yuv10(img, 1000, 1000)
        out = np.empty_like(want)
        def tasks():
            return set(os.listdir("/proc/self/task"))
        alone = tasks()
        with open("/proc/self/status") as f:
            size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + (40 << 20), resource.RLIM_INFINITY))
        framelane.set_conversion_threads(200)
        framelane.rgb_uint16_to_yuv10(img, 1000, 1000, out=out)
        first = tasks()
        same = bool(np.array_equal(out, want))
        out[:] = 0
        framelane.rgb_uint16_to_yuv10(img, 1000, 1000, out=out)
        same = same and bool(np.array_equal(out, want))
        print(same, 0 < len(first - alone) < 199, tasks() == first)
    """)
    assert out == "True True True"


def test_the_interpreter_exits_cleanly_with_a_conversion_running():
    out = run_python("""
        import threading
        import numpy as np
        import framelane
        img = np.zeros((1080, 1920, 3), np.float32)
        framelane.set_conversion_threads(3)
        framelane.rgb_float_to_yuv10(img, 1920, 1080)
        started = threading.Event()
        def loop():
            while True:
                framelane.rgb_float_to_yuv10(img, 1920, 1080)
                started.set()
        threading.Thread(target=loop, daemon=True).start()
        started.wait()
        print("exiting")
    """)
    assert out == "exiting"
