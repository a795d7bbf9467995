"""R10l: 10-bit R'G'B' words."""

import numpy as np
import pytest

import framelane
from support.convert_reference import code_to_uint16, normalise

rng = np.random.default_rng(10)


def encode_one(value, dtype=np.uint16, **kw):
    img = np.full((1, 1, 3), value, dtype)
    fn = framelane.rgb_uint16_to_rgb10 if dtype == np.uint16 else framelane.rgb_float_to_rgb10
    word = int(np.frombuffer(fn(img, 1, 1, **kw).tobytes(), "<u4")[0])
    return word >> 22, (word >> 12) & 0x3FF, (word >> 2) & 0x3FF, word & 3


@pytest.mark.parametrize(
    "value, kw, code",
    [
        (60160, {}, 940),
        (4096, {}, 64),
        (65535, {}, 1023),
        (65535, dict(input_narrow_range=False), 940),
        (0, dict(input_narrow_range=False), 64),
        (32768, dict(input_narrow_range=False), 502),
        (65535, dict(input_narrow_range=False, output_narrow_range=False), 1023),
        (0, dict(output_narrow_range=False), 0),
    ],
)
def test_uint16_encode_examples(value, kw, code):
    assert encode_one(value, **kw) == (code, code, code, 0)


@pytest.mark.parametrize(
    "value, narrow, code",
    [
        (1.0, True, 940),
        (0.0, True, 64),
        (2.0, True, 1023),
        (-1.0, True, 0),
        (1.5, False, 1023),
        (-0.2, False, 0),
        (1e30, False, 1023),
        (float("inf"), True, 1023),
        (float("-inf"), True, 0),
        (float("nan"), True, 0),
        (float("nan"), False, 0),
    ],
)
def test_float_encode_examples(value, narrow, code):
    assert encode_one(value, np.float32, output_narrow_range=narrow) == (code, code, code, 0)


def test_word_layout():
    img = np.array([[[65535, 0, 0]]], np.uint16)
    assert framelane.rgb_uint16_to_rgb10(img, 1, 1).tolist() == [0x00, 0x00, 0xC0, 0xFF]


def packed_codes(codes, low_bits=0):
    c = np.asarray(codes, np.uint32)
    return (c << 22 | c << 12 | c << 2 | low_bits).astype("<u4").view(np.uint8)


@pytest.mark.parametrize(
    "code, kw, expected",
    [
        (64, {}, 0),
        (940, {}, 65535),
        (1023, {}, 65535),
        (0, {}, 0),
        (502, {}, 32767),
        (1023, dict(input_narrow_range=False), 65535),
        (512, dict(input_narrow_range=False), 32800),
        (940, dict(output_narrow_range=True), 60160),
    ],
)
def test_uint16_decode_examples(code, kw, expected):
    assert framelane.rgb10_to_uint16(packed_codes([code]), 1, 1, **kw).tolist() == [[[expected] * 3]]


@pytest.mark.parametrize("code, expected", [(940, 1.0), (1023, 1023 / 876 - 64 / 876), (0, -64 / 876)])
def test_float_decode_examples(code, expected):
    got = framelane.rgb10_to_float(packed_codes([code]), 1, 1)
    assert got.dtype == np.float32 and got[0, 0, 0] == np.float32((code - 64) / 876)
    assert abs(got[0, 0, 0] - expected) < 1e-6


@pytest.mark.parametrize("in_narrow, out_narrow", [(True, True), (True, False), (False, True), (False, False)])
def test_all_codes_match_reference(in_narrow, out_narrow):
    codes = np.arange(1024)
    for low in (0, 3):
        packed = packed_codes(codes, low)
        got = framelane.rgb10_to_uint16(packed, 1024, 1, in_narrow, out_narrow)
        np.testing.assert_array_equal(got[0, :, 0], code_to_uint16(codes, 10, in_narrow, out_narrow))
        f = framelane.rgb10_to_float(packed, 32, 32, in_narrow)
        np.testing.assert_array_equal(f.reshape(-1, 3)[:, 1], normalise(codes, 10, in_narrow).astype(np.float32))
        p = framelane.unpack_rgb10(packed, 1024, 1)
        assert list(p) == ["r", "g", "b"]
        for plane in p.values():
            np.testing.assert_array_equal(plane[0], codes)


def test_row_bytes_skips_padding():
    h, w, rb = 3, 5, 24
    packed = rng.integers(0, 256, h * rb, dtype=np.uint8)
    p = framelane.unpack_rgb10(packed, w, h, row_bytes=rb)
    for y in range(h):
        words = np.frombuffer(packed[y * rb : y * rb + 4 * w].tobytes(), "<u4")
        np.testing.assert_array_equal(p["r"][y], words >> 22)


@pytest.mark.parametrize("buffer", [np.zeros(4 * 6 * 2 - 1, np.uint8), np.zeros(6 * 2, np.uint32)])
def test_too_small(buffer):
    for fn in (framelane.rgb10_to_uint16, framelane.rgb10_to_float, framelane.unpack_rgb10):
        with pytest.raises(RuntimeError, match="^Input array size too small for RGB10 format$"):
            fn(buffer, 6, 2)
