"""The virtual card driver's own behaviour, seen through framelane.virtual and
through an SDK client (virtual.SdkClient) that drives a card the way an
application does."""

import os
import struct
import threading
import time

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.formats import BY_FOURCC

DM = framelane.DisplayMode
# The SDK's codes, as a client passes them.
BGRA, R10L, V210, YUV8, R12L = (int(BY_FOURCC[code]) for code in ("BGRA", "R10l", "v210", "2vuy", "R12L"))
R210 = int(BY_FOURCC["r210"])
NO_INPUT = 0x80000000


def test_submodule_is_importable_and_registered():
    import sys

    assert sys.modules["framelane.virtual"] is virtual
    assert framelane.virtual is virtual


@pytest.mark.parametrize(
    "mode, width, height, duration, scale, name",
    [
        (DM.HD1080p2997, 1920, 1080, 1001, 30000, "1080p29.97"),
        (DM.Mode4kDCI24, 4096, 2160, 1000, 24000, "4K DCI 24"),
        (DM.PAL, 720, 576, 1000, 25000, "PAL"),
        (DM.NTSC, 720, 486, 1001, 30000, "NTSC"),
        (DM.HD1080i5994, 1920, 1080, 1001, 30000, "1080i59.94"),
        (DM.HD1080i50, 1920, 1080, 1000, 25000, "1080i50"),
        (DM.HD720p60, 1280, 720, 1000, 60000, "720p60"),
        (DM.HD1080p11988, 1920, 1080, 1001, 120000, "1080p119.88"),
        (DM.Mode2kDCI2398, 2048, 1080, 1001, 24000, "2K DCI 23.98"),
        (DM.Mode2k25, 2048, 1556, 1000, 25000, "2K 25"),
        (DM.Mode4K2160p2997, 3840, 2160, 1001, 30000, "2160p29.97"),
        (DM.Mode8kDCI60, 8192, 4320, 1000, 60000, "8K DCI 60"),
        (DM.Mode1920x1200p60, 1920, 1200, 1000, 60000, "1920x1200p60"),
    ],
)
def test_mode_table_through_the_sdk(mode, width, height, duration, scale, name):
    for side in (True, False):
        modes = {m[0]: m for m in virtual.sdk_display_modes(0, output=side)}
        assert modes[int(mode)] == (int(mode), name, width, height, duration, scale)


def test_every_display_mode_is_reported_once_in_enum_order():
    codes = [m[0] for m in virtual.sdk_display_modes(1)]
    assert codes == [int(v) for v in DM.__members__.values()]


