"""2vuy: packing, decoding and unpacking, against the numpy reference."""

import numpy as np
import pytest

import framelane
from support.convert_reference import encode_2vuy

G = framelane.Gamut
rng = np.random.default_rng(8)


@pytest.mark.parametrize("narrow, expected", [(True, [128, 235, 128, 235] * 2), (False, [128, 255, 128, 255] * 2)])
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
