"""What every converter shares: signatures, argument conversion and checks,
views, sizes, and the interpreter lock."""

import threading

import numpy as np
import pytest

import framelane
from support.formats import PF, R12B, R210
from support.registration import BIG_ENDIAN_READERS, CONVERTERS

G = framelane.Gamut
rng = np.random.default_rng(51)


def test_registration_order():
    names = [n for n in vars(framelane) if n in CONVERTERS]
    assert names == CONVERTERS
    # The big-endian readers come after every other name the module registers
    # but the pixel-format table, which comes last.
    registered = [n for n in vars(framelane) if not n.startswith("__")]
    assert registered[-len(BIG_ENDIAN_READERS) - 1 :] == [*BIG_ENDIAN_READERS, "pixel_formats"]


# name: (docstring, parameters with defaults in order)
SIGNATURES = {
    "rgb_uint16_to_yuv10": (
        "Convert R'G'B' uint16 numpy array to 10-bit Y'CbCr v210 format",
        "rgb_array width height matrix=Rec709 input_narrow_range=False output_narrow_range=True * out=None",
    ),
    "rgb_float_to_yuv10": (
        "Convert R'G'B' float numpy array to 10-bit Y'CbCr v210 format",
        "rgb_array width height matrix=Rec709 output_narrow_range=True * out=None",
    ),
    "yuv10_to_rgb_uint16": (
        "Convert 10-bit Y'CbCr v210 format to R'G'B' uint16 numpy array",
        "yuv_array width height matrix=Rec709 input_narrow_range=True output_narrow_range=False row_bytes=-1 * out=None",
    ),
    "yuv10_to_rgb_float": (
        "Convert 10-bit Y'CbCr v210 format to R'G'B' float numpy array",
        "yuv_array width height matrix=Rec709 input_narrow_range=True row_bytes=-1 * out=None",
    ),
    "unpack_v210": (
        "Unpack 10-bit Y'CbCr v210 format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
        "yuv_array width height row_bytes=-1 * out=None",
    ),
    "yuv8_to_rgb_uint16": (
        "Convert 8-bit Y'CbCr 2vuy format to R'G'B' uint16 numpy array",
        "yuv_array width height matrix=Rec709 input_narrow_range=True output_narrow_range=False row_bytes=-1 * out=None",
    ),
    "yuv8_to_rgb_float": (
        "Convert 8-bit Y'CbCr 2vuy format to R'G'B' float numpy array",
        "yuv_array width height matrix=Rec709 input_narrow_range=True row_bytes=-1 * out=None",
    ),
    "rgb_uint8_to_yuv8": (
        "Convert R'G'B' uint8 numpy array to 8-bit Y'CbCr 2vuy format",
        "rgb_array width height matrix=Rec709 input_narrow_range=False output_narrow_range=True * out=None",
    ),
    "rgb_uint16_to_yuv8": (
        "Convert R'G'B' uint16 numpy array to 8-bit Y'CbCr 2vuy format",
        "rgb_array width height matrix=Rec709 input_narrow_range=False output_narrow_range=True * out=None",
    ),
    "rgb_float_to_yuv8": (
        "Convert R'G'B' float numpy array to 8-bit Y'CbCr 2vuy format",
        "rgb_array width height matrix=Rec709 output_narrow_range=True * out=None",
    ),
    "unpack_2vuy": (
        "Unpack 8-bit Y'CbCr 2vuy format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
        "yuv_array width height row_bytes=-1 * out=None",
    ),
    "rgb_uint16_to_rgb10": (
        "Convert R'G'B' uint16 numpy array to 10-bit R'G'B' r210 format",
        "rgb_array width height input_narrow_range=True output_narrow_range=True * out=None",
    ),
    "rgb_float_to_rgb10": (
        "Convert R'G'B' float numpy array to 10-bit R'G'B' r210 format",
        "rgb_array width height output_narrow_range=True * out=None",
    ),
    "rgb10_to_uint16": (
        "Convert 10-bit R'G'B' (R10l) format to R'G'B' uint16 numpy array",
        "rgb_array width height input_narrow_range=True output_narrow_range=False row_bytes=-1 * out=None",
    ),
    "rgb10_to_float": (
        "Convert 10-bit R'G'B' (R10l) format to R'G'B' float numpy array",
        "rgb_array width height input_narrow_range=True row_bytes=-1 * out=None",
    ),
    "unpack_rgb10": (
        "Unpack 10-bit R'G'B' (R10l) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        "rgb_array width height row_bytes=-1 * out=None",
    ),
    "rgb_uint16_to_rgb12": (
        "Convert R'G'B' uint16 numpy array to 12-bit R'G'B' format",
        "rgb_array width height input_narrow_range=False output_narrow_range=False * out=None",
    ),
    "rgb_float_to_rgb12": (
        "Convert R'G'B' float numpy array to 12-bit R'G'B' format",
        "rgb_array width height output_narrow_range=False * out=None",
    ),
    "rgb12_to_uint16": (
        "Convert 12-bit R'G'B' (R12L) format to R'G'B' uint16 numpy array",
        "rgb_array width height input_narrow_range=False output_narrow_range=False row_bytes=-1 * out=None",
    ),
    "rgb12_to_float": (
        "Convert 12-bit R'G'B' (R12L) format to R'G'B' float numpy array",
        "rgb_array width height input_narrow_range=False row_bytes=-1 * out=None",
    ),
    "unpack_rgb12": (
        "Unpack 12-bit R'G'B' (R12L) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        "rgb_array width height row_bytes=-1 * out=None",
    ),
    "rgb_to_bgra": ("Convert RGB numpy array to BGRA format", "rgb_array width height * out=None"),
    "r210_to_uint16": (
        "Convert 10-bit R'G'B' r210 (big-endian) format to R'G'B' uint16 numpy array",
        "rgb_array width height input_narrow_range=True output_narrow_range=False row_bytes=-1 * out=None",
    ),
    "r210_to_float": (
        "Convert 10-bit R'G'B' r210 (big-endian) format to R'G'B' float numpy array",
        "rgb_array width height input_narrow_range=True row_bytes=-1 * out=None",
    ),
    "unpack_r210": (
        "Unpack 10-bit R'G'B' r210 (big-endian) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        "rgb_array width height row_bytes=-1 * out=None",
    ),
    "r12b_to_uint16": (
        "Convert 12-bit R'G'B' R12B (big-endian) format to R'G'B' uint16 numpy array",
        "rgb_array width height input_narrow_range=False output_narrow_range=False row_bytes=-1 * out=None",
    ),
    "r12b_to_float": (
        "Convert 12-bit R'G'B' R12B (big-endian) format to R'G'B' float numpy array",
        "rgb_array width height input_narrow_range=False row_bytes=-1 * out=None",
    ),
    "unpack_r12b": (
        "Unpack 12-bit R'G'B' R12B (big-endian) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
        "rgb_array width height row_bytes=-1 * out=None",
    ),
}


