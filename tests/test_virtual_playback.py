"""Scheduled playback on the virtual cards, driven through the SDK interfaces
(virtual.SdkClient) the way an application drives a card: the card's clock,
what becomes of each frame (completed, displayed late, dropped, flushed), the
vendor driver's refusals, stops, and the loopback input locked to the output."""

import os
import time

import pytest

import framelane
import framelane.virtual as virtual
from support.formats import PF

DM = framelane.DisplayMode
YUV8, BGRA = int(PF.YUV8), int(PF.BGRA)
COMPLETED, LATE, DROPPED, FLUSHED = 0, 1, 2, 3

# PAL: 720 x 576, one frame is 1000 units of a 25000 time scale.
W, H, ROW, D, SCALE = 720, 576, 1440, 1000, 25000


def frame(tag):
    """A 2vuy PAL frame whose first eight bytes say which one it is."""
    return bytes([tag]) * 8 + bytes(ROW * H - 8)


def wait_until(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.005)


@pytest.fixture
def client():
    c = virtual.SdkClient(0)
    assert c.enable_output(DM.PAL) == virtual.S_OK
    assert c.set_completion_callback() == virtual.S_OK
    yield c
    c.close()


def schedule(c, tag, t, duration=D, scale=SCALE):
    return c.schedule(frame(tag), W, H, ROW, YUV8, t, duration, scale)


def reports(c):
    return [(head[0], result) for head, result, _ in c.completions()]


# --- what the card refuses ------------------------------------------------------------------


@pytest.mark.parametrize(
    "enable, args, expected",
    [
        (False, (W, H, ROW, YUV8, 0, D, SCALE), "E_ACCESSDENIED"),  # the output is not enabled
        (True, (16, 4, 32, YUV8, 0, D, SCALE), "E_INVALIDARG"),  # not the mode's raster
        (True, (W, H - 2, ROW, YUV8, 0, D, SCALE), "E_INVALIDARG"),
        (True, (1280, 720, 2560, YUV8, 0, D, SCALE), "E_INVALIDARG"),
        (True, (W, H, ROW, YUV8, 0, D, 0), "E_INVALIDARG"),  # no time scale
        (True, (W, H, ROW, YUV8, 0, D, 2**40), "E_INVALIDARG"),
        (True, (W, H, ROW, YUV8, 0, 0, SCALE), "E_INVALIDARG"),  # no duration
        (True, (W, H, ROW, YUV8, -1000, D, SCALE), "E_INVALIDARG"),  # before the stream's start
        (True, (W, H, ROW, YUV8, 0, D, SCALE), "S_OK"),
        (True, (W, H, W * 4, BGRA, 0, D, SCALE), "S_OK"),  # any output format of the raster
    ],
)
def test_schedule_video_frame_is_as_strict_as_a_card(enable, args, expected):
    with virtual.SdkClient(0) as c:
        if enable:
            assert c.enable_output(DM.PAL) == virtual.S_OK
        width, height, row_bytes = args[:3]
        result = c.schedule(bytes(row_bytes * height), *args)
        assert result == getattr(virtual, expected)
        assert c.buffered() == (virtual.S_OK, 1 if expected == "S_OK" else 0)


@pytest.mark.parametrize(
    "enable, start, scale, speed, expected",
    [
        (False, 0, SCALE, 1.0, "E_ACCESSDENIED"),
        (True, 0, 0, 1.0, "E_INVALIDARG"),
        (True, 0, -25000, 1.0, "E_INVALIDARG"),
        (True, 0, SCALE, 2.0, "E_INVALIDARG"),  # the cards play at normal speed only
        (True, 0, SCALE, 0.0, "E_INVALIDARG"),
        (True, 0, SCALE, 1.0, "S_OK"),
        (True, 5000, 1000, 1.0, "S_OK"),
    ],
)
def test_start_scheduled_playback_arguments(enable, start, scale, speed, expected):
    with virtual.SdkClient(0) as c:
        if enable:
            c.enable_output(DM.PAL)
        assert c.start_playback(start, scale, speed) == getattr(virtual, expected)
        assert c.playback_running() == (virtual.S_OK, expected == "S_OK")
        if expected == "S_OK":
            assert c.start_playback(start, scale, speed) == virtual.E_ACCESSDENIED  # already running
            assert c.display(frame(1), W, H, ROW, YUV8) == virtual.E_ACCESSDENIED  # the clock owns the output
            assert c.stop_playback(0, SCALE)[0] == virtual.S_OK
            assert c.display(frame(1), W, H, ROW, YUV8) == virtual.S_OK


