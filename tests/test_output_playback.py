"""DeckLinkOutput's scheduled playback on the virtual cards: frames timed by
the card's clock (judged from the card's own records of what it showed and
when), what the statistics count, refusals, HDR metadata on scheduled frames,
the completion callback, and stopping in every way while frames are with the
card."""

import gc
import os
import threading
import time

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.output import late_frames

DM = framelane.DisplayMode
PF = framelane.PixelFormat
COMPLETED, LATE, DROPPED, FLUSHED = 0, 1, 2, 3
STAT_KEYS = ["scheduled", "displayed", "late", "dropped", "flushed", "buffered"]

# A ThreadSanitizer build copies a 4K frame in a tenth of a second: it checks
# the threads, and cannot feed a card at 60 frames a second.
# Feeding a card 300 frames in real time is judged once, on the release build
# and the built-in cards: a sanitizer build is too slow to keep up with 4K at
# 60 Hz, and the run through the loaded test driver checks the loading path,
# not the speed, which is the same code.
UNDER_SANITIZER = any(name in os.environ.get("LD_PRELOAD", "") for name in ("libtsan", "libasan"))
THROUGH_LOADED_DRIVER = framelane.driver_info()["driver"] == "vendor"
realtime = pytest.mark.skipif(
    UNDER_SANITIZER or THROUGH_LOADED_DRIVER,
    reason="real-time rate is judged on the release build with the built-in cards",
)


def frame_size(settings):
    return PF.YUV10.frame_bytes(settings.width, settings.height)


def open_output(mode=DM.HD1080p60, fmt=PF.YUV10, card=0):
    out = framelane.DeckLinkOutput()
    assert out.initialize(card)
    settings = out.get_video_settings(mode)
    settings.format = fmt
    assert out.setup_output(settings)
    return out, settings


def tagged(buffer, n):
    """`buffer` with frame number n in its first and last eight bytes."""
    tag = np.frombuffer(int(n).to_bytes(8, "little"), np.uint8)
    buffer[:8] = tag
    buffer[-8:] = tag
    return buffer


def tag_of(head):
    return int.from_bytes(head[:8], "little")


def results(card=0):
    return [r["result"] for r in virtual.playback_log(card)]


def counted_by_the_card(card=0):
    """The statistics as the card's own log of reports gives them (frames
    re-timed after a stall count as late)."""
    r = results(card)
    return {
        "scheduled": len(r),
        "displayed": r.count(COMPLETED) + r.count(LATE),
        "late": late_frames(virtual.playback_log(card)),
        "dropped": r.count(DROPPED),
        "flushed": r.count(FLUSHED),
        "buffered": 0,
    }


@pytest.fixture
def out(out):
    """The output, set up for HD1080p60 v210."""
    settings = out.get_video_settings(DM.HD1080p60)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    return out


@pytest.fixture
def opened():
    """open_output, with every output cleaned up at the end whatever happens."""
    outputs = []

    def make(*args, **kwargs):
        o, settings = open_output(*args, **kwargs)
        outputs.append(o)
        return o, settings

    yield make
    for o in outputs:
        o.cleanup()


# --- frames on the card's clock ---------------------------------------------------------------


# 4K at 60 Hz on this two-core machine is a speed target: benchmarks/playback.py runs it.
@realtime
@pytest.mark.parametrize("mode, preroll", [(DM.HD1080p60, 3)])
def test_300_frames_arrive_complete_in_order_at_the_modes_rate(opened, mode, preroll):
    out, settings = opened(mode)
    info = virtual.display_mode_info(mode)
    period_ns = info["frame_duration"] * 1e9 / info["time_scale"]
    buffer = np.zeros(frame_size(settings), np.uint8)  # one buffer, re-tagged: no frame is kept
    assert out.start_scheduled_playback(preroll_frames=preroll)
    for n in range(300):
        assert out.schedule_frame(tagged(buffer, n))
        assert out.get_playback_statistics()["buffered"] <= preroll + 2
    assert out.stop_scheduled_playback()
    assert out.get_playback_statistics() == dict(scheduled=300, displayed=300, late=0, dropped=0, flushed=0, buffered=0)

    log = virtual.playback_log(0)
    assert [tag_of(r["head"]) for r in log] == list(range(300))  # each once, in order
    assert [r["result"] for r in log] == [COMPLETED] * 300
    assert [r["stream_time"] for r in log] == [n * info["frame_duration"] for n in range(300)]
    assert {r["time_scale"] for r in log} == {info["time_scale"]}
    slots = [r["slot"] for r in log]
    assert slots == list(range(slots[0], slots[0] + 300))  # one frame per period: no repeat, no gap
    times = [r["display_time"] for r in log]
    rate_error = ((times[-1] - times[0]) / 299) / period_ns - 1
    assert abs(rate_error) < 0.01
    # The newest frames are kept whole: the last one shown is the last one given.
    last = virtual.displayed_frames(0)[-1]
    assert tag_of(last["data"][:8]) == 299 and tag_of(last["data"][-8:]) == 299
    assert len(last["data"]) == frame_size(settings) and last["slot"] == slots[-1]


