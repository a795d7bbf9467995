"""Property-based tests of all 22 converters against the numpy reference.

Hypothesis draws the image size (around every group and chunk size), the
argument's dtype and memory layout (strides, reversed axes, channels out of
order, misaligned samples, read-only, broadcast), sample values with NaN,
infinities and huge floats, every matrix and range, and for the readers the
buffer's length and row_bytes (padded, short, overlapping, past 32 bits).
Results go to new arrays or to `out=`, on one to three conversion threads.
Each case either matches the reference bit for bit or raises the documented
error.

The example counts are kept small for CI; FRAMELANE_FUZZ_SCALE=N multiplies
them for a deeper run. The runs are derandomised: the same cases every time.
"""

import os

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import framelane
from support.formats import PF, R12B, R210
from support.convert_reference import (
    code_to_uint16,
    dequantise,
    encode_2vuy,
    encode_r10l,
    encode_r12l,
    encode_v210,
    inverse,
    normalise,
    r12b_planes,
    r12l_codes,
    unpack_v210_words,
    write_uint16,
)

F = framelane
G = framelane.Gamut
SCALE = max(1, int(os.environ.get("FRAMELANE_FUZZ_SCALE", "1") or "1"))


def fuzz(examples):
    return settings(
        max_examples=examples * SCALE,
        derandomize=True,
        database=None,
        deadline=None,
        print_blob=False,
        suppress_health_check=list(HealthCheck),
    )


# Widths on both sides of every group size (2, 6, 8 pixels; 48 for v210's
# default rows) and of the kernels' chunks, and a few plain ones.
EDGE_WIDTHS = sorted({max(0, g * k + d) for g in (2, 6, 8, 48, 96) for k in (1, 2, 3) for d in (-1, 0, 1)})
widths = st.one_of(st.sampled_from(EDGE_WIDTHS), st.integers(0, 300))
heights = st.integers(0, 4)
matrices = st.sampled_from(list(G.__members__.values()))

FLOAT_SPECIALS = np.array(
    [
        np.nan,
        -np.nan,
        np.inf,
        -np.inf,
        1e30,
        -1e30,
        3.4e38,
        -3.4e38,
        0.0,
        -0.0,
        1e-45,
        1.0,
        0.5,
        (940 - 64.5) / 876,
        (512 - 64.5) / 876,
        2.0,
        -1.0,
    ],
    np.float32,
)


# ---------------------------------------------------------------------------
# Images


def draw_values(data, rng, dtype, shape):
    """An array of `dtype` holding the kinds of values that matter for it."""
    with np.errstate(over="ignore"):  # huge values become infinities in float16
        return _values(data, rng, dtype, shape)