# --- what becomes of each frame -----------------------------------------------------------------


def test_completed_dropped_late_and_flushed(client):
    c = client
    start = 10 * D  # the stream starts at 10 x D: period k shows (10 + k) x D
    queued = [
        (41, 8 * D),
        (42, 9 * D),  # before the start: due at once, the later shown late
        (1, 11 * D),  # period 1
        (30, 13 * D),
        (31, 13 * D),  # two for period 3: the later scheduled wins
        (6, 16 * D),  # period 6
        (91, 10**7),
        (92, 10**7 + D),  # far ahead: still queued at the stop
    ]
    for tag, t in queued:
        assert schedule(c, tag, t) == virtual.S_OK
    assert c.buffered() == (virtual.S_OK, 8)
    assert c.start_playback(start, SCALE) == virtual.S_OK
    assert c.wait_completions(6)
    # Scheduled while playing, for a period long past: shown late at the next one.
    wait_until(lambda: virtual.playback_state(0)["slots"] >= 9)
    assert schedule(c, 50, 12 * D) == virtual.S_OK
    assert c.wait_completions(7)
    assert c.stop_playback(0, SCALE)[0] == virtual.S_OK
    assert reports(c) == [
        (41, DROPPED),
        (42, LATE),
        (1, COMPLETED),
        (30, DROPPED),
        (31, COMPLETED),
        (6, COMPLETED),
        (50, LATE),
        (91, FLUSHED),
        (92, FLUSHED),
    ]
    assert not any(on_client for _, _, on_client in c.completions())  # reported on a driver thread
    assert c.stopped_reports() == 1
    assert c.buffered() == (virtual.S_OK, 0)
    assert c.playback_running() == (virtual.S_OK, False)

    log = virtual.playback_log(0)
    assert [(r["stream_time"], r["result"]) for r in log] == [
        (8 * D, DROPPED),
        (9 * D, LATE),
        (11 * D, COMPLETED),
        (13 * D, DROPPED),
        (13 * D, COMPLETED),
        (16 * D, COMPLETED),
        (12 * D, LATE),
        (10**7, FLUSHED),
        (10**7 + D, FLUSHED),
    ]
    shown = [r for r in log if r["display_time"] is not None]
    assert [r["slot"] for r in shown[:4]] == [0, 1, 3, 6]
    assert shown[4]["slot"] >= 9
    assert [r["head"][:8] for r in shown] == [bytes([t]) * 8 for t in (42, 1, 31, 6, 50)]
    assert all(r["slot"] is None and r["head"] is None for r in log if r["result"] in (DROPPED, FLUSHED))
    # The card's clock: a PAL period (40 ms) per slot, in its own nanoseconds.
    t0 = shown[0]["display_time"]
    for r in shown:
        assert abs(r["display_time"] - t0 - r["slot"] * 40_000_000) <= r["slot"] + 1


def test_displayed_records_of_scheduled_frames(client):
    c = client
    for n in range(4):
        schedule(c, n, n * D)
    c.start_playback(0, SCALE)
    assert c.wait_completions(4)
    c.stop_playback(0, SCALE)
    assert c.display(frame(9), W, H, ROW, YUV8) == virtual.S_OK
    shown = virtual.displayed_frames(0)
    assert [f["data"][0] for f in shown] == [0, 1, 2, 3, 9]
    assert [f["stream_time"] for f in shown] == [0, D, 2 * D, 3 * D, None]
    assert [f["time_scale"] for f in shown] == [SCALE] * 4 + [None]
    assert [f["slot"] for f in shown] == [0, 1, 2, 3, None]
    times = [f["display_time"] for f in shown]
    assert times == sorted(times) and times[0] > 0
    assert virtual.display_count(0) == 5


def test_stop_at_a_later_stream_time(client):
    c = client
    for n in range(10):
        schedule(c, n, n * D)
    c.start_playback(0, SCALE)
    result, actual = c.stop_playback(5 * D, SCALE)  # returns at once; the card stops at 5 x D
    assert (result, actual) == (virtual.S_OK, 5 * D)
    assert c.wait_completions(10)
    assert reports(c) == [(n, COMPLETED) for n in range(5)] + [(n, FLUSHED) for n in range(5, 10)]
    wait_until(lambda: c.stopped_reports() == 1)
    assert c.playback_running() == (virtual.S_OK, False)
    assert c.stopped_reports() == 1


