"""DeckLinkInput.frames(): iterating over captured frames until a time-out
or a stop, each frame a record of its own."""

import _thread
import gc
import threading
import time

import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, HAND_DRIVEN, emit_frame, frame_bytes, open_input, stderr_lines


def emit_numbered(k, **kw):
    emit_frame(data=frame_bytes(k, 32), width=6, height=2, row_bytes=16, **kw)


def test_frames_are_distinct_records_that_keep_their_bytes(inp, capsys):
    assert inp.start_capture(queue_frames=8)
    for k in range(5):
        emit_numbered(k)
    frames = []
    views = []
    for frame in inp.frames(timeout_ms=50):
        frames.append(frame)
        views.append(frame.data)
    # Five frames, then the time-out ends the iteration with its message.
    assert stderr_lines(capsys) == ["Timeout waiting for frame"]
    assert len({id(f) for f in frames}) == 5
    assert [f.frame_number for f in frames] == [0, 1, 2, 3, 4]
    assert [bytes(f.data) for f in frames] == [frame_bytes(k, 32) for k in range(5)]
    assert [bytes(v) for v in views] == [frame_bytes(k, 32) for k in range(5)]
    assert all(isinstance(f, framelane.CapturedFrame) and f.valid for f in frames)
    counts = inp.get_capture_statistics()
    assert (counts["frames_captured"], counts["frames_unread"]) == (5, 0)


def test_frames_without_a_queue_are_each_newer_than_their_step(inp):
    assert inp.start_capture()
    emit_numbered(0)
    emit_numbered(1)
    iterator = inp.frames(timeout_ms=5000)
    assert iter(iterator) is iterator
    done = threading.Event()
    counter = iter(range(2, 10000))

    def feeder():
        while not done.is_set():
            emit_numbered(next(counter))
            time.sleep(0.002)

    thread = threading.Thread(target=feeder)
    thread.start()
    try:
        first = next(iterator)
        second = next(iterator)
    finally:
        done.set()
        thread.join()
    assert 2 <= first.frame_number < second.frame_number
    assert first is not second and bytes(first.data) == frame_bytes(first.frame_number, 32)


def test_frames_before_start_capture_says_so(inp, capsys):
    assert list(inp.frames(timeout_ms=1000)) == []
    assert stderr_lines(capsys) == ["Input not enabled"]


def test_frames_after_stop_says_so(inp, capsys):
    assert inp.start_capture(queue_frames=4)
    emit_numbered(0)
    inp.stop_capture()
    assert list(inp.frames()) == []
    assert stderr_lines(capsys) == ["Input not enabled"]


def test_frames_time_out_waiting_for_the_format(inp, capsys):
    assert inp.start_capture(queue_frames=4)
    started = time.monotonic()
    assert list(inp.frames(timeout_ms=60)) == []
    assert time.monotonic() - started < 5
    assert stderr_lines(capsys) == ["Timeout waiting for format detection"]


def test_an_ended_iteration_stays_ended(inp, capsys):
    assert inp.start_capture(queue_frames=4)
    iterator = inp.frames(timeout_ms=0)
    assert list(iterator) == []
    emit_numbered(0)
    with pytest.raises(StopIteration):
        next(iterator)
    assert stderr_lines(capsys) == ["Timeout waiting for format detection"]


def test_invalid_frames_are_skipped_and_counted(inp, capsys):
    assert inp.start_capture(queue_frames=8)
    emit_numbered(0)
    emit_numbered(1, get_bytes_fails=True)
    emit_numbered(2, get_bytes_fails=True)
    emit_numbered(3)
    numbers = [f.frame_number for f in inp.frames(timeout_ms=30)]
    assert numbers == [0, 3]
    assert stderr_lines(capsys) == ["Invalid frame received", "Invalid frame received", "Timeout waiting for frame"]
    counts = inp.get_capture_statistics()
    assert (counts["frames_captured"], counts["frames_invalid"], counts["frames_unread"]) == (2, 2, 0)


def test_only_invalid_frames_end_at_the_time_out(inp, capsys):
    """A card that gives nothing but unreadable frames does not keep a step
    waiting past its time-out."""
    assert inp.start_capture(queue_frames=8)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    done = threading.Event()

    def feeder():
        while not done.is_set():
            emit_numbered(0, get_bytes_fails=True)
            time.sleep(0.005)

    thread = threading.Thread(target=feeder)
    thread.start()
    started = time.monotonic()
    try:
        assert list(inp.frames(timeout_ms=200)) == []
    finally:
        done.set()
        thread.join()
    assert time.monotonic() - started < 5
    lines = stderr_lines(capsys)
    assert lines[-1] == "Timeout waiting for frame"
    assert set(lines[:-1]) == {"Invalid frame received"}


