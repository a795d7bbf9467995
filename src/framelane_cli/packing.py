"""Packing R'G'B' pictures into a card's pixel formats and decoding captured
frames, with the converters of the framelane module."""

from __future__ import annotations

import numpy as np

import framelane

# The big-endian R'G'B' formats a card captures in when asked for RGB10 or
# RGB12: such a frame's `format` holds one of these codes, no PixelFormat member.
R210, R12B = (next(f for f in framelane.pixel_formats if f.fourcc == code) for code in ("r210", "R12B"))


def format_label(fmt: framelane.PixelFormat | int) -> str:
    """'YUV10 (v210)' for a member, the code ('r210', or in hexadecimal) for anything else."""
    if isinstance(fmt, framelane.PixelFormat) and fmt.name in framelane.PixelFormat.__members__:
        return fmt.name if fmt.fourcc == fmt.name else f"{fmt.name} ({fmt.fourcc})"
    return fourcc(int(fmt))


def mode_label(mode: framelane.DisplayMode) -> str:
    name = mode.name
    return name if name != "???" else fourcc(int(mode))


def fourcc(code: int) -> str:
    raw = (code & 0xFFFFFFFF).to_bytes(4, "big")
    if all(32 <= b < 127 for b in raw):
        return f"'{raw.decode('ascii')}'"
    return f"0x{code & 0xFFFFFFFF:08x}"


def to_uint8(rgb: np.ndarray) -> np.ndarray:
    """8-bit codes of float samples: x * 255, rounded, kept within 0 to 255
    (one float temporary, worked in place)."""
    codes = np.multiply(rgb, np.float32(255.0), dtype=np.float32)
    np.rint(codes, out=codes)
    np.clip(codes, 0, 255, out=codes)
    return codes.astype(np.uint8)


def pack(
    rgb: np.ndarray, fmt: framelane.PixelFormat, matrix: framelane.Gamut, out: np.ndarray | None = None
) -> np.ndarray:
    """Pack an R'G'B' picture into `fmt`; a flat uint8 array (`out` when
    given: a flat uint8 array of exactly the packed size, filled in place).
    `rgb` is float (0.0 to 1.0) or full-range uint16 codes, which keep their
    16 bits through the uint16 converters.

    Y'CbCr formats use `matrix` and narrow range; R10l is narrow range and
    R12L full range, as the converters' defaults have it."""
    if rgb.dtype == np.uint16:
        return pack_uint16(rgb, fmt, matrix)
    height, width = rgb.shape[:2]
    rgb = np.ascontiguousarray(rgb, np.float32)
    F = framelane.PixelFormat
    if fmt == F.BGRA:
        bgra_out = None if out is None else out.reshape(height, width, 4)
        packed = framelane.rgb_to_bgra(to_uint8(rgb), width, height, out=bgra_out)
    elif fmt == F.YUV8:
        packed = framelane.rgb_float_to_yuv8(rgb, width, height, matrix, out=out)
    elif fmt == F.YUV10:
        packed = framelane.rgb_float_to_yuv10(rgb, width, height, matrix, out=out)
    elif fmt == F.RGB10:
        packed = framelane.rgb_float_to_rgb10(rgb, width, height, out=out)
    elif fmt == F.RGB12:
        packed = framelane.rgb_float_to_rgb12(rgb, width, height, out=out)
    else:
        raise ValueError(f"no converter for pixel format {format_label(fmt)}")
    return np.ascontiguousarray(packed).reshape(-1)


def pack_uint16(rgb: np.ndarray, fmt: framelane.PixelFormat, matrix: framelane.Gamut) -> np.ndarray:
    """pack() for full-range uint16 R'G'B' codes."""
    height, width = rgb.shape[:2]
    rgb = np.ascontiguousarray(rgb, np.uint16)
    F = framelane.PixelFormat
    if fmt == F.BGRA:
        packed = framelane.rgb_to_bgra(uint16_to_uint8(rgb), width, height)
    elif fmt == F.YUV8:
        packed = framelane.rgb_uint16_to_yuv8(rgb, width, height, matrix, False, True)
    elif fmt == F.YUV10:
        packed = framelane.rgb_uint16_to_yuv10(rgb, width, height, matrix, False, True)
    elif fmt == F.RGB10:
        packed = framelane.rgb_uint16_to_rgb10(rgb, width, height, False, True)
    elif fmt == F.RGB12:
        packed = framelane.rgb_uint16_to_rgb12(rgb, width, height, False, False)
    else:
        raise ValueError(f"no converter for pixel format {format_label(fmt)}")
    return np.ascontiguousarray(packed).reshape(-1)


def decode(
    data: np.ndarray | bytes | memoryview,
    fmt: framelane.PixelFormat | int,
    width: int,
    height: int,
    row_bytes: int,
    matrix: framelane.Gamut,
    out: np.ndarray | None = None,
) -> np.ndarray:
    """Decode packed bytes to a full-range R'G'B' uint16 array (height, width, 3),
    or into `out`, a C-contiguous uint16 array of that shape. `fmt` is a
    PixelFormat or a format code, such as a capture's 'r210' or 'R12B'."""
    buf = np.frombuffer(data, np.uint8)
    F = framelane.PixelFormat
    fmt = F(int(fmt))
    # r210 and R12B hold the codes of R10l and R12L, read with their ranges.
    if fmt == R210:
        return framelane.r210_to_uint16(buf, width, height, True, False, row_bytes, out=out)
    if fmt == R12B:
        return framelane.r12b_to_uint16(buf, width, height, False, False, row_bytes, out=out)
    if fmt == F.YUV10:
        return framelane.yuv10_to_rgb_uint16(buf, width, height, matrix, True, False, row_bytes, out=out)
    if fmt == F.YUV8:
        return framelane.yuv8_to_rgb_uint16(buf, width, height, matrix, True, False, row_bytes, out=out)
    if fmt == F.RGB10:
        return framelane.rgb10_to_uint16(buf, width, height, True, False, row_bytes, out=out)
    if fmt == F.RGB12:
        return framelane.rgb12_to_uint16(buf, width, height, False, False, row_bytes, out=out)
    if fmt == F.BGRA:
        if row_bytes < fmt.row_bytes(width) or len(buf) < row_bytes * height:
            raise ValueError("BGRA frame is smaller than its size says")
        rows = buf[: row_bytes * height].reshape(height, row_bytes)[:, : fmt.row_bytes(width)]
        bgra = rows.reshape(height, width, 4)
        if out is None:
            out = np.empty((height, width, 3), np.uint16)
        np.copyto(out, bgra[:, :, 2::-1])
        out *= np.uint16(257)
        return out
    raise ValueError(f"no converter for pixel format {format_label(fmt)}")


def uint16_to_uint8(rgb: np.ndarray) -> np.ndarray:
    """Round 16-bit codes to 8-bit codes (x * 255 / 65535, rounded)."""
    return ((rgb.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
