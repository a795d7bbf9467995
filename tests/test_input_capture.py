"""start_capture, capture_frame and stop_capture on hand-driven virtual cards."""

import gc
import threading
import time

import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, PF, capture_while, emit_frame, frame_bytes, input_calls, stderr_lines


def untouched(frame):
    return (len(frame.data), frame.width, frame.valid, frame.has_timecode) == (0, 0, False, False)


@pytest.mark.parametrize(
    "request_format, enabled_as",
    [
        (PF.YUV10, 0x76323130),
        (PF.YUV8, 0x32767579),
        (PF.BGRA, 0x42475241),
        (PF.RGB10, 0x72323130),  # 'r210'
        (PF.RGB12, 0x52313242),  # 'R12B'
    ],
)
def test_start_capture_enable_codes(inp, request_format, enabled_as):
    virtual.clear_calls()
    assert inp.start_capture(request_format) is True
    assert input_calls() == [
        ("IDeckLinkInput::GetDisplayMode", (int(DM.HD1080p2997),)),  # the enabled mode's raster and rate
        ("IDeckLinkInput::SetVideoInputFrameMemoryAllocator", (True,)),  # the stream's frame memory
        ("IDeckLinkInput::EnableVideoInput", (int(DM.HD1080p2997), enabled_as, 1)),
        ("IDeckLinkInput::StartStreams", ()),
    ]
    state = virtual.input_state(0)
    assert (state["enabled"], state["streaming"], state["pixel_format"]) == (True, True, enabled_as)


def test_start_capture_default_is_v210(inp):
    assert inp.start_capture() is True
    assert virtual.input_state(0)["pixel_format"] == 0x76323130


def test_start_capture_again_disables_without_stopping(inp):
    assert inp.start_capture()
    virtual.clear_calls()
    assert inp.start_capture(PF.YUV8)
    assert [op for op, _ in input_calls()] == [
        "IDeckLinkInput::DisableVideoInput",
        "IDeckLinkInput::SetVideoInputFrameMemoryAllocator",  # the last stream's memory taken back
        "IDeckLinkInput::GetDisplayMode",
        "IDeckLinkInput::SetVideoInputFrameMemoryAllocator",
        "IDeckLinkInput::EnableVideoInput",
        "IDeckLinkInput::StartStreams",
    ]


def test_start_capture_not_initialized(capsys):
    assert framelane.DeckLinkInput().start_capture() is False
    assert stderr_lines(capsys) == ["DeckLink input not initialized"]


def test_start_capture_unsupported_format(inp, capsys):
    assert inp.start_capture()
    virtual.emit_format_change(0, DM.HD1080p25, 0x01 | 0x10)
    virtual.clear_calls()
    capsys.readouterr()
    assert inp.start_capture(framelane.PixelFormat(7)) is False
    assert stderr_lines(capsys) == ["Unsupported pixel format for capture"]
    assert input_calls() == [
        ("IDeckLinkInput::DisableVideoInput", ()),
        ("IDeckLinkInput::SetVideoInputFrameMemoryAllocator", (False,)),
    ]
    # Format detection was reset and capture is off.
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 0) is False
    assert stderr_lines(capsys) == ["Input not enabled"]


def test_start_capture_enable_refused(inp, capsys):
    virtual.fail("IDeckLinkInput::EnableVideoInput")
    assert inp.start_capture() is False
    assert stderr_lines(capsys) == ["Could not enable video input with format detection"]
    assert inp.capture_frame(framelane.CapturedFrame(), 0) is False
    assert stderr_lines(capsys) == ["Input not enabled"]


def test_start_capture_streams_refused(inp, capsys):
    virtual.fail("IDeckLinkInput::StartStreams")
    assert inp.start_capture() is False
    assert stderr_lines(capsys) == ["Could not start input streams"]
    # The input counts as enabled: the capture waits for a format.
    assert inp.capture_frame(framelane.CapturedFrame(), 0) is False
    assert stderr_lines(capsys) == ["Timeout waiting for format detection"]
    virtual.clear_faults()
    virtual.clear_calls()
    assert inp.stop_capture() is True
    assert [op for op, _ in input_calls()] == [
        "IDeckLinkInput::StopStreams",
        "IDeckLinkInput::DisableVideoInput",
        "IDeckLinkInput::SetVideoInputFrameMemoryAllocator",
    ]


def test_stop_capture(inp, capsys):
    virtual.clear_calls()
    assert inp.stop_capture() is True
    assert input_calls() == []
    assert inp.start_capture()
    virtual.clear_calls()
    assert inp.stop_capture() is True
    assert inp.stop_capture() is True
    assert [op for op, _ in input_calls()] == [
        "IDeckLinkInput::StopStreams",
        "IDeckLinkInput::DisableVideoInput",
        "IDeckLinkInput::SetVideoInputFrameMemoryAllocator",
    ]
    assert virtual.input_state(0)["streaming"] is False
    assert capsys.readouterr().err == ""


def test_capture_before_start(inp, capsys):
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame) is False
    assert stderr_lines(capsys) == ["Input not enabled"]
    assert untouched(frame)


