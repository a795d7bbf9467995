"""Rows of many chunks, chunk-boundary widths and strided views: every
converter against the numpy reference, bit for bit, with inputs that reach
every code (all uint16 values, floats beyond the range, NaN and infinities)."""

import numpy as np
import pytest

import framelane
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
    rb10 = (width + 47) // 48 * 128
    v210 = rng.integers(0, 256, h * rb10, dtype=np.uint8)
    groups = -(-width // 6)
    wds = np.stack([np.frombuffer(v210[y * rb10 : y * rb10 + 16 * groups].tobytes(), "<u4") for y in range(h)])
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
    r10 = rng.integers(0, 256, h * 4 * width, dtype=np.uint8)
    words = np.frombuffer(r10.tobytes(), "<u4").reshape(h, width)
    c10 = np.stack([words >> 22, (words >> 12) & 0x3FF, (words >> 2) & 0x3FF], -1)
    rb12 = (width + 7) // 8 * 36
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
