"""Captured frames handed from a thread of their own to the command's main
thread.

A capture waits inside the module for its next frame, where Ctrl-C cannot
reach it: on a card without a signal it would sit out its whole time-out.
Here it waits on a reader thread instead, and the main thread waits on a
queue, which Ctrl-C interrupts at once. The reader also asks for the next frame while the main
thread still works on the last one, so the work may take up to a few frame
periods before a frame is missed. At most `depth` frames wait in the queue."""

from __future__ import annotations

import queue
import sys
import threading
import time
from dataclasses import dataclass
from typing import Any, Callable


@dataclass
class Arrival:
    """One answer of the reader: a frame and when it came (time.monotonic()),
    or no frame (`frame` None) when the capture timed out or failed."""

    frame: Any
    seconds: float


# How long a thread may hold the interpreter lock while another waits for it,
# while a reader runs. The reader needs the lock a few times between one
# frame and its next call to `capture_frame`; at Python's default of 5 ms
# each, that alone can outlast a frame period at 60 Hz.
SWITCH_INTERVAL = 0.0005


# How long a reader may take to leave the module after the capture stopped.
READER_EXIT_LIMIT = 5.0


class FrameReader:
    def __init__(self, inp, count: int, timeout_ms: int, depth: int = 2) -> None:
        self._inp = inp
        self._count = count
        self._timeout_ms = timeout_ms
        self._queue: queue.Queue = queue.Queue(maxsize=max(1, depth))
        self._stopping = threading.Event()
        self._switch_interval = sys.getswitchinterval()
        sys.setswitchinterval(min(self._switch_interval, SWITCH_INTERVAL))
        self._thread = threading.Thread(target=self._run, name="framelane-frame-reader", daemon=True)
        self._thread.start()

    def _hand_over(self, item) -> bool:
        while not self._stopping.is_set():
            try:
                self._queue.put(item, timeout=0.05)
                return True
            except queue.Full:
                continue
        return False

    def _run(self) -> None:
        try:
            taken = 0
            # The iteration ends by itself, without a word, when the capture
            # is stopped, and with the module's line when a frame times out.
            for frame in self._inp.frames(timeout_ms=self._timeout_ms):
                if self._stopping.is_set() or not self._hand_over(Arrival(frame, time.monotonic())):
                    return
                del frame
                taken += 1
                if taken == self._count:
                    return
            self._hand_over(Arrival(None, time.monotonic()))
        except BaseException as error:  # handed to the main thread, raised there
            self._hand_over(error)

    def next(self, waiting: Callable[[], None] | None = None, interval: float = 0.02) -> Arrival:
        """The next frame, waiting for it as long as the capture may take;
        KeyboardInterrupt reaches this wait at once. `waiting`, when given,
        is called every `interval` seconds while no frame has come (it may
        raise to end the wait)."""
        while True:
            try:
                item = self._queue.get(timeout=interval) if waiting is not None else self._queue.get()
                break
            except queue.Empty:
                assert waiting is not None
                waiting()
        if isinstance(item, BaseException):
            raise item
        return item

    def stop(self) -> None:
        """Stop taking frames and let go of those waiting. A capture already
        waiting in the module ends by itself, at a frame or at its time-out."""
        self._stopping.set()
        while True:
            try:
                self._queue.get_nowait()
            except queue.Empty:
                break
        sys.setswitchinterval(self._switch_interval)

    def join(self, timeout: float = READER_EXIT_LIMIT) -> None:
        """Wait for the reader to leave the module, once the capture has been
        stopped (which ends its wait for a frame). A thread still inside the
        module when the interpreter exits is ended under its feet there."""
        if self._thread is not threading.current_thread():
            self._thread.join(timeout)