def test_stream_time_follows_the_card_clock(client):
    c = client
    assert c.stream_time(SCALE) == (virtual.S_OK, 0, 0.0)
    schedule(c, 0, 0)
    c.start_playback(2 * D, SCALE)  # stream time starts at 2 x D
    wait_until(lambda: virtual.playback_state(0)["slots"] >= 3)
    result, t, speed = c.stream_time(SCALE)
    assert result == virtual.S_OK and speed == 1.0
    assert 4 * D <= t
    result, ms, _ = c.stream_time(1000)  # any scale
    assert ms >= t // 25 and ms - t // 25 < 1000
    later = c.stream_time(SCALE)[1]
    assert later >= t
    _, actual = c.stop_playback(0, SCALE)
    assert actual >= later
    assert c.stream_time(SCALE) == (virtual.S_OK, 0, 0.0)
    # The frame was scheduled before the stream's start time: it comes at once, late.
    assert reports(c) == [(0, LATE)]


def test_frames_queued_without_a_start_are_flushed_by_a_stop(client):
    c = client
    schedule(c, 1, 0)
    schedule(c, 2, D)
    assert c.stop_playback(0, SCALE) == (virtual.S_OK, 0)
    assert reports(c) == [(1, FLUSHED), (2, FLUSHED)]
    assert c.stopped_reports() == 0  # it never ran
    assert virtual.module_references() == 3  # card, output, input: the frames are gone


# --- ending playback: disable, last release, reset ----------------------------------------------


def test_disable_output_during_playback_flushes_and_lets_go_of_the_callback(client):
    c = client
    for n in range(50):
        schedule(c, n, n * D)
    c.start_playback(0, SCALE)
    assert c.wait_completions(2)
    assert virtual.playback_state(0)["callback"] is True
    assert c.disable_output() == virtual.S_OK
    # Every frame was reported before DisableVideoOutput returned, and nothing comes later.
    done = reports(c)
    assert len(done) == 50 and c.stopped_reports() == 1
    assert {r for _, r in done[2:]} <= {COMPLETED, FLUSHED} and done[-1] == (49, FLUSHED)
    assert [t for t, _ in done] == list(range(50))
    state = virtual.playback_state(0)
    assert (state["running"], state["buffered"], state["callback"]) == (False, 0, False)
    time.sleep(0.1)
    assert len(c.completions()) == 50
    assert virtual.module_references() == 3


@pytest.mark.parametrize("end", ["close", "reset"])
def test_last_release_or_reset_during_playback_leaves_nothing(end):
    c = virtual.SdkClient(0)
    c.enable_output(DM.PAL)
    c.set_completion_callback()
    for n in range(20):
        schedule(c, n, n * D)
    c.start_playback(0, SCALE)
    assert c.wait_completions(1)
    if end == "reset":
        virtual.reset()  # the card is detached under the client's feet
        assert virtual.module_references() == 3
        assert virtual.live_objects() == {"IDeckLink": 1, "IDeckLinkOutput": 1, "IDeckLinkInput": 1}
    c.close()
    assert virtual.module_references() == 0
    assert virtual.live_objects() == {}
    assert virtual.release_errors() == 0


def test_completion_callback_is_examined_and_released():
    with virtual.SdkClient(0) as c:
        assert virtual.playback_state(0)["callback_probe"] is None
        assert c.set_completion_callback() == virtual.S_OK
        state = virtual.playback_state(0)
        assert state["callback"] is True
        assert state["callback_probe"] == {
            "qi": {
                "IUnknown": (virtual.S_OK, True, True),
                "IDeckLinkVideoOutputCallback": (virtual.S_OK, True, True),
                "unknown": (virtual.E_NOINTERFACE, False, False),
            },
            "addref_release": (2, 1),
        }
        assert c.set_completion_callback(False) == virtual.S_OK
        assert virtual.playback_state(0)["callback"] is False


# --- logged and faultable like every call --------------------------------------------------------


@pytest.mark.parametrize(
    "operation, call",
    [
        ("IDeckLinkOutput::ScheduleVideoFrame", lambda c: schedule(c, 1, 0)),
        ("IDeckLinkOutput::SetScheduledFrameCompletionCallback", lambda c: c.set_completion_callback()),
        ("IDeckLinkOutput::GetBufferedVideoFrameCount", lambda c: c.buffered()[0]),
        ("IDeckLinkOutput::StartScheduledPlayback", lambda c: c.start_playback(0, SCALE)),
        ("IDeckLinkOutput::StopScheduledPlayback", lambda c: c.stop_playback(0, SCALE)[0]),
        ("IDeckLinkOutput::IsScheduledPlaybackRunning", lambda c: c.playback_running()[0]),
        ("IDeckLinkOutput::GetScheduledStreamTime", lambda c: c.stream_time(SCALE)[0]),
    ],
)
def test_scheduled_playback_calls_are_logged_and_can_fail(operation, call):
    with virtual.SdkClient(0) as c:
        c.enable_output(DM.PAL)
        virtual.fail(operation, card=0, result=virtual.E_ACCESSDENIED, times=1)
        assert call(c) == virtual.E_ACCESSDENIED
        assert call(c) == virtual.S_OK
        c.stop_playback(0, SCALE)
    assert sum(op == operation for _, op, _ in virtual.calls(0)) >= 2


