"""Frames fed to a card's scheduled playback from a thread of their own.

`schedule_frame` waits inside the module while the card already holds its
preroll and a small margin, which Ctrl-C cannot reach; so the frames are fed
here, on a feeder thread, and the command's main thread stays free to show
progress, capture, and stop at once when interrupted. The card's clock paces
the feeder: nothing here sleeps to keep time."""

from __future__ import annotations

import threading
import time
from typing import Callable

import numpy as np

# Frames the card holds before it starts showing them.
PREROLL = 3

# How long an interrupted feeder may take to notice: a card returns from
# `schedule_frame` within a frame period, so this is several periods even at
# 24 frames a second. Only a card that has stopped taking frames is stopped
# under a waiting feeder.
FEEDER_GRACE = 0.5


class Feeder:
    """Schedules `count` frames (0: until stopped) on the output `out`, frame n
    being what `frame_for(n)` returns: a card frame from `acquire_frame`,
    filled and handed over as it is, or a packed buffer the card copies (so
    the same one may come back re-filled); None when the card gave no frame to
    fill, which ends the feeding as a frame the card refused. With `finish`,
    the feeder then lets the card show what it still holds and stops the
    playback itself."""

    def __init__(
        self,
        out,
        count: int,
        frame_for: Callable[[int], np.ndarray],
        finish: bool,
        preroll: int = PREROLL,
        audio_for: Callable[[int], np.ndarray] | None = None,
        audio_channels: int = 0,
        audio_sample_bits: int = 32,
    ) -> None:
        # With `audio_for`, frame n goes with the audio `audio_for(n)` returns
        # (the playback started with `audio_channels` of `audio_sample_bits`).
        self._audio_for = audio_for
        self._audio = (audio_channels, audio_sample_bits)
        self._out = out
        self._count = count
        self._frame_for = frame_for
        self._finish = finish
        # A run shorter than the preroll starts the card once it is all queued.
        self._preroll = max(1, min(preroll, count)) if count else preroll
        self._stopping = threading.Event()
        # Set as the feeder ends. Waits go through it, not Thread.join: a join
        # that Ctrl-C interrupts can leave the thread marked as ended while it
        # still runs (CPython 3.11), and the feeder must never be left inside
        # the module when the interpreter exits.
        self._ended = threading.Event()
        self._thread = threading.Thread(target=self._run, name="framelane-feeder", daemon=True)
        self.scheduled = 0
        self.refused: int | None = None  # the frame the card did not take
        self.error: BaseException | None = None
        self.finished_at: float | None = None  # time.monotonic() when the feeder ended

    def start(self) -> bool:
        """Start the card's playback and the feeder; False when the card refused to start."""
        channels, bits = self._audio
        if not self._out.start_scheduled_playback(
            preroll_frames=self._preroll, audio_channels=channels, audio_sample_bits=bits
        ):
            return False
        self._thread.start()
        return True

    def _run(self) -> None:
        try:
            n = 0
            while self._count == 0 or n < self._count:
                if self._stopping.is_set():
                    return
                audio = self._audio_for(n) if self._audio_for is not None else None
                frame = self._frame_for(n)
                taken = frame is not None and self._out.schedule_frame(frame, audio=audio)
                del frame  # a card frame the card did not take goes now
                if not taken:
                    if not self._stopping.is_set():
                        self.refused = n
                    return
                n += 1
                self.scheduled = n
            if self._finish and not self._stopping.is_set():
                self._out.stop_scheduled_playback()
        except BaseException as error:  # reported by the main thread
            self.error = error
        finally:
            self.finished_at = time.monotonic()
            self._ended.set()

    @property
    def running(self) -> bool:
        return self._thread.is_alive() and not self._ended.is_set()

    def wait(self, seconds: float) -> bool:
        """Wait up to `seconds` for the feeder to end; True when it has. Ctrl-C
        reaches this wait at once."""
        return self._ended.wait(seconds)

    def stop(self) -> None:
        """Stop feeding, and return once the feeder has ended. The feeder
        notices when the card takes its next frame; a card that no longer
        takes any is stopped under it."""
        self._stopping.set()
        if self._thread.ident is None or self._thread is threading.current_thread():
            return
        if not self._ended.wait(FEEDER_GRACE):
            self._out.stop_output()
            self._ended.wait()
        self._thread.join()