def _values(data, rng, dtype, shape):
    if np.dtype(dtype).kind == "f":
        kind = data.draw(st.sampled_from(["normal", "wide", "specials"]), label="values")
        lo, hi = (-0.3, 1.3) if kind != "wide" else (-1e6, 1e6)
        a = rng.uniform(lo, hi, shape).astype(dtype)
        if kind == "specials" and a.size:
            flat = a.reshape(-1)
            at = rng.integers(0, flat.size, max(1, flat.size // 3))
            flat[at] = FLOAT_SPECIALS[rng.integers(0, FLOAT_SPECIALS.size, at.size)].astype(dtype)
        return a
    info = np.iinfo(dtype)
    kind = data.draw(st.sampled_from(["random", "extremes", "small"]), label="values")
    if kind == "extremes":
        return rng.choice(np.array([info.min, info.max, 0, 1, info.max - 1], dtype), shape)
    hi = min(info.max, 300) if kind == "small" else info.max
    return rng.integers(max(info.min, -300 if kind == "small" else info.min), hi, shape, dtype=dtype, endpoint=True)


# dtypes an argument may arrive in, cast by numpy (unsafe) to the declared one
OTHER_DTYPES = {
    np.uint8: [np.int16, np.uint16, np.int64],
    np.uint16: [np.uint8, np.int32, np.int64, np.uint32],
    np.float32: [np.float64, np.float16, np.uint16, np.int32],
}


def misaligned(img, how):
    h, w, c = img.shape
    item = img.dtype.itemsize
    if how == "field":
        rec = np.zeros((h, w), dtype=[("tag", "u1"), ("v", img.dtype, (c,))])
        rec["v"] = img
        return rec["v"]
    if how == "offset":
        buf = bytearray(img.nbytes + 1)
        view = np.frombuffer(buf, img.dtype, count=img.size, offset=1).reshape(img.shape)
    else:  # odd row stride
        row = c * w * item + 1
        buf = np.zeros(h * row + 8, np.uint8)
        view = np.ndarray(img.shape, img.dtype, buf, 0, (row, c * item, item))
    view[...] = img
    return view


LAYOUTS = [
    "contiguous",
    "stepped",
    "reversed",
    "channels-reversed",
    "channels-strided",
    "transposed",
    "fortran",
    "broadcast",
    "misaligned",
    "read-only",
]


def lay_out(data, rng, img, layout):
    """A view whose contents are `img` (or, for broadcast, a broadcast of its first pixel)."""
    h, w, c = img.shape
    if layout == "stepped":
        sy, sx = data.draw(st.integers(1, 3), label="row step"), data.draw(st.integers(1, 3), label="pixel step")
        big = np.zeros((h * sy, w * sx, c), img.dtype)
        big[::sy, ::sx] = img
        return big[::sy, ::sx]
    if layout == "reversed":
        flip = data.draw(
            st.sampled_from(
                [
                    (slice(None, None, -1), slice(None)),
                    (slice(None), slice(None, None, -1)),
                    (slice(None, None, -1), slice(None, None, -1)),
                ]
            ),
            label="flip",
        )
        return np.ascontiguousarray(img[flip])[flip]
    if layout == "channels-reversed":
        return np.ascontiguousarray(img[..., ::-1])[..., ::-1]
    if layout == "channels-strided":
        big = np.zeros((h, w, 2 * c), img.dtype)
        big[..., ::2] = img
        return big[..., ::2]
    if layout == "transposed":
        return np.ascontiguousarray(img.transpose(1, 0, 2)).transpose(1, 0, 2)
    if layout == "fortran":
        return np.asfortranarray(img)
    if layout == "broadcast":
        return np.broadcast_to(img[:1, :1], img.shape) if img.size else img
    if layout == "misaligned":
        if img.dtype.itemsize == 1:
            return img
        return misaligned(img, data.draw(st.sampled_from(["field", "offset", "stride"]), label="misalignment"))
    if layout == "read-only":
        img = img.copy()
        img.flags.writeable = False
    return img


def with_threads(data, convert):
    """Runs convert() with a drawn number of conversion threads."""
    before = framelane.get_conversion_threads()
    framelane.set_conversion_threads(data.draw(st.sampled_from([1, 2, 3]), label="threads"))
    try:
        return convert()
    finally:
        framelane.set_conversion_threads(before)


# ---------------------------------------------------------------------------
# Encoders


def bgra_reference(img, *_):
    return np.concatenate([img[..., ::-1], np.full(img.shape[:2] + (1,), 255, np.uint8)], -1)


# name: (declared dtype, keyword arguments the function takes, reference, row bytes of the result)
ENCODERS = {
    "rgb_to_bgra": (np.uint8, (), bgra_reference, None),
    "rgb_uint16_to_yuv10": (
        np.uint16,
        ("matrix", "input_narrow_range", "output_narrow_range"),
        lambda a, m, i, o: encode_v210(a, m, i, o),
        PF.YUV10.row_bytes,
    ),
    "rgb_float_to_yuv10": (
        np.float32,
        ("matrix", "output_narrow_range"),
        lambda a, m, i, o: encode_v210(a, m, False, o),
        PF.YUV10.row_bytes,
    ),
    "rgb_uint16_to_rgb10": (
        np.uint16,
        ("input_narrow_range", "output_narrow_range"),
        lambda a, m, i, o: encode_r10l(a, i, o),
        PF.RGB10.row_bytes,
    ),
    "rgb_float_to_rgb10": (
        np.float32,
        ("output_narrow_range",),
        lambda a, m, i, o: encode_r10l(a, False, o),
        PF.RGB10.row_bytes,
    ),
    "rgb_uint16_to_rgb12": (
        np.uint16,
        ("input_narrow_range", "output_narrow_range"),
        lambda a, m, i, o: encode_r12l(a, i, o),
        PF.RGB12.row_bytes,
    ),
    "rgb_float_to_rgb12": (
        np.float32,
        ("output_narrow_range",),
        lambda a, m, i, o: encode_r12l(a, False, o),
        PF.RGB12.row_bytes,
    ),
    "rgb_uint8_to_yuv8": (
        np.uint8,
        ("matrix", "input_narrow_range", "output_narrow_range"),
        lambda a, m, i, o: encode_2vuy(a, m, i, o),
        PF.YUV8.row_bytes,
    ),
    "rgb_uint16_to_yuv8": (
        np.uint16,
        ("matrix", "input_narrow_range", "output_narrow_range"),
        lambda a, m, i, o: encode_2vuy(a, m, i, o),
        PF.YUV8.row_bytes,
    ),
    "rgb_float_to_yuv8": (
        np.float32,
        ("matrix", "output_narrow_range"),
        lambda a, m, i, o: encode_2vuy(a, m, False, o),
        PF.YUV8.row_bytes,
    ),
}


@pytest.mark.parametrize("name", list(ENCODERS))
@fuzz(40)
@given(data=st.data())
def test_encoder_matches_reference(name, data):
    dtype, params, reference, row_size = ENCODERS[name]
    fn = getattr(framelane, name)
    rng = np.random.default_rng(data.draw(st.integers(0, 2**32 - 1), label="seed"))
    # now and then an image tall enough to be split into bands of rows
    h = data.draw(st.one_of(heights, heights, heights, st.integers(100, 300)), label="height")
    w = data.draw(widths, label="width")
    arg_dtype = data.draw(st.sampled_from([dtype] * 3 + OTHER_DTYPES[dtype]), label="dtype")
    img = draw_values(data, rng, arg_dtype, (h, w, 3))
    if np.dtype(arg_dtype).kind == "f" and np.dtype(dtype).kind != "f":
        img = np.nan_to_num(img, nan=0.0, posinf=0.0, neginf=0.0).clip(0, np.iinfo(dtype).max)
    elif arg_dtype == np.float64:
        img = np.nan_to_num(img, nan=np.nan, posinf=np.inf, neginf=-np.inf).clip(-3e38, 3e38)
    view = lay_out(data, rng, img, data.draw(st.sampled_from(LAYOUTS), label="layout"))
    kwargs = {}
    matrix, in_narrow, out_narrow = G.Rec709, False, False
    if "matrix" in params:
        matrix = kwargs["matrix"] = data.draw(matrices, label="matrix")
    if "input_narrow_range" in params:
        in_narrow = kwargs["input_narrow_range"] = data.draw(st.booleans(), label="in_narrow")
    if "output_narrow_range" in params:
        out_narrow = kwargs["output_narrow_range"] = data.draw(st.booleans(), label="out_narrow")

    mistake = data.draw(st.sampled_from([None] * 6 + ["width", "height", "swap", "channels"]), label="mistake")
    if mistake == "channels":
        with pytest.raises(RuntimeError, match="^Input array must be HxWx3 RGB format$"):
            fn(np.zeros((h, w, 4), dtype), w, h, **kwargs)
        return
    if mistake is not None:
        pw, ph = {"width": (w + 1, h), "height": (w, h - 1), "swap": (h, w)}[mistake]
        if (pw, ph) != (w, h):
            with pytest.raises(RuntimeError, match="^Array dimensions don't match specified width/height$"):
                fn(view, pw, ph, **kwargs)
            return

    with np.errstate(all="ignore"):
        declared = np.ascontiguousarray(view).astype(dtype, casting="unsafe")
        shape = (h, w, 4) if row_size is None else ((h * row_size(w) if h and w else 0),)
        out = np.full(shape, 0xA5, np.uint8) if data.draw(st.booleans(), label="out=") else None
        got = with_threads(data, lambda: fn(view, w, h, **kwargs, out=out))
    assert got.flags.c_contiguous and got.dtype == np.uint8
    assert out is None or got is out
    if row_size is None:
        np.testing.assert_array_equal(got, bgra_reference(declared))
    elif h == 0 or w == 0:
        assert got.shape == (0,)
    else:
        assert got.shape == (h * row_size(w),)
        np.testing.assert_array_equal(got, reference(declared, matrix, in_narrow, out_narrow))


# ---------------------------------------------------------------------------
# Readers


def rows_of(buf, h, rb, nbytes):
    return [buf[y * rb : y * rb + nbytes] for y in range(h)]


def v210_codes(buf, w, h, rb):
    groups = -(-w // 6)
    words = np.stack([np.frombuffer(r.tobytes(), "<u4") for r in rows_of(buf, h, rb, 16 * groups)])
    return unpack_v210_words(words, w)


def yuv8_codes(buf, w, h, rb):
    Y = np.zeros((h, w), np.int64)
    CB, CR = np.zeros_like(Y), np.zeros_like(Y)
    for y in range(h):
        row = buf[y * rb :]
        for x in range(0, w, 2):
            cb, y0 = row[2 * x], row[2 * x + 1]
            cut = x + 1 >= w
            # a cut pair's Cr is the byte after the row when the row has room for it, else neutral
            cr = (row[2 * x + 2] if rb > 2 * w else 128) if cut else row[2 * x + 2]
            Y[y, x], CB[y, x], CR[y, x] = y0, cb, cr
            if not cut:
                Y[y, x + 1], CB[y, x + 1], CR[y, x + 1] = row[2 * x + 3], cb, cr
    return Y, CB, CR


def r10l_codes(buf, w, h, rb):
    words = np.stack([np.frombuffer(r.tobytes(), "<u4") for r in rows_of(buf, h, rb, 4 * w)]).astype(np.int64)
    return np.stack([words >> 22, (words >> 12) & 0x3FF, (words >> 2) & 0x3FF], -1)


def r210_codes(buf, w, h, rb):
    words = np.stack([np.frombuffer(r.tobytes(), ">u4") for r in rows_of(buf, h, rb, 4 * w)]).astype(np.int64)
    return np.stack([(words >> 20) & 0x3FF, (words >> 10) & 0x3FF, words & 0x3FF], -1)


def r12b_codes(buf, w, h, rb):
    return np.stack(r12b_planes(buf, w, h, rb), -1)


def ycbcr(codes, bits, matrix, in_narrow):
    return inverse(*dequantise(*codes, bits, in_narrow), matrix)


READERS = {
    # name: (format word, codes(buf, w, h, rb), result(codes, matrix, in_narrow, out_narrow) or None for planes)
    "yuv10_to_rgb_uint16": ("v210", v210_codes, lambda c, m, i, o: write_uint16(ycbcr(c, 10, m, i), o)),
    "yuv10_to_rgb_float": ("v210", v210_codes, lambda c, m, i, o: ycbcr(c, 10, m, i).astype(np.float32)),
    "unpack_v210": ("v210", v210_codes, None),
    "yuv8_to_rgb_uint16": ("2vuy", yuv8_codes, lambda c, m, i, o: write_uint16(ycbcr(c, 8, m, i), o)),
    "yuv8_to_rgb_float": ("2vuy", yuv8_codes, lambda c, m, i, o: ycbcr(c, 8, m, i).astype(np.float32)),
    "unpack_2vuy": ("2vuy", yuv8_codes, None),
    "rgb10_to_uint16": ("RGB10", r10l_codes, lambda c, m, i, o: code_to_uint16(c, 10, i, o)),
    "rgb10_to_float": ("RGB10", r10l_codes, lambda c, m, i, o: normalise(c, 10, i).astype(np.float32)),
    "unpack_rgb10": ("RGB10", r10l_codes, None),
    "rgb12_to_uint16": ("RGB12", r12l_codes, lambda c, m, i, o: code_to_uint16(c, 12, i, o)),
    "rgb12_to_float": ("RGB12", r12l_codes, lambda c, m, i, o: normalise(c, 12, i).astype(np.float32)),
    "unpack_rgb12": ("RGB12", r12l_codes, None),
    "r210_to_uint16": ("r210", r210_codes, lambda c, m, i, o: code_to_uint16(c, 10, i, o)),
    "r210_to_float": ("r210", r210_codes, lambda c, m, i, o: normalise(c, 10, i).astype(np.float32)),
    "unpack_r210": ("r210", r210_codes, None),
    "r12b_to_uint16": ("R12B", r12b_codes, lambda c, m, i, o: code_to_uint16(c, 12, i, o)),
    "r12b_to_float": ("R12B", r12b_codes, lambda c, m, i, o: normalise(c, 12, i).astype(np.float32)),
    "unpack_r12b": ("R12B", r12b_codes, None),
}

# format word: (bytes a row of packed pixels spans, default row_bytes, plane keys, plane dtype)
FORMATS = {
    "v210": (PF.YUV10.row_bytes, PF.YUV10.card_row_bytes, ("y", "cb", "cr"), np.uint16),
    "2vuy": (PF.YUV8.row_bytes, PF.YUV8.row_bytes, ("y", "cb", "cr"), np.uint8),
    "RGB10": (PF.RGB10.row_bytes, PF.RGB10.row_bytes, ("r", "g", "b"), np.uint16),
    "RGB12": (PF.RGB12.row_bytes, PF.RGB12.row_bytes, ("r", "g", "b"), np.uint16),
    "r210": (R210.row_bytes, R210.card_row_bytes, ("r", "g", "b"), np.uint16),
    "R12B": (R12B.row_bytes, R12B.row_bytes, ("r", "g", "b"), np.uint16),
}
# The formats whose codes come as one (h, w, 3) array.
RGB_FORMATS = ("RGB10", "RGB12", "r210", "R12B")

MAX_BUFFER = 1 << 20


@pytest.mark.parametrize("name", list(READERS))
@fuzz(40)
@given(data=st.data())
def test_reader_matches_reference(name, data):
    fmt, codes_of, result_of = READERS[name]
    extent_of, default_of, keys, plane_dtype = FORMATS[fmt]
    fn = getattr(framelane, name)
    rng = np.random.default_rng(data.draw(st.integers(0, 2**32 - 1), label="seed"))
    h, w = data.draw(heights, label="height"), data.draw(widths, label="width")
    extent = extent_of(w)
    rb_kind = data.draw(st.sampled_from(["default", "packed", "padded", "short", "huge"]), label="row_bytes kind")
    row_bytes = {
        "default": -1,
        "packed": extent,
        "padded": extent + data.draw(st.integers(1, 64), label="padding"),
        "short": data.draw(st.integers(0, max(0, extent - 1)), label="short row"),
        "huge": data.draw(st.sampled_from([2**31 - 1, 2**30, 2**28 + 3]), label="huge row"),
    }[rb_kind]
    if rb_kind == "default" and data.draw(st.booleans(), label="other negative"):
        row_bytes = data.draw(st.integers(-(2**31), -1), label="negative row_bytes")
    rb = row_bytes if row_bytes >= 0 else default_of(w)
    need = max(h * rb, (h - 1) * rb + extent if h > 0 and w > 0 else 0)
    size = need + data.draw(st.integers(-3, 3), label="slack")
    if size > MAX_BUFFER or size < 0:
        size = data.draw(st.integers(0, 64), label="small size")
    fits = size >= h * rb and (w == 0 or h == 0 or (h - 1) * rb + extent <= size)

    packed = rng.integers(0, 256, size, dtype=np.uint8)
    layout = data.draw(
        st.sampled_from(["contiguous", "stepped", "reversed", "offset", "int64", "read-only", "2-D", "0-D"]),
        label="layout",
    )
    arg = packed
    if layout == "stepped":
        big = np.zeros(2 * size, np.uint8)
        big[::2] = packed
        arg = big[::2]
    elif layout == "reversed":
        arg = packed[::-1].copy()[::-1]
    elif layout == "offset":
        k = data.draw(st.integers(1, 3), label="offset")
        arg = np.frombuffer(bytes(k) + packed.tobytes(), np.uint8, offset=k)
    elif layout == "int64":
        arg = packed.astype(np.int64) + 256 * rng.integers(-3, 3, size)
    elif layout == "read-only":
        arg = packed.copy()
        arg.flags.writeable = False
    elif layout == "2-D":
        arg = packed.reshape(1, -1)
    elif layout == "0-D":
        arg = np.uint8(7)

    kwargs = {"row_bytes": row_bytes}
    matrix, in_narrow, out_narrow = G.Rec709, False, False
    if not name.startswith("unpack"):
        in_narrow = kwargs["input_narrow_range"] = data.draw(st.booleans(), label="in_narrow")
        if name.endswith("uint16"):
            out_narrow = kwargs["output_narrow_range"] = data.draw(st.booleans(), label="out_narrow")
        if fmt in ("v210", "2vuy"):
            matrix = kwargs["matrix"] = data.draw(matrices, label="matrix")

    if layout in ("2-D", "0-D"):
        with pytest.raises(RuntimeError, match=f"^Input array must be 1D {fmt} format$"):
            fn(arg, w, h, **kwargs)
        return
    if not fits:
        with pytest.raises(RuntimeError, match=f"^Input array size too small for {fmt} format$"):
            fn(arg, w, h, **kwargs)
        return

    out = None
    if data.draw(st.booleans(), label="out="):
        if result_of is None:
            out = {k: np.full((h, w), 0x5A, plane_dtype) for k in keys}
        else:
            out = np.full((h, w, 3), 0x5A, np.float32 if name.endswith("float") else np.uint16)
    got = fn(arg, w, h, **kwargs, out=out)
    assert out is None or got is out
    if h == 0 or w == 0:
        codes = tuple(np.zeros((h, w), np.int64) for _ in range(3))
    else:
        codes = codes_of(packed, w, h, rb)
        if fmt in RGB_FORMATS:
            codes = tuple(codes[..., i] for i in range(3))
    if result_of is None:
        assert list(got) == list(keys)
        for key, want in zip(keys, codes):
            assert got[key].dtype == plane_dtype and got[key].flags.c_contiguous
            np.testing.assert_array_equal(got[key], want)
        return
    if fmt in RGB_FORMATS:
        codes = np.stack(codes, -1)
    want = result_of(codes, matrix, in_narrow, out_narrow)
    assert got.shape == (h, w, 3) and got.flags.c_contiguous
    np.testing.assert_array_equal(got, want)
