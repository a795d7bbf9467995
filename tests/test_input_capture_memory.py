"""Capture into the module's own memory: the input hands the card a frame
memory allocator (SetVideoInputFrameMemoryAllocator) whose buffers become the
captured frames' bytes without a copy, held until Python lets the frame go;
a card that ignores the allocator delivers into its own memory, copied out."""

import gc
import subprocess
import sys

import pytest

import framelane
import framelane.virtual as virtual
from support.capture import PF, capture_while, emit_frame, frame_bytes, input_calls, open_input

SIZE = 16 * 2


def capture_one(inp, seed):
    data = frame_bytes(seed, SIZE)
    ok, frame = capture_while(inp, lambda: emit_frame(data=data))
    assert ok and frame.valid
    return frame, data


@pytest.mark.parametrize("uses_allocator", [True, False])
def test_captured_bytes_with_and_without_the_allocator(inp, uses_allocator):
    virtual.configure_card(0, uses_memory_allocator=uses_allocator)
    virtual.clear_calls()
    assert inp.start_capture(PF.YUV10, queue_frames=0)
    assert ("IDeckLinkInput::SetVideoInputFrameMemoryAllocator", (True,)) in input_calls()
    assert virtual.input_state(0)["memory_allocator"] is uses_allocator
    frames = [capture_one(inp, seed) for seed in (1, 2, 3)]
    for frame, data in frames:
        assert bytes(frame.data) == data  # each frame keeps its own picture
    state = virtual.input_state(0)
    if uses_allocator:
        assert state["allocator_allocations"] >= 3
        assert state["allocator_buffers"] >= len(frames)  # the held frames keep theirs
    else:
        assert (state["allocator_allocations"], state["allocator_buffers"]) == (0, 0)
    assert inp.stop_capture()
    assert virtual.input_state(0)["allocator_buffers"] == 0  # the stream's end lets the card's frames go
    for frame, data in frames:
        assert bytes(frame.data) == data  # and the pictures stay


def test_buffers_go_back_as_frames_are_let_go(inp):
    assert inp.start_capture(PF.YUV10, queue_frames=0)
    frame, data = capture_one(inp, 7)
    held = virtual.input_state(0)["allocator_buffers"]
    assert held >= 1
    view = frame.data
    del frame
    gc.collect()
    assert virtual.input_state(0)["allocator_buffers"] == held  # the memoryview still holds the bytes
    assert bytes(view) == data
    del view
    gc.collect()
    assert virtual.input_state(0)["allocator_buffers"] < held
    assert inp.stop_capture()
    assert virtual.input_state(0)["allocator_buffers"] == 0


def test_a_frame_outlives_its_input(inp):
    assert inp.start_capture(PF.YUV10, queue_frames=0)
    frame, data = capture_one(inp, 9)
    inp.cleanup()
    assert virtual.input_state(0)["allocator_buffers"] == 0
    assert virtual.module_references() == 0  # no driver frame held for it
    assert bytes(frame.data) == data


def test_a_new_stream_gets_a_new_allocator_and_old_frames_keep_their_pictures(inp):
    assert inp.start_capture(PF.YUV10, queue_frames=0)
    first, first_data = capture_one(inp, 11)
    assert inp.start_capture(PF.YUV10, queue_frames=0)  # replaces the run
    later = [capture_one(inp, seed) for seed in (12, 13, 14)]
    assert bytes(first.data) == first_data
    for frame, data in later:
        assert bytes(frame.data) == data


def test_no_buffer_left_at_exit():
    # A frame still held when the interpreter ends: the card's frame was let
    # go at the stream's end, and the process ends cleanly.
    script = """
import framelane, framelane.virtual as virtual
virtual.configure_card(0, loopback=False)
inp = framelane.DeckLinkInput()
assert inp.initialize(0)
assert inp.start_capture(framelane.PixelFormat.YUV10)
import threading, time
frame = framelane.CapturedFrame()
done = threading.Event()
def feed():
    while not done.is_set():
        virtual.emit_frame(0, bytes(range(32)), 4, 2, 16, framelane.PixelFormat.YUV10)
        time.sleep(0.001)
t = threading.Thread(target=feed); t.start()
ok = inp.capture_frame(frame, 5000)
done.set(); t.join()
assert ok and bytes(frame.data) == bytes(range(32))
inp.cleanup()
print(virtual.input_state(0)["allocator_buffers"], virtual.module_references())
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0", "0"]
    assert done.stderr == ""


def test_a_frame_the_allocator_cannot_serve_is_copied(inp):
    # A delivered buffer larger than the picture the frame describes: the
    # bytes are copied out, height x row bytes of them.
    assert inp.start_capture(PF.YUV10, queue_frames=0)
    data = frame_bytes(5, SIZE + 16)
    ok, frame = capture_while(inp, lambda: emit_frame(data=data))
    assert ok and frame.valid
    assert bytes(frame.data) == data[:SIZE]


def test_through_a_loop_on_a_real_rate_card():
    virtual.reset()
    inp = open_input(0)
    out = framelane.DeckLinkOutput()
    try:
        assert out.initialize(0)
        settings = out.get_video_settings(framelane.DisplayMode.HD1080p25)
        settings.format = PF.YUV8
        assert out.setup_output(settings)
        picture = bytes(range(256)) * (1920 * 2 * 1080 // 256)
        assert out.set_frame_data(picture)
        assert out.display_frame()
        assert inp.start_capture(PF.YUV8, mode=framelane.DisplayMode.HD1080p25)
        frame = framelane.CapturedFrame()
        assert inp.capture_frame(frame, 5000)
        assert bytes(frame.data) == picture
        assert virtual.input_state(0)["allocator_allocations"] >= 1
    finally:
        inp.cleanup()
        out.cleanup()