@pytest.mark.parametrize("feed", ["slow", "bursts"])
def test_every_late_or_dropped_frame_is_counted(opened, feed):
    virtual.configure_card(0, frame_interval=0.1)  # a slow card: a pair of small frames fits in one period
    out, settings = opened(DM.PAL)
    buffer = np.zeros(frame_size(settings), np.uint8)
    assert out.start_scheduled_playback(preroll_frames=3)
    for n in range(20):
        if n >= 3:
            if feed == "slow":
                time.sleep(0.15)  # later every time: shown late
            elif n % 2:
                time.sleep(0.3)  # two at once after a gap: the first late, re-timed, and the second after it
        assert out.schedule_frame(tagged(buffer, n))
    assert out.stop_scheduled_playback()
    stats = out.get_playback_statistics()
    assert stats == counted_by_the_card()
    assert stats["scheduled"] == 20 and stats["buffered"] == 0 and stats["flushed"] == 0
    assert stats["displayed"] + stats["dropped"] == 20
    assert stats["late"] > 0
    if feed == "bursts":
        # After each gap the pair is re-timed to the card's clock: one late, none dropped.
        assert stats["dropped"] == 0
    shown = [tag_of(r["head"]) for r in virtual.playback_log(0) if r["head"] is not None]
    assert shown == sorted(shown) and len(shown) == stats["displayed"]


STALLS = [
    # A 0.3 s pause at 59.94 on the card's own clock (as a feeder stalled by the machine would).
    pytest.param(DM.HD720p5994, PF.YUV8, None, 0.3, marks=realtime, id="720p59.94"),
    # The same on a slow card, which a loaded or sanitized build still feeds in time otherwise.
    pytest.param(DM.PAL, PF.YUV8, 0.1, 0.6, id="slow card"),
]


@pytest.mark.parametrize("mode, fmt, interval, pause", STALLS)
def test_a_stall_costs_its_own_frame_periods_not_the_frames_after_it(opened, mode, fmt, interval, pause):
    if interval:
        virtual.configure_card(0, frame_interval=interval)
    out, settings = opened(mode, fmt)
    duration = virtual.display_mode_info(mode)["frame_duration"]
    buffer = np.zeros(settings.width * 2 * settings.height, np.uint8)
    assert out.start_scheduled_playback(preroll_frames=3)
    for n in range(40):
        if n == 20:
            time.sleep(pause)  # the card shows its buffer and then the last picture again
        assert out.schedule_frame(tagged(buffer, n))
    assert out.stop_scheduled_playback()

    log = virtual.playback_log(0)
    # Every frame is shown, once, in order, on time: none after the stall is dropped or late.
    assert [tag_of(r["head"]) for r in log] == list(range(40))
    assert [r["result"] for r in log] == [COMPLETED] * 40
    times = [r["stream_time"] for r in log]
    assert times[:20] == [n * duration for n in range(20)]
    # Frame 20 is re-timed from the card's clock, past the periods of the stall, and the rest follow it.
    assert times[20] > 20 * duration
    assert times[20:] == [times[20] + n * duration for n in range(20)]
    slots = [r["slot"] for r in log]
    assert slots[20:] == list(range(slots[20], slots[20] + 20))
    # The statistics say the stall happened: the frame that came after its time is late.
    assert out.get_playback_statistics() == dict(scheduled=40, displayed=40, late=1, dropped=0, flushed=0, buffered=0)


