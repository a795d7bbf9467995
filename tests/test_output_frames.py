"""Frames filled in place: acquire_frame gives a card's frame whose memory is a
writeable array in the card's own rows, handed to schedule_frame or
display_frame as it is; once handed over it cannot be written."""

import gc

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.output import settings

DM = framelane.DisplayMode
PF = framelane.PixelFormat

FORMATS = [PF.YUV8, PF.YUV10, PF.BGRA, PF.RGB10, PF.RGB12]


def picture(size, seed=0):
    return np.random.default_rng(seed).integers(0, 256, size, dtype=np.uint8)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("mode", [DM.HD720p60, DM.HD1080p25])
def test_rows_and_padding_are_the_cards(out, fmt, mode):
    s = settings(mode, fmt)
    assert out.setup_output(s)
    frame = out.acquire_frame()
    assert (frame.width, frame.height, frame.pixel_format) == (s.width, s.height, fmt)
    assert frame.row_bytes == fmt.card_row_bytes(s.width)  # padding included (v210 at 1280: 3456, not 3424)
    array = frame.array
    assert (array.dtype, array.shape, array.flags.writeable) == (np.uint8, (frame.row_bytes * s.height,), True)
    assert frame.handed_over is False


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_scheduled_frame_shows_exactly_what_was_written(out, fmt):
    assert out.setup_output(settings(DM.HD720p60, fmt))
    assert out.start_scheduled_playback(preroll_frames=1)
    written = []
    for seed in range(3):
        frame = out.acquire_frame()
        data = picture(frame.row_bytes * frame.height, seed)  # padding too: the card shows its whole rows
        frame.array[:] = data
        written.append(data.tobytes())
        assert out.schedule_frame(frame)
        assert frame.handed_over
    assert out.stop_scheduled_playback()
    shown = [f["data"] for f in virtual.displayed_frames(0)]
    assert shown[-3:] == written


def test_a_displayed_frame_shows_exactly_what_was_written(out):
    assert out.setup_output(settings(DM.HD720p60, PF.YUV10))
    frame = out.acquire_frame()
    data = picture(frame.row_bytes * frame.height, 4)
    frame.array[:] = data
    assert out.display_frame(frame)
    assert virtual.displayed_frames(0)[-1]["data"] == data.tobytes()
    assert out.display_frame()  # the staged picture path is as it was: zeros
    assert set(virtual.displayed_frames(0)[-1]["data"]) == {0}


def test_a_converter_packs_straight_into_the_frame(out):
    assert out.setup_output(settings(DM.HD1080p25, PF.YUV10))
    rgb = np.random.default_rng(1).random((1080, 1920, 3), dtype=np.float32)
    frame = out.acquire_frame()
    assert frame.row_bytes == 5120  # the converter's own v210 rows at 1920
    framelane.rgb_float_to_yuv10(rgb, 1920, 1080, out=frame.array)
    assert out.display_frame(frame)
    assert virtual.displayed_frames(0)[-1]["data"] == framelane.rgb_float_to_yuv10(rgb, 1920, 1080).tobytes()


@pytest.mark.parametrize("hand_over", ["schedule", "display"])
def test_a_frame_cannot_be_written_after_it_is_handed_over(out, hand_over):
    assert out.setup_output(settings(DM.HD720p60, PF.YUV8))
    if hand_over == "schedule":
        assert out.start_scheduled_playback(preroll_frames=1)
    frame = out.acquire_frame()
    assert (out.schedule_frame(frame) if hand_over == "schedule" else out.display_frame(frame)) is True
    with pytest.raises(RuntimeError, match="handed to the card"):
        frame.array
    with pytest.raises(RuntimeError, match="handed to the card"):
        out.schedule_frame(frame)
    with pytest.raises(RuntimeError, match="handed to the card"):
        out.display_frame(frame)


@pytest.mark.parametrize("keep", ["array", "view", "memoryview"])
def test_an_array_still_alive_keeps_the_frame_from_the_card(out, keep):
    assert out.setup_output(settings(DM.HD720p60, PF.YUV8))
    assert out.start_scheduled_playback(preroll_frames=1)
    frame = out.acquire_frame()
    held = {"array": lambda a: a, "view": lambda a: a[100:].reshape(-1, 4), "memoryview": memoryview}[keep](frame.array)
    scheduled = out.get_playback_statistics()["scheduled"]
    with pytest.raises(BufferError, match="still in use"):
        out.schedule_frame(frame)
    assert out.get_playback_statistics()["scheduled"] == scheduled
    assert frame.handed_over is False
    del held
    assert out.schedule_frame(frame)
    assert out.stop_scheduled_playback()


def test_an_array_outlives_its_frame_object(out):
    assert out.setup_output(settings(DM.HD720p60, PF.YUV8))
    frame = out.acquire_frame()
    array = frame.array
    del frame
    gc.collect()
    array[:] = 7  # still the card's frame's memory, held by the array
    assert int(array.sum()) == 7 * array.size
    del array
    gc.collect()
    assert virtual.live_objects().get("IDeckLinkMutableVideoFrame", 0) == 0


def test_acquire_needs_an_enabled_output(out, capsys):
    assert out.acquire_frame() is None
    assert capsys.readouterr().err.splitlines() == ["Video output not enabled"]


def test_a_frame_of_another_format_is_refused(out, capsys):
    assert out.setup_output(settings(DM.HD720p60, PF.YUV8))
    frame = out.acquire_frame()
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA))
    capsys.readouterr()
    assert out.display_frame(frame) is False
    assert capsys.readouterr().err.splitlines() == [
        "The frame was acquired for another mode or pixel format than the output's current one"
    ]


def test_display_frame_takes_only_an_output_frame(out):
    assert out.setup_output(settings(DM.HD720p60, PF.YUV8))
    with pytest.raises(TypeError, match="OutputFrame"):
        out.display_frame(b"\0" * 16)


def test_a_frame_the_card_did_not_take_stays_writeable(out, capsys):
    assert out.setup_output(settings(DM.HD720p60, PF.YUV8))
    frame = out.acquire_frame()
    frame.array[:] = 9
    assert out.schedule_frame(frame) is False  # no scheduled playback running
    assert capsys.readouterr().err.splitlines() == ["Scheduled playback not running"]
    assert frame.handed_over is False
    assert out.display_frame(frame)
    assert frame.handed_over
    assert set(virtual.displayed_frames(0)[-1]["data"]) == {9}
