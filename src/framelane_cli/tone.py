"""A sine tone for the embedded audio of ``framelane play``: the same sine on
every channel, at a level in dBFS, in 16- or 32-bit samples at 48 kHz. Each
frame's samples continue the sine where the last frame's ended (the phase is
taken from the sample's number on the stream, not carried from frame to
frame), so frame boundaries make no clicks and a long run does not drift."""

from __future__ import annotations

import numpy as np

RATE = 48000
DTYPES: dict[int, type[np.int16] | type[np.int32]] = {16: np.int16, 32: np.int32}


class Tone:
    def __init__(self, frequency: float, level_dbfs: float, channels: int, bits: int) -> None:
        self.frequency = frequency
        self.level_dbfs = level_dbfs
        self.channels = channels
        self.dtype = DTYPES[bits]
        self.peak = np.iinfo(self.dtype).max * 10.0 ** (level_dbfs / 20.0)
        self.next_sample = 0

    def samples(self, count: int) -> np.ndarray:
        """The next `count` sample frames, shape (count, channels)."""
        index = np.arange(self.next_sample, self.next_sample + count, dtype=np.float64)
        self.next_sample += count
        # The phase in cycles, reduced to one cycle before the sine keeps
        # its precision over hours of samples.
        cycles = np.mod(index * self.frequency / RATE, 1.0)
        wave = np.round(self.peak * np.sin(2.0 * np.pi * cycles))
        limit = np.iinfo(self.dtype)
        column = np.clip(wave, limit.min, limit.max).astype(self.dtype)
        return np.repeat(column[:, None], self.channels, axis=1)


def peak_dbfs(samples: np.ndarray) -> list[float]:
    """Each channel's peak level in dBFS (-inf for a silent channel)."""
    if samples.size == 0:
        return [float("-inf")] * (samples.shape[1] if samples.ndim == 2 else 0)
    full = float(np.iinfo(samples.dtype).max)
    peaks = np.abs(samples.astype(np.int64)).max(axis=0)
    with np.errstate(divide="ignore"):
        return [float(v) for v in 20.0 * np.log10(peaks / full)]
