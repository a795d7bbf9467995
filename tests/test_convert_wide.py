"""Rows of many chunks, chunk-boundary widths and strided views: every
converter against the numpy reference, bit for bit, with inputs that reach
every code (all uint16 values, floats beyond the range, NaN and infinities)."""

import os

import numpy as np
import pytest

import framelane
from support.formats import PF, R12B, R210, default_read_row_bytes
from support.convert_reference import (
    code_to_uint16,
    dequantise,
    encode_2vuy,
    encode_r10l,
    encode_r12l,
    encode_v210,
    inverse,
    normalise,
    r12l_codes,
    unpack_v210_words,
    write_uint16,
)

G = framelane.Gamut
rng = np.random.default_rng(4096)
RANGES = [(True, False), (False, True), (True, True), (False, False)]
WIDTHS = [95, 96, 97, 191, 250, 1001]


def image(dtype, h, w):
    if dtype == np.uint8:
        return rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    if dtype == np.uint16:
        return rng.integers(0, 65536, (h, w, 3), dtype=np.uint16)
    img = rng.uniform(-0.3, 1.3, (h, w, 3)).astype(np.float32)
    specials = np.array([np.nan, np.inf, -np.inf, 1e30, -1e30, 0.0, -0.0, 1.0, 0.5], np.float32)
    flat = img.reshape(-1)
    at = rng.integers(0, flat.size, 64)
    flat[at] = specials[rng.integers(0, specials.size, at.size)]
    return img


def views(img):
    """The image itself, and strided views of a larger one holding the same pixels."""
    h, w, _ = img.shape
    yield img
    big = np.zeros((2 * h, 2 * w, 3), img.dtype)
    big[::2, ::2] = img
    yield big[::2, ::2]  # pixel and row steps
    flipped = np.ascontiguousarray(img[::-1])
    yield flipped[::-1]  # reversed rows


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("dtype", [np.uint16, np.float32])
def test_rgb10_and_rgb12_encoders(width, dtype):
    h = 3
    img = image(dtype, h, width)
    for in_narrow, out_narrow in RANGES:
        for v in views(img):
            if dtype == np.uint16:
                got10 = framelane.rgb_uint16_to_rgb10(v, width, h, in_narrow, out_narrow)
                got12 = framelane.rgb_uint16_to_rgb12(v, width, h, in_narrow, out_narrow)
            else:
                got10 = framelane.rgb_float_to_rgb10(v, width, h, out_narrow)
                got12 = framelane.rgb_float_to_rgb12(v, width, h, out_narrow)
            np.testing.assert_array_equal(got10, encode_r10l(img, in_narrow, out_narrow))
            np.testing.assert_array_equal(got12, encode_r12l(img, in_narrow, out_narrow))


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("matrix", list(G.__members__.values()))
def test_422_encoders(width, dtype, matrix):
    h = 2
    img = image(dtype, h, width)
    for in_narrow, out_narrow in RANGES:
        for v in views(img):
            if dtype == np.float32:
                got_v210 = framelane.rgb_float_to_yuv10(v, width, h, matrix, out_narrow)
                got_2vuy = framelane.rgb_float_to_yuv8(v, width, h, matrix, out_narrow)
            else:
                enc8 = framelane.rgb_uint8_to_yuv8 if dtype == np.uint8 else framelane.rgb_uint16_to_yuv8
                got_2vuy = enc8(v, width, h, matrix, in_narrow, out_narrow)
                got_v210 = (
                    framelane.rgb_uint16_to_yuv10(v, width, h, matrix, in_narrow, out_narrow)
                    if dtype == np.uint16
                    else None
                )
            np.testing.assert_array_equal(got_2vuy, encode_2vuy(img, matrix, in_narrow, out_narrow))
            if got_v210 is not None:
                np.testing.assert_array_equal(got_v210, encode_v210(img, matrix, in_narrow, out_narrow))


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("matrix", list(G.__members__.values()))
def test_422_decoders(width, matrix):
    h = 2
    rb10 = PF.YUV10.card_row_bytes(width)
    v210 = rng.integers(0, 256, h * rb10, dtype=np.uint8)
    used = PF.YUV10.row_bytes(width)
    wds = np.stack([np.frombuffer(v210[y * rb10 : y * rb10 + used].tobytes(), "<u4") for y in range(h)])
    Y, CB, CR = unpack_v210_words(wds, width)
    vuy = rng.integers(0, 256, h * 2 * width, dtype=np.uint8)
    cells = vuy.reshape(h, -1)
    if width % 2:  # the cut pair's Cr lies outside the row: neutral
        cells = np.concatenate([cells, np.full((h, 2), 128, np.uint8)], 1)
    Y8 = np.stack([cells[:, 1::4], cells[:, 3::4]], -1).reshape(h, -1)[:, :width]
    CB8 = np.repeat(cells[:, 0::4], 2, axis=1)[:, :width]
    CR8 = np.repeat(cells[:, 2::4], 2, axis=1)[:, :width]
    for in_narrow, out_narrow in RANGES:
        rgb = inverse(*dequantise(Y, CB, CR, 10, in_narrow), matrix)
        np.testing.assert_array_equal(
            framelane.yuv10_to_rgb_uint16(v210, width, h, matrix, in_narrow, out_narrow), write_uint16(rgb, out_narrow)
        )
        np.testing.assert_array_equal(
            framelane.yuv10_to_rgb_float(v210, width, h, matrix, in_narrow), rgb.astype(np.float32)
        )
        rgb8 = inverse(*dequantise(Y8, CB8, CR8, 8, in_narrow), matrix)
        np.testing.assert_array_equal(
            framelane.yuv8_to_rgb_uint16(vuy, width, h, matrix, in_narrow, out_narrow), write_uint16(rgb8, out_narrow)
        )
        np.testing.assert_array_equal(
            framelane.yuv8_to_rgb_float(vuy, width, h, matrix, in_narrow), rgb8.astype(np.float32)
        )
    planes = framelane.unpack_v210(v210, width, h)
    for key, ref in zip("y cb cr".split(), (Y, CB, CR)):
        np.testing.assert_array_equal(planes[key], ref)
    planes = framelane.unpack_2vuy(vuy, width, h)
    for key, ref in zip("y cb cr".split(), (Y8, CB8, CR8)):
        np.testing.assert_array_equal(planes[key], ref)


