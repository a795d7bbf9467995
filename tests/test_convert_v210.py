"""v210: packing, decoding and unpacking, against the numpy reference."""

import numpy as np
import pytest

import framelane
from support.convert_reference import encode_v210, unpack_v210_words

G = framelane.Gamut
rng = np.random.default_rng(210)


def words(packed):
    return np.frombuffer(np.ascontiguousarray(packed).tobytes(), "<u4")


def fields(word):
    return word & 0x3FF, (word >> 10) & 0x3FF, (word >> 20) & 0x3FF


@pytest.mark.parametrize(
    "rgb, narrow, y, cb, cr",
    [
        ((1.0, 1.0, 1.0), True, 940, 512, 512),
        ((0.0, 0.0, 0.0), True, 64, 512, 512),
        ((1.0, 1.0, 1.0), False, 1023, 512, 512),
        ((0.0, 0.0, 0.0), False, 0, 512, 512),
        ((1.0, 0.0, 0.0), True, 250, 409, 960),
    ],
)
def test_uniform_images_give_known_codes(rgb, narrow, y, cb, cr):
    img = np.tile(np.array(rgb, np.float32), (2, 6, 1))
    out = framelane.rgb_float_to_yuv10(img, 6, 2, output_narrow_range=narrow)
    w = words(out)
    assert len(w) == 8
    assert fields(w[0]) == (cb, y, cr)
    assert fields(w[1]) == (y, cb, y)
    assert all((x >> 30) == 0 for x in w)


@pytest.mark.parametrize(
    "width, packed_row, default_row",
    [(1280, 3424, 3456), (1920, 5120, 5120), (7, 32, 128), (720, 1920, 1920), (3840, 10240, 10240)],
)
def test_row_sizes(width, packed_row, default_row):
    img = np.zeros((2, width, 3), np.uint16)
    out = framelane.rgb_uint16_to_yuv10(img, width, 2)
    assert out.shape == (2 * packed_row,) and out.dtype == np.uint8
    framelane.unpack_v210(np.zeros(2 * default_row, np.uint8), width, 2)
    with pytest.raises(RuntimeError, match="^Input array size too small for v210 format$"):
        framelane.unpack_v210(np.zeros(2 * default_row - 1, np.uint8), width, 2)


def test_1280_result_needs_its_row_bytes_to_decode():
    img = rng.integers(0, 65536, (720, 1280, 3), dtype=np.uint16)
    out = framelane.rgb_uint16_to_yuv10(img, 1280, 720)
    assert out.size == 3424 * 720
    with pytest.raises(RuntimeError, match="^Input array size too small for v210 format$"):
        framelane.yuv10_to_rgb_uint16(out, 1280, 720)
    assert framelane.yuv10_to_rgb_uint16(out, 1280, 720, row_bytes=3424).shape == (720, 1280, 3)


def test_width_7_pads_with_neutral_black_and_halves_last_chroma():
    img = np.zeros((1, 7, 3), np.float32)
    img[0, 6] = (1.0, 0.0, 0.0)
    w = words(framelane.rgb_float_to_yuv10(img, 7, 1))
    assert len(w) == 8
    cb0, y6, cr0 = fields(w[4])
    assert y6 == 250
    # Pb', Pr' of red averaged with the padding pixel's zeros.
    assert cb0 == int((-0.2126 / 0.9278) * 0.5 * 448 + 512 + 0.5)
    assert cr0 == int(0.5 * 448 + 512 + 0.5)
    assert fields(w[5]) == (64, 512, 64) and fields(w[6]) == (512, 64, 512)
    assert fields(w[7]) == (64, 512, 64)


@pytest.mark.parametrize("shape", [(5, 1), (3, 7), (4, 48), (2, 101)])
def test_encode_then_unpack_gives_the_quantised_codes(shape):
    h, w = shape
    img = rng.integers(0, 65536, (h, w, 3), dtype=np.uint16)
    out = framelane.rgb_uint16_to_yuv10(img, w, h)
    ref = np.frombuffer(encode_v210(img).tobytes(), "<u4").reshape(h, -1)
    planes = framelane.unpack_v210(out, w, h, row_bytes=framelane.PixelFormat.YUV10.row_bytes(w))
    for got, want in zip(planes.values(), unpack_v210_words(ref, w)):
        np.testing.assert_array_equal(got, want)


