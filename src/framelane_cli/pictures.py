"""Test patterns and picture files as R'G'B' arrays of shape (height, width, 3):
float32 samples from 0.0 (black) to 1.0 (white), or uint16 codes for
pictures read at 16 bits; and fitting a picture to a mode's raster."""

from __future__ import annotations

import os
import struct
import sys

import numpy as np

from . import pngio, tiffio

PATTERNS = ("bars", "bars75", "ramp", "solid")

# The seven bars from left to right: white, yellow, cyan, green, magenta, red, blue.
BAR_COLOURS = (
    (1, 1, 1),
    (1, 1, 0),
    (0, 1, 1),
    (0, 1, 0),
    (1, 0, 1),
    (1, 0, 0),
    (0, 0, 1),
)


class PictureError(Exception):
    """A picture file that cannot be used, with a message for the user."""


def bar_edges(width: int) -> list[int]:
    """Column where each of the seven bars starts, and the width at the end."""
    return [i * width // len(BAR_COLOURS) for i in range(len(BAR_COLOURS))] + [width]


def colour_bars(width: int, height: int, level: float = 1.0) -> np.ndarray:
    rgb = np.zeros((height, width, 3), np.float32)
    edges = bar_edges(width)
    for i, colour in enumerate(BAR_COLOURS):
        rgb[:, edges[i] : edges[i + 1]] = np.asarray(colour, np.float32) * np.float32(level)
    return rgb


def ramp(width: int, height: int) -> np.ndarray:
    """A grey ramp from black at the left edge to white at the right edge."""
    line = np.linspace(0.0, 1.0, width, dtype=np.float32) if width > 1 else np.zeros(width, np.float32)
    return np.ascontiguousarray(np.broadcast_to(line[None, :, None], (height, width, 3)))


def solid(width: int, height: int, colour: tuple[float, float, float]) -> np.ndarray:
    rgb = np.empty((height, width, 3), np.float32)
    rgb[...] = np.asarray(colour, np.float32)
    return rgb


def pattern(name: str, width: int, height: int, colour: tuple[float, float, float] = (0.5, 0.5, 0.5)) -> np.ndarray:
    if name == "bars":
        return colour_bars(width, height, 1.0)
    if name == "bars75":
        return colour_bars(width, height, 0.75)
    if name == "ramp":
        return ramp(width, height)
    if name == "solid":
        return solid(width, height, colour)
    raise ValueError(f"unknown pattern {name!r}")


def load_picture(path: str) -> np.ndarray:
    """A PNG, TIFF or JPEG file at its own size: uint16 R'G'B' codes for
    16-bit files (read here, at full depth), float32 from 0.0 to 1.0 for
    everything else (read with Pillow)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise PictureError(f"cannot read picture {path!r}: {error.strerror or error}") from None
    header = pngio.png_header(data[:33])
    # A 16-bit file that only Pillow can read, which keeps 8 of its bits: what it is.
    partly: str | None = None
    try:
        if header is not None and header[2] == 16 and header[4] == 0:
            return pngio.read_png16(data)
        if tiffio.is_tiff(data[:4]):
            try:
                return tiffio.read_tiff16(data)
            except tiffio.Unsupported as reason:
                if _sixteen_bit_colour_tiff(data):
                    partly = f"a 16-bit TIFF file with {reason}"
    except ValueError as error:
        raise PictureError(f"cannot read picture {path!r}: {error}") from None
    if header is not None and header[2] == 16:
        partly = "an interlaced 16-bit PNG file"
    rgb = _load_with_pillow(path, partly)
    if partly is not None:
        print(f"note: {os.path.basename(path)}: {partly} is read at 8 bits", file=sys.stderr)
    return rgb


def _sixteen_bit_colour_tiff(data: bytes) -> bool:
    """Whether Pillow would lose bits of this TIFF file (it keeps 16-bit grey)."""
    try:
        _, tags = tiffio._tags(data)
    except (ValueError, struct.error):
        return False
    return tags.get(tiffio.BITS, [0])[0] == 16 and tags.get(tiffio.SAMPLES, [1])[0] >= 3


def _load_with_pillow(path: str, partly: str | None = None) -> np.ndarray:
    """The picture read by Pillow; `partly` says what 16-bit file it is when
    framelane's own readers do not take it."""
    try:
        from PIL import Image, UnidentifiedImageError
    except ImportError:
        if partly is not None:
            raise PictureError(
                f"cannot read picture {path!r}: it is {partly}, which framelane reads only through Pillow "
                "(at 8 bits); install Pillow with: pip install 'framelane[picture]', or save the picture as "
                "a 16-bit PNG file or a TIFF file in strips, uncompressed or ZIP"
            ) from None
        raise PictureError(
            "reading this picture needs Pillow (16-bit PNG and TIFF files do not); "
            "install it with: pip install 'framelane[picture]'"
        ) from None
    try:
        with Image.open(path) as image:
            image.load()
            if image.mode in ("I;16", "I;16B", "I;16L", "I"):
                # 16-bit grey: keep the precision, make it R'G'B'.
                grey = np.clip(np.asarray(image, dtype=np.int64), 0, 65535).astype(np.uint16)
                return np.ascontiguousarray(np.repeat(grey[:, :, None], 3, axis=2))
            return np.asarray(image.convert("RGB"), np.float32) / np.float32(255.0)
    except (OSError, UnidentifiedImageError, ValueError) as error:
        reason = getattr(error, "strerror", None) or str(error) or type(error).__name__
        if partly is not None:
            reason = f"it is {partly}, which framelane reads only through Pillow, and Pillow did not: {reason}"
        raise PictureError(f"cannot read picture {path!r}: {reason}") from None


# --- fitting a picture to the raster ----------------------------------------------

FITS = ("letterbox", "stretch")


def _taps(source: int, target: int) -> tuple[np.ndarray, np.ndarray]:
    """Source indexes and weights, each (target, taps), of a triangle filter
    taking `source` samples to `target`: linear interpolation when enlarging,
    an average over the footprint of each new sample when reducing."""
    scale = target / source
    support = max(1.0, 1.0 / scale)
    centres = (np.arange(target) + 0.5) / scale - 0.5
    first = np.floor(centres - support).astype(np.int64) + 1
    taps = int(np.ceil(2 * support)) + 1
    index = first[:, None] + np.arange(taps)[None, :]
    weight = np.maximum(0.0, 1.0 - np.abs(index - centres[:, None]) / support)
    weight /= weight.sum(axis=1, keepdims=True)
    return np.clip(index, 0, source - 1), weight


def _resample_axis(picture: np.ndarray, target: int, axis: int) -> np.ndarray:
    source = picture.shape[axis]
    if source == target:
        return picture
    index, weight = _taps(source, target)
    shape = [1, 1, 1]
    shape[axis] = target
    result = np.zeros(picture.shape[:axis] + (target,) + picture.shape[axis + 1 :], np.float64)
    for t in range(index.shape[1]):
        result += np.take(picture, index[:, t], axis=axis) * weight[:, t].reshape(shape)
    return result


def resize(picture: np.ndarray, width: int, height: int) -> np.ndarray:
    """`picture` (height, width, 3) resampled to width x height, in the same
    sample type (uint16 codes rounded and kept within 0 to 65535)."""
    work = picture.astype(np.float64)
    work = _resample_axis(_resample_axis(work, width, 1), height, 0)
    if picture.dtype == np.uint16:
        return np.clip(np.rint(work), 0, 65535).astype(np.uint16)
    return work.astype(picture.dtype)


def fit(picture: np.ndarray, width: int, height: int, how: str = "letterbox") -> np.ndarray:
    """`picture` on a width x height raster: as it is when the sizes agree;
    stretched to fill with "stretch"; else scaled to fit whole, aspect kept,
    centred, with black bars above and below or at the sides."""
    source_height, source_width = picture.shape[:2]
    if (source_width, source_height) == (width, height):
        return picture
    if how == "stretch":
        return resize(picture, width, height)
    if how != "letterbox":
        raise ValueError(f"unknown fit {how!r}")
    scale = min(width / source_width, height / source_height)
    inner_width = min(width, max(1, round(source_width * scale)))
    inner_height = min(height, max(1, round(source_height * scale)))
    framed = np.zeros((height, width, 3), picture.dtype)
    top, left = (height - inner_height) // 2, (width - inner_width) // 2
    framed[top : top + inner_height, left : left + inner_width] = resize(picture, inner_width, inner_height)
    return framed
