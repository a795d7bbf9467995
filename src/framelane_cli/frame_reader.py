"""Captured frames handed from a thread of their own to the command's main
thread.

A capture waits inside the module for its next frame, where Ctrl-C cannot
reach it: on a card without a signal it would sit out its whole time-out.
Here it waits on a reader thread instead, and the main thread waits for its hand-over, which Ctrl-C
interrupts at once. The reader also asks for the next frame while the main
thread still works on the last one, so the work may take up to a few frame
periods before a frame is missed. At most `depth` frames wait to be taken."""

from __future__ import annotations

import collections
import os
import select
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
    """The hand-over runs through two pipes and a deque, so that the main
    thread waits only in select(), never on a Python lock: Ctrl-C landing
    inside a lock wait's bookkeeping can leave the lock broken ("release
    unlocked lock"), while select() simply returns and the KeyboardInterrupt
    is raised cleanly. Its waits are short, so that Ctrl-C that the kernel
    hands to one of the card's threads is still seen within 0.1 s."""

    def __init__(self, inp, count: int, timeout_ms: int, depth: int = 2) -> None:
        self._inp = inp
        self._count = count
        self._timeout_ms = timeout_ms
        self._arrived: collections.deque = collections.deque()  # answers handed over, oldest first
        self._ready_r, self._ready_w = os.pipe()  # one byte per answer in _arrived
        self._room_r, self._room_w = os.pipe()  # one byte per free place (depth in all)
        os.write(self._room_w, b"\0" * max(1, depth))
        self._stopping = False  # set once by stop(); read by the reader thread
        self._launched = False
        self._running = threading.Event()
        self._switch_interval = sys.getswitchinterval()
        sys.setswitchinterval(min(self._switch_interval, SWITCH_INTERVAL))
        # Not a daemon: a daemon thread still inside the module at exit is
        # ended there by the interpreter, which aborts the process. The owner
        # stops the input on every way out, which ends a waiting capture at once.
        self._thread = threading.Thread(target=self._run, name="framelane-frame-reader", daemon=False)

    def start(self) -> None:
        """Start reading. Call it once the reader has its owner, so that the
        owner's clean-up (stop, stop the input, join) covers the thread even
        when Ctrl-C lands inside this call."""
        self._launched = True
        self._thread.start()

    def _hand_over(self, item) -> bool:
        while not self._stopping:
            readable, _, _ = select.select([self._room_r], [], [], 0.05)
            if readable:
                os.read(self._room_r, 1)
                self._arrived.append(item)
                os.write(self._ready_w, b"\0")
                return True
        return False

    def _run(self) -> None:
        self._running.set()
        try:
            taken = 0
            # The iteration ends by itself, without a word, when the capture
            # is stopped, and with the module's line when a frame times out.
            for frame in self._inp.frames(timeout_ms=self._timeout_ms):
                if self._stopping or not self._hand_over(Arrival(frame, time.monotonic())):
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
        while not select.select([self._ready_r], [], [], interval if waiting is not None else 0.1)[0]:
            if waiting is not None:
                waiting()
        os.read(self._ready_r, 1)
        item = self._arrived.popleft()
        os.write(self._room_w, b"\0")
        if isinstance(item, BaseException):
            raise item
        return item

    def stop(self) -> None:
        """Stop taking frames and let go of those waiting. A capture already
        waiting in the module ends by itself, at a frame or at its time-out,
        or at once when the input stops."""
        self._stopping = True
        self._arrived.clear()
        sys.setswitchinterval(self._switch_interval)

    def join(self, timeout: float = READER_EXIT_LIMIT) -> None:
        """Wait for the reader thread to end, once `stop` was called and the
        input stopped, then close the pipes. A reader still inside the module
        when the interpreter exits would be ended there by the interpreter's
        shutdown, which aborts the process."""
        if self._launched:
            # Ctrl-C inside start() can come before the thread says it runs;
            # it still runs, and must be waited for.
            self._running.wait(timeout)
            if self._running.is_set():
                self._thread.join(timeout)
        if not self._thread.is_alive() and self._ready_r >= 0:
            for fd in (self._ready_r, self._ready_w, self._room_r, self._room_w):
                os.close(fd)
            self._ready_r = self._ready_w = self._room_r = self._room_w = -1