@pytest.mark.parametrize("queue_frames", [0, 8])
@pytest.mark.parametrize("stop", ["stop_capture", "cleanup", "destroy"])
@pytest.mark.parametrize("waiting_for", ["format", "frame", "body"])
def test_stop_from_another_thread_ends_the_iteration_at_once(capsys, queue_frames, stop, waiting_for):
    """An iteration on another thread, waiting for a format, for a frame, or
    busy with a frame, ends as soon as capture is stopped, without a message;
    dropping the input object (which the iteration does not hold) stops it too,
    and nothing is left behind."""
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    assert inp.start_capture(queue_frames=queue_frames)
    if waiting_for != "format":
        virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    iterator = inp.frames(timeout_ms=30000)
    got = []
    in_body = threading.Event()
    leave_body = threading.Event()

    def consume(iterator):
        for frame in iterator:
            got.append(frame.frame_number)
            in_body.set()
            leave_body.wait(10)

    thread = threading.Thread(target=consume, args=(iterator,))
    thread.start()
    if waiting_for == "body":
        if queue_frames:
            emit_numbered(0)
            emit_numbered(1)
        else:
            while not in_body.is_set():
                emit_numbered(len(got))
                time.sleep(0.002)
        assert in_body.wait(10)
    else:
        time.sleep(0.2)
    stopped_at = time.monotonic()
    if stop == "destroy":
        del inp
        gc.collect()
    else:
        getattr(inp, stop)()
    leave_body.set()
    thread.join(timeout=10)
    assert not thread.is_alive()
    assert time.monotonic() - stopped_at < 5  # loose: only a missed wake-up fails it
    # A frame still queued behind the one in hand is not handed out after the stop.
    # Without a queue, the frame taken is the first one newer than the wait, so
    # its number depends on how many the loop above emitted before that.
    assert len(got) == (1 if waiting_for == "body" else 0)
    if queue_frames:
        assert got in ([0], [])
    assert capsys.readouterr().err == ""
    assert virtual.input_state(0)["streaming"] is False
    assert virtual.input_state(0)["callback"] is (stop == "stop_capture")
    if stop != "destroy":
        inp.cleanup()
    del iterator
    gc.collect()
    assert virtual.module_references() == 0


@pytest.mark.parametrize("queue_frames", [0, 8])
def test_a_restart_ends_the_iteration_of_the_run_it_replaces(inp, capsys, queue_frames):
    assert inp.start_capture(queue_frames=8)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    emit_numbered(0)
    iterator = inp.frames(timeout_ms=2000)
    assert next(iterator).frame_number == 0
    emit_numbered(1)  # waiting when the run is replaced: let go with it
    assert inp.start_capture(queue_frames=queue_frames)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    emit_numbered(7)  # frame 0 of the new run
    assert list(iterator) == []
    assert capsys.readouterr().err == ""
    # A new iteration belongs to the new run.
    again = inp.frames(timeout_ms=2000)
    if queue_frames:
        frame = next(again)
        assert (frame.frame_number, bytes(frame.data)) == (0, frame_bytes(7, 32))
    inp.stop_capture()
    assert list(again) == []


@pytest.mark.parametrize("waiting_for", ["format", "frame"])
def test_a_restart_from_another_thread_ends_a_waiting_step_at_once(inp, capsys, waiting_for):
    assert inp.start_capture(queue_frames=4)
    if waiting_for == "frame":
        virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    got = []
    thread = threading.Thread(target=lambda: got.extend(inp.frames(timeout_ms=30000)))
    thread.start()
    time.sleep(0.2)  # the step is waiting by now
    restarted_at = time.monotonic()
    assert inp.start_capture(queue_frames=4)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    emit_numbered(0)  # the new run's first frame goes to nobody's iteration
    thread.join(timeout=10)
    assert not thread.is_alive()
    assert time.monotonic() - restarted_at < 5  # loose: only a missed wake-up fails it
    assert got == [] and capsys.readouterr().err == ""
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 2000) and bytes(frame.data) == frame_bytes(0, 32)


def test_a_single_capture_waiting_through_a_restart_takes_a_frame_of_the_new_run(inp, capsys):
    assert inp.start_capture(queue_frames=4)
    result = []
    frame = framelane.CapturedFrame()
    thread = threading.Thread(target=lambda: result.append(inp.capture_frame(frame, 30000)))
    thread.start()
    time.sleep(0.2)
    assert inp.start_capture(queue_frames=4)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    emit_numbered(3)
    thread.join(timeout=10)
    assert result == [True] and frame.frame_number == 0 and bytes(frame.data) == frame_bytes(3, 32)
    assert capsys.readouterr().err == ""


def test_the_iteration_does_not_keep_the_input_alive():
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    assert inp.start_capture(queue_frames=2)
    iterator = inp.frames()
    del inp
    gc.collect()
    assert virtual.module_references() == 0
    assert list(iterator) == []


def test_ctrl_c_interrupts_a_waiting_step(inp):
    assert inp.start_capture(queue_frames=2)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in inp.frames(timeout_ms=30000):
                pass
    finally:
        timer.join()
    assert time.monotonic() - started < 5


def test_frames_argument_types(inp):
    with pytest.raises(TypeError):
        inp.frames(timeout_ms=1.5)
    with pytest.raises(TypeError):
        inp.frames("1000")
