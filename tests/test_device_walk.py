"""A seeded random walk over DeckLinkOutput and DeckLinkInput on the virtual
cards, with SDK operations made to fail at random and other Python threads
capturing and displaying while the walk stops, cleans up and reopens the same
objects. Every step must return normally with a value of the right kind,
every message must be one the device calls write, nothing may hang, and no
driver reference may be left behind (conftest checks that after each seed).

FRAMELANE_FUZZ_SCALE (an integer, default 1) multiplies the number of seeds:
FRAMELANE_FUZZ_SCALE=20 python -m pytest tests/test_device_walk.py
"""

import faulthandler
import gc
import os
import random
import sys
import threading

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual

PF = framelane.PixelFormat
DM = framelane.DisplayMode
G = framelane.Gamut
E = framelane.Eotf
IC = framelane.InputConnection

SCALE = max(1, int(os.environ.get("FRAMELANE_FUZZ_SCALE", "1")))
SEEDS = 16 * SCALE
STEPS = 80
# A walk that has not finished by then is hung: every thread's stack goes to the
# process's standard error (run with -s to see it) and the run ends with a failure.
HANG_SECONDS = 240

# Every SDK operation the module calls (test_every_listed_operation_is_called keeps this list true).
SDK_OPERATIONS = (
    "CreateDeckLinkIteratorInstance",
    "IDeckLink::GetDisplayName",
    "IDeckLink::QueryInterface(IDeckLinkConfiguration)",
    "IDeckLink::QueryInterface(IDeckLinkHDMIInputEDID)",
    "IDeckLink::QueryInterface(IDeckLinkInput)",
    "IDeckLink::QueryInterface(IDeckLinkOutput)",
    "IDeckLink::QueryInterface(IDeckLinkProfileAttributes)",
    "IDeckLinkConfiguration::GetFlag",
    "IDeckLinkConfiguration::GetInt",
    "IDeckLinkConfiguration::SetFlag",
    "IDeckLinkConfiguration::SetInt",
    "IDeckLinkDisplayMode::GetDisplayMode",
    "IDeckLinkDisplayMode::GetFrameRate",
    "IDeckLinkDisplayMode::GetHeight",
    "IDeckLinkDisplayMode::GetName",
    "IDeckLinkDisplayMode::GetWidth",
    "IDeckLinkDisplayModeIterator::Next",
    "IDeckLinkHDMIInputEDID::SetInt",
    "IDeckLinkHDMIInputEDID::WriteToEDID",
    "IDeckLinkInput::DisableVideoInput",
    "IDeckLinkInput::EnableVideoInput",
    "IDeckLinkInput::FlushStreams",
    "IDeckLinkInput::GetDisplayMode",
    "IDeckLinkInput::GetDisplayModeIterator",
    "IDeckLinkInput::PauseStreams",
    "IDeckLinkInput::SetCallback",
    "IDeckLinkInput::SetVideoInputFrameMemoryAllocator",
    "IDeckLinkInput::StartStreams",
    "IDeckLinkInput::StopStreams",
    "IDeckLinkIterator::Next",
    "IDeckLinkOutput::CreateVideoFrame",
    "IDeckLinkOutput::DisableVideoOutput",
    "IDeckLinkOutput::DisplayVideoFrameSync",
    "IDeckLinkOutput::DoesSupportVideoMode",
    "IDeckLinkOutput::EnableVideoOutput",
    "IDeckLinkOutput::GetDisplayMode",
    "IDeckLinkOutput::GetDisplayModeIterator",
    "IDeckLinkProfileAttributes::GetInt",
    "IDeckLinkTimecode::GetComponents",
    "IDeckLinkTimecode::GetFlags",
    "IDeckLinkVideoFrame::GetBytes",
    "IDeckLinkVideoFrame::GetFlags",
    "IDeckLinkVideoFrame::GetHeight",
    "IDeckLinkVideoFrame::GetPixelFormat",
    "IDeckLinkVideoFrame::GetRowBytes",
    "IDeckLinkVideoFrame::GetTimecode",
    "IDeckLinkVideoFrame::GetWidth",
    "IDeckLinkVideoFrame::QueryInterface(IDeckLinkVideoFrameMetadataExtensions)",
    "IDeckLinkVideoFrameMetadataExtensions::GetFloat",
    "IDeckLinkVideoFrameMetadataExtensions::GetInt",
    "IDeckLinkVideoInputFrame::GetHardwareReferenceTimestamp",
    "IDeckLinkVideoInputFrame::GetStreamTime",
)

