"""Capture as a real card's driver behaves: a signal that already matches the
enabled mode is never reported, cards without format detection, cards that
capture R'G'B' only in their big-endian formats, high-frame-rate timecode,
sub-devices inactive in the card's profile, the input callback given back,
and one input per card."""

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, PF, HAND_DRIVEN, open_input, show_picture, stderr_lines
from support.formats import BY_FOURCC

R210, R12B = int(BY_FOURCC["r210"]), int(BY_FOURCC["R12B"])
R10L, R12L = int(PF.RGB10), int(PF.RGB12)


def take(inp, count, timeout_ms=10000):
    frames = []
    for _ in range(count):
        frame = framelane.CapturedFrame()
        assert inp.capture_frame(frame, timeout_ms)
        frames.append(frame)
    return frames


@pytest.fixture
def fast_card():
    virtual.configure_card(0, frame_interval=0.005)


# ---------------------------------------------------------------------------
# A signal that already matches the enabled mode


@pytest.mark.parametrize("fmt", [PF.YUV10, PF.YUV8])
def test_signal_matching_the_enabled_mode_is_captured_in_that_mode(fast_card, fmt):
    """No format change comes for a 1080p29.97 signal on an input enabled for
    1080p29.97: the frames are still that mode's, 1001 of 30000 apart."""
    out, shown = show_picture(DM.HD1080p2997, fmt)
    inp = open_input(0)
    assert inp.start_capture(fmt, queue_frames=8)
    frames = take(inp, 4)
    assert inp.get_capture_statistics()["format_changes"] == 0
    assert all(f.mode == DM.HD1080p2997 and f.frame_duration == 1001 for f in frames)
    times = [f.stream_time for f in frames]
    assert all(b - a == 1001 for a, b in zip(times, times[1:])), times
    detected = inp.get_detected_format()
    assert (detected.mode, detected.format, detected.width, detected.height) == (DM.HD1080p2997, fmt, 1920, 1080)
    assert inp.get_detected_pixel_format() == fmt
    last = frames[-1]
    row = shown.shape[1]
    got = np.frombuffer(last.data, np.uint8).reshape(last.height, last.row_bytes)[:, :row]
    assert np.array_equal(got, shown)
    inp.cleanup()
    out.cleanup()


def test_a_signal_in_another_mode_is_still_reported(fast_card):
    out, _ = show_picture(DM.HD720p50, PF.YUV10)
    inp = open_input(0)
    assert inp.start_capture(PF.YUV10, queue_frames=8)
    frames = take(inp, 3)
    assert inp.get_capture_statistics()["format_changes"] == 1
    assert frames[-1].mode == DM.HD720p50
    assert inp.get_detected_format().mode == DM.HD720p50
    inp.cleanup()
    out.cleanup()


# ---------------------------------------------------------------------------
# Cards without input format detection


def test_card_without_detection_needs_a_mode(capsys):
    virtual.configure_card(0, format_detection=False, **HAND_DRIVEN)
    inp = open_input(0)
    assert framelane.get_device_details(0)["supports_format_detection"] is False
    assert inp.start_capture() is False
    assert stderr_lines(capsys) == [
        "This card cannot detect its input's format: pass the signal's display mode to start_capture"
    ]
    assert virtual.input_state(0)["enabled"] is False
    inp.cleanup()


def test_card_without_detection_captures_in_the_given_mode(fast_card):
    virtual.configure_card(0, format_detection=False)
    out, shown = show_picture(DM.HD720p50, PF.YUV10)
    inp = open_input(0)
    assert inp.start_capture(PF.YUV10, queue_frames=4, mode=DM.HD720p50)
    state = virtual.input_state(0)
    assert (state["mode"], state["flags"]) == (int(DM.HD720p50), 0)  # no detection asked of the card
    frames = take(inp, 3)
    assert all(f.mode == DM.HD720p50 and f.frame_duration == 1000 for f in frames)
    assert inp.get_detected_format().mode == DM.HD720p50
    got = np.frombuffer(frames[-1].data, np.uint8).reshape(720, frames[-1].row_bytes)[:, : shown.shape[1]]
    assert np.array_equal(got, shown)
    inp.cleanup()
    out.cleanup()