@pytest.mark.parametrize("name", CONVERTERS + BIG_ENDIAN_READERS)
def test_docstring_and_parameters(name):
    doc, params = SIGNATURES[name]
    text = getattr(framelane, name).__doc__
    lines = text.strip().split("\n")
    assert lines[-1] == doc
    sig = lines[0]
    inner = sig[sig.index("(") + 1 : sig.rindex(") ->")]
    parts, depth, cur = [], 0, ""
    for ch in inner:  # split on top-level commas (annotations hold brackets)
        depth += ch in "[(<"
        depth -= ch in "])>"
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    got = []
    for part in parts:
        key = part.strip().split(":")[0]
        if " = " in part:
            default = part.split(" = ", 1)[1].strip().replace("<Gamut.Rec709: 1>", "Rec709")
            got.append(f"{key}={default}")
        else:
            got.append(key)
    assert " ".join(got) == params


def test_matrix_takes_only_gamut_members():
    img = np.zeros((1, 2, 3), np.float32)
    with pytest.raises(TypeError):
        framelane.rgb_float_to_yuv10(img, 2, 1, 1)
    with pytest.raises(TypeError):
        framelane.yuv8_to_rgb_float(np.zeros(4, np.uint8), 2, 1, matrix=0)
    a = framelane.rgb_float_to_yuv10(img + 0.3, 2, 1, framelane.Matrix.Rec2020)
    b = framelane.rgb_float_to_yuv10(img + 0.3, 2, 1, matrix=G.Rec2020)
    np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize(
    "call",
    [
        lambda: framelane.rgb_to_bgra(np.zeros((1, 1, 3), np.uint8), 1.0, 1),
        lambda: framelane.unpack_v210(np.zeros(128, np.uint8), 6, 1, row_bytes=16.0),
        lambda: framelane.rgb_uint16_to_rgb10(object(), 1, 1),
        lambda: framelane.rgb_uint16_to_rgb10(np.zeros((1, 1, 3), np.uint16), 2**31, 1),
        lambda: framelane.unpack_rgb12(np.zeros(36, np.uint8)),
    ],
)
def test_unconvertible_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


