"""The capture queue (start_capture(queue_frames=N)), the frame numbers and
the capture statistics: a slow consumer loses frames only when the queue is
full, every loss is counted, and the frame numbers show exactly the gaps the
statistics count."""

import collections
import gc
import threading
import time

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, PF, capture_while, emit_frame, frame_bytes, input_calls, open_input, stderr_lines

STAT_KEYS = [
    "frames_arrived",
    "frames_captured",
    "frames_dropped",
    "frames_without_signal",
    "format_changes",
    "frames_invalid",
    "frames_unread",
]


def stats(inp):
    counts = inp.get_capture_statistics()
    assert list(counts) == STAT_KEYS
    assert counts["frames_arrived"] == (
        counts["frames_captured"] + counts["frames_dropped"] + counts["frames_invalid"] + counts["frames_unread"]
    ), counts
    return counts


def with_signal(counts):
    """The counts without frames_without_signal: a streaming card sends a
    no-input frame of its own when its streams start, at a moment of its choosing."""
    return {key: value for key, value in counts.items() if key != "frames_without_signal"}


def gaps(numbers):
    """How many frame numbers are missing before and between the captured ones."""
    previous, missing = -1, 0
    for number in numbers:
        assert number > previous, numbers
        missing += number - previous - 1
        previous = number
    return missing


def emit_numbered(k, **kw):
    emit_frame(data=frame_bytes(k, 32), width=6, height=2, row_bytes=16, **kw)


def plan(frames, queue_frames, consumer_period):
    """A producer that delivers frame k at time k and a consumer that takes one
    frame every `consumer_period` frame periods (and, finding nothing queued,
    takes the next frame as it arrives), as a sequence of steps with what a
    queue of `queue_frames` frames must give: ("emit", k, dropped_so_far,
    waiting) and ("take", frame_number)."""
    steps, queue, dropped, consumer_free = [], collections.deque(), 0, 0.0
    for k in range(frames):
        while queue and consumer_free < k:
            steps.append(("take", queue.popleft()))
            consumer_free += consumer_period
        if not queue and consumer_free < k:
            consumer_free = k  # idle until this frame arrives
        if len(queue) == queue_frames:
            queue.popleft()
            dropped += 1
        queue.append(k)
        steps.append(("emit", k, dropped, len(queue)))
    while queue:
        steps.append(("take", queue.popleft()))
    return steps, dropped


@pytest.mark.parametrize(
    "queue_frames, consumer_period, frames, some_dropped",
    [
        (8, 1.5, 90, True),  # the consumer sleeps 1.5 frame periods per frame
        (8, 2.0, 60, True),
        (1, 1.5, 30, True),
        (3, 4.0, 40, True),
        (8, 1.0, 40, False),  # keeps up exactly
        (8, 0.5, 40, False),  # faster than the card
        (100, 1.5, 90, False),  # a queue long enough for the whole run
    ],
)
def test_slow_consumer_loses_frames_only_when_the_queue_is_full(
    inp, capsys, queue_frames, consumer_period, frames, some_dropped
):
    steps, expected_dropped = plan(frames, queue_frames, consumer_period)
    assert (expected_dropped > 0) is some_dropped
    assert inp.start_capture(queue_frames=queue_frames)
    virtual.emit_format_change(0, DM.HD1080p25, 0x01 | 0x10)
    captured = []
    for step in steps:
        if step[0] == "emit":
            _, k, dropped_so_far, waiting = step
            before = stats(inp)
            emit_numbered(k)
            after = stats(inp)
            # A frame is lost exactly when one arrives with the queue full.
            lost = after["frames_dropped"] - before["frames_dropped"]
            assert lost == (1 if before["frames_unread"] == queue_frames else 0)
            assert (after["frames_arrived"], after["frames_dropped"], after["frames_unread"]) == (
                k + 1,
                dropped_so_far,
                waiting,
            )
        else:
            frame = framelane.CapturedFrame()
            # A queued frame is taken at once, even with no time to wait.
            assert inp.capture_frame(frame, 0) is True
            assert frame.frame_number == step[1]
            assert bytes(frame.data) == frame_bytes(step[1], 32)
            captured.append(frame.frame_number)
    final = stats(inp)
    assert with_signal(final) == {
        "frames_arrived": frames,
        "frames_captured": len(captured),
        "frames_dropped": expected_dropped,
        "format_changes": 1,
        "frames_invalid": 0,
        "frames_unread": 0,
    }
    # Every missing frame number is a counted loss, and every loss a missing number.
    assert gaps(captured) == final["frames_dropped"]
    assert capsys.readouterr().err == ""


