"""R12L: 12-bit R'G'B' in blocks of eight pixels."""

import numpy as np
import pytest

import framelane
from support.convert_reference import code_to_uint16, encode_r12l, normalise, r12l_codes

rng = np.random.default_rng(12)

WORDS_0_TO_23 = [
    0x02001000,
    0x50040030,
    0x00700600,
    0x0A009008,
    0xD00C00B0,
    0x00F00E00,
    0x12011010,
    0x50140130,
    0x01701601,
]


def test_block_layout_word_table():
    img = (np.arange(24, dtype=np.uint16) << 4).reshape(1, 8, 3)
    out = framelane.rgb_uint16_to_rgb12(img, 8, 1)
    assert np.frombuffer(out.tobytes(), "<u4").tolist() == WORDS_0_TO_23
    packed = np.array(WORDS_0_TO_23, "<u4").view(np.uint8)
    p = framelane.unpack_rgb12(packed, 8, 1)
    assert list(p) == ["r", "g", "b"]
    assert p["r"][0].tolist() == list(range(0, 24, 3))
    assert p["g"][0].tolist() == list(range(1, 24, 3))
    assert p["b"][0].tolist() == list(range(2, 24, 3))


@pytest.mark.parametrize("width, row", [(9, 72), (1920, 8640), (1280, 5760), (1, 36), (8, 36)])
def test_row_sizes(width, row):
    assert framelane.rgb_float_to_rgb12(np.zeros((2, width, 3), np.float32), width, 2).size == 2 * row


def test_width_9_pads_with_zero_codes():
    img = np.full((1, 9, 3), 65535, np.uint16)
    out = framelane.rgb_uint16_to_rgb12(img, 9, 1, output_narrow_range=True)
    codes = r12l_codes(out, 16, 1, 72)
    assert (codes[0, :9] == 3760).all() and (codes[0, 9:] == 0).all()


@pytest.mark.parametrize(
    "value, kw, code",
    [
        (65535, {}, 4095),
        (32768, {}, 2048),
        (65535, dict(output_narrow_range=True), 3760),
        (0, dict(output_narrow_range=True), 256),
    ],
)
def test_uint16_encode_examples(value, kw, code):
    out = framelane.rgb_uint16_to_rgb12(np.full((1, 1, 3), value, np.uint16), 1, 1, **kw)
    assert r12l_codes(out, 1, 1, 36)[0, 0].tolist() == [code] * 3


@pytest.mark.parametrize("value, code", [(1.0, 4095), (0.5, 2048), (1.2, 4095), (-3.0, 0), (float("nan"), 0)])
def test_float_encode_examples(value, code):
    out = framelane.rgb_float_to_rgb12(np.full((1, 1, 3), value, np.float32), 1, 1)
    assert r12l_codes(out, 1, 1, 36)[0, 0].tolist() == [code] * 3


def block_of(code):
    return encode_r12l(np.full((1, 8, 3), code << 4, np.uint16))


@pytest.mark.parametrize(
    "code, kw, expected",
    [
        (4095, {}, 65535),
        (2048, {}, 32776),
        (3760, dict(input_narrow_range=True, output_narrow_range=True), 60160),
        (256, dict(input_narrow_range=True, output_narrow_range=True), 4096),
        (3760, dict(input_narrow_range=True), 65535),
    ],
)
def test_uint16_decode_examples(code, kw, expected):
    assert (framelane.rgb12_to_uint16(block_of(code), 8, 1, **kw) == expected).all()


def test_float_decode_examples():
    assert (framelane.rgb12_to_float(block_of(4095), 8, 1) == 1.0).all()
    assert (framelane.rgb12_to_float(block_of(256), 8, 1, True) == 0.0).all()


@pytest.mark.parametrize("in_narrow, out_narrow", [(True, True), (True, False), (False, True), (False, False)])
def test_all_codes_match_reference(in_narrow, out_narrow):
    codes = np.arange(4096)
    img = np.repeat((codes.astype(np.uint16) << 4)[None, :, None], 3, axis=2)
    packed = framelane.rgb_uint16_to_rgb12(img, 4096, 1)
    got = framelane.rgb12_to_uint16(packed, 4096, 1, in_narrow, out_narrow)
    np.testing.assert_array_equal(got[0, :, 1], code_to_uint16(codes, 12, in_narrow, out_narrow))
    f = framelane.rgb12_to_float(packed, 4096, 1, in_narrow)
    np.testing.assert_array_equal(f[0, :, 2], normalise(codes, 12, in_narrow).astype(np.float32))


def test_row_bytes_and_reads_of_whole_blocks():
    h, w, rb = 3, 10, 80
    packed = rng.integers(0, 256, h * rb, dtype=np.uint8)
    p = framelane.unpack_rgb12(packed, w, h, row_bytes=rb)
    np.testing.assert_array_equal(p["b"], r12l_codes(packed, w, h, rb)[..., 2])


def test_too_small():
    with pytest.raises(RuntimeError, match="^Input array size too small for RGB12 format$"):
        framelane.rgb12_to_uint16(np.zeros(36 * 2 - 1, np.uint8), 8, 2)
    with pytest.raises(RuntimeError, match="^Input array must be 1D RGB12 format$"):
        framelane.unpack_rgb12(np.zeros((2, 36), np.uint8), 8, 2)
