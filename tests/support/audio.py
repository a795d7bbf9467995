"""Shared helpers of the audio tests: a scheduled playback with audio on a
virtual card's output, captured on its looped-back input, and the checks
that every picture's audio came back sample for sample and in step."""

import threading
import time

import numpy as np

import framelane
import framelane.virtual as virtual

PF = framelane.PixelFormat
DM = framelane.DisplayMode

# The four rates the audio tests play: two whole rates and two 1000/1001 rates.
MODES = [DM.HD1080p25, DM.HD1080p2997, DM.HD1080p5994, DM.HD1080p60]
DTYPES = {16: np.int16, 32: np.int32}


def samples_before(n, duration, scale):
    """The 48 kHz sample nearest the start of frame n (halves up), as the
    module and the cards count it."""
    return (2 * n * duration * 48000 + scale) // (2 * scale)


def frame_audio(rng, count, channels, bits):
    """`count` sample frames of random full-scale samples."""
    info = np.iinfo(DTYPES[bits])
    return rng.integers(info.min, info.max, (count, channels), dtype=DTYPES[bits], endpoint=True)


def tag(buffer, n):
    """Marks the picture with its frame number + 1 in its first 8 bytes (0: no picture)."""
    buffer[:8] = np.frombuffer(np.int64(n + 1).tobytes(), np.uint8)
    return buffer


def tag_of(head):
    return int(np.frombuffer(head, np.int64)[0]) - 1


class Capture:
    """Frames of a looped-back input taken on a reader thread, keeping of each
    only its tag, its audio and its times (not its picture)."""

    def __init__(self, inp):
        self.inp = inp
        self.frames = []
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        for f in self.inp.frames(timeout_ms=5000):
            self.frames.append(
                dict(
                    tag=tag_of(bytes(f.data[:8])),
                    audio=f.audio,
                    has_packet=f.has_audio_packet,
                    packet_time=f.audio_packet_time,
                    stream_time=f.stream_time,
                    frame_duration=f.frame_duration,
                    frame_number=f.frame_number,
                )
            )

    def finish(self, last_tag=None, timeout=10.0):
        """Stops capture, once the picture tagged `last_tag` has come (the
        input may run a few periods behind the output)."""
        deadline = time.monotonic() + timeout
        while last_tag is not None and time.monotonic() < deadline:
            if any(f["tag"] == last_tag for f in self.frames):
                break
            time.sleep(0.01)
        self.inp.stop_capture()
        self.thread.join(30)
        assert not self.thread.is_alive()
        return self.frames


def play_and_capture(
    mode, channels, bits, frames, *, card=0, queue_frames=64, seed=1, frame_interval=0.008, in_place=False
):
    """Plays `frames` tagged pictures, each with its own random audio, on the
    card's output and captures them on its input; with `in_place` each picture
    is written into a frame from acquire_frame(). Returns (sent audio by frame
    number, captured frame records, playback statistics, capture statistics)."""
    virtual.configure_card(card, frame_interval=frame_interval)
    out = framelane.DeckLinkOutput()
    inp = framelane.DeckLinkInput()
    try:
        assert out.initialize(card) and inp.initialize(card)
        settings = out.get_video_settings(mode)
        settings.format = PF.YUV8
        assert out.setup_output(settings)
        assert inp.start_capture(
            PF.YUV8, queue_frames=queue_frames, mode=mode, audio_channels=channels, audio_sample_bits=bits
        )
        capture = Capture(inp)
        assert out.start_scheduled_playback(3, audio_channels=channels, audio_sample_bits=bits)
        rng = np.random.default_rng(seed)
        picture = np.zeros(settings.width * settings.height * 2, np.uint8)
        sent = {}
        for n in range(frames):
            sent[n] = frame_audio(rng, out.audio_sample_count(n), channels, bits)
            if in_place:
                frame = out.acquire_frame()
                tag(frame.array, n)
                assert out.schedule_frame(frame, audio=sent[n])
            else:
                assert out.schedule_frame(tag(picture, n), audio=sent[n])
        assert out.stop_scheduled_playback()
        played = out.get_playback_statistics()
        got = capture.finish(last_tag=frames - 1)
        captured = inp.get_capture_statistics()
        return sent, got, played, captured
    finally:
        inp.cleanup()
        out.cleanup()


def check_sample_exact(mode, sent, got):
    """Every picture came back once with exactly its own audio; consecutive
    frames' packets follow one another with no sample lost or repeated; each
    packet keeps one distance to its picture's samples on the output's stream
    (no drift), and its time is its picture's stream time in samples (to the
    sample at whole rates; at 1000/1001 rates the input's cadence may start
    one step off the output's, a sample either way)."""
    info = virtual.display_mode_info(mode)
    duration, scale = info["frame_duration"], info["time_scale"]
    shown = [f for f in got if f["tag"] >= 0]
    # After the stop the output goes on showing its last picture, in silence.
    last = len(sent) - 1
    shown = shown[: next((i + 1 for i, f in enumerate(shown) if f["tag"] == last), len(shown))]
    tags = [f["tag"] for f in shown]
    assert tags == list(range(len(sent))), f"a picture was lost, repeated or out of order: {tags}"
    offsets = set()
    for f in shown:
        k = f["tag"]
        assert f["has_packet"]
        assert f["audio"].dtype == sent[k].dtype and f["audio"].shape == sent[k].shape, k
        assert np.array_equal(f["audio"], sent[k]), f"frame {k}: its audio is not the audio scheduled with it"
        offsets.add(f["packet_time"] - samples_before(k, duration, scale))
        picture_samples = samples_before(f["stream_time"] // duration, duration, scale)
        whole_rate = (48000 * duration) % scale == 0
        assert abs(f["packet_time"] - picture_samples) <= (0 if whole_rate else 1), k
    assert len(offsets) == 1, f"the audio drifted against the pictures: {sorted(offsets)}"
    for a, b in zip(got, got[1:]):
        if b["frame_number"] == a["frame_number"] + 1:
            assert b["packet_time"] == a["packet_time"] + len(a["audio"]), "samples lost or repeated between frames"