FAULT_RESULTS = (
    virtual.E_FAIL,
    virtual.E_INVALIDARG,
    virtual.E_NOINTERFACE,
    virtual.E_OUTOFMEMORY,
    virtual.E_ACCESSDENIED,
    virtual.S_FALSE,
)

MESSAGES = {
    # Opening a card.
    "Could not create DeckLink iterator",
    "Could not get IDeckLinkOutput interface",
    "Could not get IDeckLinkConfiguration interface",
    "Could not set input connection",
    "Could not get IDeckLinkInput interface",
    "Could not set input callback",
    "Could not write HDMI input EDID for HDR \u2014 source may not send HDR metadata",
    # Output.
    "DeckLink output not initialized",
    "Could not get display mode iterator",
    "Could not find display mode",
    "Invalid frame size",
    "Could not enable video output",
    "Frame data too large",
    "Could not create frame",
    "Could not get frame buffer",
    "Could not display video frame",
    "Warning: DeckLink output not initialized, using default settings",
    # Input.
    "DeckLink input not initialized",
    "Unsupported pixel format for capture",
    "Could not enable video input with format detection",
    "Could not start input streams",
    "Input not enabled",
    "Timeout waiting for format detection",
    "Timeout waiting for frame",
    "Invalid frame received",
    "Warning: DeckLink input not initialized, using defaults",
    "Warning: Could not get display mode information, using defaults",
}
MESSAGE_PREFIXES = (
    "Could not find DeckLink device at index ",
    "Capture queue length must not be negative: ",
    "Warning: Could not get display mode information for mode ",
)

# Small rasters keep frames cheap.
MODES = (DM.NTSC, DM.PAL, DM.HD720p50)
# Frame periods stay well above what one delivery takes, even in a sanitizer
# build: the virtual driver's StopStreams waits for a moment with no callback
# running, and deliveries that run back to back never give it one.
FRAME_INTERVALS = (0.005, 0.02)
FORMATS = (PF.YUV8, PF.YUV10, PF.BGRA, PF.RGB10, PF.RGB12)
CARD_INDICES = (0, 0, 0, 1, 2, -1)
# Frames the input must take as invalid, never as wrapped sizes.
IMPOSSIBLE_SIZES = ((4, -1, 16), (2**31, 1, 16), (4, 2**31, 0), (4, 2, -16))


def is_device_message(line):
    return line in MESSAGES or line.startswith(MESSAGE_PREFIXES)


def check_frame(frame):
    """A capture that succeeded hands over a whole, valid frame."""
    assert frame.valid is True
    assert len(frame.data) == frame.height * frame.row_bytes
    assert frame.width >= 0 and frame.height >= 0 and frame.row_bytes >= 0
    assert frame.frame_number >= 0 and frame.stream_time >= 0 and frame.frame_duration >= 0


STATISTICS_KEYS = (
    "frames_arrived",
    "frames_captured",
    "frames_dropped",
    "frames_without_signal",
    "format_changes",
    "frames_invalid",
    "frames_unread",
)


def check_statistics(counts):
    """Every frame that arrived is accounted for exactly once."""
    assert tuple(counts) == STATISTICS_KEYS and all(v >= 0 for v in counts.values())
    assert counts["frames_arrived"] == (
        counts["frames_captured"] + counts["frames_dropped"] + counts["frames_invalid"] + counts["frames_unread"]
    ), counts


