"""Capture, stop, restart, cleanup and destruction racing with the driver's
delivery threads: nothing crashes, nothing hangs, nothing leaks."""

import gc
import threading

import numpy as np

import framelane
import framelane.virtual as virtual
from support.capture import DM, PF, emit_frame, open_input


def show_small_pattern(card):
    out = framelane.DeckLinkOutput()
    assert out.initialize(card)
    settings = out.get_video_settings(DM.NTSC)
    settings.format = PF.YUV8
    assert out.setup_output(settings)
    out.set_frame_data(np.arange(720 * 2 * 486, dtype=np.uint32).astype(np.uint8))
    assert out.display_frame()
    return out


def test_lifecycle_races_with_fast_delivery():
    virtual.configure_card(0, frame_interval=0.0005)
    out = show_small_pattern(0)
    stop = threading.Event()
    captured = []

    def capturer(inp):
        frame = framelane.CapturedFrame()
        while not stop.is_set():
            if inp.capture_frame(frame, 20):
                captured.append(len(frame.data))

    for round_ in range(12):
        inp = open_input(0)
        assert inp.start_capture(PF.YUV10 if round_ % 2 else PF.BGRA)
        threads = [threading.Thread(target=capturer, args=(inp,)) for _ in range(2)]
        for t in threads:
            t.start()
        for step in range(20):
            if step % 5 == 4:
                inp.stop_capture()
                inp.start_capture()
            elif step % 7 == 6:
                inp.initialize(0)
                inp.start_capture()
            frame = framelane.CapturedFrame()
            inp.capture_frame(frame, 50)
        if round_ % 3 == 0:
            inp.cleanup()
        elif round_ % 3 == 1:
            del inp
            gc.collect()
        stop.set()
        for t in threads:
            t.join(timeout=30)
            assert not t.is_alive()
        stop.clear()
        inp = None
        gc.collect()
    out.cleanup()
    assert captured and set(captured) == {720 * 2 * 486}, set(captured)


def test_hand_driven_events_race_with_cleanup():
    virtual.configure_card(0, loopback=False)
    stop = threading.Event()
    emitted = [0]

    def emitter(kind):
        while not stop.is_set():
            if kind == 0:
                emit_frame(data=bytes(64), width=8, height=4, row_bytes=16)
            elif kind == 1:
                virtual.emit_format_change(0, DM.HD1080p5994, 0x02 | 0x08)
            else:
                virtual.emit_no_input_frame(0)
            emitted[0] += 1

    threads = [threading.Thread(target=emitter, args=(k,)) for k in (0, 0, 1, 2)]
    for t in threads:
        t.start()
    try:
        for i in range(300):
            inp = framelane.DeckLinkInput()
            if inp.initialize(0):
                inp.start_capture()
                inp.capture_frame(framelane.CapturedFrame(), 2)
                if i % 2:
                    inp.cleanup()
            del inp
    finally:
        stop.set()
        for t in threads:
            t.join(timeout=30)
    assert emitted[0] > 0
    gc.collect()
    assert virtual.module_references() == 0