def test_queued_frames_come_out_oldest_first_with_their_own_bytes(inp):
    assert inp.start_capture(queue_frames=4)
    for k in range(3):
        emit_numbered(k, timecode=(0, 0, 0, k, 0))
    taken = []
    for k in range(3):
        frame = framelane.CapturedFrame()
        assert inp.capture_frame(frame, 0)
        taken.append(frame)
    assert [f.frame_number for f in taken] == [0, 1, 2]
    assert [f.timecode_frames for f in taken] == [0, 1, 2]
    assert [bytes(f.data) for f in taken] == [frame_bytes(k, 32) for k in range(3)]


def test_a_queued_capture_waits_for_the_next_frame(inp):
    assert inp.start_capture(queue_frames=1000)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    counter = iter(range(100))
    ok, frame = capture_while(inp, lambda: emit_numbered(next(counter)))
    assert ok and frame.frame_number == 0 and bytes(frame.data) == frame_bytes(0, 32)


def test_queue_empty_after_format_gives_frame_timeout(inp, capsys):
    assert inp.start_capture(queue_frames=3)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    assert inp.capture_frame(framelane.CapturedFrame(), 30) is False
    assert stderr_lines(capsys) == ["Timeout waiting for frame"]


def test_invalid_queued_frame_is_reported_and_counted(inp, capsys):
    assert inp.start_capture(queue_frames=4)
    emit_numbered(0)
    emit_numbered(1, get_bytes_fails=True)
    emit_numbered(2)
    frame = framelane.CapturedFrame()
    results = [(inp.capture_frame(frame, 0), frame.frame_number) for _ in range(3)]
    # The invalid frame leaves the record as the previous capture filled it.
    assert results == [(True, 0), (False, 0), (True, 2)]
    assert stderr_lines(capsys) == ["Invalid frame received"]
    assert stats(inp)["frames_invalid"] == 1 and stats(inp)["frames_captured"] == 2


def test_frames_without_signal_and_format_changes_are_counted_not_numbered(inp):
    # The streaming card sends a no-input frame of its own at each stream
    # start, then none for a long while: only the emitted ones are counted below.
    virtual.configure_card(0, frame_interval=1000)
    assert inp.start_capture(queue_frames=8)
    emit_numbered(0)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    emit_numbered(1)
    virtual.emit_format_change(0, DM.HD720p50, 0x01 | 0x20)
    time.sleep(0.1)
    before = stats(inp)
    virtual.emit_no_input_frame(0)
    emit_numbered(2)
    virtual.emit_no_input_frame(0)
    counts = stats(inp)
    assert counts["frames_without_signal"] - before["frames_without_signal"] == 2
    assert (counts["frames_arrived"], counts["format_changes"], counts["frames_unread"]) == (3, 2, 3)
    numbers = []
    frame = framelane.CapturedFrame()
    while inp.capture_frame(frame, 0):
        numbers.append((frame.frame_number, frame.mode))
    assert numbers == [(0, DM.HD1080p2997), (1, DM.PAL), (2, DM.HD720p50)]


