"""What the input's callback does with a format change and with a frame."""

import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, HAND_DRIVEN, PF, capture_while, emit_frame, input_calls, open_input, stderr_lines

G = framelane.Gamut
E = framelane.Eotf

FULL_METADATA = {
    "colorspace": 0x32303230,
    "eotf": 2,
    "display_primaries_red_x": 0.708,
    "display_primaries_red_y": 0.292,
    "display_primaries_green_x": 0.17,
    "display_primaries_green_y": 0.797,
    "display_primaries_blue_x": 0.131,
    "display_primaries_blue_y": 0.046,
    "white_point_x": 0.3127,
    "white_point_y": 0.329,
    "max_display_mastering_luminance": 1000.0,
    "min_display_mastering_luminance": 0.0001,
    "max_content_light_level": 1000.0,
    "max_frame_average_light_level": 50.0,
}
TWELVE = [k for k in FULL_METADATA if k not in ("colorspace", "eotf")]


@pytest.fixture
def inp(inp):
    """The hand-driven input, capturing."""
    assert inp.start_capture()
    return inp


def capture_one(inp, **emit_args):
    ok, frame = capture_while(inp, lambda: emit_frame(**emit_args))
    assert ok
    return frame


@pytest.mark.parametrize(
    "flags, chosen",
    [
        (0x02 | 0x08, PF.RGB12),
        (0x02 | 0x10, PF.RGB10),
        (0x02 | 0x20, PF.RGB10),  # 8-bit R'G'B' is captured as 10-bit
        (0x02, PF.RGB10),
        (0x01 | 0x20, PF.YUV8),
        (0x20, PF.YUV8),
        (0x01 | 0x10, PF.YUV10),
        (0x08, PF.YUV10),
        (0x04, PF.YUV10),
        (0, PF.YUV10),
    ],
)
@pytest.mark.parametrize(
    "mode, size, rate",
    [
        (DM.HD720p5994, (1280, 720), 60000 / 1001),
        (DM.Mode4kDCI24, (4096, 2160), 24.0),
    ],
)
def test_format_change_table_and_rearm(inp, flags, chosen, mode, size, rate):
    virtual.clear_calls()
    virtual.emit_format_change(0, mode, flags)
    # An R'G'B' format is asked about first: a card may capture R'G'B' only
    # in its big-endian formats.
    asked = [("IDeckLinkInput::DoesSupportVideoMode", (0, int(mode), int(chosen), 0x6E6F6E65, 0))]
    assert input_calls() == (asked if chosen in (PF.RGB10, PF.RGB12) else []) + [
        ("IDeckLinkInput::PauseStreams", ()),
        ("IDeckLinkInput::EnableVideoInput", (int(mode), int(chosen), 1)),
        ("IDeckLinkInput::FlushStreams", ()),
        ("IDeckLinkInput::StartStreams", ()),
    ]
    detected = inp.get_detected_format()
    assert (detected.mode, detected.format, detected.width, detected.height) == (mode, chosen, *size)
    assert detected.framerate == rate
    assert (detected.colorimetry, detected.eotf) == (G.Rec709, E.SDR)
    assert inp.get_detected_pixel_format() == chosen
    state = virtual.input_state(0)
    assert (state["mode"], state["pixel_format"], state["flags"]) == (int(mode), int(chosen), 1)
    # Frames from now on carry the detected mode.
    assert capture_one(inp).mode == mode


def test_rearm_goes_on_when_refused_and_says_so(inp, capfd):
    for op in ("DoesSupportVideoMode", "PauseStreams", "EnableVideoInput", "FlushStreams", "StartStreams"):
        virtual.fail("IDeckLinkInput::" + op)
    virtual.clear_calls()
    virtual.emit_format_change(0, DM.HD1080p50, 0x02 | 0x08)
    assert capfd.readouterr().err.splitlines() == [
        "Could not re-enable the input for the detected signal (mode 'Hp50', format 'R12L')"
    ]
    assert [op for op, _ in input_calls()] == [
        "IDeckLinkInput::DoesSupportVideoMode",
        "IDeckLinkInput::PauseStreams",
        "IDeckLinkInput::EnableVideoInput",
        "IDeckLinkInput::FlushStreams",
        "IDeckLinkInput::StartStreams",
    ]
    assert inp.get_detected_pixel_format() == PF.RGB12
    virtual.clear_faults()


def test_format_change_without_capture_running():
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    virtual.emit_format_change(0, DM.HD1080i50, 0x01 | 0x20)
    assert inp.get_detected_format().mode == DM.HD1080i50
    assert inp.get_detected_pixel_format() == PF.YUV8
    inp.cleanup()


def test_events_after_cleanup_are_dropped(capsys):
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    inp.cleanup()
    # The driver no longer has a registered input to deliver to, or delivers
    # to a callback whose owner is gone: either way nothing happens.
    virtual.clear_calls()
    virtual.emit_format_change(0, DM.HD720p50, 0x02)
    emit_frame()
    assert input_calls() == []
    assert inp.get_detected_pixel_format() == PF.YUV10
    assert capsys.readouterr().err == ""