def test_given_mode_on_a_detecting_card_still_follows_the_signal(fast_card):
    out, _ = show_picture(DM.PAL, PF.YUV10)
    inp = open_input(0)
    assert inp.start_capture(PF.YUV10, queue_frames=4, mode=DM.HD720p50)
    assert virtual.input_state(0)["flags"] == 1
    frames = take(inp, 3)
    assert frames[-1].mode == DM.PAL
    inp.cleanup()
    out.cleanup()


def test_start_capture_mode_must_be_a_display_mode(inp):
    with pytest.raises(TypeError):
        inp.start_capture(PF.YUV10, mode=0x48703239)


# ---------------------------------------------------------------------------
# R'G'B' capture on a card with only the big-endian formats


@pytest.mark.parametrize(
    "shown_fmt, asked, delivered",
    [
        (PF.RGB10, PF.RGB10, R210),  # re-armed in the signal's mode, R10l refused: 'r210' again
        (PF.RGB12, PF.RGB12, R12B),
        (PF.BGRA, PF.RGB10, R210),  # 8-bit signal: reported, re-armed for 10-bit R'G'B'
        (PF.RGB10, PF.YUV10, R210),  # R'G'B' signal on a Y'CbCr input: re-armed, R10l refused
        (PF.RGB12, PF.YUV10, R12B),
    ],
)
def test_rgb_capture_without_little_endian_formats(fast_card, shown_fmt, asked, delivered):
    virtual.configure_card(0, little_endian_rgb_capture=False)
    out, shown = show_picture(DM.HD720p50, shown_fmt)
    inp = open_input(0)
    assert inp.start_capture(asked, queue_frames=4)
    frames = take(inp, 6)
    last = frames[-1]
    assert last.valid and int(last.format) == delivered
    assert virtual.input_state(0)["pixel_format"] == delivered
    assert last.row_bytes == PF(delivered).card_row_bytes(1280)
    # The card's big-endian words hold the shown picture.
    rows = np.frombuffer(last.data, np.uint8).reshape(720, last.row_bytes)
    if delivered == R12B:
        got = rows[:, : shown.shape[1]].reshape(720, -1, 4)[:, :, ::-1].reshape(720, -1)
        assert np.array_equal(got, shown)
    else:
        words = rows[:, : 1280 * 4].copy().view(">u4")
        if shown_fmt == PF.BGRA:
            bgra = shown.reshape(720, 1280, 4).astype(np.uint32)
            ten = (bgra << 2) | (bgra >> 6)
            expect = (ten[:, :, 2] << 20) | (ten[:, :, 1] << 10) | ten[:, :, 0]
        else:
            expect = shown.copy().view("<u4") >> 2
        assert np.array_equal(words, expect)
    inp.cleanup()
    out.cleanup()


def test_refused_rearm_is_reported(fast_card, capfd):
    """A card that refuses the detected signal's format says so in one line,
    instead of leaving the capture waiting in silence."""
    virtual.configure_card(0, little_endian_rgb_capture=False)
    virtual.fail("IDeckLinkInput::DoesSupportVideoMode", result=virtual.E_FAIL)
    out, _ = show_picture(DM.HD720p50, PF.RGB10)
    inp = open_input(0)
    assert inp.start_capture(PF.YUV10, queue_frames=4)
    frame = framelane.CapturedFrame()
    inp.capture_frame(frame, 300)
    err = capfd.readouterr().err.splitlines()
    assert "Could not re-enable the input for the detected signal (mode 'hp50', format 'R10l')" in err
    inp.cleanup()
    out.cleanup()