class Walk:
    """One seed's walk: the objects under test, the steps it can take, and the
    Python threads racing it."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.out = framelane.DeckLinkOutput()
        self.inp = framelane.DeckLinkInput()
        self.stop = threading.Event()
        self.errors = []
        self.threads = []
        self.trail = []

    # -- set-up -----------------------------------------------------------

    def configure_cards(self):
        """Fast frames on both cards; now and then a card that lacks something."""
        rng = self.rng
        for card in (0, 1):
            virtual.configure_card(
                card, frame_interval=rng.choice(FRAME_INTERVALS), input_connection=rng.choice((1, 1, 2))
            )
            if rng.random() < 0.25:
                virtual.configure_card(
                    card,
                    loopback=rng.random() < 0.5,
                    has_hdmi_edid=rng.random() < 0.5,
                    has_configuration=rng.random() < 0.5,
                    has_input=rng.random() < 0.8,
                    has_output=rng.random() < 0.8,
                )

    # -- threads racing the walk --------------------------------------------

    def start_racers(self):
        rng = self.rng
        if rng.random() < 0.7:
            for _ in range(rng.choice((1, 2))):
                self.spawn(self.capture_loop, rng.randrange(1 << 30))
        if rng.random() < 0.5:
            self.spawn(self.display_loop, rng.randrange(1 << 30))

    def spawn(self, loop, seed):
        thread = threading.Thread(target=self.guarded, args=(loop, seed), daemon=True)
        self.threads.append(thread)
        thread.start()

    def guarded(self, loop, seed):
        try:
            loop(random.Random(seed))
        except BaseException as error:  # reported by finish()
            self.errors.append(error)

    def capture_loop(self, rng):
        if rng.random() < 0.3:
            self.iterate_loop(rng)
            return
        frame = framelane.CapturedFrame()
        while not self.stop.is_set():
            ok = self.inp.capture_frame(frame, rng.choice((0, 1, 5, 20, 60)))
            assert ok in (True, False)
            if ok:
                check_frame(frame)
            else:
                self.stop.wait(0.001)  # a stopped input answers at once; let the walk move on

    def iterate_loop(self, rng):
        """Iterations over frames(), each ended by a time-out or a stop."""
        while not self.stop.is_set():
            for frame in self.inp.frames(timeout_ms=rng.choice((0, 5, 30))):
                check_frame(frame)
                if self.stop.is_set():
                    break
            self.stop.wait(0.001)

    def display_loop(self, rng):
        while not self.stop.is_set():
            assert self.out.display_frame() in (True, False)
            self.stop.wait(rng.choice((0, 0.001, 0.005)))

    # -- the steps ----------------------------------------------------------

    def step(self):
        name, action, _ = self.rng.choices(self.ACTIONS, weights=[weight for _, _, weight in self.ACTIONS])[0]
        self.trail.append(name)
        action(self)

    def fault(self):
        rng = self.rng
        virtual.fail(
            rng.choice(SDK_OPERATIONS),
            card=rng.choice((0, 0, 1, -1)),
            result=rng.choice(FAULT_RESULTS),
            times=rng.choice((1, 1, 1, 2, 5, -1)),
            skip=rng.choice((0, 0, 1, 3, 10)),
        )

    def clear_faults(self):
        virtual.clear_faults()

    def out_initialize(self):
        assert self.out.initialize(self.rng.choice(CARD_INDICES)) in (True, False)

    def out_setup(self):
        rng = self.rng
        settings = self.out.get_video_settings(rng.choice(MODES))
        settings.format = rng.choice(FORMATS + (PF(7),))
        if rng.random() < 0.1:
            settings.width = rng.choice((-1, 0, 2**31 - 1))
        if rng.random() < 0.1:
            settings.height = rng.choice((-1, 0, 2**31 - 1))
        assert self.out.setup_output(settings) in (True, False)

    def out_stage(self):
        rng = self.rng
        size = rng.choice((0, 1, 1024, 720 * 2 * 486, 1280 * 4 * 720 + 1))
        assert self.out.set_frame_data(np.full(size, rng.randrange(256), np.uint8)) in (True, False)

    def out_display(self):
        assert self.out.display_frame() in (True, False)

    def out_hdr(self):
        rng = self.rng
        choice = rng.randrange(3)
        if choice == 0:
            self.out.set_hdr_metadata(
                rng.choice(list(G.__members__.values())), rng.choice(list(E.__members__.values()))
            )
        elif choice == 1:
            metadata = framelane.HdrStaticMetadata()
            metadata.max_content_light_level = rng.choice((0.0, -1.0, 1e308, float("nan")))
            self.out.set_hdr_static_metadata(G.Rec2020, E.PQ, metadata)
        else:
            self.out.clear_hdr_metadata()

    def out_query(self):
        rng = self.rng
        info = self.out.get_current_output_info()
        assert isinstance(info.display_mode_name, str) and isinstance(info.pixel_format_name, str)
        assert self.out.is_pixel_format_supported(rng.choice(MODES), rng.choice(FORMATS)) in (True, False)
        assert all(isinstance(m, framelane.DisplayModeInfo) for m in self.out.get_supported_display_modes())
        assert all(isinstance(name, str) for name in self.out.get_device_list())

    def out_stop(self):
        assert self.out.stop_output() is True

    def out_cleanup(self):
        assert self.out.cleanup() is None

    def out_replace(self):
        # The old object goes when its last user (maybe a racing thread) lets go.
        self.out = framelane.DeckLinkOutput()

    def out_bring_up(self):
        """Open card 0 (mostly), configure it and show a frame: the state the
        other output steps and the input's loopback need."""
        rng = self.rng
        self.out.initialize(rng.choice((0, 0, 0, 1)))
        settings = self.out.get_video_settings(rng.choice(MODES))
        settings.format = rng.choice(FORMATS)
        self.out.setup_output(settings)
        self.out.set_frame_data(np.full(720 * 2 * 486, rng.randrange(256), np.uint8))
        assert self.out.display_frame() in (True, False)

    def in_bring_up(self):
        rng = self.rng
        self.inp.initialize(rng.choice((0, 0, 0, 1)), rng.choice((None, IC.SDI, IC.HDMI)))
        assert self.inp.start_capture(rng.choice(FORMATS)) in (True, False)

    def in_initialize(self):
        rng = self.rng
        connection = rng.choice((None, None, IC.SDI, IC.HDMI, IC.OpticalSDI))
        assert self.inp.initialize(rng.choice(CARD_INDICES), connection) in (True, False)

    def in_start(self):
        assert self.inp.start_capture(self.rng.choice(FORMATS + (PF(7),))) in (True, False)

    def in_start_queued(self):
        rng = self.rng
        assert self.inp.start_capture(rng.choice(FORMATS), rng.choice((0, 1, 2, 8, -1))) in (True, False)

    def in_iterate(self):
        rng = self.rng
        for _, frame in zip(range(rng.choice((1, 3))), self.inp.frames(timeout_ms=rng.choice((0, 5, 30)))):
            check_frame(frame)

    def in_statistics(self):
        check_statistics(self.inp.get_capture_statistics())

    def in_capture(self):
        frame = framelane.CapturedFrame()
        ok = self.inp.capture_frame(frame, self.rng.choice((0, 5, 30, 80)))
        assert ok in (True, False)
        if ok:
            check_frame(frame)

    def in_stop(self):
        assert self.inp.stop_capture() is True

    def in_cleanup(self):
        assert self.inp.cleanup() is None

    def in_replace(self):
        self.inp = framelane.DeckLinkInput()

    def in_query(self):
        rng = self.rng
        detected = self.inp.get_detected_format()
        assert isinstance(detected, framelane.VideoSettings)
        assert isinstance(self.inp.get_detected_pixel_format(), PF)
        connections = self.inp.get_available_input_connections(rng.choice(CARD_INDICES))
        assert all(isinstance(c, IC) for c in connections)
        assert isinstance(self.inp.get_video_settings(rng.choice(MODES)), framelane.VideoSettings)
        assert all(isinstance(m, framelane.DisplayModeInfo) for m in self.inp.get_supported_display_modes())
        assert self.inp.set_hdmi_input_dynamic_ranges(rng.choice((0, 0x60000000, -1))) in (True, False)
        caps = framelane.get_device_capabilities(rng.choice(CARD_INDICES))
        assert isinstance(caps, framelane.DeviceCapabilities)

    def emit(self):
        rng = self.rng
        card = rng.choice((0, 1))
        kind = rng.randrange(3)
        if kind == 0:
            flags = rng.choice((0, 0x01 | 0x10, 0x01 | 0x20, 0x02 | 0x08, 0x02 | 0x10, 0x02 | 0x20))
            virtual.emit_format_change(card, rng.choice(MODES), flags)
        elif kind == 1:
            width, height, row_bytes = rng.choice(((6, 2, 16), (720, 4, 1920), (4, 0, 16)) + IMPOSSIBLE_SIZES)
            try:
                virtual.emit_frame(
                    card,
                    bytes(rng.randrange(64)),
                    width,
                    height,
                    row_bytes,
                    rng.choice(FORMATS),
                    flags=rng.choice((0, 0x2)),
                    metadata=rng.choice((None, {"colorspace": 0x72373039, "eotf": 2})),
                    timecode=rng.choice((None, (1, 2, 3, 4, 0), (0, 0, 0, 29, 3))),
                    get_bytes_fails=rng.random() < 0.2,
                )
            except ValueError:
                # The control API may refuse sizes no card delivers; anything else must go through.
                assert (width, height, row_bytes) in IMPOSSIBLE_SIZES
        else:
            virtual.emit_no_input_frame(card)

    ACTIONS = [
        ("fault", fault, 4),
        ("clear_faults", clear_faults, 2),
        ("out_bring_up", out_bring_up, 5),
        ("out_initialize", out_initialize, 2),
        ("out_setup", out_setup, 3),
        ("out_stage", out_stage, 3),
        ("out_display", out_display, 6),
        ("out_hdr", out_hdr, 2),
        ("out_query", out_query, 2),
        ("out_stop", out_stop, 1),
        ("out_cleanup", out_cleanup, 1),
        ("out_replace", out_replace, 1),
        ("in_bring_up", in_bring_up, 5),
        ("in_initialize", in_initialize, 2),
        ("in_start", in_start, 3),
        ("in_capture", in_capture, 8),
        ("in_stop", in_stop, 1),
        ("in_cleanup", in_cleanup, 1),
        ("in_replace", in_replace, 1),
        ("in_query", in_query, 2),
        ("emit", emit, 3),
        ("in_start_queued", in_start_queued, 3),
        ("in_iterate", in_iterate, 3),
        ("in_statistics", in_statistics, 2),
    ]

    # -- the end ------------------------------------------------------------

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=30)
            assert not thread.is_alive(), "a racing thread is stuck"
        assert not self.errors, self.errors
        check_statistics(self.inp.get_capture_statistics())
        self.close()

    def close(self):
        virtual.clear_faults()
        for device in (self.out, self.inp):
            if device is not None:
                device.cleanup()
        self.out = self.inp = None
        gc.collect()

    def abandon(self):
        """After a failure: stop the racing threads and let go of the cards, so
        the next test starts clean."""
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=30)
        self.close()


