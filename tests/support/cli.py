"""What the tests of the framelane command share: running it in-process, what
each pixel format's converter makes of a picture, a card playing into its own
input, and reading back the PNG files it writes."""

import os
import pathlib
import signal
import struct
import subprocess
import sys
import time
import zlib

import numpy as np
import pytest

import framelane
from framelane_cli import main
from framelane_cli.pictures import colour_bars

F = framelane.PixelFormat
M = framelane.DisplayMode
virtual = getattr(framelane, "virtual", None)
needs_virtual = pytest.mark.skipif(
    virtual is None or not hasattr(virtual, "reset"), reason="built without the virtual cards"
)


def run(capsys, *argv):
    """Exit status, standard output and standard error of `framelane *argv`."""
    code = main(list(argv))
    captured = capsys.readouterr()
    return code, captured.out, captured.err


def scheduled_frames(monkeypatch):
    """What the command hands to schedule_frame, frame by frame: a list the
    outputs it opens from now on fill with the type of each frame given."""
    given = []

    class RecordingOutput(framelane.DeckLinkOutput):
        def schedule_frame(self, frame, *args, **kwargs):
            given.append(type(frame))
            return super().schedule_frame(frame, *args, **kwargs)

    monkeypatch.setattr(framelane, "DeckLinkOutput", RecordingOutput)
    return given


def pack_reference(rgb, fmt, matrix=framelane.Gamut.Rec709):
    """What each pixel format's converter makes of an R'G'B' float picture."""
    h, w = rgb.shape[:2]
    if fmt == F.BGRA:
        u8 = np.clip(np.rint(rgb * 255), 0, 255).astype(np.uint8)
        return framelane.rgb_to_bgra(u8, w, h).tobytes()
    return {
        F.YUV8: lambda: framelane.rgb_float_to_yuv8(rgb, w, h, matrix),
        F.YUV10: lambda: framelane.rgb_float_to_yuv10(rgb, w, h, matrix),
        F.RGB10: lambda: framelane.rgb_float_to_rgb10(rgb, w, h),
        F.RGB12: lambda: framelane.rgb_float_to_rgb12(rgb, w, h),
    }[fmt]().tobytes()


def pack_reference16(rgb16, fmt, matrix=framelane.Gamut.Rec709):
    """What each pixel format's uint16 converter makes of full-range 16-bit codes."""
    h, w = rgb16.shape[:2]
    if fmt == F.BGRA:
        u8 = ((rgb16.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
        return framelane.rgb_to_bgra(u8, w, h).tobytes()
    return {
        F.YUV8: lambda: framelane.rgb_uint16_to_yuv8(rgb16, w, h, matrix, input_narrow_range=False),
        F.YUV10: lambda: framelane.rgb_uint16_to_yuv10(rgb16, w, h, matrix, input_narrow_range=False),
        F.RGB10: lambda: framelane.rgb_uint16_to_rgb10(rgb16, w, h, input_narrow_range=False),
        F.RGB12: lambda: framelane.rgb_uint16_to_rgb12(rgb16, w, h, input_narrow_range=False),
    }[fmt]().tobytes()


class Playing:
    """Card 0's output showing a picture, so that its input (looped back) has a signal."""

    def __init__(self, mode=M.PAL, fmt=F.YUV10, rgb=None, hdr=None):
        self.out = framelane.DeckLinkOutput()
        assert self.out.initialize(0)
        settings = self.out.get_video_settings(mode)
        settings.format = fmt
        assert self.out.setup_output(settings)
        self.width, self.height = settings.width, settings.height
        self.rgb = colour_bars(self.width, self.height) if rgb is None else rgb
        self.packed = pack_reference(self.rgb, fmt)
        assert self.out.set_frame_data(np.frombuffer(self.packed, np.uint8))
        if hdr is not None:
            self.out.set_hdr_static_metadata(*hdr)
        assert self.out.display_frame()

    def close(self):
        self.out.stop_output()
        self.out.cleanup()


def read_png(path):
    """Depth and samples of an R'G'B' PNG written without filters."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type = header[:4]
    assert colour_type == 2
    rows = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, -1)
    assert (rows[:, 0] == 0).all()
    samples = rows[:, 1:].copy().view(">u2" if depth == 16 else np.uint8).reshape(height, width, 3)
    return depth, samples.astype(np.uint16 if depth == 16 else np.uint8)


# Run in a process of its own: the framelane command as it runs on a real card,
# where an input without a signal may get one at any moment and so is waited for.
AS_ON_A_REAL_CARD = (
    "import sys, framelane_cli.capture as capture; from framelane_cli import main; "
    "capture._virtual_cards = lambda: False; sys.exit(main(sys.argv[1:]))"
)


def interrupt_after_start(argv, ready, timeout=60.0, real_card=False):
    """Run `framelane *argv` in a process of its own with a terminal as its
    standard error, wait until it has written `ready` (text) there, send it
    SIGINT, and return its exit status, how long it took to end after the
    signal, and everything it wrote to the terminal. With `real_card`, the
    command treats the virtual cards as it treats real ones."""
    import pty

    leader, follower = pty.openpty()
    start = ["-c", AS_ON_A_REAL_CARD] if real_card else ["-m", "framelane_cli"]
    process = subprocess.Popen(
        [sys.executable, *start, *argv],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=follower,
        # As from a terminal: Ctrl-C handled, even when this run itself ignores
        # it (a job started in the background by a non-interactive shell).
        preexec_fn=_default_sigint,
    )
    os.close(follower)
    seen = b""
    try:
        deadline = time.monotonic() + timeout
        while ready.encode() not in seen:
            assert time.monotonic() < deadline, f"no {ready!r} from {argv}: {seen!r}"
            assert process.poll() is None, f"{argv} ended early: {seen!r}"
            seen += _read_some(leader)
        signalled = time.monotonic()
        process.send_signal(signal.SIGINT)
        code = process.wait(timeout=timeout)
        took = time.monotonic() - signalled
        seen += _drain(leader)
        return code, took, seen.decode(errors="replace")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(leader)


def _default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def _read_some(fd):
    import select

    readable, _, _ = select.select([fd], [], [], 0.1)
    if not readable:
        return b""
    try:
        return os.read(fd, 4096)
    except OSError:
        return b""


def _drain(fd):
    data = b""
    while True:
        chunk = _read_some(fd)
        if not chunk:
            return data
        data += chunk
