"""Shared helpers of the capture tests: open an input on a virtual card, and
capture while another Python thread drives the card by hand."""

import threading
import time

import framelane
import framelane.virtual as virtual

PF = framelane.PixelFormat
DM = framelane.DisplayMode

# Hand-driven events: the driver itself sends nothing but what a test emits.
HAND_DRIVEN = dict(loopback=False)


def driver_row_bytes(pixel_format, width):
    """The row size of a frame a card hands out: v210 in whole 48-pixel groups
    of 128 bytes, 10-bit R'G'B' in whole 64-pixel groups of 256 bytes."""
    return {
        PF.YUV10: (width + 47) // 48 * 128,
        PF.RGB10: (width + 63) // 64 * 256,
        PF.RGB12: (width + 7) // 8 * 36,
        PF.YUV8: width * 2,
        PF.BGRA: width * 4,
    }[PF(pixel_format)]


def open_input(card=0, **initialize_args):
    inp = framelane.DeckLinkInput()
    assert inp.initialize(card, **initialize_args)
    return inp


def input_calls(card=0):
    """The module's calls on the card's input interface, in order."""
    return [(op, args) for _, op, args in virtual.calls(card) if op.startswith("IDeckLinkInput::")]


def capture_while(inp, emit, timeout_ms=5000, frame=None):
    """capture_frame on this thread while another Python thread calls `emit`
    over and over; the capture can only succeed if its wait lets that thread run."""
    frame = framelane.CapturedFrame() if frame is None else frame
    done = threading.Event()
    errors = []

    def feeder():
        try:
            while not done.is_set():
                emit()
                time.sleep(0.001)
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    thread = threading.Thread(target=feeder)
    thread.start()
    try:
        ok = inp.capture_frame(frame, timeout_ms)
    finally:
        done.set()
        thread.join()
    assert not errors, errors
    return ok, frame


def frame_bytes(seed, size):
    return bytes((seed + i) & 0xFF for i in range(size))


def emit_frame(card=0, data=b"\x10\x20\x30\x40" * 8, width=4, height=2, row_bytes=16, pixel_format=PF.YUV10, **kw):
    virtual.emit_frame(card, data, width, height, row_bytes, pixel_format, **kw)


def stderr_lines(capsys):
    return capsys.readouterr().err.splitlines()