def test_logged_arguments():
    with virtual.SdkClient(0) as c:
        c.enable_output(DM.PAL)
        schedule(c, 1, 3 * D)
        c.start_playback(0, SCALE)
        c.stop_playback(0, SCALE)
    log = virtual.calls(0)
    assert (0, "IDeckLinkOutput::ScheduleVideoFrame", (True, 3 * D, D, SCALE)) in log
    assert (0, "IDeckLinkOutput::StartScheduledPlayback", (0, SCALE, 1.0)) in log
    assert (0, "IDeckLinkOutput::StopScheduledPlayback", (0, SCALE)) in log


# --- the loopback input follows the output's periods -----------------------------------------------


def test_loopback_input_delivers_every_scheduled_frame_once_in_order():
    count = 20
    with virtual.SdkClient(0) as c:
        c.enable_output(DM.PAL)
        c.set_callback()
        c.rearm = True
        assert c.enable_input(DM.PAL, int(PF.YUV10), 1) == virtual.S_OK
        assert c.start() == virtual.S_OK
        for n in range(count):
            assert schedule(c, n + 1, n * D) == virtual.S_OK
        assert c.start_playback(0, SCALE) == virtual.S_OK
        wait_until(lambda: len(virtual.playback_log(0)) == count)
        # The input runs at most a few periods behind the output.
        assert c.wait_events(len(c.events()) + 6)
        c.stop()
        events = c.events()
    pictures = [e for e in events if e["kind"] == "frame" and not e["flags"] & 0x80000000]
    tags = [e["data"][0] for e in pictures]
    first = tags.index(1)
    assert tags[first : first + count] == list(range(1, count + 1))
    assert all(e["pixel_format"] == YUV8 for e in pictures[first:])  # re-armed for the 2vuy signal
    changes = [e for e in events if e["kind"] == "format_change"]
    assert len(changes) == 1 and changes[0]["detected_flags"] == 0x01 | 0x20


def test_displayed_records_keep_a_bounded_number_of_picture_bytes():
    width, height = 3840, 2160  # 2vuy: 16.6 MB a frame, three are more than 32 MiB
    with virtual.SdkClient(0) as c:
        c.enable_output(DM.Mode4K2160p25)
        for n in range(10):
            assert c.display(bytes([n]) * 16, width, height, width * 2, YUV8) == virtual.S_OK
    shown = virtual.displayed_frames(0)
    assert sum(len(f["data"]) for f in shown) <= 32 << 20
    assert [f["data"][0] for f in shown] == list(range(10 - len(shown), 10))  # the newest
    assert len(shown) == 2
    assert virtual.display_count(0) == 10


def resident_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    pytest.skip("no /proc/self/status")


# The input must keep up with a 60 Hz playback for the count below to mean
# anything; under ThreadSanitizer the cards run several times slower.
@pytest.mark.skipif(
    "libtsan" in os.environ.get("LD_PRELOAD", ""),
    reason="ThreadSanitizer runs the cards too slowly for the input to take every period's frame",
)
def test_captured_loopback_frames_let_go_of_their_pictures():
    # Every period of a scheduled playback is a picture of its own; a loopback
    # frame shares it, and must let go of it when the frame is released, not
    # when the retired frame's memory goes (thousands of frames later).
    import numpy as np

    frames, frame_bytes = 120, 5120 * 1080  # HD1080p60 v210: 5.5 MB a picture
    out = framelane.DeckLinkOutput()
    inp = framelane.DeckLinkInput()
    try:
        assert out.initialize(0) and inp.initialize(0)
        settings = out.get_video_settings(DM.HD1080p60)
        settings.format = framelane.PixelFormat.YUV10
        assert out.setup_output(settings)
        assert inp.start_capture(framelane.PixelFormat.YUV10, queue_frames=4)
        buffer = np.zeros(frame_bytes, np.uint8)
        assert out.start_scheduled_playback(preroll_frames=3)
        before = resident_bytes()
        for n in range(frames):  # the input takes every period's frame; the full queue lets them go
            buffer[:8] = n
            assert out.schedule_frame(buffer)
        grown = resident_bytes() - before
        assert out.stop_scheduled_playback()
        # Every frame was shown or, when a loaded machine fed it too late, dropped by the card.
        played = out.get_playback_statistics()
        assert played["displayed"] + played["dropped"] == frames
        assert inp.get_capture_statistics()["frames_arrived"] >= frames - 8
        assert grown < 40 * frame_bytes, f"{grown >> 20} MiB more resident after {frames} pictures"
    finally:
        inp.cleanup()
        out.cleanup()