@pytest.mark.parametrize("width", WIDTHS)
def test_rgb10_and_rgb12_decoders(width):
    h = 3
    r10 = rng.integers(0, 256, h * PF.RGB10.row_bytes(width), dtype=np.uint8)
    words = np.frombuffer(r10.tobytes(), "<u4").reshape(h, width)
    c10 = np.stack([words >> 22, (words >> 12) & 0x3FF, (words >> 2) & 0x3FF], -1)
    rb12 = PF.RGB12.row_bytes(width)
    r12 = rng.integers(0, 256, h * rb12, dtype=np.uint8)
    c12 = r12l_codes(r12, width, h, rb12)
    for in_narrow, out_narrow in RANGES:
        np.testing.assert_array_equal(
            framelane.rgb10_to_uint16(r10, width, h, in_narrow, out_narrow),
            code_to_uint16(c10, 10, in_narrow, out_narrow),
        )
        np.testing.assert_array_equal(
            framelane.rgb12_to_uint16(r12, width, h, in_narrow, out_narrow),
            code_to_uint16(c12, 12, in_narrow, out_narrow),
        )
        np.testing.assert_array_equal(
            framelane.rgb10_to_float(r10, width, h, in_narrow), normalise(c10, 10, in_narrow).astype(np.float32)
        )
        np.testing.assert_array_equal(
            framelane.rgb12_to_float(r12, width, h, in_narrow), normalise(c12, 12, in_narrow).astype(np.float32)
        )
    for planes, codes in ((framelane.unpack_rgb10(r10, width, h), c10), (framelane.unpack_rgb12(r12, width, h), c12)):
        for i, key in enumerate("rgb"):
            np.testing.assert_array_equal(planes[key], codes[..., i])


def test_all_uint16_values_to_rgb10_and_rgb12():
    values = np.arange(65536, dtype=np.uint16)
    img = np.stack([values, values[::-1], np.roll(values, 12345)], -1).reshape(64, 1024, 3)
    for in_narrow, out_narrow in RANGES:
        np.testing.assert_array_equal(
            framelane.rgb_uint16_to_rgb10(img, 1024, 64, in_narrow, out_narrow), encode_r10l(img, in_narrow, out_narrow)
        )
        np.testing.assert_array_equal(
            framelane.rgb_uint16_to_rgb12(img, 1024, 64, in_narrow, out_narrow), encode_r12l(img, in_narrow, out_narrow)
        )


# --- rows past 2^29 pixels and 2^31 bytes -------------------------------------------------
#
# One row, so wide that an index of pixels, samples or bytes held in 32 bits
# would wrap. The input is zeros, which cost no memory until written, but for
# its last pixels; the input, the result and a guard after it share one
# allocation in that order, so a write that wraps below the result lands in
# the input and one past its end in the guard. The result's first and last
# pixels are checked against the same converter on a small image. The peak is
# the result, at most about 3.3 GB. A sanitizer build is far too slow for
# rows of half a billion pixels.
UNDER_SANITIZER = any(name in os.environ.get("LD_PRELOAD", "") for name in ("libtsan", "libasan"))
release_build_only = pytest.mark.skipif(
    UNDER_SANITIZER, reason="rows of half a billion pixels are judged on the release build"
)

