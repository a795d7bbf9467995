"""Captured frames handed from a thread of their own to the command's main
thread.

`capture_frame` waits inside the module, where Ctrl-C cannot reach it: on a
card without a signal it would sit out its whole time-out. Here it waits on a
reader thread instead, and the main thread waits on a queue, which Ctrl-C
interrupts at once. The reader also asks for the next frame while the main
thread still works on the last one, so the work may take up to a few frame
periods before a frame is missed. At most `depth` frames wait in the queue."""

from __future__ import annotations

import queue
import sys
import threading
import time
from dataclasses import dataclass
from typing import Any

import framelane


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


class FrameReader:
    def __init__(self, inp, count: int, timeout_ms: int, depth: int = 2) -> None:
        self._inp = inp
        self._count = count
        self._timeout_ms = timeout_ms
        self._queue: queue.Queue = queue.Queue(maxsize=max(1, depth))
        self._stopping = threading.Event()
        self._switch_interval = sys.getswitchinterval()
        sys.setswitchinterval(min(self._switch_interval, SWITCH_INTERVAL))
        # Not a daemon: the interpreter waits for it at exit instead of ending
        # it inside the module, which aborts the process. Stopping the input
        # (the commands do it on every way out) ends a waiting capture at once,
        # even when Ctrl-C came before this object reached its owner.
        self._thread = threading.Thread(target=self._run, name="framelane-frame-reader", daemon=False)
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
            for _ in range(self._count):
                if self._stopping.is_set():
                    return
                frame = framelane.CapturedFrame()
                captured = self._inp.capture_frame(frame, self._timeout_ms)
                arrival = Arrival(frame if captured else None, time.monotonic())
                if not self._hand_over(arrival) or not captured:
                    return
        except BaseException as error:  # handed to the main thread, raised there
            self._hand_over(error)

    def next(self) -> Arrival:
        """The next frame, waiting for it as long as the capture may take;
        KeyboardInterrupt reaches this wait at once."""
        item = self._queue.get()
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

    def join(self, timeout: float = 10.0) -> None:
        """Wait for the reader thread to end, once `stop` was called and the
        input stopped (which ends a capture waiting in the module at once).
        A reader still inside the module when the interpreter exits would be
        ended there by the interpreter's shutdown, which aborts the process."""
        self._thread.join(timeout)
