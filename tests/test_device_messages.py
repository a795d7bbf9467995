"""Device messages go through Python's sys.stderr, one line a write, each flushed;
without a usable sys.stderr they reach the process's standard error instead."""

import contextlib
import io
import sys
import threading

import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, HAND_DRIVEN, open_input

EDID_WARNING = "Could not write HDMI input EDID for HDR \u2014 source may not send HDR metadata"


class RecordingStream:
    """A stand-in for sys.stderr that records every write and flush."""

    def __init__(self):
        self.events = []

    def write(self, text):
        self.events.append(("write", text))
        return len(text)

    def flush(self):
        self.events.append(("flush",))


class RefusingStream:
    def write(self, text):
        raise OSError("stream closed")

    def flush(self):
        raise OSError("stream closed")


def test_message_reaches_a_redirect_stderr_target():
    with contextlib.redirect_stderr(io.StringIO()) as target:
        assert framelane.DeckLinkOutput().display_frame() is False
    assert target.getvalue() == "DeckLink output not initialized\n"


def test_message_of_a_capture_on_another_thread_reaches_the_redirect_target():
    """The capture waits with the interpreter lock let go; its message still
    goes through sys.stderr once the call returns."""
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    assert inp.start_capture()
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    result = []
    with contextlib.redirect_stderr(io.StringIO()) as target:
        thread = threading.Thread(target=lambda: result.append(inp.capture_frame(framelane.CapturedFrame(), 30)))
        thread.start()
        thread.join()
    inp.cleanup()
    assert result == [False]
    assert target.getvalue() == "Timeout waiting for frame\n"


def test_each_line_is_one_write_then_a_flush(monkeypatch):
    # One call, two messages: the EDID write fails, then the input interface is refused.
    virtual.configure_card(0, input_connection=2)
    virtual.fail("IDeckLinkHDMIInputEDID::WriteToEDID")
    virtual.fail("IDeckLink::QueryInterface(IDeckLinkInput)")
    stream = RecordingStream()
    monkeypatch.setattr(sys, "stderr", stream)
    inp = framelane.DeckLinkInput()
    assert inp.initialize(0) is False
    monkeypatch.undo()
    inp.cleanup()
    assert stream.events == [
        ("write", EDID_WARNING + "\n"),
        ("flush",),
        ("write", "Could not get IDeckLinkInput interface\n"),
        ("flush",),
    ]


def test_a_number_is_appended_in_decimal():
    with contextlib.redirect_stderr(io.StringIO()) as target:
        assert framelane.DeckLinkOutput().initialize(-7) is False
    assert target.getvalue() == "Could not find DeckLink device at index -7\n"


@pytest.mark.parametrize("replacement", [None, RefusingStream()], ids=["none", "refusing"])
def test_without_a_usable_sys_stderr_the_line_reaches_the_process_stderr(monkeypatch, capfd, replacement):
    monkeypatch.setattr(sys, "stderr", replacement)
    assert framelane.DeckLinkInput().start_capture() is False  # no exception from the stream
    monkeypatch.undo()
    assert capfd.readouterr().err == "DeckLink input not initialized\n"


def test_a_stream_refusing_to_flush_has_the_line_once(monkeypatch):
    """A stream that raises on flush has taken the text: nothing is repeated and
    the device call still returns its result."""
    stream = RecordingStream()

    def refuse_flush():
        raise ValueError("flush refused")

    stream.flush = refuse_flush
    monkeypatch.setattr(sys, "stderr", stream)
    assert framelane.DeckLinkOutput().set_frame_data([1]) is False
    monkeypatch.undo()
    assert stream.events == [("write", "Frame data too large\n")]