@pytest.mark.parametrize("queue_frames", [0, 5])
def test_start_capture_resets_the_statistics_and_numbers(inp, queue_frames):
    assert inp.start_capture(queue_frames=queue_frames)
    for k in range(4):
        emit_numbered(k)
    virtual.emit_no_input_frame(0)
    virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    assert stats(inp)["frames_arrived"] == 4
    assert inp.start_capture(queue_frames=3)
    assert with_signal(stats(inp)) == with_signal(dict.fromkeys(STAT_KEYS, 0))
    emit_numbered(10)
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 0)
    # Nothing from before the restart is handed out.
    assert frame.frame_number == 0 and bytes(frame.data) == frame_bytes(10, 32)


def test_latest_frame_mode_counts_replaced_and_passed_over_frames(inp, capsys):
    """With no queue, a frame nobody takes is dropped when a newer one replaces
    it or a capture call starts after it; only a newer frame is returned."""
    assert inp.start_capture()
    for k in range(3):
        emit_numbered(k)
    assert with_signal(stats(inp)) == {
        "frames_arrived": 3,
        "frames_captured": 0,
        "frames_dropped": 2,
        "format_changes": 0,
        "frames_invalid": 0,
        "frames_unread": 1,
    }
    counter = iter(range(3, 1000))
    ok, frame = capture_while(inp, lambda: emit_numbered(next(counter)))
    # The three frames from before the call were passed over and counted.
    assert ok and frame.frame_number >= 3 and bytes(frame.data) == frame_bytes(frame.frame_number, 32)
    counts = stats(inp)
    assert counts["frames_captured"] == 1 and counts["frames_dropped"] >= 3
    # A capture with frames already there does not take them.
    assert inp.capture_frame(framelane.CapturedFrame(), 0) is False
    assert stderr_lines(capsys) == ["Timeout waiting for frame"]
    assert stats(inp)["frames_unread"] == 0


@pytest.mark.parametrize("queue_frames", [-1, -2147483648])
def test_negative_queue_length_is_refused_and_changes_nothing(inp, capsys, queue_frames):
    assert inp.start_capture(queue_frames=2)
    emit_numbered(0)
    virtual.clear_calls()
    assert inp.start_capture(PF.YUV8, queue_frames=queue_frames) is False
    assert stderr_lines(capsys) == [f"Capture queue length must not be negative: {queue_frames}"]
    assert input_calls() == []
    # The running capture goes on as it was.
    assert virtual.input_state(0)["streaming"] is True
    emit_numbered(1)
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 0) and frame.frame_number == 0
    assert inp.capture_frame(frame, 0) and frame.frame_number == 1


def test_negative_queue_length_on_a_new_object(capsys):
    assert framelane.DeckLinkInput().start_capture(queue_frames=-3) is False
    assert stderr_lines(capsys) == ["Capture queue length must not be negative: -3"]


@pytest.mark.parametrize("bad", [1.5, "8", None])
def test_queue_length_must_be_an_int(inp, bad):
    with pytest.raises(TypeError):
        inp.start_capture(PF.YUV10, bad)


def test_stop_lets_queued_frames_go_and_keeps_them_counted(inp, capsys):
    assert inp.start_capture(queue_frames=4)
    for k in range(6):
        emit_numbered(k)
    assert inp.stop_capture()
    counts = stats(inp)
    assert (counts["frames_arrived"], counts["frames_dropped"], counts["frames_unread"]) == (6, 2, 4)
    assert inp.capture_frame(framelane.CapturedFrame(), 0) is False
    assert stderr_lines(capsys) == ["Input not enabled"]


@pytest.mark.parametrize("stop", ["stop_capture", "cleanup", "start_capture_refused"])
@pytest.mark.parametrize("waiting_for", ["format", "frame"])
def test_stop_from_another_thread_wakes_a_queued_capture(inp, capsys, stop, waiting_for):
    assert inp.start_capture(queue_frames=8)
    if waiting_for == "frame":
        virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
    frame = framelane.CapturedFrame()
    result = []
    thread = threading.Thread(target=lambda: result.append(inp.capture_frame(frame, 30000)))
    thread.start()
    time.sleep(0.2)
    stopped_at = time.monotonic()
    if stop == "start_capture_refused":
        virtual.fail("IDeckLinkInput::EnableVideoInput")
        assert inp.start_capture(queue_frames=8) is False
    else:
        getattr(inp, stop)()
    thread.join(timeout=10)
    assert not thread.is_alive()
    assert time.monotonic() - stopped_at < 5  # loose: only a missed wake-up fails it
    assert result == [False]
    assert "Input not enabled" in stderr_lines(capsys)
    assert len(frame.data) == 0 and not frame.valid