@pytest.mark.skipif(
    "libtsan" in os.environ.get("LD_PRELOAD", ""),
    reason="ThreadSanitizer keeps shadow memory for every page the frames touched",
)
@pytest.mark.parametrize(
    "fmt, row_bytes",
    [
        (framelane.PixelFormat.YUV10, 10240),  # 4K v210: 21 MiB a picture
        (framelane.PixelFormat.RGB10, 15360),  # 4K R10l: 31.6 MiB, just under malloc's largest heap block
    ],
)
def test_a_stream_of_4k_frames_gives_its_memory_back(fmt, row_bytes):
    # Frames move between the card's threads and Python's; once the stream
    # and its frames are gone, their memory must be too, not kept in the heaps
    # of the threads that freed them. The cards' records and spare buffers go
    # with a reset; the module may keep a spare captured-frame buffer, and the
    # test's own numpy buffer may stay in malloc's heap.
    import gc

    import numpy as np

    frame_bytes = row_bytes * 2160
    out = framelane.DeckLinkOutput()
    inp = framelane.DeckLinkInput()
    before = resident_bytes()
    try:
        assert out.initialize(0) and inp.initialize(0)
        settings = out.get_video_settings(DM.Mode4K2160p60)
        settings.format = fmt
        assert out.setup_output(settings)
        assert inp.start_capture(fmt, queue_frames=4)
        buffer = np.zeros(frame_bytes, np.uint8)
        assert out.start_scheduled_playback(preroll_frames=3)
        kept, frame = [], None
        for n in range(40):
            buffer[:8] = n
            assert out.schedule_frame(buffer)
            if n >= 3:  # once the card shows frames: Python holds a few at a time, as a consumer does
                frame = framelane.CapturedFrame()
                assert inp.capture_frame(frame, timeout_ms=1000)
                kept = kept[-2:] + [frame]
        assert out.stop_scheduled_playback()
        assert inp.get_capture_statistics()["frames_arrived"] > 10
    finally:
        kept = frame = None
        inp.cleanup()
        out.cleanup()
    del buffer
    gc.collect()
    virtual.reset()
    grown = resident_bytes() - before
    assert grown < 3 * frame_bytes, f"{grown >> 20} MiB still resident after the stream ended"


@pytest.mark.skipif(
    "libtsan" in os.environ.get("LD_PRELOAD", ""),
    reason="ThreadSanitizer keeps shadow memory for every page the frames touched",
)
@pytest.mark.parametrize(
    "mode, fmt, frame_bytes",
    [
        (DM.PAL, framelane.PixelFormat.YUV8, 1440 * 576),  # 810 KiB: smaller than any 4K frame by far
        (DM.NTSC, framelane.PixelFormat.YUV8, 1440 * 486),
    ],
)
def test_a_queue_of_small_frames_let_go_gives_its_memory_back(mode, fmt, frame_bytes):
    # Fifty captured SD frames wait in the queue, and go when capture stops:
    # their memory goes back to the system whatever their size.
    import gc

    import numpy as np

    frames = 50
    out = framelane.DeckLinkOutput()
    inp = framelane.DeckLinkInput()
    before = resident_bytes()
    try:
        assert out.initialize(0) and inp.initialize(0)
        settings = out.get_video_settings(mode)
        settings.format = fmt
        assert out.setup_output(settings)
        assert out.set_frame_data(np.full(frame_bytes, 0x80, np.uint8)) and out.display_frame()
        assert inp.start_capture(fmt, queue_frames=frames)
        deadline = time.monotonic() + 30
        while inp.get_capture_statistics()["frames_unread"] < frames:
            assert time.monotonic() < deadline, "the queue did not fill"
            time.sleep(0.01)
        held = resident_bytes() - before
        assert held > frames * frame_bytes // 2  # the queue's pictures are resident
        inp.stop_capture()  # lets go of the queue
    finally:
        inp.cleanup()
        out.cleanup()
    gc.collect()
    virtual.reset()
    grown = resident_bytes() - before
    assert grown < 8 * frame_bytes, f"{grown >> 20} MiB still resident after the queue was let go"