ENCODERS = [
    (framelane.rgb_uint16_to_yuv10, np.uint16),
    (framelane.rgb_float_to_yuv10, np.float32),
    (framelane.rgb_uint16_to_rgb10, np.uint16),
    (framelane.rgb_float_to_rgb10, np.float32),
    (framelane.rgb_uint16_to_rgb12, np.uint16),
    (framelane.rgb_float_to_rgb12, np.float32),
    (framelane.rgb_uint8_to_yuv8, np.uint8),
    (framelane.rgb_uint16_to_yuv8, np.uint16),
    (framelane.rgb_float_to_yuv8, np.float32),
    (framelane.rgb_to_bgra, np.uint8),
]


@pytest.mark.parametrize("fn, dtype", ENCODERS)
@pytest.mark.parametrize(
    "shape, width, height, message",
    [
        ((4, 5), 5, 4, "Input array must be HxWx3 RGB format"),
        ((4, 5, 4), 5, 4, "Input array must be HxWx3 RGB format"),
        ((1, 4, 5, 3), 5, 4, "Input array must be HxWx3 RGB format"),
        ((4, 5, 3), 4, 5, "Array dimensions don't match specified width/height"),
        ((4, 5, 3), -5, 4, "Array dimensions don't match specified width/height"),
    ],
)
def test_encoder_image_checks(fn, dtype, shape, width, height, message):
    with pytest.raises(RuntimeError, match="^" + message + "$"):
        fn(np.zeros(shape, dtype), width, height)


@pytest.mark.parametrize("fn, dtype", ENCODERS)
def test_encoders_honour_views(fn, dtype):
    base = rng.random((10, 14, 3)) * (255 if dtype == np.uint8 else 65535 if dtype == np.uint16 else 1.2)
    base = base.astype(dtype)
    base.flags.writeable = False  # the functions only read their arguments
    for view in (
        base[1::3, ::2],
        base[::-1, ::-1],
        base[:, :, ::-1],
        base.transpose(1, 0, 2),
        np.broadcast_to(base[2:3, 3:4], (3, 7, 3)),
        base[:, 5:6],
    ):
        h, w, _ = view.shape
        np.testing.assert_array_equal(fn(view, w, h), fn(np.ascontiguousarray(view), w, h))


READERS = [
    (framelane.yuv10_to_rgb_uint16, "v210", PF.YUV10.row_bytes),
    (framelane.yuv10_to_rgb_float, "v210", PF.YUV10.row_bytes),
    (framelane.unpack_v210, "v210", PF.YUV10.row_bytes),
    (framelane.yuv8_to_rgb_uint16, "2vuy", PF.YUV8.row_bytes),
    (framelane.yuv8_to_rgb_float, "2vuy", PF.YUV8.row_bytes),
    (framelane.unpack_2vuy, "2vuy", PF.YUV8.row_bytes),
    (framelane.rgb10_to_uint16, "RGB10", PF.RGB10.row_bytes),
    (framelane.rgb10_to_float, "RGB10", PF.RGB10.row_bytes),
    (framelane.unpack_rgb10, "RGB10", PF.RGB10.row_bytes),
    (framelane.rgb12_to_uint16, "RGB12", PF.RGB12.row_bytes),
    (framelane.rgb12_to_float, "RGB12", PF.RGB12.row_bytes),
    (framelane.unpack_rgb12, "RGB12", PF.RGB12.row_bytes),
    (framelane.r210_to_uint16, "r210", R210.row_bytes),
    (framelane.r210_to_float, "r210", R210.row_bytes),
    (framelane.unpack_r210, "r210", R210.row_bytes),
    (framelane.r12b_to_uint16, "R12B", R12B.row_bytes),
    (framelane.r12b_to_float, "R12B", R12B.row_bytes),
    (framelane.unpack_r12b, "R12B", R12B.row_bytes),
]


def call_reader(fn, buf, w, h, row_bytes=-1):
    return fn(buf, w, h, row_bytes=row_bytes)


@pytest.mark.parametrize("fn, fmt, extent", READERS)
def test_reader_dimension_and_size_checks(fn, fmt, extent):
    w, h = 14, 3
    with pytest.raises(RuntimeError, match=f"^Input array must be 1D {fmt} format$"):
        call_reader(fn, np.zeros((h, 4096), np.uint8), w, h)
    with pytest.raises(RuntimeError, match=f"^Input array must be 1D {fmt} format$"):
        call_reader(fn, np.uint8(0), w, h)
    rb = extent(w)
    with pytest.raises(RuntimeError, match=f"^Input array size too small for {fmt} format$"):
        call_reader(fn, np.zeros(h * rb - 1, np.uint8), w, h, rb)
    call_reader(fn, np.zeros(h * rb, np.uint8), w, h, rb)


