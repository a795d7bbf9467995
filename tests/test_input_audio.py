"""Capture with embedded audio: the formats start_capture takes, the frame's
audio array (read-only, no copy of its own), frames without a packet, the
statistics, and a queue that drops frames with their audio."""

import contextlib
import time

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.audio import DM, PF, Capture, frame_audio, samples_before, tag
from support.capture import HAND_DRIVEN, capture_while, open_input


@pytest.mark.parametrize(
    "kwargs, card_max, message",
    [
        (dict(audio_channels=6), 16, "audio_channels must be 0 (no audio), 2, 8 or 16, not 6"),
        (dict(audio_channels=2, audio_sample_bits=8), 16, "audio_sample_bits must be 16 or 32, not 8"),
        (dict(audio_channels=16), 8, "This card carries at most 8 audio channels, not 16"),
    ],
)
def test_audio_the_card_cannot_carry_is_refused_before_anything_stops(kwargs, card_max, message, capsys):
    virtual.configure_card(0, max_audio_channels=card_max)
    inp = open_input(0)
    try:
        assert inp.start_capture(PF.YUV10)
        capsys.readouterr()
        assert inp.start_capture(PF.YUV10, **kwargs) is False
        assert capsys.readouterr().err == message + "\n"
        state = virtual.input_state(0)
        assert state["streaming"] and not state["audio_enabled"]  # the running capture goes on
    finally:
        inp.cleanup()


def test_audio_is_enabled_before_the_streams_and_disabled_at_the_stop():
    inp = open_input(0)
    try:
        assert inp.start_capture(PF.YUV10, audio_channels=16, audio_sample_bits=16)
        state = virtual.input_state(0)
        assert (state["audio_enabled"], state["audio_channels"], state["audio_sample_type"]) == (True, 16, 16)
        ops = [(op, args) for _, op, args in virtual.calls(0) if op.startswith("IDeckLinkInput::")]
        names = [op for op, _ in ops]
        assert names.index("IDeckLinkInput::EnableAudioInput") < names.index("IDeckLinkInput::StartStreams")
        assert ops[names.index("IDeckLinkInput::EnableAudioInput")][1] == (48000, 16, 16)
        # A capture without audio after one with it leaves the card's audio off.
        assert inp.start_capture(PF.YUV10)
        assert not virtual.input_state(0)["audio_enabled"]
        assert inp.start_capture(PF.YUV10, audio_channels=2)
        assert inp.stop_capture()
        assert not virtual.input_state(0)["audio_enabled"]
    finally:
        inp.cleanup()


def test_a_failing_enable_is_reported_and_leaves_the_input_off(capsys):
    virtual.fail("IDeckLinkInput::EnableAudioInput", card=0, times=1)
    inp = open_input(0)
    try:
        assert inp.start_capture(PF.YUV10, audio_channels=2) is False
        assert capsys.readouterr().err == "Could not enable audio input (2 channels of 32-bit samples at 48 kHz)\n"
        assert not virtual.input_state(0)["enabled"]
    finally:
        inp.cleanup()


def test_a_frame_without_a_packet_has_empty_audio_and_says_so():
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    try:
        assert inp.start_capture(PF.YUV8, mode=DM.PAL, audio_channels=8, audio_sample_bits=16)
        ok, frame = capture_while(inp, lambda: virtual.emit_frame(0, bytes(720 * 2 * 576), 720, 576, 1440, PF.YUV8))
        assert ok and frame.valid and not frame.has_audio_packet
        assert frame.audio.shape == (0, 8) and frame.audio.dtype == np.int16
        stats = inp.get_capture_statistics()
        assert stats["audio_packets_missing"] >= 1 and stats["audio_samples_arrived"] == 0
    finally:
        inp.cleanup()


def test_statistics_without_audio_have_no_audio_keys():
    inp = open_input(0)
    try:
        assert inp.start_capture(PF.YUV10)
        assert not any(key.startswith("audio") for key in inp.get_capture_statistics())
    finally:
        inp.cleanup()


@contextlib.contextmanager
def looped_1080p25(channels, bits, queue_frames):
    """Card 0's output set up for 1080p25 2vuy and its input capturing it with
    audio, at a short period; both cleaned up after."""
    virtual.configure_card(0, frame_interval=0.008)
    out = framelane.DeckLinkOutput()
    inp = framelane.DeckLinkInput()
    try:
        assert out.initialize(0) and inp.initialize(0)
        settings = out.get_video_settings(DM.HD1080p25)
        settings.format = PF.YUV8
        assert out.setup_output(settings)
        assert inp.start_capture(
            PF.YUV8, queue_frames=queue_frames, mode=DM.HD1080p25, audio_channels=channels, audio_sample_bits=bits
        )
        yield out, inp
    finally:
        inp.cleanup()
        out.cleanup()


