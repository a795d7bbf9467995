"""Every packed format's encoders, decoders and unpacker against the numpy
reference (support/convert_reference.py), bit for bit, from one table of
formats. What is particular to one format's layout (its words, odd widths,
padding, worked examples) is in that format's own file."""

from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

import framelane
from support.formats import BY_FOURCC, PF, default_read_row_bytes
from support.convert_reference import (
    code_to_uint16,
    dequantise,
    encode_2vuy,
    encode_r10l,
    encode_r12l,
    encode_v210,
    inverse,
    normalise,
    r10l_planes,
    r12b_planes,
    r12l_planes,
    r210_planes,
    v210_planes,
    write_uint16,
    yuv8_planes,
)

G = framelane.Gamut
MATRICES = list(G.__members__.values())
RANGES = [(False, False), (False, True), (True, False), (True, True)]
# Widths around each format's group (6, 2, 1 and 8 pixels) and its chunking.
SHAPES = [(1, 1), (3, 7), (3, 9), (3, 13), (2, 23), (2, 64), (2, 96), (4, 200), (4, 201)]


@dataclass(frozen=True)
class Format:
    pixel_format: framelane.PixelFormat  # its code, bits and rows come from the module's table
    ycbcr: bool  # Y'CbCr 4:2:2 (a matrix applies) or R'G'B'
    planes: tuple  # the unpacker's keys
    plane_dtype: type
    reference_planes: Callable  # (packed, width, height, row_bytes) -> three (h, w) code planes
    to_uint16: Callable
    to_float: Callable
    unpack: Callable

    @property
    def name(self) -> str:
        return self.pixel_format.fourcc

    @property
    def bits(self) -> int:
        return self.pixel_format.bits

    def default_row_bytes(self, width: int) -> int:
        return default_read_row_bytes(self.pixel_format, width)


V210 = Format(
    PF.YUV10,
    True,
    ("y", "cb", "cr"),
    np.uint16,
    v210_planes,
    framelane.yuv10_to_rgb_uint16,
    framelane.yuv10_to_rgb_float,
    framelane.unpack_v210,
)
YUV8 = Format(
    PF.YUV8,
    True,
    ("y", "cb", "cr"),
    np.uint8,
    yuv8_planes,
    framelane.yuv8_to_rgb_uint16,
    framelane.yuv8_to_rgb_float,
    framelane.unpack_2vuy,
)
R10L = Format(
    PF.RGB10,
    False,
    ("r", "g", "b"),
    np.uint16,
    r10l_planes,
    framelane.rgb10_to_uint16,
    framelane.rgb10_to_float,
    framelane.unpack_rgb10,
)
R12L = Format(
    PF.RGB12,
    False,
    ("r", "g", "b"),
    np.uint16,
    r12l_planes,
    framelane.rgb12_to_uint16,
    framelane.rgb12_to_float,
    framelane.unpack_rgb12,
)
# The big-endian capture formats have readers only.
R210 = Format(
    BY_FOURCC["r210"],
    False,
    ("r", "g", "b"),
    np.uint16,
    r210_planes,
    framelane.r210_to_uint16,
    framelane.r210_to_float,
    framelane.unpack_r210,
)
R12B = Format(
    BY_FOURCC["R12B"],
    False,
    ("r", "g", "b"),
    np.uint16,
    r12b_planes,
    framelane.r12b_to_uint16,
    framelane.r12b_to_float,
    framelane.unpack_r12b,
)


def _ycbcr_encoder(fn, reference, float_input):
    if float_input:
        return (lambda img, w, h, m, i, o: fn(img, w, h, m, o), lambda img, m, i, o: reference(img, m, False, o))
    return (lambda img, w, h, m, i, o: fn(img, w, h, m, i, o), lambda img, m, i, o: reference(img, m, i, o))


def _rgb_encoder(fn, reference, float_input):
    if float_input:
        return (lambda img, w, h, m, i, o: fn(img, w, h, o), lambda img, m, i, o: reference(img, out_narrow=o))
    return (lambda img, w, h, m, i, o: fn(img, w, h, i, o), lambda img, m, i, o: reference(img, i, o))


# (format, input dtype, call, reference); float input has no range to choose.
ENCODERS = [
    (V210, np.uint16, *_ycbcr_encoder(framelane.rgb_uint16_to_yuv10, encode_v210, False)),
    (V210, np.float32, *_ycbcr_encoder(framelane.rgb_float_to_yuv10, encode_v210, True)),
    (YUV8, np.uint8, *_ycbcr_encoder(framelane.rgb_uint8_to_yuv8, encode_2vuy, False)),
    (YUV8, np.uint16, *_ycbcr_encoder(framelane.rgb_uint16_to_yuv8, encode_2vuy, False)),
    (YUV8, np.float32, *_ycbcr_encoder(framelane.rgb_float_to_yuv8, encode_2vuy, True)),
    (R10L, np.uint16, *_rgb_encoder(framelane.rgb_uint16_to_rgb10, encode_r10l, False)),
    (R10L, np.float32, *_rgb_encoder(framelane.rgb_float_to_rgb10, encode_r10l, True)),
    (R12L, np.uint16, *_rgb_encoder(framelane.rgb_uint16_to_rgb12, encode_r12l, False)),
    (R12L, np.float32, *_rgb_encoder(framelane.rgb_float_to_rgb12, encode_r12l, True)),
]