@pytest.mark.parametrize("timeout_ms", [0, -1, -2147483648, 30])
def test_timeout_waiting_for_format(inp, capsys, timeout_ms):
    assert inp.start_capture()
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, timeout_ms) is False
    assert stderr_lines(capsys) == ["Timeout waiting for format detection"]
    assert untouched(frame)


@pytest.mark.parametrize("timeout_ms", [0, -5, 40])
def test_timeout_waiting_for_frame(inp, capsys, timeout_ms):
    assert inp.start_capture()
    virtual.emit_format_change(0, DM.HD1080p25, 0x01 | 0x10)
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, timeout_ms) is False
    assert stderr_lines(capsys) == ["Timeout waiting for frame"]
    assert untouched(frame)


def test_format_arriving_late_leaves_no_time_for_the_frame(inp, capsys):
    """A format that turns up while the format wait sleeps, with the whole
    budget spent, ends the call with the frame time-out."""
    assert inp.start_capture()
    started = threading.Event()

    def late_format():
        started.wait()
        virtual.emit_format_change(0, DM.HD1080p25, 0x01 | 0x10)

    thread = threading.Thread(target=late_format)
    thread.start()
    frame = framelane.CapturedFrame()
    started.set()
    ok = inp.capture_frame(frame, 1)
    thread.join()
    assert ok is False
    lines = stderr_lines(capsys)
    # Which of the two time-outs depends on whether the format beat the 1 ms
    # deadline's first test; a frame is never waited for either way.
    assert lines in (["Timeout waiting for frame"], ["Timeout waiting for format detection"])
    assert untouched(frame)


def test_capture_hand_driven_frame(inp, capsys):
    assert inp.start_capture()
    data = frame_bytes(3, 16 * 2)
    ok, frame = capture_while(inp, lambda: emit_frame(data=data, width=6, height=2, row_bytes=16))
    assert ok is True
    assert bytes(frame.data) == data
    assert (frame.width, frame.height, frame.row_bytes, frame.valid) == (6, 2, 16, True)
    assert frame.format == PF.YUV10
    # No format change: the signal matches the mode the input was enabled with.
    assert frame.mode == DM.HD1080p2997
    assert (frame.colorspace, frame.eotf, frame.has_metadata, frame.has_timecode) == (
        framelane.Gamut.Rec709,
        framelane.Eotf.SDR,
        False,
        False,
    )
    assert capsys.readouterr().err == ""


def test_frame_format_is_the_cards_code(inp):
    assert inp.start_capture(PF.RGB10)
    ok, frame = capture_while(inp, lambda: emit_frame(pixel_format=0x72323130))
    assert ok
    assert int(frame.format) == 0x72323130
    assert frame.format not in list(PF.__members__.values())


def test_frame_before_capture_is_never_returned(inp, capsys):
    assert inp.start_capture()
    emit_frame(data=frame_bytes(1, 32))
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 50) is False
    assert stderr_lines(capsys) == ["Timeout waiting for frame"]
    ok, frame = capture_while(inp, lambda: emit_frame(data=frame_bytes(2, 32)))
    assert ok and bytes(frame.data) == frame_bytes(2, 32)


def test_no_input_source_frames_change_nothing(inp, capsys):
    assert inp.start_capture()
    # Before any format: a no-input frame does not count as detection.
    ok, frame = capture_while(inp, lambda: virtual.emit_no_input_frame(0), timeout_ms=60)
    assert ok is False
    assert stderr_lines(capsys) == ["Timeout waiting for format detection"]
    # After one: no-input frames wake no capture.
    virtual.emit_format_change(0, DM.HD1080p25, 0x01 | 0x10)
    ok, frame = capture_while(inp, lambda: virtual.emit_no_input_frame(0), timeout_ms=60)
    assert ok is False
    assert stderr_lines(capsys) == ["Timeout waiting for frame"]
    assert untouched(frame)


def test_frame_with_input_counts_as_format_detection(inp, capsys):
    assert inp.start_capture()
    emit_frame()
    assert inp.capture_frame(framelane.CapturedFrame(), 0) is False
    assert stderr_lines(capsys) == ["Timeout waiting for frame"]


def test_get_bytes_failure_is_invalid(inp, capsys):
    assert inp.start_capture()
    frame = framelane.CapturedFrame()
    ok, _ = capture_while(inp, lambda: emit_frame(get_bytes_fails=True), frame=frame)
    assert ok is False
    assert stderr_lines(capsys) == ["Invalid frame received"]
    assert untouched(frame)


def test_two_captures_into_one_record(inp):
    assert inp.start_capture()
    counter = iter(range(1, 1 << 30))
    emit = lambda: emit_frame(data=frame_bytes(next(counter), 32))  # noqa: E731
    frame = framelane.CapturedFrame()
    ok, _ = capture_while(inp, emit, frame=frame)
    assert ok
    first_view = frame.data
    first = bytes(first_view)
    ok, _ = capture_while(inp, emit, frame=frame)
    assert ok
    second = bytes(frame.data)
    assert first != second
    assert bytes(first_view) == first
    del frame
    gc.collect()
    assert bytes(first_view) == first


