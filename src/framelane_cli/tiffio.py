"""A reader for 16-bit TIFF pictures, which Pillow reads at 8 bits only.

Takes what grading and paint tools write: one image of unsigned 16-bit
samples, grey or R'G'B' (an extra alpha sample is dropped), in strips,
chunky or planar, uncompressed or Deflate-compressed, with or without
horizontal differencing. Anything else raises `Unsupported`, so the caller
can read the file some other way."""

from __future__ import annotations

import struct
import zlib

import numpy as np


class Unsupported(ValueError):
    """A TIFF file this reader does not take."""


# Tags read here.
WIDTH, HEIGHT, BITS, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
STRIP_OFFSETS, SAMPLES, ROWS_PER_STRIP, STRIP_BYTES = 273, 277, 278, 279
PLANAR, PREDICTOR, TILE_WIDTH, SAMPLE_FORMAT = 284, 317, 322, 339

# Field types: bytes per value and struct code.
TYPES = {1: (1, "B"), 3: (2, "H"), 4: (4, "I"), 16: (8, "Q")}

COMPRESSIONS = {1: "none", 8: "Deflate", 32946: "Deflate", 5: "LZW", 32773: "PackBits", 7: "JPEG"}


def is_tiff(head: bytes) -> bool:
    return head[:4] in (b"II*\x00", b"MM\x00*")


def _tags(data: bytes) -> tuple[str, dict[int, list[int]]]:
    order = "<" if data[:2] == b"II" else ">"
    (offset,) = struct.unpack(order + "I", data[4:8])
    if offset + 2 > len(data):
        raise ValueError("damaged TIFF file")
    (count,) = struct.unpack(order + "H", data[offset : offset + 2])
    tags: dict[int, list[int]] = {}
    for i in range(count):
        entry = data[offset + 2 + 12 * i : offset + 14 + 12 * i]
        if len(entry) < 12:
            raise ValueError("damaged TIFF file")
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        if kind not in TYPES:
            continue
        size, code = TYPES[kind]
        if size * n <= 4:
            raw = entry[8 : 8 + size * n]
        else:
            (where,) = struct.unpack(order + "I", entry[8:12])
            raw = data[where : where + size * n]
            if len(raw) < size * n:
                raise ValueError("damaged TIFF file")
        tags[tag] = list(struct.unpack(f"{order}{n}{code}", raw))
    return order, tags


def read_tiff16(data: bytes) -> np.ndarray:
    """The picture of a 16-bit TIFF file as uint16 R'G'B', shape (height, width, 3)."""
    if not is_tiff(data[:4]):
        raise ValueError("not a TIFF file")
    order, tags = _tags(data)

    def one(tag: int, default: int | None = None) -> int:
        values = tags.get(tag)
        if not values:
            if default is None:
                raise ValueError(f"TIFF file without tag {tag}")
            return default
        return values[0]

    width, height = one(WIDTH), one(HEIGHT)
    samples = one(SAMPLES, 1)
    bits = tags.get(BITS, [1])
    if any(b != 16 for b in bits) or one(SAMPLE_FORMAT, 1) != 1:
        raise Unsupported("not 16-bit unsigned samples")
    photometric = one(PHOTOMETRIC)
    colours = {0: 1, 1: 1, 2: 3}.get(photometric)
    if colours is None or samples < colours:
        raise Unsupported("neither grey nor R'G'B'")
    compression = one(COMPRESSION, 1)
    if compression not in (1, 8, 32946):
        raise Unsupported(f"{COMPRESSIONS.get(compression, f'compression {compression}')} compression")
    if TILE_WIDTH in tags:
        raise Unsupported("tiles")
    predictor = one(PREDICTOR, 1)
    if predictor not in (1, 2):
        raise Unsupported(f"predictor {predictor}")
    planar = one(PLANAR, 1) == 2
    if width == 0 or height == 0:
        raise ValueError("the picture is empty")

    rows_per_strip = min(one(ROWS_PER_STRIP, height), height)
    offsets, counts = tags.get(STRIP_OFFSETS, []), tags.get(STRIP_BYTES, [])
    if len(offsets) != len(counts):
        raise ValueError("damaged TIFF file")
    strips = []
    for offset, size in zip(offsets, counts):
        chunk = data[offset : offset + size]
        if compression != 1:
            try:
                chunk = zlib.decompress(chunk)
            except zlib.error as error:
                raise ValueError(f"damaged picture data ({error})") from None
        strips.append(chunk)

    planes = samples if planar else 1
    per_pixel = 1 if planar else samples
    row_samples = width * per_pixel
    strips_per_plane = -(-height // rows_per_strip)
    if len(strips) < planes * strips_per_plane:
        raise ValueError("the picture data is shorter than its size says")
    dtype = np.dtype(order + "u2")
    plane_arrays = []
    for plane in range(planes):
        parts = []
        for s in range(strips_per_plane):
            rows = min(rows_per_strip, height - s * rows_per_strip)
            chunk = strips[plane * strips_per_plane + s]
            if len(chunk) < rows * row_samples * 2:
                raise ValueError("the picture data is shorter than its size says")
            parts.append(np.frombuffer(chunk, dtype, count=rows * row_samples).reshape(rows, width, per_pixel))
        values = np.concatenate(parts).astype(np.uint16)
        if predictor == 2:
            # Each sample was stored as the difference from the one to its left.
            values = np.cumsum(values, axis=1, dtype=np.uint16)
        plane_arrays.append(values)
    picture = np.concatenate(plane_arrays, axis=2) if planar else plane_arrays[0]
    if photometric == 0:
        picture = np.uint16(0xFFFF) - picture
    if colours == 1:
        return np.ascontiguousarray(np.repeat(picture[:, :, :1], 3, axis=2))
    return np.ascontiguousarray(picture[:, :, :3])