def test_sdk_calls_and_display_times(opened):
    # A slow card: however slowly the machine feeds it, the third frame is
    # scheduled before its time has come, so it keeps it.
    virtual.configure_card(0, frame_interval=0.5)
    out, settings = opened(DM.HD1080p25)
    virtual.clear_calls()
    buffer = np.zeros(frame_size(settings), np.uint8)
    assert out.start_scheduled_playback(preroll_frames=2)
    for n in range(3):
        assert out.schedule_frame(buffer)
    assert out.stop_scheduled_playback()
    log = [(op, args) for _, op, args in virtual.calls(0) if "Schedule" in op or "Playback" in op]
    assert log == [
        ("IDeckLinkOutput::SetScheduledFrameCompletionCallback", (True,)),
        ("IDeckLinkOutput::ScheduleVideoFrame", (True, 0, 1000, 25000)),
        ("IDeckLinkOutput::ScheduleVideoFrame", (True, 1000, 1000, 25000)),
        ("IDeckLinkOutput::StartScheduledPlayback", (0, 25000, 1.0)),  # once the preroll is queued
        ("IDeckLinkOutput::GetScheduledStreamTime", (25000,)),  # still ahead of the card's clock: not re-timed
        ("IDeckLinkOutput::ScheduleVideoFrame", (True, 2000, 1000, 25000)),
        ("IDeckLinkOutput::StopScheduledPlayback", (0, 25000)),
        ("IDeckLinkOutput::SetScheduledFrameCompletionCallback", (False,)),
    ]


def test_fewer_frames_than_the_preroll_are_shown_at_stop(out):
    buffer = np.zeros(frame_size(out.get_video_settings(DM.HD1080p60)), np.uint8)
    assert out.start_scheduled_playback(preroll_frames=10)
    for n in range(4):
        assert out.schedule_frame(tagged(buffer, n))
    assert virtual.playback_state(0)["running"] is False  # still waiting for the preroll
    assert out.stop_scheduled_playback()
    assert out.get_playback_statistics() == dict(scheduled=4, displayed=4, late=0, dropped=0, flushed=0, buffered=0)
    assert [tag_of(r["head"]) for r in virtual.playback_log(0)] == [0, 1, 2, 3]


def test_a_new_playback_counts_afresh(out):
    buffer = np.zeros(frame_size(out.get_video_settings(DM.HD1080p60)), np.uint8)
    for count in (5, 2):
        assert out.start_scheduled_playback(preroll_frames=count)  # all queued before the card starts
        for _ in range(count):
            assert out.schedule_frame(buffer)
        assert out.stop_scheduled_playback()
        assert out.get_playback_statistics() == dict(
            scheduled=count, displayed=count, late=0, dropped=0, flushed=0, buffered=0
        )
    assert out.stop_scheduled_playback() is True  # nothing running: nothing to do


