"""Scheduled playback with embedded audio: the cadence of samples per frame,
the loopback that brings every picture's audio back sample for sample, the
refusals that schedule nothing, a card that takes part of a block, and the
faults of the card's audio calls."""

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.audio import DM, MODES, PF, check_sample_exact, frame_audio, play_and_capture, tag

CADENCES = {
    DM.HD1080p25: [1920] * 5,
    DM.HD1080p2997: [1602, 1601, 1602, 1601, 1602],
    DM.HD1080p5994: [801, 801, 800, 801, 801],
    DM.HD1080p60: [800] * 5,
    DM.HD1080p2398: [2002] * 5,
}


@pytest.mark.parametrize("mode", CADENCES)
def test_sample_counts_follow_the_modes_cadence(out, mode):
    settings = out.get_video_settings(mode)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    info = virtual.display_mode_info(mode)
    counts = [out.audio_sample_count(n) for n in range(1000)]
    assert counts[:5] == CADENCES[mode]
    assert counts[5:10] == CADENCES[mode]  # the cadence repeats every five frames
    # Whole: 1000 frames hold exactly their time's samples, however the cadence splits them.
    assert sum(counts) * info["time_scale"] == 1000 * info["frame_duration"] * 48000
    # Far into a long stream the count is still the cadence's (no overflow, no drift).
    assert out.audio_sample_count(10**12 + 1) == CADENCES[mode][1]


@pytest.mark.parametrize("mode", MODES, ids=lambda m: m.name)
@pytest.mark.parametrize("bits", [16, 32])
@pytest.mark.parametrize("channels", [2, 8, 16])
def test_loopback_brings_every_pictures_audio_back_sample_exact(mode, channels, bits):
    frames = 24
    sent, got, played, captured = play_and_capture(mode, channels, bits, frames)
    check_sample_exact(mode, sent, got)
    total = sum(len(a) for a in sent.values())
    assert played["displayed"] == frames and played["audio_samples_scheduled"] == total
    assert played["audio_underruns"] == 0
    assert captured["audio_packets_missing"] == 0
    assert captured["audio_samples_captured"] == sum(len(f["audio"]) for f in got)
    # What arrived was taken, dropped, or left waiting when capture stopped.
    left = captured["audio_samples_arrived"] - captured["audio_samples_captured"] - captured["audio_samples_dropped"]
    assert (left == 0) if captured["frames_unread"] == 0 else (0 < left <= 2000 * captured["frames_unread"])


@pytest.mark.slow
@pytest.mark.parametrize("mode", MODES, ids=lambda m: m.name)
@pytest.mark.parametrize("bits", [16, 32])
@pytest.mark.parametrize("channels", [2, 8, 16])
def test_600_frames_come_back_sample_exact(mode, channels, bits):
    sent, got, played, _ = play_and_capture(mode, channels, bits, 600, queue_frames=96)
    check_sample_exact(mode, sent, got)
    assert played["audio_samples_scheduled"] == sum(len(a) for a in sent.values())


@pytest.mark.parametrize("mode", [DM.HD1080p25, DM.HD1080p2997], ids=lambda m: m.name)
def test_frames_filled_in_place_carry_their_audio(mode):
    sent, got, played, _ = play_and_capture(mode, 8, 32, 12, in_place=True)
    check_sample_exact(mode, sent, got)
    assert played["audio_samples_scheduled"] == sum(len(a) for a in sent.values())


def test_an_acquired_frame_with_wrong_audio_stays_with_the_caller(playing_audio, capsys):
    out, _ = playing_audio
    frame = out.acquire_frame()
    assert out.schedule_frame(frame, audio=np.zeros((801, 2), np.int32)) is False
    assert "which needs 800" in capsys.readouterr().err
    assert not frame.handed_over and frame.array.flags.writeable
    assert out.get_playback_statistics()["scheduled"] == 0
    assert out.schedule_frame(frame, audio=good_audio())
    assert frame.handed_over and virtual.playback_state(0)["audio_buffered"] == 800