def _encoder_cases():
    for fmt, dtype, call, reference in ENCODERS:
        for matrix in MATRICES if fmt.ycbcr else [None]:
            for in_narrow, out_narrow in RANGES:
                if dtype == np.float32 and in_narrow:
                    continue
                for shape in SHAPES:
                    yield pytest.param(
                        fmt,
                        dtype,
                        call,
                        reference,
                        matrix,
                        in_narrow,
                        out_narrow,
                        shape,
                        id=f"{fmt.name}-{np.dtype(dtype).name}-{matrix and matrix.name}-"
                        f"{int(in_narrow)}{int(out_narrow)}-{shape[0]}x{shape[1]}",
                    )


def random_image(rng, dtype, shape):
    h, w = shape
    if dtype == np.float32:
        # Past both ends of the nominal range, so clamping is exercised.
        return rng.uniform(-0.3, 1.3, (h, w, 3)).astype(np.float32)
    return rng.integers(0, np.iinfo(dtype).max + 1, (h, w, 3), dtype=dtype)


@pytest.mark.parametrize("fmt, dtype, call, reference, matrix, in_narrow, out_narrow, shape", list(_encoder_cases()))
def test_encoders_match_reference_and_unpack_to_their_codes(
    fmt, dtype, call, reference, matrix, in_narrow, out_narrow, shape
):
    h, w = shape
    rng = np.random.default_rng([fmt.bits, h, w, np.dtype(dtype).num])
    img = random_image(rng, dtype, shape)
    packed = call(img, w, h, matrix, in_narrow, out_narrow)
    assert packed.dtype == np.uint8 and packed.ndim == 1
    want = reference(img, matrix, in_narrow, out_narrow)
    np.testing.assert_array_equal(packed, want)
    # The unpacker reads back exactly the codes the reference wrote (a v210
    # result's rows are whole 6-pixel groups, shorter than a card's own rows).
    row = len(want) // h
    planes = fmt.unpack(packed, w, h, row)
    for key, codes in zip(fmt.planes, fmt.reference_planes(want, w, h, row)):
        np.testing.assert_array_equal(planes[key], codes)


# (width, row_bytes) per format: -1 is the format's own row size; the others
# leave padding after each row (and for 2vuy an odd width whose last Cr lies
# inside, or outside, the row).
DECODER_ROWS = {
    V210: [(13, -1), (12, 32), (100, 300), (5, 16), (1, -1)],
    YUV8: [(13, -1), (13, 27), (12, 30), (5, 10), (101, -1), (1, -1)],
    R10L: [(7, -1), (5, 24), (64, -1), (1, -1)],
    R12L: [(9, -1), (10, 80), (23, -1), (1, 36)],
    R210: [(7, -1), (5, 24), (64, -1), (65, -1), (1, -1), (13, 52)],
    R12B: [(9, -1), (10, 80), (23, -1), (1, 36), (17, 108)],
}


def _decoder_cases():
    for fmt, rows in DECODER_ROWS.items():
        for matrix in MATRICES if fmt.ycbcr else [None]:
            for in_narrow, out_narrow in RANGES:
                for width, row_bytes in rows:
                    yield pytest.param(
                        fmt,
                        matrix,
                        in_narrow,
                        out_narrow,
                        width,
                        row_bytes,
                        id=f"{fmt.name}-{matrix and matrix.name}-{int(in_narrow)}{int(out_narrow)}-"
                        f"w{width}-r{row_bytes}",
                    )


@pytest.mark.parametrize("fmt, matrix, in_narrow, out_narrow, width, row_bytes", list(_decoder_cases()))
def test_decoders_and_unpackers_match_reference(fmt, matrix, in_narrow, out_narrow, width, row_bytes):
    h = 3
    rb = row_bytes if row_bytes >= 0 else fmt.default_row_bytes(width)
    rng = np.random.default_rng([fmt.bits, width, rb])
    packed = rng.integers(0, 256, h * rb, dtype=np.uint8)
    codes = fmt.reference_planes(packed, width, h, rb)
    if fmt.ycbcr:
        rgb = inverse(*dequantise(*codes, fmt.bits, in_narrow), matrix)
        want16, wantf = write_uint16(rgb, out_narrow), rgb.astype(np.float32)
        got16 = fmt.to_uint16(packed, width, h, matrix, in_narrow, out_narrow, row_bytes)
        gotf = fmt.to_float(packed, width, h, matrix, in_narrow, row_bytes)
    else:
        stacked = np.stack(codes, -1)
        want16 = code_to_uint16(stacked, fmt.bits, in_narrow, out_narrow)
        wantf = normalise(stacked, fmt.bits, in_narrow).astype(np.float32)
        got16 = fmt.to_uint16(packed, width, h, in_narrow, out_narrow, row_bytes)
        gotf = fmt.to_float(packed, width, h, in_narrow, row_bytes)
    assert got16.shape == gotf.shape == (h, width, 3)
    np.testing.assert_array_equal(got16, want16)
    np.testing.assert_array_equal(gotf, wantf)
    planes = fmt.unpack(packed, width, h, row_bytes)
    assert list(planes) == list(fmt.planes)
    for key, want in zip(fmt.planes, codes):
        assert planes[key].dtype == fmt.plane_dtype and planes[key].shape == (h, width)
        np.testing.assert_array_equal(planes[key], want)
