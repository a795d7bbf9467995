"""Test patterns and picture files as R'G'B' float32 arrays of shape
(height, width, 3) with samples from 0.0 (black) to 1.0 (white)."""

from __future__ import annotations

import numpy as np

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


def load_picture(path: str, width: int, height: int) -> np.ndarray:
    """Read a PNG, TIFF or JPEG file with Pillow and resize it to the raster."""
    try:
        from PIL import Image, UnidentifiedImageError
    except ImportError:
        raise PictureError(
            "reading picture files needs Pillow; install it with: pip install 'framelane[picture]'"
        ) from None
    try:
        with Image.open(path) as image:
            image.load()
            high_depth = image.mode in ("I;16", "I;16B", "I;16L", "I")
            if high_depth:
                # 16-bit grey: keep the precision, make it R'G'B'.
                grey = np.asarray(image, dtype=np.float64)
                peak = 65535.0
                resized = Image.fromarray((grey / peak).astype(np.float32), mode="F")
                resized = resized.resize((width, height), Image.Resampling.BICUBIC)
                plane = np.clip(np.asarray(resized, np.float32), 0.0, 1.0)
                return np.ascontiguousarray(np.repeat(plane[:, :, None], 3, axis=2))
            rgb_image = image.convert("RGB")
            if rgb_image.size != (width, height):
                rgb_image = rgb_image.resize((width, height), Image.Resampling.BICUBIC)
            return np.asarray(rgb_image, np.float32) / np.float32(255.0)
    except (OSError, UnidentifiedImageError, ValueError) as error:
        reason = getattr(error, "strerror", None) or str(error) or type(error).__name__
        raise PictureError(f"cannot read picture {path!r}: {reason}") from None
