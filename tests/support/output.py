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


def shown_rows(shown, row_length):
    """The picture a card showed (a displayed_frames record), its rows cut to
    `row_length` bytes and joined: what the user staged. The rest of every row
    is padding and must be zeros."""
    rows = [shown["data"][y * shown["row_bytes"] : (y + 1) * shown["row_bytes"]] for y in range(shown["height"])]
    assert all(not any(row[row_length:]) for row in rows), "padding after the picture's rows is not zero"
    return b"".join(row[:row_length] for row in rows)


def shown_picture(shown):
    """The packed picture a card showed, without the padding of the card's rows."""
    return shown_rows(shown, PF(shown["pixel_format"]).row_bytes(shown["width"]))


COMPLETED, LATE = 0, 1


def late_frames(log):
    """Frames of a card's playback log (virtual.playback_log) that were shown
    after their time: those the card reported late, and those the output
    re-timed after a stall that the card showed on their new time, one or more
    frame periods after the time that followed the frame before them."""
    late, expected = 0, None
    for r in log:
        retimed = expected is not None and r["stream_time"] > expected
        if r["result"] == LATE or (r["result"] == COMPLETED and retimed):
            late += 1
        expected = r["stream_time"] + r["duration"]
    return late
