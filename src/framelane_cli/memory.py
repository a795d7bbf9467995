"""Giving freed frame memory back to the system between runs of frames of
different sizes.

A frame is tens of megabytes at 4K. The frames of a loopback run are
allocated and freed by the framelane module and the cards' driver (captured
pictures, the cards' buffers), one per frame, on several threads. glibc
raises its threshold for serving a block by a mapping of its own to the size
of the blocks freed, so after the first frames every frame of up to 32 MiB
(at 4K every format but R12L) comes from a thread's heap, and a freed frame
leaves a hole there that stays resident; the next pixel format's frames, of
another size, do not fit the holes and the heaps grow. The loopback asks the
C library to give its free heap pages back between formats (at 4K this took
the peak from 1.15 GB to 0.71 GB). Where the C library has no such call (not
glibc), nothing happens."""

from __future__ import annotations

import ctypes
import ctypes.util
from functools import lru_cache


@lru_cache(maxsize=1)
def _malloc_trim():
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        trim = libc.malloc_trim
    except (OSError, AttributeError):
        return None
    trim.argtypes, trim.restype = [ctypes.c_size_t], ctypes.c_int
    return trim


def release_free_memory() -> None:
    """Return the C library's free heap pages to the system."""
    trim = _malloc_trim()
    if trim is not None:
        trim(0)