def test_a_card_that_takes_part_of_a_block_gets_the_rest():
    # The card takes at most 500 sample frames a call: each frame's block is
    # finished in further calls, at the stream time of its first sample left.
    virtual.configure_card(0, audio_write_limit=500)
    sent, got, played, _ = play_and_capture(DM.HD1080p2997, 2, 32, 12)
    check_sample_exact(DM.HD1080p2997, sent, got)
    calls = [args for _, op, args in virtual.calls(0) if op == "IDeckLinkOutput::ScheduleAudioSamples"]
    assert len(calls) == sum(-(-len(a) // 500) for a in sent.values())
    assert all(args[3] == 48000 for args in calls)


@pytest.fixture
def playing_audio(out):
    """Card 0's output in 720p60 v210, scheduled playback started with 2 channels of 32-bit audio."""
    settings = out.get_video_settings(DM.HD720p60)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    assert out.start_scheduled_playback(3, audio_channels=2, audio_sample_bits=32)
    picture = np.zeros(out.get_current_output_info().height * (PF.YUV10.row_bytes(1280)), np.uint8)
    yield out, picture
    out.stop_scheduled_playback()


def good_audio():
    return np.zeros((800, 2), np.int32)


@pytest.mark.parametrize(
    "audio, message",
    [
        (np.zeros((801, 2), np.int32), "Audio of 801 sample frames does not match frame 0, which needs 800"),
        (np.zeros((799, 2), np.int32), "Audio of 799 sample frames does not match frame 0, which needs 800"),
        (
            np.zeros((800, 8), np.int32),
            "Audio must be 2 channels of 32-bit samples, not 8 channels of 32-bit samples",
        ),
        (
            np.zeros((800, 2), np.int16),
            "Audio must be 2 channels of 32-bit samples, not 2 channels of 16-bit samples",
        ),
        (np.zeros((800, 2), np.float32), "audio samples must be int16 or int32, not float32"),
        (np.zeros((800, 2), np.int64), "audio samples must be int16 or int32, not int64"),
        (np.zeros((800, 2), np.uint16), "audio samples must be int16 or int32, not uint16"),
        (np.zeros(1600, np.int32), "audio must have shape (samples, channels), not 1 dimensions"),
        (np.zeros((800, 2, 1), np.int32), "audio must have shape (samples, channels), not 3 dimensions"),
        (b"\0" * 6400, "audio must be a numpy array of shape (samples, channels), int16 or int32, not bytes"),
        (None, "This playback carries audio: frame 0 needs audio of 800 sample frames"),
    ],
)
def test_wrong_audio_is_refused_with_one_line_and_nothing_scheduled(playing_audio, audio, message, capsys):
    out, picture = playing_audio
    assert out.schedule_frame(picture, audio=audio) is False
    assert capsys.readouterr().err == message + "\n"
    assert out.get_playback_statistics()["scheduled"] == 0
    assert virtual.playback_state(0)["buffered"] == 0 and virtual.playback_state(0)["audio_buffered"] == 0
    # The next frame with the right audio is frame 0 still.
    assert out.schedule_frame(picture, audio=good_audio())
    assert virtual.playback_state(0)["audio_buffered"] == 800


def test_audio_for_a_playback_without_audio_is_refused(out, capsys):
    settings = out.get_video_settings(DM.HD720p60)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    assert out.start_scheduled_playback(3)
    picture = np.zeros(720 * (PF.YUV10.row_bytes(1280)), np.uint8)
    assert out.schedule_frame(picture, audio=good_audio()) is False
    assert capsys.readouterr().err == (
        "This playback carries no audio: start_scheduled_playback(audio_channels=...) enables it\n"
    )
    assert out.get_playback_statistics() == dict(scheduled=0, displayed=0, late=0, dropped=0, flushed=0, buffered=0)
    out.stop_scheduled_playback()


@pytest.mark.parametrize(
    "kwargs, card_max, message",
    [
        (dict(audio_channels=4), 16, "audio_channels must be 0 (no audio), 2, 8 or 16, not 4"),
        (dict(audio_channels=-2), 16, "audio_channels must be 0 (no audio), 2, 8 or 16, not -2"),
        (dict(audio_channels=2, audio_sample_bits=24), 16, "audio_sample_bits must be 16 or 32, not 24"),
        (dict(audio_channels=16), 8, "This card carries at most 8 audio channels, not 16"),
        (dict(audio_channels=8), 2, "This card carries at most 2 audio channels, not 8"),
    ],
)
def test_playback_audio_the_card_cannot_carry_is_refused(out, kwargs, card_max, message, capsys):
    virtual.configure_card(0, max_audio_channels=card_max)
    settings = out.get_video_settings(DM.HD720p60)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    assert out.start_scheduled_playback(3, **kwargs) is False
    assert capsys.readouterr().err == message + "\n"
    assert not virtual.playback_state(0)["audio_enabled"]
    assert out.start_scheduled_playback(3)  # nothing was left half started


def test_preroll_begins_with_the_pictures_and_ends_at_the_start(out):
    settings = out.get_video_settings(DM.HD720p60)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    assert out.start_scheduled_playback(2, audio_channels=8, audio_sample_bits=16)
    state = virtual.playback_state(0)
    assert state["audio_enabled"] and state["audio_preroll"] and not state["running"]
    assert (state["audio_channels"], state["audio_sample_type"], state["audio_stream_type"]) == (8, 16, 2)
    picture = np.zeros(720 * (PF.YUV10.row_bytes(1280)), np.uint8)
    assert out.schedule_frame(picture, audio=np.zeros((800, 8), np.int16))
    assert virtual.playback_state(0)["audio_preroll"]
    assert out.schedule_frame(picture, audio=np.zeros((800, 8), np.int16))
    state = virtual.playback_state(0)
    assert state["running"] and not state["audio_preroll"]
    ops = [op for _, op, _ in virtual.calls(0)]
    assert ops.index("IDeckLinkOutput::EndAudioPreroll") < ops.index("IDeckLinkOutput::StartScheduledPlayback")
    assert out.stop_scheduled_playback()
    # The stop lets go of the audio output and what it still held.
    assert not virtual.playback_state(0)["audio_enabled"]
    stats = out.get_playback_statistics()
    assert stats["audio_samples_scheduled"] == 1600 and stats["audio_samples_buffered"] == 0


@pytest.mark.parametrize(
    "operation, step, message",
    [
        (
            "IDeckLinkOutput::EnableAudioOutput",
            "start",
            "Could not enable audio output (2 channels of 32-bit samples at 48 kHz)",
        ),
        ("IDeckLinkOutput::BeginAudioPreroll", "start", "Could not begin the audio preroll"),
        ("IDeckLinkOutput::ScheduleAudioSamples", "schedule", "Could not schedule audio samples"),
        ("IDeckLinkOutput::EndAudioPreroll", "schedule", "Could not end the audio preroll"),
    ],
)
def test_a_failing_audio_call_is_reported(out, operation, step, message, capsys):
    settings = out.get_video_settings(DM.HD720p60)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    virtual.fail(operation, card=0, times=1)
    started = out.start_scheduled_playback(1, audio_channels=2)
    if step == "start":
        assert started is False
        assert capsys.readouterr().err == message + "\n"
        assert not virtual.playback_state(0)["audio_enabled"]
        return
    picture = np.zeros(720 * (PF.YUV10.row_bytes(1280)), np.uint8)
    assert out.schedule_frame(picture, audio=good_audio()) is False
    assert capsys.readouterr().err == message + "\n"
    out.stop_scheduled_playback()


def test_the_stream_times_of_the_audio_are_the_frames_own():
    # Each frame's samples go to the card at its display time, in samples.
    sent, got, played, _ = play_and_capture(DM.HD1080p5994, 2, 16, 6)
    calls = [args for _, op, args in virtual.calls(0) if op == "IDeckLinkOutput::ScheduleAudioSamples"]
    assert [(args[1], args[2], args[3]) for args in calls] == [
        (801, 0, 48000),
        (801, 801, 48000),
        (800, 1602, 48000),
        (801, 2402, 48000),
        (801, 3203, 48000),
        (801, 4004, 48000),
    ]


def test_a_late_frame_leaves_a_silent_period_and_counts_an_underrun():
    out = framelane.DeckLinkOutput()
    inp = framelane.DeckLinkInput()
    try:
        virtual.configure_card(0, frame_interval=0.01)
        assert out.initialize(0)
        settings = out.get_video_settings(DM.HD1080p25)
        settings.format = PF.YUV8
        assert out.setup_output(settings)
        assert out.start_scheduled_playback(1, audio_channels=2, audio_sample_bits=16)
        picture = np.zeros(1920 * 1080 * 2, np.uint8)
        rng = np.random.default_rng(3)
        assert out.schedule_frame(tag(picture, 0), audio=frame_audio(rng, 1920, 2, 16))
        import time

        time.sleep(0.2)  # the card plays the frame and then periods with nothing scheduled
        assert out.schedule_frame(tag(picture, 1), audio=frame_audio(rng, out.audio_sample_count(1), 2, 16))
        assert out.get_playback_statistics()["audio_underruns"] == 1
        assert virtual.playback_state(0)["audio_periods_silent"] > 0
        assert out.stop_scheduled_playback()
    finally:
        inp.cleanup()
        out.cleanup()