# ---------------------------------------------------------------------------
# High-frame-rate timecode


@pytest.mark.parametrize("hfr", [False, True])
def test_timecode_at_60p_counts_every_frame_once(fast_card, hfr):
    """At 60p the timecode's frame count runs 0..59, whether the card carries
    high-frame-rate timecode (taken as it is) or counts frame pairs with a
    field mark (doubled back)."""
    virtual.configure_card(0, high_frame_rate_timecode=hfr)
    out, _ = show_picture(DM.HD720p60, PF.YUV10)
    inp = open_input(0)
    assert inp.start_capture(PF.YUV10, queue_frames=128)
    frames = take(inp, 70)
    counts = [(f.timecode_seconds, f.timecode_frames) for f in frames if f.has_timecode]
    assert len(counts) == 70
    as_frames = [s * 60 + n for s, n in counts]
    assert all(b - a == 1 for a, b in zip(as_frames, as_frames[1:])), counts
    assert max(n for _, n in counts) == 59
    inp.cleanup()
    out.cleanup()


# ---------------------------------------------------------------------------
# Profiles: a sub-device inactive in the card's profile


def test_inactive_sub_device(capsys):
    virtual.configure_card(1, duplex=0x6478696E)  # 'dxin'
    assert framelane.get_device_details(1)["duplex"] == "inactive"
    assert framelane.get_device_details(0)["duplex"] == "full"
    for device in (framelane.DeckLinkInput(), framelane.DeckLinkOutput()):
        assert device.initialize(1) is False
        assert stderr_lines(capsys) == [
            "DeckLink device at index 1 is inactive in the card's current profile (choose a profile that uses it)"
        ]
        device.cleanup()


# ---------------------------------------------------------------------------
# The input callback is given back


def test_cleanup_unregisters_the_callback():
    inp = open_input(0)
    assert virtual.input_state(0)["callback"] is True
    virtual.clear_calls()
    inp.cleanup()
    ops = [op for _, op, _ in virtual.calls(0) if op.startswith("IDeckLinkInput::")]
    assert ops[-1] == "IDeckLinkInput::SetCallback"
    assert [args for _, op, args in virtual.calls(0) if op == "IDeckLinkInput::SetCallback"] == [(False,)]
    assert virtual.input_state(0)["callback"] is False
    assert virtual.kept_callbacks() == 0


def test_callbacks_left_registered_are_kept_by_the_driver():
    """The driver keeps a callback nobody unregistered, as the vendor's does:
    the client probe registering one and letting go of the card without
    unregistering leaves it held, which the tests' leak check would catch."""
    client = virtual.SdkClient(0)
    assert client.set_callback() == virtual.S_OK
    client.close()
    assert virtual.kept_callbacks() == 0  # close unregisters it
    inp = open_input(0)
    inp.cleanup()
    assert virtual.kept_callbacks() == 0


# ---------------------------------------------------------------------------
# One input per card


def test_second_input_on_a_card_is_refused(fast_card, capsys):
    out, _ = show_picture(DM.PAL, PF.YUV10)
    first = open_input(0)
    assert first.start_capture(PF.YUV10, queue_frames=4)
    take(first, 2)
    second = open_input(0)
    assert second.start_capture(PF.YUV10) is False
    assert stderr_lines(capsys) == ["Could not enable video input with format detection"]
    assert second.stop_capture() is True
    second.cleanup()
    # The first keeps its card and its frames.
    assert virtual.input_state(0)["enabled"] is True
    before = first.get_capture_statistics()["frames_arrived"]
    take(first, 6)  # more than its queue holds: some arrived after the refusal
    assert first.get_capture_statistics()["frames_arrived"] > before
    first.stop_capture()
    # Once the first has let go, the card's input can be had again.
    third = open_input(0)
    assert third.start_capture(PF.YUV10, queue_frames=4)
    take(third, 2)
    third.cleanup()
    first.cleanup()
    out.cleanup()
