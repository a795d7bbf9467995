"""2vuy: packing, decoding and unpacking, against the numpy reference."""

import numpy as np
import pytest

import framelane
from test_convert_reference import dequantise, encode_2vuy, inverse, write_uint16

G = framelane.Gamut
rng = np.random.default_rng(8)


@pytest.mark.parametrize("narrow, expected", [
    (True, [128, 235, 128, 235] * 2), (False, [128, 255, 128, 255] * 2)])
def test_white_row(narrow, expected):
    img = np.full((1, 4, 3), 255, np.uint8)
    assert framelane.rgb_uint8_to_yuv8(img, 4, 1, output_narrow_range=narrow).tolist() == expected


def test_narrow_input_reads_16_as_black_and_zero_below_it():
    img = np.array([[[16, 16, 16], [235, 235, 235], [0, 0, 0], [0, 0, 0]]], np.uint8)
    out = framelane.rgb_uint8_to_yuv8(img, 4, 1, input_narrow_range=True)
    assert out[1] == 16 and out[3] == 235 and out[5] == 0 and out[7] == 0


def test_odd_width_cut_pair():
    img = np.zeros((2, 3, 3), np.float32)
    img[:, 2] = (0.0, 0.0, 1.0)
    out = framelane.rgb_float_to_yuv8(img, 3, 2)
    assert out.shape == (12,)
    pb = (1.0 - 0.0722) / (1.0 - 0.0722)
    row = out[:6].tolist()
    assert row[:4] == [128, 16, 128, 16]
    assert row[4] == int((pb * 0.5) * 112 + 128 + 0.5)  # half of the third pixel's Pb'
    assert row[5] == int(0.0722 * 219 + 16 + 0.5)
    np.testing.assert_array_equal(out, encode_2vuy(img))


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("matrix", list(G.__members__.values()))
@pytest.mark.parametrize("in_narrow, out_narrow", [(False, True), (True, False), (True, True), (False, False)])
@pytest.mark.parametrize("shape", [(3, 13), (2, 96), (1, 1), (4, 201)])
def test_encoders_match_reference(dtype, matrix, in_narrow, out_narrow, shape):
    h, w = shape
    if dtype == np.float32:
        img = rng.uniform(-0.3, 1.3, (h, w, 3)).astype(np.float32)
        out = framelane.rgb_float_to_yuv8(img, w, h, matrix, out_narrow)
        in_narrow = False
    else:
        img = rng.integers(0, np.iinfo(dtype).max + 1, (h, w, 3), dtype=dtype)
        fn = framelane.rgb_uint8_to_yuv8 if dtype == np.uint8 else framelane.rgb_uint16_to_yuv8
        out = fn(img, w, h, matrix, in_narrow, out_narrow)
    assert out.shape == (2 * w * h,)
    np.testing.assert_array_equal(out, encode_2vuy(img, matrix, in_narrow, out_narrow))


def reference_planes(packed, width, height, row_bytes):
    Y = np.zeros((height, width), np.int64)
    CB = np.zeros_like(Y)
    CR = np.zeros_like(Y)
    for y in range(height):
        row = packed[y * row_bytes:].astype(np.int64)
        for x in range(0, width, 2):
            cr = row[2 * x + 2] if (x + 1 < width or row_bytes > 2 * width) else 128
            Y[y, x], CB[y, x], CR[y, x] = row[2 * x + 1], row[2 * x], cr
            if x + 1 < width:
                Y[y, x + 1], CB[y, x + 1], CR[y, x + 1] = row[2 * x + 3], row[2 * x], cr
    return Y, CB, CR


@pytest.mark.parametrize("matrix", list(G.__members__.values()))
@pytest.mark.parametrize("in_narrow, out_narrow", [(True, False), (False, True), (True, True), (False, False)])
@pytest.mark.parametrize("width, row_bytes", [(13, -1), (13, 27), (12, 30), (5, 10), (101, -1)])
def test_decoders_match_reference(matrix, in_narrow, out_narrow, width, row_bytes):
    h = 3
    rb = row_bytes if row_bytes >= 0 else 2 * width
    packed = rng.integers(0, 256, h * rb, dtype=np.uint8)
    Y, CB, CR = reference_planes(packed, width, h, rb)
    rgb = inverse(*dequantise(Y, CB, CR, 8, in_narrow), matrix)
    got16 = framelane.yuv8_to_rgb_uint16(packed, width, h, matrix, in_narrow, out_narrow, row_bytes)
    np.testing.assert_array_equal(got16, write_uint16(rgb, out_narrow))
    gotf = framelane.yuv8_to_rgb_float(packed, width, h, matrix, in_narrow, row_bytes)
    np.testing.assert_array_equal(gotf, rgb.astype(np.float32))
    planes = framelane.unpack_2vuy(packed, width, h, row_bytes)
    assert list(planes) == ["y", "cb", "cr"]
    for got, want in zip(planes.values(), (Y, CB, CR)):
        assert got.dtype == np.uint8 and got.shape == (h, width)
        np.testing.assert_array_equal(got, want)


def test_odd_width_last_cr_is_neutral_unless_inside_the_row():
    packed = np.array([10, 20, 30, 40, 50, 60, 99], np.uint8)
    assert framelane.unpack_2vuy(packed[:6], 3, 1)["cr"].tolist() == [[30, 30, 128]]
    assert framelane.unpack_2vuy(packed, 3, 1, row_bytes=7)["cr"].tolist() == [[30, 30, 99]]


def test_decode_examples():
    packed = np.array([128, 16, 128, 235], np.uint8)
    f = framelane.yuv8_to_rgb_float(packed, 2, 1)
    np.testing.assert_array_equal(f, [[[0, 0, 0], [1, 1, 1]]])
    assert framelane.yuv8_to_rgb_uint16(packed, 2, 1).tolist() == [[[0, 0, 0], [65535] * 3]]
    full_cb0 = framelane.yuv8_to_rgb_float(np.array([0, 0, 128, 0], np.uint8), 2, 1, G.Rec709, False)
    pb = -256 / 255
    assert full_cb0[0, 0, 2] == np.float32((1 - 0.0722) * pb)


def test_unpack_example():
    p = framelane.unpack_2vuy(np.array([10, 20, 30, 40], np.uint8), 2, 1)
    assert p["y"].tolist() == [[20, 40]] and p["cb"].tolist() == [[10, 10]] and p["cr"].tolist() == [[30, 30]]


def test_round_trip_codes_and_values():
    h, w = 5, 33
    img = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    out = framelane.rgb_uint8_to_yuv8(img, w, h)
    ref = encode_2vuy(img)
    planes = framelane.unpack_2vuy(out, w, h)
    np.testing.assert_array_equal(planes["y"], ref.reshape(h, 2 * w)[:, 1::2])
    grey = np.repeat(rng.integers(0, 256, (h, w, 1), dtype=np.uint8), 3, axis=2)
    back = framelane.yuv8_to_rgb_float(framelane.rgb_uint8_to_yuv8(grey, w, h), w, h)
    assert np.abs(back - grey / 255.0).max() < 1.0 / 219


def test_short_buffer():
    with pytest.raises(RuntimeError, match="^Input array size too small for 2vuy format$"):
        framelane.yuv8_to_rgb_uint16(np.zeros(2 * 4 * 3 - 1, np.uint8), 4, 3)