@pytest.mark.parametrize(
    "make",
    [
        lambda n: np.zeros(n, np.uint8),
        lambda n: np.zeros((n // 4, 4), np.uint8),  # any shape: only the bytes count
        lambda n: np.zeros(n, np.float32),  # cast element by element
        lambda n: np.zeros(2 * n, np.uint8)[::2],  # not contiguous
    ],
)
def test_frame_data_is_taken_like_set_frame_data(out, make):
    size = frame_size(out.get_video_settings(DM.HD1080p60))
    assert out.start_scheduled_playback(preroll_frames=1)
    assert out.schedule_frame(make(size))
    assert out.stop_scheduled_playback()
    assert out.get_playback_statistics()["displayed"] == 1


READ_ONLY_BUFFERS = [
    lambda b: b,
    lambda b: memoryview(b),
    lambda b: bytearray(b),
    lambda b: np.frombuffer(b, np.uint8),  # a read-only array
]


@pytest.mark.parametrize("make", READ_ONLY_BUFFERS, ids=["bytes", "memoryview", "bytearray", "read-only array"])
def test_frame_data_may_be_any_buffer(out, make):
    size = frame_size(out.get_video_settings(DM.HD1080p60))
    data = np.random.default_rng(3).integers(0, 256, size, dtype=np.uint8).tobytes()
    assert out.start_scheduled_playback(preroll_frames=1)
    assert out.schedule_frame(make(data))
    assert out.stop_scheduled_playback()
    assert virtual.displayed_frames(0)[-1]["data"] == data


@pytest.mark.parametrize("value", ["x" * 6_000_000, ["a"] * 100_000, None, object()])
def test_unreadable_frame_data_is_a_short_type_error(out, value):
    assert out.start_scheduled_playback(preroll_frames=1)
    with pytest.raises(TypeError) as caught:
        out.schedule_frame(value)
    message = str(caught.value)
    assert len(message) < 200 and type(value).__name__ in message
    assert out.get_playback_statistics()["scheduled"] == 0


# --- refusals, one line each ----------------------------------------------------------------------


@pytest.mark.parametrize("delta", [-1, 1, -5529600, 4])
def test_wrong_frame_size_is_refused(out, delta, capsys):
    size = frame_size(out.get_video_settings(DM.HD1080p60))
    assert out.start_scheduled_playback()
    assert out.schedule_frame(np.zeros(size + delta, np.uint8)) is False
    assert capsys.readouterr().err == f"Frame data size {size + delta} does not match the frame size {size}\n"
    assert out.get_playback_statistics()["scheduled"] == 0
    assert not any(op == "IDeckLinkOutput::ScheduleVideoFrame" for _, op, _ in virtual.calls(0))


@pytest.mark.parametrize(
    "call, result, message",
    [
        (lambda o: o.start_scheduled_playback(), False, "DeckLink output not initialized\n"),
        (lambda o: o.schedule_frame(np.zeros(16, np.uint8)), False, "DeckLink output not initialized\n"),
        (lambda o: o.stop_scheduled_playback(), True, ""),
        (lambda o: o.get_playback_statistics(), dict.fromkeys(STAT_KEYS, 0), ""),
    ],
)
def test_before_initialize(call, result, message, capsys):
    o = framelane.DeckLinkOutput()
    assert call(o) == result
    assert capsys.readouterr().err == message
    assert virtual.calls() == []


@pytest.mark.parametrize(
    "steps, message",
    [
        (["initialize", "start"], "Video output not enabled\n"),
        (["initialize", "setup", "schedule"], "Scheduled playback not running\n"),
        (["initialize", "setup", "preroll0"], "Preroll must be at least one frame, not 0\n"),
        (["initialize", "setup", "preroll-2"], "Preroll must be at least one frame, not -2\n"),
        (["initialize", "setup", "start", "start"], "Scheduled playback already running\n"),
        (["initialize", "setup", "start", "stop", "schedule"], "Scheduled playback not running\n"),
        (["initialize", "setup", "start", "stop_output", "schedule"], "Scheduled playback not running\n"),
    ],
)
def test_out_of_order_calls(steps, message, capsys):
    o = framelane.DeckLinkOutput()
    settings = framelane.VideoSettings()
    settings.mode, settings.format, settings.width, settings.height = DM.HD1080p60, PF.YUV10, 1920, 1080
    data = np.zeros(frame_size(settings), np.uint8)
    results = []
    for step in steps:
        results.append(
            {
                "initialize": lambda: o.initialize(0),
                "setup": lambda: o.setup_output(settings),
                "start": lambda: o.start_scheduled_playback(),
                "preroll0": lambda: o.start_scheduled_playback(preroll_frames=0),
                "preroll-2": lambda: o.start_scheduled_playback(-2),
                "schedule": lambda: o.schedule_frame(data),
                "stop": lambda: o.stop_scheduled_playback(),
                "stop_output": lambda: o.stop_output(),
            }[step]()
        )
    o.cleanup()
    assert results[:-1] == [True] * (len(steps) - 1) and results[-1] is False
    assert capsys.readouterr().err == message


@pytest.mark.parametrize(
    "operation, when, message, scheduled",
    [
        ("IDeckLinkOutput::GetDisplayMode", "start", "Could not get the display mode's frame rate\n", 0),
        (
            "IDeckLinkOutput::SetScheduledFrameCompletionCallback",
            "start",
            "Could not set scheduled frame completion callback\n",
            0,
        ),
        ("IDeckLinkOutput::CreateVideoFrame", "schedule", "Could not create frame\n", 0),
        ("IDeckLinkVideoFrame::GetBytes", "schedule", "Could not get frame buffer\n", 0),
        ("IDeckLinkOutput::ScheduleVideoFrame", "schedule", "Could not schedule video frame\n", 0),
        # The card took the frame; it was the start that failed.
        ("IDeckLinkOutput::StartScheduledPlayback", "schedule", "Could not start scheduled playback\n", 1),
        ("IDeckLinkOutput::StopScheduledPlayback", "stop", "Could not stop scheduled playback\n", 1),
    ],
)
def test_sdk_failures(out, operation, when, message, scheduled, capsys):
    data = np.zeros(frame_size(out.get_video_settings(DM.HD1080p60)), np.uint8)
    virtual.fail(operation, card=0, times=1)
    steps = {
        "start": lambda: out.start_scheduled_playback(preroll_frames=1),
        "schedule": lambda: out.schedule_frame(data),
        "stop": lambda: out.stop_scheduled_playback(),
    }
    for step in ("start", "schedule", "stop"):
        capsys.readouterr()
        ok = steps[step]()
        if step == when:
            assert ok is False
            assert capsys.readouterr().err == message
            break
        assert ok is True
    assert out.get_playback_statistics()["scheduled"] == scheduled
    out.stop_scheduled_playback()
    assert virtual.playback_state(0)["callback"] is False


def test_start_refused_then_retried_before_more_frames_queue(out, capsys):
    data = np.zeros(frame_size(out.get_video_settings(DM.HD1080p60)), np.uint8)
    virtual.fail("IDeckLinkOutput::StartScheduledPlayback", card=0)
    assert out.start_scheduled_playback(preroll_frames=1)
    results = [out.schedule_frame(data) for _ in range(5)]
    # The card keeps the frames it took; once it holds preroll + 2, nothing more is queued.
    assert results == [False] * 5
    assert out.get_playback_statistics()["scheduled"] == 3
    assert capsys.readouterr().err == "Could not start scheduled playback\n" * 5
    virtual.clear_faults()
    assert out.schedule_frame(data)
    assert out.stop_scheduled_playback()
    assert out.get_playback_statistics()["displayed"] == 4


# --- HDR metadata and the completion callback -----------------------------------------------------


def test_scheduled_frames_carry_the_hdr_metadata(out):
    data = np.zeros(frame_size(out.get_video_settings(DM.HD1080p60)), np.uint8)
    md = framelane.HdrStaticMetadata()
    md.max_content_light_level = 4000.0
    md.max_frame_average_light_level = 400.0
    out.set_hdr_static_metadata(framelane.Gamut.Rec2020, framelane.Eotf.PQ, md)
    assert out.start_scheduled_playback(preroll_frames=3)  # all three queued before the card starts
    for _ in range(2):
        assert out.schedule_frame(data)
    out.clear_hdr_metadata()
    assert out.schedule_frame(data)  # plain from here on
    assert out.stop_scheduled_playback()
    first, second, plain = virtual.displayed_frames(0)[-3:]
    for shown in (first, second):
        assert shown["flags"] & 0x2
        meta = shown["metadata"]
        assert (meta["colorspace"], meta["eotf"]) == (0x32303230, 2)
        assert (meta["max_content_light_level"], meta["max_frame_average_light_level"]) == (4000.0, 400.0)
        assert meta["display_primaries_red_x"] == md.display_primaries_red_x
        assert shown["probe"]["qi"]["IDeckLinkVideoFrameMetadataExtensions"] == (virtual.S_OK, True, True)
        assert shown["probe"]["qi"]["unknown"] == (virtual.E_NOINTERFACE, False, False)
    assert plain["flags"] & 0x2 == 0 and plain["metadata"] is None
    assert virtual.module_references() == 3  # the wrappers went with their frames


@pytest.mark.parametrize("hdr", [False, True])
def test_each_scheduled_picture_is_shown_as_it_was_scheduled(out, hdr):
    # The card keeps the picture of a frame only it holds rather than a copy
    # (the HDR wrapper around it too); each shown picture stays its own.
    size = frame_size(out.get_video_settings(DM.HD1080p60))
    if hdr:
        out.set_hdr_metadata(framelane.Gamut.Rec2020, framelane.Eotf.PQ)
    assert out.start_scheduled_playback(preroll_frames=2)
    pictures = [np.full(size, n, np.uint8) for n in range(4)]
    for picture in pictures:
        assert out.schedule_frame(picture)
    assert out.stop_scheduled_playback()
    shown = virtual.displayed_frames(0)[-4:]
    assert [f["data"] == p.tobytes() for f, p in zip(shown, pictures)] == [True] * 4
    assert virtual.module_references() == 3  # the frames and wrappers went


def test_scheduled_frames_reach_a_loopback_capture_with_their_metadata(opened):
    out, settings = opened(DM.PAL)
    out.set_hdr_metadata(framelane.Gamut.Rec2020, framelane.Eotf.PQ)
    inp = framelane.DeckLinkInput()
    assert inp.initialize(0)
    assert inp.start_capture(PF.YUV10)
    buffer = np.zeros(frame_size(settings), np.uint8)
    assert out.start_scheduled_playback(preroll_frames=1)

    def feed():
        for n in range(1, 60):
            if not out.schedule_frame(tagged(buffer, n)):
                return

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        frames = []
        for _ in range(3):
            frame = framelane.CapturedFrame()
            assert inp.capture_frame(frame, 10000)
            frames.append(frame)
    finally:
        out.stop_output()  # ends the playback: the feeder's next frame is refused
        feeder.join()
        inp.cleanup()
    tags = [tag_of(bytes(f.data)[:8]) for f in frames]
    assert all(1 <= t < 60 for t in tags) and tags == sorted(tags)
    for f in frames:
        assert f.has_metadata and f.colorspace == framelane.Gamut.Rec2020 and f.eotf == framelane.Eotf.PQ
        assert f.max_display_mastering_luminance == 1000.0 and f.display_primaries_red_x == 0.708


def test_completion_callback_query_interface_and_release(out):
    assert out.start_scheduled_playback()
    state = virtual.playback_state(0)
    assert state["callback"] is True
    assert state["callback_probe"] == {
        "qi": {
            "IUnknown": (virtual.S_OK, True, True),
            "IDeckLinkVideoOutputCallback": (virtual.S_OK, True, True),
            "unknown": (virtual.E_NOINTERFACE, False, False),  # with a null pointer
        },
        "addref_release": (2, 1),  # the module's reference, one more, and back
    }
    assert out.stop_scheduled_playback()
    assert virtual.playback_state(0)["callback"] is False


# --- ending playback while frames are with the card -----------------------------------------------


def thread_count():
    return len(os.listdir("/proc/self/task"))


ENDINGS = {
    "stop_output": lambda o: o.stop_output(),
    "cleanup": lambda o: o.cleanup(),
    "setup_output": lambda o: o.setup_output(o.get_video_settings(DM.HD1080p50)),
    "initialize": lambda o: o.initialize(1),
    "destruction": None,
}


@pytest.mark.parametrize("ending", sorted(ENDINGS))
def test_ending_during_playback_leaves_no_thread_callback_or_reference(ending):
    threads = thread_count()
    out, settings = open_output()
    data = np.zeros(frame_size(settings), np.uint8)
    assert out.start_scheduled_playback(preroll_frames=3)
    for _ in range(5):
        assert out.schedule_frame(data)
    assert virtual.playback_state(0)["running"] is True
    if ENDINGS[ending]:
        ENDINGS[ending](out)
        stats = out.get_playback_statistics()
        assert stats["buffered"] == 0
        assert stats["scheduled"] == stats["displayed"] + stats["dropped"] + stats["flushed"] == 5
        assert stats == counted_by_the_card()  # the flushed frames too, reported before the stop returned
        assert out.schedule_frame(data) is False
        out.cleanup()
    del out
    gc.collect()
    state = virtual.playback_state(0)
    assert (state["running"], state["buffered"], state["callback"]) == (False, 0, False)
    assert virtual.output_state(0)["enabled"] is False
    assert virtual.module_references() == 0
    virtual.reset()  # the cards' own threads go with them
    assert thread_count() == threads


@pytest.mark.parametrize("ending", ["cleanup", "stop_output", "stop_scheduled_playback"])
def test_ending_from_another_thread_wakes_a_waiting_schedule_frame(ending, capsys):
    virtual.configure_card(0, frame_interval=0.1)  # slow periods: schedule_frame waits long
    out, settings = open_output(DM.PAL)
    data = np.zeros(frame_size(settings), np.uint8)
    assert out.start_scheduled_playback(preroll_frames=1)
    outcomes = []

    def feed():
        for _ in range(40):
            if not out.schedule_frame(data):
                outcomes.append(False)
                return
        outcomes.append(True)

    feeder = threading.Thread(target=feed)
    feeder.start()
    time.sleep(0.3)  # the feeder is waiting for the card
    assert getattr(out, ending)() in (None, True)
    feeder.join(timeout=10)
    assert not feeder.is_alive()
    assert outcomes == [False]
    err = capsys.readouterr().err
    assert err in ("Scheduled playback not running\n", "DeckLink output not initialized\n")
    out.cleanup()
    assert virtual.playback_state(0)["callback"] is False


def test_schedule_frame_lets_other_threads_run_while_it_waits(opened):
    virtual.configure_card(0, frame_interval=0.25)  # a quarter of a second a frame
    out, settings = opened(DM.PAL)
    data = np.zeros(frame_size(settings), np.uint8)
    ticks = []
    running = True

    def count():
        while running:
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    assert out.start_scheduled_playback(preroll_frames=1)
    for _ in range(3):
        assert out.schedule_frame(data)  # the card now holds preroll + 2
    counter.start()
    while not ticks:
        time.sleep(0.001)
    # Three calls that each wait for the card: the other thread ticks meanwhile.
    counted = []
    for _ in range(3):
        before = len(ticks)
        assert out.schedule_frame(data)
        counted.append(len(ticks) - before)
    running = False
    counter.join()
    assert sum(counted) >= 5, counted
    assert out.stop_scheduled_playback()


# --- a stalled card: Ctrl-C and stops end the waits at once ---------------------------------------

STALLED = 1000.0  # seconds a frame: the card shows its first frame and then nothing more


def stalled_playback(opened, preroll=1):
    """Playback on card 0 with the card stalled after showing its first frame and
    holding as many more as it takes (preroll + 2), so that the next
    schedule_frame waits for it. The waits' own time-outs grow with the
    preroll: twice the time of the frames waited for, at least 2 s."""
    virtual.configure_card(0, frame_interval=STALLED)
    out, settings = opened(DM.PAL)
    data = np.zeros(frame_size(settings), np.uint8)
    assert out.start_scheduled_playback(preroll_frames=preroll)
    for _ in range(preroll + 3):
        assert out.schedule_frame(data)
    return out, data


# With 150 frames of PAL waiting, a wait for the card times out only after
# about 12 s: well past the loose 5 s bound of an interrupted wait.
LONG_PREROLL = 150


def test_ctrl_c_interrupts_a_schedule_frame_waiting_for_a_stalled_card(opened, capsys):
    import _thread

    out, data = stalled_playback(opened, LONG_PREROLL)
    scheduled = out.get_playback_statistics()["scheduled"]
    timer = threading.Timer(0.2, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in range(5):
                out.schedule_frame(data)
    finally:
        timer.join()
    assert time.monotonic() - started < 5  # loose: the card would keep it waiting for ever
    # The interrupted call scheduled nothing and said nothing; playback goes on.
    assert capsys.readouterr().err == ""
    assert out.get_playback_statistics()["scheduled"] == scheduled
    assert virtual.playback_state(0)["running"] is True
    out.cleanup()
    assert virtual.playback_state(0)["callback"] is False


def test_ctrl_c_interrupts_a_stop_draining_a_stalled_card(opened, capsys):
    import _thread

    out, data = stalled_playback(opened, LONG_PREROLL)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            out.stop_scheduled_playback()
    finally:
        timer.join()
    assert time.monotonic() - started < 5  # loose: the drain would wait out its own time-out
    assert capsys.readouterr().err == ""
    # The playback is over: what the card still held was flushed.
    stats = out.get_playback_statistics()
    assert stats["buffered"] == 0 and stats["flushed"] >= 1
    assert stats["scheduled"] == stats["displayed"] + stats["dropped"] + stats["flushed"] == LONG_PREROLL + 3
    state = virtual.playback_state(0)
    assert (state["running"], state["callback"]) == (False, False)
    assert out.schedule_frame(data) is False
    assert capsys.readouterr().err == "Scheduled playback not running\n"
    assert out.stop_scheduled_playback() is True  # nothing running: nothing to do


@pytest.mark.parametrize("ending", ["stop_scheduled_playback", "cleanup", "stop_output"])
def test_a_stop_wakes_a_schedule_frame_waiting_for_a_stalled_card(opened, capsys, ending):
    out, data = stalled_playback(opened)
    outcome = []

    def feed():
        outcome.append(out.schedule_frame(data))
        outcome.append(time.monotonic())

    feeder = threading.Thread(target=feed)
    feeder.start()
    time.sleep(0.2)  # the feeder is waiting for the card
    stopping_at = time.monotonic()
    getattr(out, ending)()
    feeder.join(timeout=10)
    assert not feeder.is_alive()
    result, ended_at = outcome
    assert result is False
    assert ended_at - stopping_at < 5  # loose: only a missed wake-up fails it
    lines = capsys.readouterr().err.splitlines()
    assert "Scheduled playback not running" in lines
    assert "Timed out waiting for the card to take a frame" not in lines