def test_full_metadata(inp):
    frame = capture_one(inp, metadata=FULL_METADATA)
    assert (frame.has_metadata, frame.colorspace, frame.eotf) == (True, G.Rec2020, E.PQ)
    for key in TWELVE:
        assert getattr(frame, key) == FULL_METADATA[key], key
    assert (
        frame.has_display_primaries,
        frame.has_white_point,
        frame.has_mastering_luminance,
        frame.has_max_cll,
        frame.has_max_fall,
    ) == (True,) * 5


@pytest.mark.parametrize(
    "code, gamut", [(0x72363031, G.Rec601), (0x72373039, G.Rec709), (0x32303230, G.Rec2020), (12345, G.Rec709)]
)
def test_colorspace_only(inp, code, gamut):
    frame = capture_one(inp, metadata={"colorspace": code})
    assert (frame.has_metadata, frame.colorspace, frame.eotf) == (True, gamut, E.SDR)
    assert (
        frame.has_display_primaries,
        frame.has_white_point,
        frame.has_mastering_luminance,
        frame.has_max_cll,
        frame.has_max_fall,
    ) == (False,) * 5
    assert all(getattr(frame, key) == 0.0 for key in TWELVE)


@pytest.mark.parametrize("code, eotf", [(0, E.SDR), (1, E.HDR_Traditional), (2, E.PQ), (3, E.HLG), (4, E.SDR)])
def test_eotf_only(inp, code, eotf):
    frame = capture_one(inp, metadata={"eotf": code})
    assert (frame.has_metadata, frame.colorspace, frame.eotf) == (True, G.Rec709, eotf)


def test_primaries_missing_blue(inp):
    metadata = {k: v for k, v in FULL_METADATA.items() if "blue" not in k and k not in ("colorspace", "eotf")}
    frame = capture_one(inp, metadata=metadata)
    # Only the colour space and EOTF reads set has_metadata.
    assert (frame.has_metadata, frame.colorspace, frame.eotf) == (False, G.Rec709, E.SDR)
    assert (
        frame.display_primaries_red_x,
        frame.display_primaries_red_y,
        frame.display_primaries_green_x,
        frame.display_primaries_green_y,
    ) == (0.708, 0.292, 0.17, 0.797)
    assert (frame.display_primaries_blue_x, frame.display_primaries_blue_y) == (0.0, 0.0)
    assert frame.has_display_primaries is False
    assert (frame.has_white_point, frame.has_mastering_luminance, frame.has_max_cll, frame.has_max_fall) == (
        True,
        True,
        True,
        True,
    )


def test_primaries_read_stops_at_first_refusal(inp):
    metadata = dict(FULL_METADATA)
    del metadata["display_primaries_green_x"]
    frame = capture_one(inp, metadata=metadata)
    assert (frame.display_primaries_red_x, frame.display_primaries_red_y) == (0.708, 0.292)
    assert (frame.display_primaries_green_y, frame.display_primaries_blue_x) == (0.0, 0.0)
    assert frame.has_display_primaries is False


@pytest.mark.parametrize(
    "missing, flag, kept, zero",
    [
        ("white_point_x", "has_white_point", None, ("white_point_x", "white_point_y")),
        ("white_point_y", "has_white_point", "white_point_x", ("white_point_y",)),
        (
            "max_display_mastering_luminance",
            "has_mastering_luminance",
            None,
            ("max_display_mastering_luminance", "min_display_mastering_luminance"),
        ),
        (
            "min_display_mastering_luminance",
            "has_mastering_luminance",
            "max_display_mastering_luminance",
            ("min_display_mastering_luminance",),
        ),
        ("max_content_light_level", "has_max_cll", None, ("max_content_light_level",)),
        ("max_frame_average_light_level", "has_max_fall", None, ("max_frame_average_light_level",)),
    ],
)
def test_partial_groups(inp, missing, flag, kept, zero):
    metadata = dict(FULL_METADATA)
    del metadata[missing]
    frame = capture_one(inp, metadata=metadata)
    assert getattr(frame, flag) is False
    if kept:
        assert getattr(frame, kept) == FULL_METADATA[kept]
    for key in zero:
        assert getattr(frame, key) == 0.0
    assert frame.has_display_primaries is True


def test_frame_without_metadata_interface(inp):
    frame = capture_one(inp, metadata=None)
    assert (frame.has_metadata, frame.colorspace, frame.eotf, frame.has_display_primaries) == (
        False,
        G.Rec709,
        E.SDR,
        False,
    )


