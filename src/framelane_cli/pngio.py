"""PNG files of R'G'B' pictures: a writer for 8 or 16 bits per sample, and a
reader for 16-bit files.

Pillow cannot write 16-bit R'G'B' PNG files and reads them at 8 bits, and
capturing should not need Pillow at all, so the few lines a PNG file takes
are written here."""

from __future__ import annotations

import struct
import zlib

import numpy as np


def _chunk(kind: bytes, payload: bytes) -> bytes:
    crc = zlib.crc32(kind + payload) & 0xFFFFFFFF
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", crc)


def encode_png(rgb: np.ndarray) -> bytes:
    """PNG file bytes of an array of shape (height, width, 3), uint8 or uint16."""
    if rgb.ndim != 3 or rgb.shape[2] != 3:
        raise ValueError("a PNG picture needs an array of shape (height, width, 3)")
    if rgb.dtype == np.uint8:
        depth = 8
        rows = np.ascontiguousarray(rgb)
    elif rgb.dtype == np.uint16:
        depth = 16
        rows = np.ascontiguousarray(rgb.astype(">u2"))
    else:
        raise ValueError("a PNG picture needs uint8 or uint16 samples")
    height, width = rgb.shape[:2]
    raw = rows.reshape(height, -1).view(np.uint8)
    # Filter type 0 (none) in front of every row.
    filtered = np.empty((height, raw.shape[1] + 1), np.uint8)
    filtered[:, 0] = 0
    filtered[:, 1:] = raw
    header = struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + _chunk(b"IHDR", header)
        + _chunk(b"IDAT", zlib.compress(filtered.tobytes(), 6))
        + _chunk(b"IEND", b"")
    )


def write_png(path: str, rgb: np.ndarray) -> None:
    with open(path, "wb") as f:
        f.write(encode_png(rgb))


# --- reading 16-bit files -------------------------------------------------------

SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Samples per pixel of each colour type this reader takes: grey, R'G'B', grey
# and alpha, R'G'B' and alpha.
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def png_header(head: bytes) -> tuple[int, int, int, int, int] | None:
    """(width, height, bit depth, colour type, interlace) from the first 33
    bytes of a PNG file; None when they are not a PNG header."""
    if len(head) < 33 or head[:8] != SIGNATURE or head[12:16] != b"IHDR":
        return None
    width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", head[16:29])
    return width, height, depth, colour_type, interlace


def _paeth(a: np.ndarray, b: np.ndarray, c: np.ndarray) -> np.ndarray:
    pa = np.abs(b - c)
    pb = np.abs(a - c)
    pc = np.abs(a + b - 2 * c)
    return np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))


def unfilter(filters: np.ndarray, data: np.ndarray, bpp: int) -> np.ndarray:
    """Undo the PNG row filters. `data` is (height, width * bpp) filtered bytes,
    `filters` the filter type of each row; returns the raw bytes.

    Each pixel depends on the one to its left and the two above, so all the
    pixels on one anti-diagonal (row + column constant) can be worked out
    together, once the diagonal before is done: height + width steps of
    array arithmetic instead of a step per byte."""
    height = data.shape[0]
    width = data.shape[1] // bpp
    pixels = data.reshape(height, width, bpp).astype(np.int16)
    # Zero padding above and to the left stands for the bytes outside the picture.
    out = np.zeros((height + 1, width + 1, bpp), np.int16)
    kinds = filters.astype(np.int16)
    for step in range(height + width - 1):
        rows = np.arange(max(0, step - width + 1), min(height, step + 1))
        cols = step - rows
        left = out[rows + 1, cols]
        up = out[rows, cols + 1]
        corner = out[rows, cols]
        kind = kinds[rows][:, None]
        guess = np.select(
            [kind == 1, kind == 2, kind == 3, kind == 4],
            [left, up, (left + up) >> 1, _paeth(left, up, corner)],
            0,
        )
        out[rows + 1, cols + 1] = (pixels[rows, cols] + guess) & 0xFF
    return out[1:, 1:].astype(np.uint8).reshape(height, width * bpp)


def read_png16(data: bytes) -> np.ndarray:
    """The samples of a non-interlaced 16-bit PNG file (grey, grey and alpha,
    R'G'B' or R'G'B' and alpha) as uint16 R'G'B' of shape (height, width, 3):
    grey is repeated into the three channels, alpha is dropped."""
    header = png_header(data[:33])
    if header is None:
        raise ValueError("not a PNG file")
    width, height, depth, colour_type, interlace = header
    if depth != 16 or colour_type not in CHANNELS or interlace != 0:
        raise ValueError("not a non-interlaced 16-bit PNG file")
    if width == 0 or height == 0:
        raise ValueError("the picture is empty")
    channels = CHANNELS[colour_type]
    pos, idat = 8, []
    while pos + 8 <= len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        if kind == b"IDAT":
            idat.append(data[pos + 8 : pos + 8 + length])
        elif kind == b"IEND":
            break
        pos += 12 + length
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as error:
        raise ValueError(f"damaged picture data ({error})") from None
    bpp = 2 * channels
    stride = 1 + width * bpp
    if len(raw) < stride * height:
        raise ValueError("the picture data is shorter than its size says")
    rows = np.frombuffer(raw, np.uint8, count=stride * height).reshape(height, stride)
    filters = rows[:, 0]
    if int(filters.max()) > 4:
        raise ValueError("unknown row filter")
    plain = unfilter(filters, rows[:, 1:], bpp)
    samples = plain.view(">u2").reshape(height, width, channels).astype(np.uint16)
    if channels <= 2:
        return np.ascontiguousarray(np.repeat(samples[:, :, :1], 3, axis=2))
    return np.ascontiguousarray(samples[:, :, :3])
