"""Shared helpers of the capture tests: show a picture on a virtual card's
output, open an input, and capture while another Python thread drives the
card by hand."""

import threading
import time

import numpy as np

import framelane
import framelane.virtual as virtual

PF = framelane.PixelFormat
DM = framelane.DisplayMode

# Hand-driven events: the driver itself sends nothing but what a test emits.
HAND_DRIVEN = dict(loopback=False)


def show_picture(mode, fmt, card=0, seed=7, hdr=None):
    """Card `card`'s output showing a seeded random picture in `mode` and
    `fmt` (`hdr(out)`, when given, sets the output's HDR state first); R10l's
    two low bits, which carry nothing, are zeros. Returns the output and the
    packed picture as (height, row bytes) rows; what the card showed is
    virtual.displayed_frames(card)[-1]."""
    out = framelane.DeckLinkOutput()
    assert out.initialize(card)
    settings = out.get_video_settings(mode)
    settings.format = fmt
    assert out.setup_output(settings)
    info = out.get_current_output_info()
    row = fmt.row_bytes(info.width)
    data = np.random.default_rng(seed).integers(0, 256, row * info.height, dtype=np.uint8)
    if fmt == PF.RGB10:
        data.view("<u4")[:] &= np.uint32(0xFFFFFFFC)
    assert out.set_frame_data(data)
    if hdr is not None:
        hdr(out)
    assert out.display_frame()
    return out, data.reshape(info.height, row)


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
