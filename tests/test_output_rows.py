"""Rows of the frames the output hands to the card: made with the row size the
driver documents for the format (longer than the packed rows for v210 and
10-bit R'G'B' at most widths), filled row by row from the user's packed
picture, so the card shows exactly the staged rows and only the card sees the
padding. The cards refuse a frame whose rows are shorter than their own."""

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.output import shown_rows

DM = framelane.DisplayMode
PF = framelane.PixelFormat

# Rasters whose packed rows and card rows differ for some format, and PAL, where R10l's do.
MODES = [(DM.HD720p60, 1280, 720), (DM.Mode2kDCI24, 2048, 1080), (DM.Mode4kDCI24, 4096, 2160), (DM.PAL, 720, 576)]
FORMATS = [PF.YUV8, PF.YUV10, PF.BGRA, PF.RGB10, PF.RGB12]


def staged_picture(fmt, width, height, seed):
    return np.random.default_rng(seed).integers(0, 256, fmt.row_bytes(width) * height, dtype=np.uint8)


def open_output(mode, fmt):
    out = framelane.DeckLinkOutput()
    assert out.initialize(0)
    settings = out.get_video_settings(mode)
    settings.format = fmt
    assert out.setup_output(settings)
    return out


def created_rows():
    return [args[2] for _, op, args in virtual.calls(0) if op == "IDeckLinkOutput::CreateVideoFrame"]


@pytest.mark.parametrize("hdr", [False, True], ids=["plain", "hdr"])
@pytest.mark.parametrize("fmt", FORMATS, ids=lambda f: f.name)
@pytest.mark.parametrize("mode, width, height", MODES, ids=lambda m: getattr(m, "name", None))
def test_displayed_frames_show_the_staged_rows(mode, width, height, fmt, hdr):
    out = open_output(mode, fmt)
    try:
        if hdr:
            out.set_hdr_metadata(framelane.Gamut.Rec2020, framelane.Eotf.PQ)
        picture = staged_picture(fmt, width, height, width + int(fmt))
        assert out.set_frame_data(picture)
        virtual.clear_calls()
        assert out.display_frame()
        assert created_rows() == [fmt.card_row_bytes(width)]
        shown = virtual.displayed_frames(0)[-1]
        assert (shown["width"], shown["height"], shown["row_bytes"]) == (width, height, fmt.card_row_bytes(width))
        assert shown_rows(shown, fmt.row_bytes(width)) == picture.tobytes()
        assert bool(shown["flags"] & 0x2) == hdr
    finally:
        out.cleanup()


@pytest.mark.parametrize("fmt", FORMATS, ids=lambda f: f.name)
@pytest.mark.parametrize("mode, width, height", [MODES[0], MODES[3]], ids=lambda m: getattr(m, "name", None))
def test_scheduled_frames_show_the_staged_rows(mode, width, height, fmt):
    out = open_output(mode, fmt)
    try:
        pictures = [staged_picture(fmt, width, height, n) for n in range(3)]
        assert out.start_scheduled_playback(preroll_frames=2)
        for picture in pictures:
            assert out.schedule_frame(picture)
        assert out.stop_scheduled_playback()
        assert out.get_playback_statistics()["displayed"] == 3
        assert set(created_rows()) == {fmt.card_row_bytes(width)}
        shown = virtual.displayed_frames(0)[-3:]
        assert [f["row_bytes"] for f in shown] == [fmt.card_row_bytes(width)] * 3
        assert [shown_rows(f, fmt.row_bytes(width)) for f in shown] == [p.tobytes() for p in pictures]
    finally:
        out.cleanup()


def test_padding_of_a_recycled_frame_buffer_is_cleared():
    # The card's frame memory is recycled: a frame may hold an earlier picture.
    # What the staged rows leave of each card row goes out as zeros, not as that picture.
    with virtual.SdkClient(0) as client:
        assert client.enable_output(DM.HD720p60) == virtual.S_OK
        assert client.display(b"\xff" * 3456 * 720, 1280, 720, 3456, PF.YUV10) == virtual.S_OK
    out = open_output(DM.HD720p60, PF.YUV10)
    try:
        picture = staged_picture(PF.YUV10, 1280, 720, 7)
        assert out.set_frame_data(picture)
        assert out.display_frame()
        assert shown_rows(virtual.displayed_frames(0)[-1], 3424) == picture.tobytes()
    finally:
        out.cleanup()


@pytest.mark.parametrize(
    "fmt, width, short, card",
    [
        (PF.YUV10, 1280, 3424, 3456),
        (PF.YUV10, 2048, 5472, 5504),
        (PF.YUV10, 4096, 10928, 11008),
        (PF.RGB10, 720, 2880, 3072),
        (PF.RGB10, 1, 4, 256),
        (PF.RGB12, 1280, 5759, 5760),
        (PF.BGRA, 720, 2879, 2880),
        (PF.YUV8, 720, 1439, 1440),
    ],
)
def test_cards_refuse_rows_shorter_than_their_own(fmt, width, short, card):
    with virtual.SdkClient(0) as client:
        assert client.enable_output(DM.HD720p60) == virtual.S_OK
        assert client.display(b"", width, 2, short, fmt) == virtual.E_INVALIDARG
        assert client.display(b"", width, 2, card, fmt) == virtual.S_OK
        assert client.display(b"", width, 2, card + 64, fmt) == virtual.S_OK  # longer rows are the caller's choice
        client.disable_output()


def test_scheduled_frames_with_short_rows_are_refused():
    with virtual.SdkClient(0) as client:
        assert client.enable_output(DM.HD720p60) == virtual.S_OK
        assert client.schedule(b"", 1280, 720, 3424, PF.YUV10, 0, 1001, 60000) == virtual.E_INVALIDARG
        assert client.schedule(b"", 1280, 720, 3456, PF.YUV10, 0, 1001, 60000) == virtual.S_OK
        client.disable_output()