@pytest.mark.parametrize("seed", range(SEEDS))
def test_random_walk(seed, capsys):
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True, file=sys.__stderr__)
    walk = Walk(seed)
    try:
        walk.configure_cards()
        walk.start_racers()
        for _ in range(STEPS):
            walk.step()
        walk.finish()
    except BaseException:
        print(f"seed {seed}, steps: {walk.trail}")
        walk.abandon()
        raise
    finally:
        faulthandler.cancel_dump_traceback_later()
    unexpected = [line for line in capsys.readouterr().err.splitlines() if not is_device_message(line)]
    assert not unexpected, (seed, walk.trail, unexpected)


def test_every_listed_operation_is_called(capsys):
    """The fault list names operations the module really calls: one pass over
    every device call logs each of them."""
    virtual.configure_card(0, input_connection=2)
    out = framelane.DeckLinkOutput()
    assert out.initialize(0)
    settings = out.get_video_settings(DM.PAL)
    settings.format = PF.YUV10
    assert out.setup_output(settings)
    out.set_hdr_metadata(G.Rec2020, E.PQ)
    assert out.display_frame()
    out.get_current_output_info()
    out.is_pixel_format_supported(DM.PAL, PF.YUV8)
    out.get_supported_display_modes()
    out.get_device_list()
    inp = framelane.DeckLinkInput()
    assert inp.initialize(0, IC.HDMI)
    inp.get_available_input_connections(0)
    assert inp.start_capture()
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 5000) and inp.capture_frame(frame, 5000)
    inp.get_video_settings(DM.PAL)
    inp.get_supported_display_modes()
    inp.cleanup()
    out.cleanup()
    called = {op for _, op, _ in virtual.calls()}
    assert set(SDK_OPERATIONS) <= called, sorted(set(SDK_OPERATIONS) - called)