@pytest.mark.parametrize("fn, fmt, extent", READERS)
@pytest.mark.parametrize("row_bytes", [0, 1, 7])
def test_small_row_bytes_never_read_past_the_array(fn, fmt, extent, row_bytes):
    w, h = 14, 3
    # Rows overlap; the last one ends at (h - 1) * row_bytes + extent.
    need = (h - 1) * row_bytes + extent(w)
    buf = rng.integers(0, 256, need, dtype=np.uint8)
    call_reader(fn, buf, w, h, row_bytes)
    with pytest.raises(RuntimeError, match=f"^Input array size too small for {fmt} format$"):
        call_reader(fn, buf[:-1].copy(), w, h, row_bytes)


@pytest.mark.parametrize("fn, fmt, extent", READERS)
def test_reader_views_are_read_as_their_elements(fn, fmt, extent):
    w, h = 14, 3
    n = h * extent(w)
    base = rng.integers(0, 256, 2 * n, dtype=np.uint8)
    contiguous = np.ascontiguousarray(base[::2])
    want = call_reader(fn, contiguous, w, h, extent(w))
    for view in (base[::2], np.ascontiguousarray(contiguous[::-1])[::-1]):
        got = call_reader(fn, view, w, h, extent(w))
        if isinstance(want, dict):
            for k in want:
                np.testing.assert_array_equal(got[k], want[k])
        else:
            np.testing.assert_array_equal(got, want)
    # Another dtype is cast element by element.
    got = call_reader(fn, contiguous.astype(np.int64) + 256, w, h, extent(w))
    np.testing.assert_array_equal(
        got if not isinstance(got, dict) else got[list(got)[0]],
        want if not isinstance(want, dict) else want[list(want)[0]],
    )


@pytest.mark.parametrize("fn, fmt, extent", READERS)
@pytest.mark.parametrize("w, h, row_bytes", [(-6, 2, -1), (6, -2, -1), (-6, -2, 0), (6, -1, 100)])
def test_negative_sizes_raise_cleanly(fn, fmt, extent, w, h, row_bytes):
    with pytest.raises((ValueError, RuntimeError, MemoryError)):
        call_reader(fn, np.zeros(256, np.uint8), w, h, row_bytes)


@pytest.mark.parametrize("fn, fmt, extent", READERS)
def test_huge_sizes_raise_cleanly(fn, fmt, extent):
    with pytest.raises(RuntimeError, match=f"^Input array size too small for {fmt} format$"):
        call_reader(fn, np.zeros(64, np.uint8), 2**31 - 1, 2**31 - 1, 2**31 - 1)
    with pytest.raises(RuntimeError, match=f"^Input array size too small for {fmt} format$"):
        call_reader(fn, np.zeros(64, np.uint8), 2**31 - 1, 1, 0)


def test_nan_quantises_to_code_zero():
    img = np.full((1, 2, 3), np.nan, np.float32)
    assert framelane.rgb_float_to_yuv8(img, 2, 1).tolist() == [0, 0, 0, 0]
    words = np.frombuffer(framelane.rgb_float_to_yuv10(img, 2, 1).tobytes(), "<u4")
    assert words[0] == 0 and words[1] & 0x3FF == 0


def test_extreme_floats_clamp():
    img = np.array([[[1e30, -1e30, np.inf], [-np.inf, 3e38, -0.0]]], np.float32)
    out = framelane.rgb_float_to_rgb10(img, 2, 1, output_narrow_range=False)
    w = np.frombuffer(out.tobytes(), "<u4")
    assert [(x >> 22, (x >> 12) & 1023, (x >> 2) & 1023) for x in w] == [(1023, 0, 1023), (0, 1023, 0)]


def test_list_input_is_cast():
    out = framelane.rgb_uint16_to_rgb10([[[60160, 4096, 65535]]], 1, 1)
    assert np.frombuffer(out.tobytes(), "<u4")[0] == (940 << 22 | 64 << 12 | 1023 << 2)


def test_results_are_new_c_contiguous_arrays():
    img = np.zeros((2, 6, 3), np.uint16)
    packed = framelane.rgb_uint16_to_yuv10(img, 6, 2)
    for out in (
        packed,
        framelane.yuv10_to_rgb_uint16(packed, 6, 2, row_bytes=16),
        *framelane.unpack_v210(packed, 6, 2, 16).values(),
    ):
        assert out.flags.c_contiguous and out.flags.owndata and out.flags.writeable


def test_lock_is_released_during_a_large_conversion():
    img = rng.random((2160, 3840, 3), dtype=np.float32)
    progress = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            progress.append(1)

    started = threading.Event()
    done = []

    def convert():
        started.set()
        for _ in range(3):
            done.append(framelane.rgb_float_to_yuv10(img, 3840, 2160).size)

    t = threading.Thread(target=convert)
    t.start()
    started.wait()
    c = threading.Thread(target=count)
    c.start()
    t.join()
    stop.set()
    c.join()
    assert done == [10240 * 2160] * 3
    assert len(progress) > 0