PAST_2_29 = 2**29 + 101  # and, at 6 bytes a pixel or more, past 2^31 bytes
PAST_2_31_BYTES_U8 = 2**31 // 3 + 118  # 3-byte pixels: a row past 2^31 bytes (and 3 x index past int)
PAST_2_31_BYTES_F32 = 2**28 + 101  # 12-byte float pixels: a row past 2^31 bytes
PAST_2_31_BYTES_2VUY = 2**30 + 101  # 2-byte pixels: a packed row past 2^31 bytes
TAIL = 200  # pixels checked at each end (about)
GUARD = 4096


# (pixels, bytes) of a packed format's smallest whole unit, and the packed row it writes or reads.
UNITS = {
    "v210": (6, 16),
    "2vuy": (2, 4),
    "r10l": (1, 4),
    "r12l": (8, 36),
    "bgra": (1, 4),
    "r210": (1, 4),
    "r12b": (8, 36),
}


# The same formats in the module's table.
TABLE = {
    "v210": PF.YUV10,
    "2vuy": PF.YUV8,
    "r10l": PF.RGB10,
    "r12l": PF.RGB12,
    "bgra": PF.BGRA,
    "r210": R210,
    "r12b": R12B,
}


def packed_row(fmt, w):
    return TABLE[fmt].row_bytes(w)


def default_input_row(fmt, w):
    """A reader's rows when it is given none."""
    return default_read_row_bytes(TABLE[fmt], w)


def carve(pool, at, nbytes, dtype, shape):
    """An array of `shape` over pool[at : at + nbytes], at an offset aligned to 64."""
    return pool[at : at + nbytes].view(dtype).reshape(shape)