def show_pattern(card, mode=DM.HD720p50, pixel_format=PF.YUV8):
    out = framelane.DeckLinkOutput()
    assert out.initialize(card)
    settings = out.get_video_settings(mode)
    settings.format = pixel_format
    assert out.setup_output(settings)
    info = out.get_current_output_info()
    assert out.set_frame_data(np.full(info.width * 2 * info.height, 0x80, np.uint8))
    assert out.display_frame()
    return out


@pytest.mark.parametrize("queue_frames", [8, 0])
def test_loopback_consumer_sleeping_one_and_a_half_periods(queue_frames):
    """A card delivering a frame every 10 ms and a consumer spending 15 ms on
    each: whatever the machine's load does to the timing, the frame numbers
    rise, and with a queue, once the card has stopped and the queue is read
    empty, the missing numbers are exactly the counted losses."""
    period = 0.01
    virtual.configure_card(0, frame_interval=period)
    out = show_pattern(0)
    inp = open_input(0)
    assert inp.start_capture(queue_frames=queue_frames)
    numbers = []
    frame = framelane.CapturedFrame()
    for _ in range(50):
        assert inp.capture_frame(frame, 5000)
        numbers.append(frame.frame_number)
        time.sleep(1.5 * period)
    # No more signal: the card goes on with frames that have no input source.
    out.stop_output()
    time.sleep(5 * period)
    while queue_frames and inp.capture_frame(frame, 0):
        numbers.append(frame.frame_number)
    counts = stats(inp)
    assert counts["frames_captured"] == len(numbers)
    assert numbers == sorted(set(numbers)) and numbers[-1] < counts["frames_arrived"]
    if queue_frames:
        assert counts["frames_unread"] == 0
        assert gaps(numbers) == counts["frames_dropped"]
        assert numbers[-1] == counts["frames_arrived"] - 1
    else:
        # The newest frame may still sit in the slot, after the last captured one.
        assert counts["frames_unread"] <= 1
        assert gaps(numbers) + (counts["frames_arrived"] - 1 - numbers[-1]) == (
            counts["frames_dropped"] + counts["frames_unread"]
        )
    inp.cleanup()
    out.cleanup()


@pytest.mark.parametrize("end", ["stop_capture", "cleanup"])
def test_ending_a_queued_capture_leaves_nothing_running(end):
    """Stopping or cleaning up the input while frames stream into its queue
    and another thread captures: the capture returns, the card has no stream
    (and after cleanup no callback), and (checked after every test) no driver
    reference is left. Dropping the input during a capture is in
    test_input_iteration.py, where the consumer does not hold the input."""
    virtual.configure_card(0, frame_interval=0.002)
    out = show_pattern(0, DM.NTSC)
    threads_before = threading.active_count()
    inp = open_input(0)
    assert inp.start_capture(queue_frames=8)
    assert inp.capture_frame(framelane.CapturedFrame(), 5000)
    results = []

    def consume(inp):
        while True:
            ok = inp.capture_frame(framelane.CapturedFrame(), 1000)
            results.append(ok)
            if not ok:
                return

    thread = threading.Thread(target=consume, args=(inp,))
    thread.start()
    time.sleep(0.1)
    getattr(inp, end)()
    thread.join(timeout=10)
    assert not thread.is_alive()
    assert results[-1] is False and results.count(False) == 1 and len(results) > 1
    assert virtual.input_state(0)["streaming"] is False
    assert virtual.input_state(0)["callback"] is (end == "stop_capture")
    inp.cleanup()
    out.cleanup()
    del inp
    gc.collect()
    assert threading.active_count() == threads_before
    assert virtual.module_references() == 0