def looped_audio_frames(channels, bits, frames, queue_frames, consumer_sleep=0.0, fail=None):
    """Plays `frames` frames with audio at 1080p25 (a short period) and takes
    the looped-back frames from a queue of `queue_frames`, sleeping between takes."""
    try:
        with looped_1080p25(channels, bits, queue_frames) as (out, inp):
            if fail:
                virtual.fail(fail, card=0)
            assert out.start_scheduled_playback(3, audio_channels=channels, audio_sample_bits=bits)
            rng = np.random.default_rng(7)
            picture = np.zeros(1920 * 1080 * 2, np.uint8)
            for n in range(frames):
                assert out.schedule_frame(tag(picture, n), audio=frame_audio(rng, 1920, channels, bits))
            taken = []
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                f = framelane.CapturedFrame()
                if not inp.capture_frame(f, 500):
                    break
                taken.append(f)
                if consumer_sleep:
                    time.sleep(consumer_sleep)
                if len(taken) > frames + 4:
                    break
            assert out.stop_scheduled_playback()
            inp.stop_capture()
            return taken, inp.get_capture_statistics()
    finally:
        virtual.clear_faults()


def test_the_audio_array_is_read_only_and_shares_the_frames_copy():
    taken, _ = looped_audio_frames(2, 32, 6, queue_frames=16)
    frame = next(f for f in taken if f.has_audio_packet and len(f.audio))
    a, b = frame.audio, frame.audio
    assert a.shape == (1920, 2) and a.dtype == np.int32
    assert not a.flags.writeable
    with pytest.raises(ValueError):
        a[0, 0] = 1
    assert np.shares_memory(a, b)  # one copy, made at the hand-off; the property copies nothing
    kept = frame.audio.copy()
    del frame, taken
    assert np.array_equal(a, kept)  # the array keeps its samples alive without its frame


def test_a_queue_that_drops_frames_counts_their_audio_as_dropped():
    # A consumer slower than the card: the queue of 2 drops frames, each with its audio.
    taken, stats = looped_audio_frames(2, 16, 40, queue_frames=2, consumer_sleep=0.03)
    assert stats["frames_dropped"] > 0
    assert stats["audio_samples_dropped"] == 1920 * stats["frames_dropped"]
    assert stats["audio_samples_captured"] == sum(len(f.audio) for f in taken)
    assert stats["audio_samples_arrived"] == (
        stats["audio_samples_captured"] + stats["audio_samples_dropped"] + 1920 * stats["frames_unread"]
    )
    # Between two frames taken, the packet times move on by the samples of
    # the periods between them on the input's stream, whatever became of
    # their frames (taken, dropped by the queue, or a period a starved input
    # missed): none lost, none repeated.
    for a, b in zip(taken, taken[1:]):
        periods = (b.stream_time - a.stream_time) // b.frame_duration
        assert b.audio_packet_time - a.audio_packet_time == 1920 * periods


def test_a_packet_the_card_cannot_read_out_is_missing():
    taken, stats = looped_audio_frames(2, 32, 6, queue_frames=16, fail="IDeckLinkAudioInputPacket::GetBytes")
    assert taken and all(not f.has_audio_packet and f.audio.shape == (0, 2) for f in taken)
    assert stats["audio_packets_missing"] == stats["frames_arrived"]
    assert stats["audio_samples_arrived"] == 0


def test_packet_times_start_at_the_streams_start_and_follow_the_pictures():
    # At a whole rate the input's audio clock and its pictures' stream times agree exactly.
    taken, _ = looped_audio_frames(8, 32, 8, queue_frames=16)
    info = virtual.display_mode_info(DM.HD1080p25)
    for f in taken:
        n = f.stream_time // f.frame_duration
        assert f.audio_packet_time == samples_before(n, info["frame_duration"], info["time_scale"])


def test_capture_through_the_iterator_keeps_each_frames_audio():
    with looped_1080p25(2, 16, queue_frames=32) as (out, inp):
        capture = Capture(inp)
        assert out.start_scheduled_playback(2, audio_channels=2, audio_sample_bits=16)
        picture = np.zeros(1920 * 1080 * 2, np.uint8)
        for n in range(5):
            assert out.schedule_frame(tag(picture, n), audio=np.full((1920, 2), n + 1, np.int16))
        assert out.stop_scheduled_playback()
        played = out.get_playback_statistics()
        got = capture.finish(last_tag=4)
        # Each picture in the period it was shown in, with its own audio. A
        # card fed late shows the last picture again, in that period's
        # silence, or drops a frame; a frame whose audio came after its period
        # began is heard silent. The playback counts each (dropped, late, an
        # audio underrun).
        first = {}
        for f in got:
            first.setdefault(f["tag"], f)
        shown = [t for t in range(5) if t in first]
        assert len(shown) + played["dropped"] == 5, (shown, played)
        silent = [t for t in shown if not (first[t]["audio"] == t + 1).all()]
        assert all((first[t]["audio"] == 0).all() for t in silent), silent
        assert len(silent) <= played["late"] + played["audio_underruns"], (silent, played)
        assert played["dropped"] + played["late"] or not silent