def test_decode_of_encode_is_within_quantisation_error():
    h, w = 6, 37
    img = rng.uniform(0.0, 1.0, (h, w, 3)).astype(np.float32)
    # 4:2:2 halves chroma resolution; a flat-chroma image isolates quantisation.
    img[:, 1::2] = img[:, 0::2][:, : w // 2]
    img[:, -1] = 0.5
    packed = framelane.rgb_float_to_yuv10(img, w, h, framelane.Gamut.Rec2020, output_narrow_range=False)
    back = framelane.yuv10_to_rgb_float(
        packed,
        w,
        h,
        framelane.Gamut.Rec2020,
        input_narrow_range=False,
        row_bytes=framelane.PixelFormat.YUV10.row_bytes(w),
    )
    assert np.abs(back - img).max() < 4.0 / 1023


@pytest.mark.parametrize(
    "codes, expected",
    [
        ((64, 512, 512), (0, 0.0)),
        ((940, 512, 512), (65535, 1.0)),
    ],
)
def test_decode_black_and_white(codes, expected):
    y, cb, cr = codes
    word0 = cb | y << 10 | cr << 20
    word1 = y | cb << 10 | y << 20
    packed = np.array([word0, word1, cr | y << 10 | cb << 20, y | cr << 10 | y << 20], "<u4").view(np.uint8)
    assert (framelane.yuv10_to_rgb_uint16(packed, 6, 1, row_bytes=16) == expected[0]).all()
    assert np.allclose(framelane.yuv10_to_rgb_float(packed, 6, 1, row_bytes=16), expected[1], atol=1e-7)
    assert (
        framelane.yuv10_to_rgb_uint16(packed, 6, 1, output_narrow_range=True, row_bytes=16)
        == (4096 if expected[0] == 0 else 60160)
    ).all()


def test_top_bits_and_y_1023():
    packed = np.array([512 | 1023 << 10 | 512 << 20] * 4, "<u4")
    with_bits = (packed | np.uint32(0xC0000000)).view(np.uint8)
    f = framelane.yuv10_to_rgb_float(packed.view(np.uint8), 1, 1, row_bytes=16)
    assert abs(f[0, 0, 0] - 1023 / 876 + 64 / 876) < 1e-6 and f[0, 0, 0] > 1.09
    np.testing.assert_array_equal(f, framelane.yuv10_to_rgb_float(with_bits, 1, 1, row_bytes=16))


def test_unpack_example():
    word0 = 100 | 200 << 10 | 300 << 20
    packed = np.array([word0, 400, 0, 0], "<u4").view(np.uint8)
    p = framelane.unpack_v210(packed, 2, 1, 16)
    assert p["y"].tolist() == [[200, 400]]
    assert p["cb"].tolist() == [[100, 100]] and p["cr"].tolist() == [[300, 300]]


def test_empty_sizes():
    assert framelane.rgb_uint16_to_yuv10(np.zeros((0, 5, 3), np.uint16), 5, 0).shape == (0,)
    assert framelane.rgb_float_to_yuv10(np.zeros((4, 0, 3), np.float32), 0, 4).shape == (0,)
    assert framelane.yuv10_to_rgb_uint16(np.zeros(0, np.uint8), 6, 0).shape == (0, 6, 3)
    assert framelane.yuv10_to_rgb_float(np.zeros(0, np.uint8), 0, 3).shape == (3, 0, 3)


def test_uint32_words_are_cast_per_element():
    packed = framelane.rgb_uint16_to_yuv10(np.zeros((2, 6, 3), np.uint16), 6, 2).view("<u4")
    with pytest.raises(RuntimeError, match="^Input array size too small for v210 format$"):
        framelane.yuv10_to_rgb_uint16(packed, 6, 2, row_bytes=16)
    assert framelane.yuv10_to_rgb_uint16(packed.view(np.uint8), 6, 2, row_bytes=16).shape == (2, 6, 3)