def test_captured_frame_record():
    frame = framelane.CapturedFrame()
    view = frame.data
    assert isinstance(view, memoryview) and view.readonly and len(view) == 0
    assert (frame.width, frame.height, frame.row_bytes, int(frame.format), int(frame.mode)) == (0, 0, 0, 0, 0)
    assert (frame.colorspace, frame.eotf) == (framelane.Gamut.Rec601, framelane.Eotf.SDR)
    assert frame.timecode_frames == 0 and frame.max_frame_average_light_level == 0.0
    for name in ("data", "width", "valid", "timecode_frames", "colorspace", "white_point_x"):
        with pytest.raises(AttributeError):
            setattr(frame, name, getattr(frame, name))


def test_captured_frame_view_is_read_only(inp):
    assert inp.start_capture()
    ok, frame = capture_while(inp, lambda: emit_frame())
    assert ok
    view = frame.data
    assert view.readonly and view.format == "B" and view.nbytes == 32
    with pytest.raises(TypeError):
        view[0] = 1
    import numpy as np

    array = np.frombuffer(view, dtype=np.uint8)
    assert not array.flags.writeable and array.tobytes() == bytes(view)


def test_capture_frame_argument_types(inp):
    with pytest.raises(RuntimeError):
        inp.capture_frame(None)
    with pytest.raises(TypeError):
        inp.capture_frame(object())
    with pytest.raises(TypeError):
        inp.capture_frame(framelane.CapturedFrame(), 1.5)


def test_other_python_threads_run_while_capture_waits(inp):
    """The frame can only arrive if another Python thread runs during the wait."""
    assert inp.start_capture()
    ticks = []

    def work_then_emit():
        for i in range(1000):
            ticks.append(i)
        emit_frame(data=frame_bytes(9, 32))

    ok, frame = capture_while(inp, work_then_emit, timeout_ms=10000)
    assert ok and len(ticks) >= 1000 and bytes(frame.data) == frame_bytes(9, 32)


@pytest.mark.parametrize("stop", ["stop_capture", "cleanup", "start_capture_refused"])
@pytest.mark.parametrize("waiting_for", ["format", "frame"])
def test_stop_from_another_thread_wakes_a_waiting_capture(inp, capsys, stop, waiting_for):
    """A capture waiting thirty seconds on PAL (40 ms a frame) returns as soon
    as another thread stops capture, reporting the stopped input and taking no
    frame (the bound is loose: only a missed wake-up fails it)."""
    assert inp.start_capture()
    if waiting_for == "frame":
        virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    frame = framelane.CapturedFrame()
    result = []
    thread = threading.Thread(target=lambda: result.append(inp.capture_frame(frame, 30000)))
    thread.start()
    time.sleep(0.2)  # the capture is waiting by now; if not, it finds the input stopped
    stopped_at = time.monotonic()
    if stop == "start_capture_refused":
        # A restart whose enable is refused leaves the input stopped.
        virtual.fail("IDeckLinkInput::EnableVideoInput")
        assert inp.start_capture() is False
    else:
        getattr(inp, stop)()
    thread.join(timeout=10)
    assert not thread.is_alive()
    assert time.monotonic() - stopped_at < 5
    assert result == [False]
    expected = ["Input not enabled"]
    if stop == "start_capture_refused":
        expected.append("Could not enable video input with format detection")
    assert sorted(stderr_lines(capsys)) == sorted(expected)
    assert untouched(frame)


@pytest.mark.parametrize("waiting_for", ["format", "frame"])
def test_ctrl_c_interrupts_a_waiting_capture(inp, capsys, waiting_for):
    """Ctrl-C during a long capture wait raises KeyboardInterrupt at once,
    takes no frame and leaves the next frame to the next capture."""
    import _thread

    assert inp.start_capture(queue_frames=2)
    if waiting_for == "frame":
        virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    frame = framelane.CapturedFrame()
    timer = threading.Timer(0.2, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            inp.capture_frame(frame, timeout_ms=30000)
    finally:
        timer.join()
    assert time.monotonic() - started < 5
    assert untouched(frame) and stderr_lines(capsys) == []
    emit_frame(data=frame_bytes(9, 32))
    assert inp.capture_frame(frame, timeout_ms=2000) and bytes(frame.data) == frame_bytes(9, 32)


def test_frame_racing_a_stop_is_taken_or_refused_whole(inp, capsys):
    """Frames keep arriving while another thread stops capture: each call either
    captures a whole frame or reports the stopped input with the record untouched."""
    assert inp.start_capture()
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    for _ in range(20):
        assert inp.start_capture()
        frame = framelane.CapturedFrame()
        stopper = threading.Timer(0.005, inp.stop_capture)
        stopper.start()
        ok, frame = capture_while(inp, lambda: emit_frame(data=frame_bytes(5, 32)), timeout_ms=5000, frame=frame)
        stopper.join()
        if ok:
            assert bytes(frame.data) == frame_bytes(5, 32)
        else:
            assert untouched(frame)
            assert stderr_lines(capsys)[-1] == "Input not enabled"