def test_configured_cards_and_made_up_modes():
    virtual.reset(3)
    virtual.configure_card(2, name="Studio B", modes=[DM.PAL, 0x12345678])
    assert virtual.sdk_device_names() == ["DeckLink Virtual 0", "DeckLink Virtual 1", "Studio B"]
    assert virtual.sdk_display_modes(2) == [
        (int(DM.PAL), "PAL", 720, 576, 1000, 25000),
        (0x12345678, "", 640, 480, 1000, 25000),
    ]
    with pytest.raises(IndexError):
        virtual.configure_card(3, name="none")
    with pytest.raises(IndexError):
        virtual.input_state(-1)
    with pytest.raises(ValueError):
        virtual.configure_card(0, frame_interval=0)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: virtual.reset(-1), ValueError),
        (lambda: virtual.reset(65), ValueError),
        (lambda: virtual.displayed_frames(2), IndexError),
        (lambda: virtual.display_count(2**40), IndexError),
        (lambda: virtual.emit_no_input_frame(-2), IndexError),
        (lambda: virtual.emit_format_change(5, DM.PAL, 0x21), IndexError),
    ],
)
def test_control_arguments_are_checked(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize(
    "row_bytes, height",
    [
        (2**62, 3),  # the product wraps a signed 64-bit size
        (2**31, 1),  # larger than any frame a card hands out
        (2**16, 2**15 + 1),
    ],
)
def test_emitted_frame_sizes_past_a_frame_are_refused(row_bytes, height):
    with pytest.raises(ValueError, match="row_bytes × height is too large"):
        virtual.emit_frame(0, b"", 8, height, row_bytes, framelane.PixelFormat.YUV10)
    assert virtual.calls(0) == []  # refused before the card saw anything


def test_emitted_frame_sizes_that_are_not_padded_pass_through():
    # Without bytes nothing is padded, so odd sizes reach the card as they are.
    assert virtual.emit_frame(0, None, 8, 3, 2**62, framelane.PixelFormat.YUV10) is False  # no callback registered


def test_call_log_order_and_arguments():
    virtual.clear_calls()
    virtual.sdk_display_modes(1)
    log = virtual.calls()
    assert log[:4] == [
        (-1, "CreateDeckLinkIteratorInstance", ()),
        (0, "IDeckLinkIterator::Next", ()),
        (1, "IDeckLinkIterator::Next", ()),
        (1, "IDeckLink::QueryInterface(IDeckLinkOutput)", ()),
    ]
    assert (1, "IDeckLinkOutput::GetDisplayModeIterator", ()) in log
    assert all(card == 1 for card, _, _ in virtual.calls(1))
    with virtual.SdkClient(0) as client:
        client.enable_output(DM.HD720p50, 0)
    assert (0, "IDeckLinkOutput::EnableVideoOutput", (int(DM.HD720p50), 0)) in virtual.calls(0)
    virtual.clear_calls()
    assert virtual.calls() == []


@pytest.mark.parametrize(
    "skip, times, expected",
    [
        (0, -1, [False, False, False, False]),
        (0, 1, [False, True, True, True]),
        (1, 2, [True, False, False, True]),
        (2, 1, [True, True, False, True]),
    ],
)
def test_fault_skip_and_times(skip, times, expected):
    virtual.fail("IDeckLink::GetDisplayName", card=0, skip=skip, times=times)
    got = ["DeckLink Virtual 0" in virtual.sdk_device_names() for _ in expected]
    assert got == expected


@pytest.mark.parametrize(
    "operation",
    [
        "IDeckLink::QueryInterface(IDeckLinkOutput)",
        "IDeckLinkOutput::GetDisplayModeIterator",
        "IDeckLinkDisplayModeIterator::Next",
    ],
)
def test_failing_calls_store_null_and_release_nothing(operation):
    virtual.fail(operation, card=0, result=virtual.E_INVALIDARG)
    assert virtual.sdk_display_modes(0) == []
    assert len(virtual.sdk_display_modes(1)) == len(DM.__members__)


def test_iterator_creation_fault_and_missing_interfaces():
    virtual.fail("CreateDeckLinkIteratorInstance", times=1)
    assert virtual.sdk_device_names() == []
    assert len(virtual.sdk_device_names()) == 2
    virtual.configure_card(0, has_output=False, has_input=False)
    assert virtual.sdk_display_modes(0) == []
    assert virtual.sdk_display_modes(0, output=False) == []
    virtual.configure_card(0, has_output=True)
    assert virtual.sdk_display_modes(0) != []


def test_references_are_counted_and_returned():
    client = virtual.SdkClient(0)
    assert client.opened
    # The card, its output and its input are held.
    assert virtual.module_references() == 3
    assert virtual.live_objects() == {"IDeckLink": 1, "IDeckLinkOutput": 1, "IDeckLinkInput": 1}
    client.close()
    assert virtual.module_references() == 0
    assert virtual.live_objects() == {}
    assert virtual.release_errors() == 0


def test_configuration_defaults_and_readback():
    assert virtual.config_int(0, 0x7669636E) == 1
    assert virtual.config_flag(0, 0x3434346F) is False
    assert virtual.config_int(0, 0x12345678) is None
    virtual.configure_card(1, input_connection=2)
    assert virtual.config_int(1, 0x7669636E) == 2


def _ramp(width, height, bpp=4):
    row = width * bpp
    return bytes((x * 7 + y * 13) & 0xFF for y in range(height) for x in range(row))


def test_display_records_the_picture_and_plain_frame_probe():
    data = _ramp(16, 4)
    with virtual.SdkClient(0) as client:
        assert client.display(data, 16, 4, 64, BGRA) == virtual.E_ACCESSDENIED
        assert client.enable_output(DM.HD1080p25) == virtual.S_OK
        assert virtual.output_state(0) == {"enabled": True, "mode": int(DM.HD1080p25), "flags": 0}
        assert client.display(data, 16, 4, 64, BGRA, 0) == virtual.S_OK
        (rec,) = virtual.displayed_frames(0)
        assert (rec["width"], rec["height"], rec["row_bytes"], rec["pixel_format"]) == (16, 4, 64, BGRA)
        assert rec["data"] == data
        assert rec["metadata"] is None
        probe = rec["probe"]
        assert probe["qi"]["IUnknown"] == (virtual.S_OK, True, True)
        assert probe["qi"]["IDeckLinkVideoFrame"] == (virtual.S_OK, True, True)
        assert probe["qi"]["IDeckLinkVideoFrameMetadataExtensions"] == (virtual.E_NOINTERFACE, False, False)
        assert probe["qi"]["unknown"] == (virtual.E_NOINTERFACE, False, False)
        assert probe["addref_release"] == (2, 1)
        assert probe["get_flag"] is None and probe["get_bytes"] is None
        assert virtual.display_count(0) == 1
    assert virtual.output_state(0)["enabled"] is False  # the last release of the output stops it


@pytest.mark.parametrize(
    "width, height, row_bytes, pixel_format, ok",
    [
        (1920, 1080, 5120, V210, True),
        (1280, 720, 3456, V210, True),  # whole 48-pixel blocks of 128 bytes
        (1280, 720, 3424, V210, False),  # the packed pixels' 3424 are short of the card's rows
        (1280, 720, 3423, V210, False),
        (1920, 1080, 8640, R12L, True),
        (1920, 1080, 7679, BGRA, False),
        (1920, 1080, 3840, YUV8, True),
        (0, 1080, 0, YUV8, False),
        (1920, -1, 3840, YUV8, False),
        (16, 16, 64, R210, False),  # a capture-only format
    ],
)
def test_create_video_frame_checks_the_layout(width, height, row_bytes, pixel_format, ok):
    with virtual.SdkClient(0) as client:
        client.enable_output(DM.HD1080p25)
        result = client.display(b"", width, height, row_bytes, pixel_format)
    assert (result == virtual.S_OK) == ok
    if not ok:
        assert result == virtual.E_INVALIDARG


@pytest.mark.parametrize(
    "answers, faults",
    [
        ("rightly", []),
        (
            "through",
            [
                "IDeckLinkVideoFrameAncillaryPackets: its IUnknown is not the frame's",
                "IDeckLinkVideoFrameAncillaryPackets: IDeckLinkVideoFrameAncillaryPackets in turn is another object",
                "IDeckLinkVideoFrameAncillaryPackets: IDeckLinkVideoFrame in turn is another object",
            ],
        ),
        (
            "dangling",
            [
                "IDeckLinkVideoFrameMetadataExtensions: refused, but the pointer is not null",
                "IDeckLinkVideoFrameAncillaryPackets: refused, but the pointer is not null",
                "IDeckLinkVideoFrameAncillary: refused, but the pointer is not null",
                "unknown: refused, but the pointer is not null",
            ],
        ),
    ],
)
def test_the_card_catches_a_frame_that_breaks_coms_rules(answers, faults):
    # A wrapper frame that passes queries through to the frame it wraps hands
    # out the wrapped frame's identity; one that refuses but leaves a pointer
    # behind hands out a pointer that is no reference. The card finds both.
    with virtual.SdkClient(0) as client:
        assert client.enable_output(DM.PAL) == virtual.S_OK
        assert client.display_wrapped(b"", 16, 2, 64, BGRA, answers) == virtual.S_OK
        probe = virtual.displayed_frames(0)[-1]["probe"]
        assert probe["com_faults"] == faults
        if answers == "through":
            assert probe["qi"]["IDeckLinkVideoFrameAncillaryPackets"] == (virtual.S_OK, True, False)
        assert client.display_wrapped(b"", 16, 2, 64, BGRA, "sideways") == virtual.E_INVALIDARG


def test_display_get_bytes_fault_gives_no_picture():
    virtual.fail("IDeckLinkVideoFrame::GetBytes", card=0)
    with virtual.SdkClient(0) as client:
        client.enable_output(DM.PAL)
        assert client.display(b"\x01" * 64, 16, 1, 64, BGRA) == virtual.S_OK
    assert virtual.displayed_frames(0)[0]["data"] is None


def test_hand_driven_events_reach_the_callback_on_a_driver_thread():
    with virtual.SdkClient(1) as client:
        assert virtual.emit_no_input_frame(1) is False  # no callback yet
        assert client.set_callback() == virtual.S_OK
        assert virtual.input_state(1)["callback"] is True
        assert virtual.emit_format_change(1, DM.HD720p5994, 0x02 | 0x08) is True
        md = {"colorspace": 0x32303230, "eotf": 2, "display_primaries_red_x": 0.708, "max_content_light_level": 1000.0}
        tc = (1, 2, 3, 4, 0x2)
        assert virtual.emit_frame(1, b"\xaa" * 32, 4, 2, 16, BGRA, metadata=md, timecode=tc) is True
        assert virtual.emit_frame(1, b"\x00" * 4, 4, 2, 16, V210, get_bytes_fails=True) is True
        assert virtual.emit_frame(1, None, 4, 2, 16, V210) is True
        assert virtual.emit_no_input_frame(1) is True
        events = client.events()
    change, frame, fails, nodata, noinput = events
    assert not any(e["on_client_thread"] for e in events)
    assert (change["kind"], change["mode"], change["detected_flags"], change["events"]) == (
        "format_change",
        int(DM.HD720p5994),
        0x0A,
        1,
    )
    assert (frame["width"], frame["height"], frame["row_bytes"], frame["pixel_format"]) == (4, 2, 16, BGRA)
    assert frame["data"] == b"\xaa" * 32
    assert frame["timecode"] == tc
    assert frame["metadata"]["colorspace"] == 0x32303230 and frame["metadata"]["eotf"] == 2
    assert frame["metadata"]["display_primaries_red_x"] == 0.708
    assert frame["metadata"]["display_primaries_red_y"] is None
    assert fails["data"] is None and nodata["data"] is None and fails["metadata"] is None
    assert noinput["flags"] & NO_INPUT
    assert virtual.module_references() == 0
    assert virtual.live_objects() == {}


def test_bgra_conversion_round_trip_through_loopback():
    pixels = [(0, 0, 0, 255), (255, 255, 255, 255), (1, 128, 254, 7), (64, 32, 16, 0)]  # B, G, R, A
    data = bytes(c for p in pixels for c in p)
    virtual.configure_card(0, frame_interval=0.001)
    with virtual.SdkClient(0) as client:
        client.enable_output(DM.HD1080p50)
        assert client.display(data, 4, 1, 16, BGRA) == virtual.S_OK
        client.set_callback()
        client.rearm = True  # an 8-bit RGB signal is captured as R10l
        assert client.enable_input(DM.HD1080p2997, V210, 1) == virtual.S_OK
        assert client.start() == virtual.S_OK
        assert client.wait_events(4)
        client.stop()
        events = client.events()
    assert events[0]["kind"] == "format_change"
    assert (events[0]["mode"], events[0]["detected_flags"]) == (int(DM.HD1080p50), 0x02 | 0x20)
    frames = [e for e in events[1:] if e["kind"] == "frame"]
    assert all(e["kind"] == "frame" for e in events[1:])  # reported once per signal
    first = frames[0]
    # A card's R10l rows come in whole groups of 64 pixels (256 bytes).
    assert (first["pixel_format"], first["row_bytes"], first["width"], first["height"]) == (R10L, 256, 4, 1)
    assert first["data"][16:] == bytes(240)
    words = struct.unpack("<4I", first["data"][:16])

    def scale(c):
        return (c << 2) | (c >> 6)

    for (b, g, r, _), word in zip(pixels, words):
        assert word == (scale(r) << 22) | (scale(g) << 12) | (scale(b) << 2)
    # Timecodes count frames from the start of the stream; at 50 fps two
    # fields make one count and the field mark names the second.
    counts = [(e["timecode"][3], e["timecode"][4]) for e in frames[:3]]
    assert counts == [(0, 0), (0, 2), (1, 0)]
    assert virtual.input_state(0)["pixel_format"] == R10L
    assert virtual.input_state(0)["streaming"] is False


@pytest.mark.parametrize("width", [511, 512, 513, 1537])
def test_bgra_loopback_widens_every_pixel_of_a_long_row(width):
    # Rows longer than the card's conversion works through at a time, and not
    # a whole number of its steps: every pixel widened, the row's tail zero.
    rng = np.random.default_rng(width)
    bgra = rng.integers(0, 256, (width, 4), dtype=np.uint8)
    virtual.configure_card(0, frame_interval=0.001)
    with virtual.SdkClient(0) as client:
        client.enable_output(DM.HD1080p50)
        assert client.display(bgra.tobytes(), width, 1, width * 4, BGRA) == virtual.S_OK
        client.set_callback()
        client.rearm = True
        assert client.enable_input(DM.HD1080p2997, V210, 1) == virtual.S_OK
        assert client.start() == virtual.S_OK
        assert client.wait_events(3)
        client.stop()
        frame = next(e for e in client.events() if e["kind"] == "frame")
    assert frame["pixel_format"] == R10L and frame["width"] == width
    words = np.frombuffer(frame["data"], "<u4")
    wide = bgra.astype(np.uint32)
    wide = (wide << 2) | (wide >> 6)
    expected = (wide[:, 2] << 22) | (wide[:, 1] << 12) | (wide[:, 0] << 2)
    assert np.array_equal(words[:width], expected)
    assert not words[width:].any()


def test_loopback_r10l_to_bgra_and_no_signal():
    word = (1023 << 22) | (512 << 12) | (4 << 2)
    virtual.configure_card(1, frame_interval=0.001)
    with virtual.SdkClient(1) as client:
        client.set_callback()
        client.enable_input(DM.PAL, BGRA, 0)  # no format detection
        client.start()
        assert client.wait_events(1)
        client.stop()
        nothing = client.events()[0]
        assert nothing["kind"] == "frame" and nothing["flags"] & NO_INPUT
        client.enable_output(DM.PAL)
        client.display(struct.pack("<I", word), 1, 1, 256, R10L)  # a card's R10l rows: 64-pixel blocks
        client.start()
        assert client.wait_events(len(client.events()) + 2)
        client.stop()
        last = client.events()[-1]
    assert last["flags"] & NO_INPUT == 0
    assert (last["pixel_format"], last["data"]) == (BGRA, bytes([1, 128, 255, 255]))


def test_unconvertible_pairing_delivers_frames_without_bytes():
    virtual.configure_card(0, frame_interval=0.001)
    with virtual.SdkClient(0) as client:
        client.enable_output(DM.PAL)
        client.display(b"\x10" * 32 * 4, 16, 4, 32, YUV8)
        client.set_callback()
        client.enable_input(DM.PAL, R210, 0)  # 'r210' of a Y'CbCr picture
        client.start()
        assert client.wait_events(1)
        client.stop()
        frame = client.events()[0]
    assert frame["pixel_format"] == R210 and frame["data"] is None


def test_stop_from_another_thread_while_streaming_and_reset_with_references_held():
    virtual.configure_card(0, frame_interval=0.0005)
    client = virtual.SdkClient(0)
    client.set_callback()
    client.enable_output(DM.PAL)
    client.display(b"\x00" * 64, 16, 1, 64, BGRA)
    client.rearm = True
    client.enable_input(DM.PAL, BGRA, 1)
    client.start()
    assert client.wait_events(5)
    stopper = threading.Thread(target=client.stop)
    stopper.start()
    stopper.join()
    assert virtual.input_state(0)["streaming"] is False
    count = len(client.events())
    assert virtual.emit_no_input_frame(0) is True
    assert len(client.events()) == count + 1
    # A reset detaches the card: the objects still held stay usable.
    virtual.reset()
    assert virtual.module_references() == 3
    assert client.start() == virtual.S_OK
    assert client.display(b"\x00" * 64, 16, 1, 64, BGRA) == virtual.S_OK
    client.close()
    assert virtual.module_references() == 0
    assert virtual.live_objects() == {}


VICN, VOCN, O444, HIDY = 0x7669636E, 0x766F636E, 0x3434346F, 0x48494479


def test_configuration_attributes_and_edid_through_the_sdk():
    virtual.configure_card(0, input_connections=0x23, output_connections=1)
    with virtual.SdkClient(0) as client:
        assert client.attribute_int(VICN) == (virtual.S_OK, 0x23)
        assert client.attribute_int(VOCN) == (virtual.S_OK, 1)
        assert client.config_get_int(VICN) == (virtual.S_OK, 1)
        assert client.config_set_int(VICN, 32) == virtual.S_OK
        assert client.config_set_int(VICN, 8) == virtual.E_INVALIDARG  # a connection the card lacks
        assert virtual.config_int(0, VICN) == 32
        assert client.config_set_flag(O444, True) == virtual.S_OK
        assert client.config_get_flag(O444) == (virtual.S_OK, True)
        assert virtual.config_flag(0, O444) is True
        assert client.edid_set_int(HIDY, 0x60000000) == virtual.S_OK
        assert client.edid_get_int(HIDY) == (virtual.S_OK, 0x60000000)
        assert client.edid_write() == virtual.S_OK
        assert virtual.edid_state(0) == {"dynamic_range": 0x60000000, "writes": 1}


@pytest.mark.parametrize(
    "operation, call",
    [
        ("IDeckLinkHDMIInputEDID::SetInt", lambda c: c.edid_set_int(HIDY, 0)),
        ("IDeckLinkHDMIInputEDID::WriteToEDID", lambda c: c.edid_write()),
        ("IDeckLink::QueryInterface(IDeckLinkHDMIInputEDID)", lambda c: c.edid_write()),
        ("IDeckLinkConfiguration::SetInt", lambda c: c.config_set_int(VICN, 2)),
        ("IDeckLinkConfiguration::GetFlag", lambda c: c.config_get_flag(O444)[0]),
        ("IDeckLink::QueryInterface(IDeckLinkConfiguration)", lambda c: c.config_set_flag(O444, True)),
        ("IDeckLinkProfileAttributes::GetInt", lambda c: c.attribute_int(VICN)[0]),
    ],
)
def test_each_card_interface_operation_can_fail(operation, call):
    virtual.fail(operation, card=1, result=virtual.E_ACCESSDENIED, times=1)
    with virtual.SdkClient(1) as client:
        assert call(client) == virtual.E_ACCESSDENIED
        assert call(client) == virtual.S_OK
    assert virtual.edid_state(1)["writes"] <= 1
    assert virtual.config_int(1, VICN) in (1, 2)


def test_missing_edid_interface():
    virtual.configure_card(0, has_hdmi_edid=False)
    with virtual.SdkClient(0) as client:
        assert client.edid_write() == virtual.E_NOINTERFACE
    assert virtual.edid_state(0) == {"dynamic_range": None, "writes": 0}


def test_stop_streams_returns_while_deliveries_keep_coming():
    # Deliveries that take longer than the frame period, plus format changes
    # that re-arm the input during a stop, leave the driver no idle moment:
    # StopStreams must wait only for the callback in flight, not for idleness.
    virtual.configure_card(0, frame_interval=0.0005)
    out = framelane.DeckLinkOutput()
    inp = framelane.DeckLinkInput()
    try:
        assert out.initialize(0)
        settings = out.get_video_settings(DM.HD1080p25)
        settings.format = framelane.PixelFormat.RGB12
        assert out.setup_output(settings)
        assert out.display_frame()
        assert inp.initialize(0)
        stop = threading.Event()

        def rearm():
            while not stop.is_set():
                virtual.emit_format_change(0, DM.HD1080p25, 0x02 | 0x08)

        thread = threading.Thread(target=rearm)
        thread.start()
        slowest = 0.0
        try:
            for _ in range(40):
                assert inp.start_capture()
                time.sleep(0.003)
                started = time.monotonic()
                inp.stop_capture()
                slowest = max(slowest, time.monotonic() - started)
        finally:
            stop.set()
            thread.join()
        assert slowest < 5.0
    finally:
        inp.cleanup()
        out.cleanup()


# A child forked while the cards' driver threads run has none of those
# threads: what it does with the cards must return, and its normal exit must
# not wait for the parent's threads (nor join a thread of its own that took
# the place of one of them).
FORK_PARENT = """
import os, sys, time
import numpy as np
import framelane as fl
out = fl.DeckLinkOutput()
assert out.initialize(0)
settings = out.get_video_settings(fl.DisplayMode.PAL)
settings.format = fl.PixelFormat.YUV8
assert out.setup_output(settings)
picture = np.full(720 * 2 * 576, 0x80, np.uint8)
assert out.set_frame_data(picture) and out.display_frame()
inp = fl.DeckLinkInput()
assert inp.initialize(0)
assert inp.start_capture(queue_frames=2)
assert inp.capture_frame(fl.CapturedFrame(), timeout_ms=2000)
"""

FORK_PLAYBACK = """
assert out.start_scheduled_playback(2)
for _ in range(4):
    assert out.schedule_frame(picture)
"""

FORK_CHILDREN = {
    "exits": "",
    "converts": "fl.rgb_float_to_yuv10(np.zeros((1080, 1920, 3), np.float32), 1920, 1080)",
    "uses the cards": "inp.capture_frame(fl.CapturedFrame(), timeout_ms=300); out.display_frame(); "
    "out.schedule_frame(picture); out.stop_scheduled_playback(); inp.cleanup(); out.cleanup(); "
    "other = fl.DeckLinkOutput(); other.initialize(1); other.cleanup()",
}


# ThreadSanitizer's own runtime is not fork-safe while other threads run
# instrumented code (here the cards' threads): its child can deadlock inside
# the runtime. The other builds run this test.
@pytest.mark.skipif(
    "libtsan" in os.environ.get("LD_PRELOAD", ""),
    reason="ThreadSanitizer's runtime can deadlock in a child forked while other threads run",
)
@pytest.mark.parametrize("playback", [False, True], ids=["capturing", "capturing and playing"])
@pytest.mark.parametrize("child", FORK_CHILDREN)
def test_a_forked_child_uses_the_cards_and_exits(child, playback):
    import os
    import subprocess
    import sys
    import textwrap

    code = (
        FORK_PARENT
        + (FORK_PLAYBACK if playback else "")
        + textwrap.dedent(f"""
        pid = os.fork()
        if pid == 0:
            {FORK_CHILDREN[child]}
            sys.exit(0)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                print("child", os.waitstatus_to_exitcode(status))
                break
            time.sleep(0.01)
        else:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print("child hung")
        assert inp.capture_frame(fl.CapturedFrame(), timeout_ms=2000)
        """)
    )
    env = dict(os.environ)
    env.setdefault("FRAMELANE_DRIVER", "virtual")  # or the test driver library, as the run chose
    # ThreadSanitizer refuses new threads after a fork unless told otherwise.
    env["TSAN_OPTIONS"] = ":".join(filter(None, [env.get("TSAN_OPTIONS"), "die_after_fork=0"]))
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(framelane.__file__)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    )
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "child 0\n"), result.stderr