@pytest.mark.parametrize(
    "mode, flags, components, expected",
    [
        (DM.HD1080p5994, 0x01 | 0x10, (1, 2, 3, 12, 0x2), (1, 2, 3, 25, False)),
        (DM.HD1080p5994, 0x01 | 0x10, (1, 2, 3, 12, 0x0), (1, 2, 3, 24, False)),
        (DM.HD1080p5994, 0x01 | 0x10, (1, 2, 3, 29, 0x3), (1, 2, 3, 59, True)),
        (DM.HD1080p5994, 0x01 | 0x10, (1, 2, 3, 30, 0x2), (1, 2, 3, 30, False)),
        (DM.HD720p60, 0x01 | 0x10, (0, 0, 0, 0, 0x2), (0, 0, 0, 1, False)),
        (DM.HD1080p30, 0x01 | 0x10, (10, 20, 30, 12, 0x2), (10, 20, 30, 12, False)),
        (DM.HD1080p2997, 0x01 | 0x10, (23, 59, 59, 29, 0x1), (23, 59, 59, 29, True)),
        (DM.HD1080p25, 0x01 | 0x10, (0, 0, 1, 7, 0x0), (0, 0, 1, 7, False)),
    ],
)
def test_timecode(inp, mode, flags, components, expected):
    virtual.emit_format_change(0, mode, flags)
    frame = capture_one(inp, timecode=components)
    assert frame.has_timecode is True
    assert (
        frame.timecode_hours,
        frame.timecode_minutes,
        frame.timecode_seconds,
        frame.timecode_frames,
        frame.timecode_is_drop_frame,
    ) == expected


def test_no_timecode(inp):
    frame = capture_one(inp, timecode=None)
    assert frame.has_timecode is False
    assert (frame.timecode_hours, frame.timecode_frames, frame.timecode_is_drop_frame) == (0, 0, False)


def test_frame_fields_come_from_the_card(inp):
    data = bytes(range(256)) * 3
    frame = capture_one(inp, data=data, width=100, height=3, row_bytes=256, pixel_format=PF.RGB12, flags=0x2)
    assert (frame.width, frame.height, frame.row_bytes, frame.format) == (100, 3, 256, PF.RGB12)
    assert bytes(frame.data) == data


@pytest.mark.parametrize(
    "width, height, row_bytes",
    [
        (-1, 2, 16),
        (2**31, 2, 16),
        (2**40 + 4, 2, 16),
        (4, -2, 16),
        (4, 2**31, 0),
        (4, 2**40, 0),
        (4, 2, -16),
        (4, 0, 2**31),
        (4, 0, -(2**62)),
    ],
)
def test_impossible_sizes_make_an_invalid_frame(inp, capsys, width, height, row_bytes):
    """Sizes the frame record cannot hold are never wrapped into it: the frame is
    invalid and its bytes are not read."""
    virtual.clear_calls()
    frame = framelane.CapturedFrame()
    ok, _ = capture_while(
        inp, lambda: emit_frame(data=b"", width=width, height=height, row_bytes=row_bytes), frame=frame
    )
    assert ok is False
    assert set(stderr_lines(capsys)) == {"Invalid frame received"}
    assert (len(frame.data), frame.width, frame.height, frame.row_bytes, frame.valid) == (0, 0, 0, 0, False)
    assert "IDeckLinkVideoFrame::GetBytes" not in [op for _, op, _ in virtual.calls(0)]


@pytest.mark.parametrize(
    "width, height, row_bytes, size",
    [
        (2**31 - 1, 1, 16, 16),
        (4, 0, 2**31 - 1, 0),
        (0, 2**31 - 1, 0, 0),
        (4, 0, 16, 0),
    ],
)
def test_largest_sizes_the_record_holds(inp, width, height, row_bytes, size):
    frame = capture_one(inp, data=bytes(size), width=width, height=height, row_bytes=row_bytes)
    assert (frame.width, frame.height, frame.row_bytes, len(frame.data), frame.valid) == (
        width,
        height,
        row_bytes,
        size,
        True,
    )


@pytest.mark.parametrize("capture", ["never started", "stopped", "cleaned up"])
def test_a_format_reported_while_capture_is_off_leaves_the_input_off(capture, capsys):
    """The format is recorded, but the input is not re-armed: a late format
    change must not set a stopped card streaming again."""
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    if capture != "never started":
        assert inp.start_capture()
        if capture == "stopped":
            inp.stop_capture()
        else:
            inp.cleanup()
    virtual.clear_calls()
    virtual.emit_format_change(0, DM.HD720p50, 0x01 | 0x10)
    assert input_calls() == []
    state = virtual.input_state(0)
    assert (state["enabled"], state["streaming"]) == (False, False)
    if capture != "cleaned up":
        assert inp.get_detected_format().mode == DM.HD720p50
        # A capture started afterwards is re-armed as usual.
        assert inp.start_capture()
        virtual.clear_calls()
        virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
        assert [op for op, _ in input_calls()] == [
            "IDeckLinkInput::PauseStreams",
            "IDeckLinkInput::EnableVideoInput",
            "IDeckLinkInput::FlushStreams",
            "IDeckLinkInput::StartStreams",
        ]
    inp.cleanup()
    assert capsys.readouterr().err == ""
