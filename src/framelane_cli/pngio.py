"""A small PNG writer for R'G'B' pictures of 8 or 16 bits per sample.

Pillow cannot write 16-bit R'G'B' PNG files, and capturing should not need
Pillow at all, so the few lines a PNG file takes are written here."""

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
