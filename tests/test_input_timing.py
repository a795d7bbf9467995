"""Where each captured frame was: its stream time and duration in its mode's
time scale, and the card's timestamp in nanoseconds."""

import time

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, PF, capture_while, emit_frame, open_input


def take(inp, count, timeout_ms=5000):
    """`count` frames from the queue, each in a record of its own."""
    frames = []
    for _ in range(count):
        frame = framelane.CapturedFrame()
        assert inp.capture_frame(frame, timeout_ms)
        frames.append(frame)
    return frames


def show_pattern(card, mode):
    out = framelane.DeckLinkOutput()
    assert out.initialize(card)
    settings = out.get_video_settings(mode)
    settings.format = PF.YUV8
    assert out.setup_output(settings)
    info = out.get_current_output_info()
    assert out.set_frame_data(np.full(PF.YUV8.frame_bytes(info.width, info.height), 0x40, np.uint8))
    assert out.display_frame()
    return out


@pytest.mark.parametrize("mode", [DM.PAL, DM.NTSC, DM.HD720p5994, DM.HD1080p2997, DM.HD1080p25])
def test_loopback_stream_time_is_frame_index_times_duration(mode):
    """On a card looping its output back, frame n of the stream has stream time
    n × the mode's frame duration, in the mode's own time scale, and a card
    timestamp taken from the same monotonic clock as Python's."""
    virtual.configure_card(0, frame_interval=0.003)
    out = show_pattern(0, mode)
    inp = open_input(0)
    duration = virtual.display_mode_info(mode)["frame_duration"]
    before = time.monotonic_ns()
    assert inp.start_capture(queue_frames=64)
    frames = take(inp, 12)
    after = time.monotonic_ns()
    inp.cleanup()
    out.cleanup()
    assert len(frames) == 12
    assert [f.frame_number for f in frames] == list(range(12))
    for f in frames:
        assert f.frame_duration == duration
        assert f.stream_time == f.frame_number * duration
    stamps = [f.hardware_time for f in frames]
    assert before <= stamps[0] and stamps[-1] <= after
    # Each frame is stamped when it was due on the card's clock: a frame
    # period (3 ms here) or more after the one before, never less.
    assert all(b - a >= 2_999_000 for a, b in zip(stamps, stamps[1:])), stamps


def test_hand_driven_frames_after_a_format_change(inp):
    """The card counts its stream from the re-arm a format change causes; the
    frames give their times in the detected mode's time scale (720p59.94:
    1001 of 60000)."""
    assert inp.start_capture(queue_frames=8)
    virtual.emit_format_change(0, DM.HD720p5994, 0x01 | 0x10)
    for _ in range(3):
        emit_frame()
    times = [(f.stream_time, f.frame_duration) for f in take(inp, 3, 0)]
    assert times == [(0, 1001), (1001, 1001), (2002, 1001)]


def test_frames_before_any_format_are_in_the_enabled_mode(inp):
    """A card reports no format change for a signal that already matches the
    mode the input was enabled with (1080p29.97): frames before any report are
    in that mode, 1001 of 30000 apart, and the detected settings say so."""
    assert inp.start_capture(queue_frames=8)
    for _ in range(4):
        emit_frame()
    frames = take(inp, 4, 0)
    assert all(f.mode == DM.HD1080p2997 for f in frames)
    assert [(f.stream_time, f.frame_duration) for f in frames] == [(n * 1001, 1001) for n in range(4)]
    detected = inp.get_detected_format()
    assert (detected.mode, detected.format, detected.width, detected.height) == (DM.HD1080p2997, PF.YUV10, 1920, 1080)
    assert detected.framerate == pytest.approx(30000 / 1001)
    # The scale was asked of the card once, not for every frame.
    asked = [op for _, op, _ in virtual.calls(0) if op == "IDeckLinkInput::GetDisplayMode"]
    assert asked == ["IDeckLinkInput::GetDisplayMode"]


@pytest.mark.parametrize(
    "fault, expect_stream, expect_hardware",
    [
        (None, True, True),
        ("IDeckLinkVideoInputFrame::GetStreamTime", False, True),
        ("IDeckLinkVideoInputFrame::GetHardwareReferenceTimestamp", True, False),
        ("IDeckLinkInput::GetDisplayMode", False, True),  # the enabled mode's time scale is unknown
    ],
)
def test_unreadable_times_are_zero(inp, fault, expect_stream, expect_hardware):
    if fault:
        virtual.fail(fault)
    assert inp.start_capture(queue_frames=4)
    emit_frame()
    emit_frame()
    frames = take(inp, 2, 0)
    second = frames[1]
    assert second.valid
    assert (second.stream_time != 0, second.frame_duration != 0) == (expect_stream, expect_stream)
    assert (second.hardware_time != 0) is expect_hardware


def test_a_reported_format_needs_no_lookup(inp):
    assert inp.start_capture()
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    virtual.clear_calls()
    ok, frame = capture_while(inp, emit_frame)
    assert ok and frame.frame_duration == 1000 and frame.stream_time % 1000 == 0
    assert "IDeckLinkInput::GetDisplayMode" not in [op for _, op, _ in virtual.calls(0)]


def test_new_record_has_no_place():
    frame = framelane.CapturedFrame()
    assert (frame.frame_number, frame.stream_time, frame.frame_duration, frame.hardware_time) == (0, 0, 0, 0)
    for name in ("frame_number", "stream_time", "frame_duration", "hardware_time"):
        with pytest.raises(AttributeError):
            setattr(frame, name, 1)
