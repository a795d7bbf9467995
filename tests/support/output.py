"""Shared helpers of the output tests."""

import framelane

PF = framelane.PixelFormat
DM = framelane.DisplayMode

# The raster of the modes the output tests use; every other mode is 1920×1080.
_RASTERS = {DM.HD720p60: (1280, 720), DM.HD720p50: (1280, 720), DM.PAL: (720, 576), DM.NTSC: (720, 486)}


def settings(mode=DM.HD720p60, fmt=PF.YUV10, width=None, height=None):
    """VideoSettings for `mode` and `fmt`, sized as the mode's raster unless given."""
    s = framelane.VideoSettings()
    s.mode, s.format = mode, fmt
    s.width, s.height = _RASTERS.get(mode, (1920, 1080))
    if width is not None:
        s.width = width
    if height is not None:
        s.height = height
    return s
