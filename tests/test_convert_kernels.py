"""The kernel tables: which one is in use, forcing the baseline, and every
kernel of every table the CPU runs giving the baseline's bytes."""

import os
import subprocess
import sys

import numpy as np
import pytest

import framelane
from support.formats import PF, R12B, R210

F = framelane
G = framelane.Gamut
TABLES = framelane._conversion_kernel_tables()
RANGES = [(False, False), (False, True), (True, False), (True, True)]
MATRICES = list(G.__members__.values())


@pytest.fixture
def restore_kernels():
    before = framelane.conversion_kernels()
    yield
    framelane._use_conversion_kernels(before)


def test_the_table_in_use_is_a_runnable_one():
    assert TABLES[0] == "baseline"
    assert framelane.conversion_kernels() in TABLES
    if os.environ.get("FRAMELANE_KERNELS") != "baseline":
        assert framelane.conversion_kernels() == TABLES[-1]  # the widest


def run_python(code, **env):
    full = dict(os.environ, **env)
    full["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(framelane.__file__)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    )
    return subprocess.run(
        [sys.executable, "-c", code], env=full, capture_output=True, text=True, timeout=120, check=True
    ).stdout.strip()


def test_environment_forces_the_baseline():
    code = "import framelane; print(framelane.conversion_kernels())"
    assert run_python(code, FRAMELANE_KERNELS="baseline") == "baseline"
    assert run_python(code, FRAMELANE_KERNELS="") == TABLES[-1]


def run_python_with_stderr(code, **env):
    full = dict(os.environ, **env)
    full["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(framelane.__file__)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    )
    done = subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip(), done.stderr.splitlines()


KERNELS_IN_USE = "import framelane; print(framelane.conversion_kernels())"


@pytest.mark.parametrize(
    "value,table",
    [
        ("Baseline", "baseline"),
        (" BASELINE\n", "baseline"),
        ("\tbaseline ", "baseline"),
        ("auto", TABLES[-1]),
        (" AUTO ", TABLES[-1]),
        *[(name.upper(), name) for name in TABLES],
    ],
)
def test_the_kernel_setting_is_read_trimmed_in_any_case(value, table):
    out, err = run_python_with_stderr(KERNELS_IN_USE, FRAMELANE_KERNELS=value)
    assert (out, err) == (table, [])


@pytest.mark.parametrize("value", ["basline", "sse9", "baseline,avx2", "1", "no"])
def test_an_unknown_kernel_setting_is_reported_and_the_widest_table_used(value):
    out, err = run_python_with_stderr(KERNELS_IN_USE, FRAMELANE_KERNELS=value)
    assert out == TABLES[-1]
    assert len(err) == 1
    assert err[0].startswith(f"FRAMELANE_KERNELS={value} is not a kernel table (valid: auto, baseline")
    assert err[0].endswith(f"): using {TABLES[-1]}")


def test_unknown_table_is_refused(restore_kernels):
    with pytest.raises(ValueError, match="no conversion kernel table 'sse9'"):
        framelane._use_conversion_kernels("sse9")


rng = np.random.default_rng(2026)


def image(dtype, h, w):
    if dtype == np.float32:
        img = rng.uniform(-0.2, 1.2, (h, w, 3)).astype(np.float32)
        flat = img.reshape(-1)
        at = rng.integers(0, flat.size, max(1, flat.size // 50))
        special = [np.nan, np.inf, -np.inf, 1e30, -1e30, -0.0, 3.4e38, -3.4e38, 1e-45, -1e-40, 1.2e-38]
        flat[at] = rng.choice(np.array(special, np.float32), at.size)
        return img
    return rng.integers(0, np.iinfo(dtype).max + 1, (h, w, 3), dtype=dtype)


def strided(img):
    big = np.zeros((img.shape[0] * 2, img.shape[1] * 3, 3), img.dtype)
    big[::2, ::3] = img
    return big[::2, ::3][::-1][::-1]


ENCODERS = [  # name, dtype, takes a matrix, takes an input range
    ("rgb_to_bgra", np.uint8, False, False),
    ("rgb_uint16_to_yuv10", np.uint16, True, True),
    ("rgb_float_to_yuv10", np.float32, True, False),
    ("rgb_uint16_to_rgb10", np.uint16, False, True),
    ("rgb_float_to_rgb10", np.float32, False, False),
    ("rgb_uint16_to_rgb12", np.uint16, False, True),
    ("rgb_float_to_rgb12", np.float32, False, False),
    ("rgb_uint8_to_yuv8", np.uint8, True, True),
    ("rgb_uint16_to_yuv8", np.uint16, True, True),
    ("rgb_float_to_yuv8", np.float32, True, False),
]
READERS = [  # name, bytes of a row at width w, takes a matrix, range flags taken
    ("yuv10_to_rgb_uint16", PF.YUV10.card_row_bytes, True, 2),
    ("yuv10_to_rgb_float", PF.YUV10.card_row_bytes, True, 1),
    ("unpack_v210", PF.YUV10.card_row_bytes, False, 0),
    ("yuv8_to_rgb_uint16", lambda w: PF.YUV8.row_bytes(w) + 2, True, 2),
    ("yuv8_to_rgb_float", PF.YUV8.row_bytes, True, 1),
    ("unpack_2vuy", lambda w: PF.YUV8.row_bytes(w) + 2, False, 0),
    ("rgb10_to_uint16", PF.RGB10.row_bytes, False, 2),
    ("rgb10_to_float", lambda w: PF.RGB10.row_bytes(w) + 12, False, 1),
    ("unpack_rgb10", PF.RGB10.row_bytes, False, 0),
    ("rgb12_to_uint16", PF.RGB12.row_bytes, False, 2),
    ("rgb12_to_float", PF.RGB12.row_bytes, False, 1),
    ("unpack_rgb12", lambda w: PF.RGB12.row_bytes(w) + 4, False, 0),
    ("r210_to_uint16", R210.row_bytes, False, 2),
    ("r210_to_float", lambda w: R210.row_bytes(w) + 12, False, 1),
    ("unpack_r210", R210.row_bytes, False, 0),
    ("r12b_to_uint16", R12B.row_bytes, False, 2),
    ("r12b_to_float", lambda w: R12B.row_bytes(w) + 4, False, 1),
    ("unpack_r12b", R12B.row_bytes, False, 0),
]
YCBCR_FROM_CODES = ["rgb_uint16_to_yuv10", "rgb_uint8_to_yuv8", "rgb_uint16_to_yuv8"]
SIZES = [(1, 1), (3, 7), (2, 97), (4, 251), (2, 1921)]


def calls_of_encoder(name, dtype, matrix, in_range):
    for h, w in SIZES:
        img = image(dtype, h, w)
        for view in (img, strided(img)):
            for m in MATRICES if matrix else [None]:
                for in_narrow, out_narrow in RANGES if name != "rgb_to_bgra" else [(None, None)]:
                    kw = {}
                    if m is not None:
                        kw["matrix"] = m
                    if in_range:
                        kw["input_narrow_range"] = in_narrow
                    if out_narrow is not None:
                        kw["output_narrow_range"] = out_narrow
                    yield view, w, h, kw


def calls_of_reader(name, row, matrix, nflags):
    for h, w in SIZES:
        packed = rng.integers(0, 256, h * row(w), dtype=np.uint8)
        for m in MATRICES if matrix else [None]:
            for in_narrow, out_narrow in RANGES if nflags else [(None, None)]:
                kw = {"row_bytes": row(w)}
                if m is not None:
                    kw["matrix"] = m
                if nflags >= 1:
                    kw["input_narrow_range"] = in_narrow
                if nflags == 2:
                    kw["output_narrow_range"] = out_narrow
                yield packed, w, h, kw


def results_equal(a, b):
    if isinstance(a, dict):
        return list(a) == list(b) and all(results_equal(a[k], b[k]) for k in a)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


CASES = [(n, calls_of_encoder, args) for n, *args in ENCODERS] + [(n, calls_of_reader, args) for n, *args in READERS]


@pytest.mark.parametrize("table", TABLES[1:] or ["baseline"])
@pytest.mark.parametrize("name, calls, args", CASES, ids=[c[0] for c in CASES])
def test_every_table_gives_the_baselines_bytes(restore_kernels, table, name, calls, args):
    fn = getattr(framelane, name)
    for arr, w, h, kw in calls(name, *args):
        framelane._use_conversion_kernels("baseline")
        want = fn(arr, w, h, **kw)
        framelane._use_conversion_kernels(table)
        got = fn(arr, w, h, **kw)
        assert results_equal(got, want), (table, name, w, h, kw)


def out_at_offset(result, offset):
    """An array like result (or a dict of them) inside a larger buffer filled
    with 0xA5, starting `offset` bytes into it, and the buffers."""

    def one(r):
        raw = np.full(r.nbytes + 128, 0xA5, np.uint8)
        return raw[offset : offset + r.nbytes].view(r.dtype).reshape(r.shape), raw

    if isinstance(result, dict):
        pairs = {k: one(v) for k, v in result.items()}
        return {k: p[0] for k, p in pairs.items()}, [p[1] for p in pairs.values()]
    view, raw = one(result)
    return view, [raw]


def large_call(name):
    """Arguments of a call whose result is over a megabyte."""
    for n, row, *_ in READERS:
        if n == name:
            h, w = 211, 1001
            return rng.integers(0, 256, h * row(w), dtype=np.uint8), w, h, {"row_bytes": row(w)}
    dtype = next(d for n, d, *_ in ENCODERS if n == name)
    h, w = 530, 1001
    return image(dtype, h, w), w, h, {}


LARGE = [n for n, *_ in READERS] + [n for n, *_ in ENCODERS]


@pytest.mark.parametrize("table", TABLES[1:] or ["baseline"])
@pytest.mark.parametrize("threads", [1, 2, 3])
@pytest.mark.parametrize("name", LARGE)
def test_large_results_are_written_whole_and_only_there(restore_kernels, table, threads, name):
    # Results of a megabyte and more are written past the caches, a cache line
    # at a time: bands that start and end inside a line, results that start
    # off a line, and the bytes around them untouched.
    fn = getattr(framelane, name)
    arr, w, h, kw = large_call(name)
    framelane._use_conversion_kernels("baseline")
    want = fn(arr, w, h, **kw)
    framelane._use_conversion_kernels(table)
    before = framelane.get_conversion_threads()
    framelane.set_conversion_threads(threads)
    try:
        for offset in (0, 4, 36):
            out, raws = out_at_offset(want, offset)
            got = fn(arr, w, h, out=out, **kw)
            assert results_equal(got, want), (table, name, offset)
            for raw in raws:
                assert (raw[:offset] == 0xA5).all() and (raw[offset + raw.size - 128 :] == 0xA5).all()
    finally:
        framelane.set_conversion_threads(before)


def split_reciprocal(d):
    """1/d cut to 27 significant bits, and (1 - d * hi) / d: the split
    reciprocal of colour_model.h."""
    cut = np.array(1.0 / d).view(np.uint64) & ~np.uint64((1 << 26) - 1)
    hi = float(cut.view(np.float64))
    return hi, (1.0 - d * hi) / d


# bits: (black, excursion, top) of the integer input codes
INPUT_RANGES = {8: (16, 219, 255), 16: (4096, 56064, 65535)}


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("narrow", [False, True])
def test_split_reciprocal_gives_every_codes_quotient(bits, narrow):
    # The argument of colour_model.h, checked for every code of both ranges
    # (numpy rounds each operation as the kernels do). One multiplication by
    # the reciprocal would miss some codes.
    black, exc, top = INPUT_RANGES[bits]
    offset, d = (black, exc) if narrow else (0, top)
    k = (np.arange(1 << bits) - offset).astype(np.float64)
    hi, lo = split_reciprocal(d)
    want = k / float(d)
    assert (k * hi + k * lo).tobytes() == want.tobytes()
    assert (k * (1.0 / d)).tobytes() != want.tobytes()


@pytest.mark.parametrize("narrow", [False, True])
def test_split_reciprocal_gives_every_8bit_chroma_codes_quotient(narrow):
    # Narrow (C - 128) / 112; full ((C - 128) + (C - 128)) / 255, carried as
    # (C - 128) times the split reciprocal of 255 doubled (colour_model.h,
    # chroma_code_quotient).
    k = np.arange(256) - 128
    d = 112 if narrow else 255
    want = k / float(d) if narrow else (k + k) / float(d)
    hi, lo = split_reciprocal(d)
    if not narrow:
        hi, lo = 2.0 * hi, 2.0 * lo
    kf = k.astype(np.float64)
    assert (kf * hi + kf * lo).tobytes() == want.tobytes()


@pytest.mark.parametrize("table", TABLES[1:] or ["baseline"])
@pytest.mark.parametrize("name", ["yuv8_to_rgb_uint16", "yuv8_to_rgb_float"])
def test_every_2vuy_byte_in_every_place_gives_the_baselines_bytes(restore_kernels, table, name):
    # Each of the four bytes of a cell (Cb, Y', Cr, Y') runs through all 256
    # values, in every matrix and range.
    codes = np.arange(256, dtype=np.uint8)
    rows = [
        np.stack([np.roll(codes, s), rng.permutation(codes), rng.permutation(codes), rng.permutation(codes)], -1)
        for s in range(4)
    ]
    packed = np.stack(rows).reshape(-1)
    w, h = 512, 4
    fn = getattr(framelane, name)
    for m in MATRICES:
        for in_narrow, out_narrow in RANGES:
            kw = {"matrix": m, "input_narrow_range": in_narrow}
            if name.endswith("uint16"):
                kw["output_narrow_range"] = out_narrow
            framelane._use_conversion_kernels("baseline")
            want = fn(packed, w, h, **kw)
            framelane._use_conversion_kernels(table)
            assert results_equal(fn(packed, w, h, **kw), want), (table, name, kw)


@pytest.mark.parametrize("table", TABLES)
@pytest.mark.parametrize("narrow", [False, True])
def test_every_uint16_code_is_normalised_as_the_division(restore_kernels, table, narrow):
    # What the 4:2:2 encoders of each table make of every uint16 code, in
    # every position of a pixel, against the division; a wrong last bit here
    # changes a code only where it sits on a rounding boundary, which images
    # rarely hit.
    codes = np.arange(65536, dtype=np.uint16)
    samples = np.concatenate([codes, np.roll(codes, 1), np.roll(codes, 2)])
    black, exc, top = INPUT_RANGES[16]
    want = (samples.astype(np.int64) - black) / float(exc) if narrow else samples / float(top)
    framelane._use_conversion_kernels(table)
    assert framelane._normalise_uint16_codes(samples, narrow).tobytes() == want.tobytes()


@pytest.mark.parametrize("table", TABLES[1:] or ["baseline"])
@pytest.mark.parametrize("name, dtype", [(n, d) for n, d, *_ in ENCODERS if n in YCBCR_FROM_CODES])
def test_every_input_code_gives_the_baselines_bytes(restore_kernels, table, name, dtype):
    # Each channel runs through all the codes of its type once (in different
    # orders), in every matrix and range.
    codes = np.arange(np.iinfo(dtype).max + 1, dtype=dtype)
    w = min(codes.size, 1024)
    img = np.stack([codes, rng.permutation(codes), rng.permutation(codes)], -1).reshape(-1, w, 3)
    fn = getattr(framelane, name)
    for m in MATRICES:
        for in_narrow, out_narrow in RANGES:
            kw = {"matrix": m, "input_narrow_range": in_narrow, "output_narrow_range": out_narrow}
            framelane._use_conversion_kernels("baseline")
            want = fn(img, w, img.shape[0], **kw)
            framelane._use_conversion_kernels(table)
            assert results_equal(fn(img, w, img.shape[0], **kw), want), (table, name, kw)