def aligned(n):
    return -(-n // 64) * 64


HUGE_ENCODERS = [
    ("rgb_to_bgra", np.uint8, "bgra", 2**29 + 4),  # 4 x index past int, 3 x index not
    ("rgb_to_bgra", np.uint8, "bgra", 2**31 // 3 - 23),
    ("rgb_to_bgra", np.uint8, "bgra", PAST_2_31_BYTES_U8),
    ("rgb_uint8_to_yuv8", np.uint8, "2vuy", PAST_2_31_BYTES_U8),
    ("rgb_uint16_to_yuv10", np.uint16, "v210", PAST_2_29),
    ("rgb_uint16_to_rgb10", np.uint16, "r10l", PAST_2_29),
    ("rgb_uint16_to_rgb12", np.uint16, "r12l", PAST_2_29),
    ("rgb_uint16_to_yuv8", np.uint16, "2vuy", PAST_2_29),
    ("rgb_float_to_yuv10", np.float32, "v210", PAST_2_29),
    ("rgb_float_to_rgb10", np.float32, "r10l", PAST_2_29),
    ("rgb_float_to_rgb12", np.float32, "r12l", PAST_2_29),
    ("rgb_float_to_yuv8", np.float32, "2vuy", PAST_2_29),
]


@pytest.mark.parametrize("name, dtype, fmt, width", HUGE_ENCODERS, ids=[f"{e[0]}-{e[3]}" for e in HUGE_ENCODERS])
@pytest.mark.slow
@release_build_only
def test_encoders_of_rows_past_32_bit_indices(name, dtype, fmt, width):
    fn = getattr(framelane, name)
    start = (width - TAIL) // 48 * 48  # a whole number of every format's units
    in_bytes = aligned(width * 3 * np.dtype(dtype).itemsize)
    out_bytes = width * 4 if fmt == "bgra" else packed_row(fmt, width)
    pool = np.zeros(in_bytes + aligned(out_bytes) + GUARD, np.uint8)
    img = carve(pool, 0, width * 3 * np.dtype(dtype).itemsize, dtype, (1, width, 3))
    tail = image(dtype, 1, width - start)
    img[:, start:] = tail
    head = image(dtype, 1, 48)
    img[:, :48] = head
    out_shape = (1, width, 4) if fmt == "bgra" else (out_bytes,)
    out = carve(pool, in_bytes, out_bytes, np.uint8, out_shape)
    assert fn(img, width, 1, out=out) is out
    np.testing.assert_array_equal(img[:, start:], tail)  # the input's end is untouched
    assert not pool[in_bytes + aligned(out_bytes) :].any()  # so is the guard
    if fmt == "bgra":
        np.testing.assert_array_equal(out[:, :48], fn(head, 48, 1))
        np.testing.assert_array_equal(out[:, start:], fn(tail, width - start, 1))
    else:
        px, nb = UNITS[fmt]
        np.testing.assert_array_equal(out[: packed_row(fmt, 48)], fn(head, 48, 1))
        np.testing.assert_array_equal(out[start // px * nb :], fn(tail, width - start, 1))


HUGE_READERS = [
    ("yuv10_to_rgb_uint16", "v210", np.uint16, PAST_2_29),
    ("rgb10_to_uint16", "r10l", np.uint16, PAST_2_29),
    ("rgb12_to_uint16", "r12l", np.uint16, PAST_2_29),
    ("yuv8_to_rgb_uint16", "2vuy", np.uint16, PAST_2_29),
    ("yuv10_to_rgb_float", "v210", np.float32, PAST_2_31_BYTES_F32),
    ("rgb10_to_float", "r10l", np.float32, PAST_2_31_BYTES_F32),
    ("rgb12_to_float", "r12l", np.float32, PAST_2_31_BYTES_F32),
    ("yuv8_to_rgb_float", "2vuy", np.float32, PAST_2_31_BYTES_F32),
    ("unpack_v210", "v210", None, PAST_2_29),
    ("unpack_rgb10", "r10l", None, PAST_2_29),
    ("unpack_rgb12", "r12l", None, PAST_2_29),
    ("unpack_2vuy", "2vuy", None, PAST_2_31_BYTES_2VUY),
    ("r210_to_uint16", "r210", np.uint16, PAST_2_29),
    ("r12b_to_uint16", "r12b", np.uint16, PAST_2_29),
    ("r210_to_float", "r210", np.float32, PAST_2_31_BYTES_F32),
    ("r12b_to_float", "r12b", np.float32, PAST_2_31_BYTES_F32),
    ("unpack_r210", "r210", None, PAST_2_29),
    ("unpack_r12b", "r12b", None, PAST_2_29),
]


@pytest.mark.parametrize("name, fmt, dtype, width", HUGE_READERS, ids=[f"{r[0]}-{r[3]}" for r in HUGE_READERS])
@pytest.mark.slow
@release_build_only
def test_readers_of_rows_past_32_bit_indices(name, fmt, dtype, width):
    fn = getattr(framelane, name)
    px, nb = UNITS[fmt]
    start = (width - TAIL) // 48 * 48
    in_bytes = default_input_row(fmt, width)
    tail_bytes = packed_row(fmt, width - start)
    head_bytes = packed_row(fmt, 48)
    if dtype is None:  # an unpacker: three planes
        keys = ("r", "g", "b") if fmt in ("r10l", "r12l", "r210", "r12b") else ("y", "cb", "cr")
        plane_dtype = np.uint8 if fmt == "2vuy" else np.uint16
        plane_bytes = width * np.dtype(plane_dtype).itemsize
        layout = [aligned(in_bytes)] + [aligned(plane_bytes)] * 3
    else:
        out_bytes = width * 3 * np.dtype(dtype).itemsize
        layout = [aligned(in_bytes), aligned(out_bytes)]
    pool = np.zeros(sum(layout) + GUARD, np.uint8)
    packed = pool[:in_bytes]
    at = start // px * nb
    packed[at : at + tail_bytes] = tail = rng.integers(0, 256, tail_bytes, dtype=np.uint8)
    packed[:head_bytes] = head = rng.integers(0, 256, head_bytes, dtype=np.uint8)
    if dtype is None:
        offsets = np.cumsum(layout)[:3]
        out = {k: carve(pool, o, plane_bytes, plane_dtype, (1, width)) for k, o in zip(keys, offsets)}
    else:
        out = carve(pool, layout[0], out_bytes, dtype, (1, width, 3))
    assert fn(packed, width, 1, out=out) is out
    np.testing.assert_array_equal(packed[at : at + tail_bytes], tail)  # the input's end is untouched
    assert not pool[sum(layout) :].any()  # so is the guard
    want_head = fn(head, 48, 1, row_bytes=head_bytes)
    want_tail = fn(tail, width - start, 1, row_bytes=tail_bytes)
    if dtype is None:
        for k in keys:
            np.testing.assert_array_equal(out[k][:, :48], want_head[k])
            np.testing.assert_array_equal(out[k][:, start:], want_tail[k])
    else:
        np.testing.assert_array_equal(out[:, :48], want_head)
        np.testing.assert_array_equal(out[:, start:], want_tail)
