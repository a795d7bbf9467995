"""A virtual card keeps hardware's time: in each output period its looped-back
input receives that period's picture, with that period's place in the stream.
A driver thread that the system does not run for a while catches up on the
periods it owes, in order; periods it could not hold are missed as a card
misses frames nobody took, with a gap in the stream times and in the card's
count, never silently."""

import os

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, PF, open_input

PERIOD = 0.02  # the card's frame period in these tests: 50 periods a second
FRAMES = 60
# Under a sanitizer the cards' threads run several times slower: a short stall
# may then cost periods too. Nothing may be lost silently in any build.
UNDER_SANITIZER = any(name in os.environ.get("LD_PRELOAD", "") for name in ("libtsan", "libasan"))


def tagged(buffer, n):
    buffer[:8] = np.frombuffer(int(n).to_bytes(8, "little"), np.uint8)
    return buffer


def play_and_capture(stall_after, stall):
    """Plays FRAMES numbered PAL frames by scheduled playback with the input's
    driver thread stalled for `stall` seconds after frame `stall_after` was
    scheduled; returns (tag, stream_time, frame_duration) of every captured
    frame up to the last one played."""
    virtual.configure_card(0, frame_interval=PERIOD)
    out = framelane.DeckLinkOutput()
    inp = open_input(0)
    try:
        assert out.initialize(0)
        settings = out.get_video_settings(DM.PAL)
        settings.format = PF.YUV10
        assert out.setup_output(settings)
        assert inp.start_capture(PF.YUV10, queue_frames=512)
        buffer = np.zeros(PF.YUV10.frame_bytes(settings.width, settings.height), np.uint8)
        assert out.start_scheduled_playback(preroll_frames=3)
        for n in range(FRAMES):
            assert out.schedule_frame(tagged(buffer, n))
            if n == stall_after:
                virtual.configure_card(0, stall_input=stall)
        assert out.stop_scheduled_playback()
        captured = []
        for frame in inp.frames(timeout_ms=5000):
            tag = int.from_bytes(bytes(frame.data[:8]), "little")
            if tag >= FRAMES:
                continue  # a picture from before the first frame played
            captured.append((tag, frame.stream_time, frame.frame_duration))
            if tag == FRAMES - 1:
                break
        return captured, out.get_playback_statistics()
    finally:
        inp.cleanup()
        out.cleanup()


def periods_shown():
    """How many output periods each numbered picture was on the output, from the card's log."""
    shown = [(r["slot"], int.from_bytes(r["head"][:8], "little")) for r in virtual.playback_log(0) if r["head"]]
    return {tag: (shown[i + 1][0] - slot if i + 1 < len(shown) else None) for i, (slot, tag) in enumerate(shown)}


@pytest.mark.parametrize("stall, may_miss", [(0.0, False), (0.12, False), (0.9, True)])
def test_a_starved_input_thread_loses_nothing_silently(stall, may_miss):
    captured, played = play_and_capture(stall_after=15, stall=stall)
    tags = [t for t, _, _ in captured]
    assert tags and tags[-1] == FRAMES - 1
    assert tags == sorted(tags), "pictures came back out of order"
    duration = captured[0][2]
    steps = [(b - a) // duration for (_, a, _), (_, b, _) in zip(captured, captured[1:])]
    assert all((b - a) % duration == 0 for (_, a, _), (_, b, _) in zip(captured, captured[1:]))
    assert all(step >= 1 for step in steps), "a period was delivered twice"
    missed_in_stream = sum(step - 1 for step in steps)
    missed_by_card = virtual.input_state(0)["missed_periods"]
    # Every period the stream times jump over is one the card counted as missed.
    assert missed_in_stream <= missed_by_card
    if not may_miss and not UNDER_SANITIZER:
        assert missed_by_card == 0 and missed_in_stream == 0
    if may_miss:
        assert missed_in_stream > 0
    # A picture comes back once for each period it was shown in, less the
    # periods the input missed; a picture never shown never comes back.
    shown = periods_shown()
    counts = {tag: tags.count(tag) for tag in set(tags)}
    assert set(counts) <= set(shown)
    for tag, periods in shown.items():
        if periods is not None:
            assert counts.get(tag, 0) <= periods, f"picture {tag} came back more often than it was shown"
    lost = sum(periods - counts.get(tag, 0) for tag, periods in shown.items() if periods is not None)
    assert lost <= missed_in_stream, "a period was lost with no gap in the stream times"
    assert played["scheduled"] == FRAMES
