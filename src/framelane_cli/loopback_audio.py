"""The audio of ``framelane loopback --audio-channels N``: every frame played
carries its own samples (made from its frame number, so the check makes them
again instead of keeping them), and every captured frame of the stream is
checked as it arrives: its audio is exactly its picture's, sample for sample;
its packet follows the one before without a sample lost or repeated; and its
packet time keeps one distance to its picture's samples on the output's stream
(no drift), the picture's own stream time in samples to the sample at whole
rates (at 1000/1001 rates the input's five-frame cadence may start a step off
the output's, a sample either way)."""

from __future__ import annotations

import numpy as np

DTYPES: dict[int, type[np.int16] | type[np.int32]] = {16: np.int16, 32: np.int32}


def frame_audio(n: int, count: int, channels: int, bits: int) -> np.ndarray:
    """Frame n's samples: random full-scale values seeded by n."""
    limits = np.iinfo(DTYPES[bits])
    rng = np.random.default_rng(n)
    return rng.integers(limits.min, limits.max, (count, channels), dtype=DTYPES[bits], endpoint=True)


def samples_before(n: int, duration: int, scale: int) -> int:
    """The 48 kHz sample nearest the start of frame n (halves up)."""
    return (2 * n * duration * 48000 + scale) // (2 * scale)


class AudioCheck:
    def __init__(self, channels: int, bits: int, duration: int, scale: int) -> None:
        self.channels, self.bits = channels, bits
        self.duration, self.scale = duration, scale
        self.frames = 0  # frames of the stream checked
        self.samples = 0
        self.unequal = 0  # frames whose audio was not their picture's
        self.missing = 0  # frames without an audio packet
        self.lost = 0  # samples missing between consecutive frames
        self.repeated = 0  # samples given twice between consecutive frames
        self.offsets: set[int] = set()
        self.misaligned = 0  # frames whose packet time is off their stream time in samples
        self._last: tuple[int, int] | None = None  # (frame number, the next packet's time)

    def add(self, frame, number: int) -> None:
        """Check a captured frame that carries picture `number` of the stream."""
        self.frames += 1
        if not frame.has_audio_packet:
            self.missing += 1
            self._last = None
            return
        audio = frame.audio
        self.samples += len(audio)
        expected = frame_audio(
            number,
            samples_before(number + 1, self.duration, self.scale) - samples_before(number, self.duration, self.scale),
            self.channels,
            self.bits,
        )
        if audio.shape != expected.shape or not np.array_equal(audio, expected):
            self.unequal += 1
        time = frame.audio_packet_time
        if self._last is not None and frame.frame_number == self._last[0] + 1:
            if time > self._last[1]:
                self.lost += time - self._last[1]
            elif time < self._last[1]:
                self.repeated += self._last[1] - time
        self._last = (frame.frame_number, time + len(audio))
        self.offsets.add(time - samples_before(number, self.duration, self.scale))
        if frame.frame_duration > 0:
            own = samples_before(frame.stream_time // frame.frame_duration, self.duration, self.scale)
            whole_rate = (48000 * self.duration) % self.scale == 0
            if abs(time - own) > (0 if whole_rate else 1):
                self.misaligned += 1

    @property
    def drift(self) -> int:
        return max(self.offsets) - min(self.offsets) if self.offsets else 0

    @property
    def ok(self) -> bool:
        return (
            self.frames > 0
            and not (self.unequal or self.missing or self.lost or self.repeated or self.misaligned)
            and self.drift == 0
        )

    def notes(self) -> list[str]:
        notes = []
        if self.unequal:
            notes.append(f"audio: {self.unequal} frames' samples were not those played with their pictures")
        if self.missing:
            notes.append(f"audio: {self.missing} frames came without an audio packet")
        if self.drift:
            notes.append(f"audio: drifted {self.drift} samples against the pictures")
        if self.misaligned:
            notes.append(f"audio: {self.misaligned} packets were not at their frames' stream times")
        return notes
