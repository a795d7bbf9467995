"""repr() of the records shows every field, in order, with enum members by
name; a captured frame shows the length of its picture, never the bytes."""

import re

import pytest

import framelane
import framelane.virtual as virtual
from support.capture import HAND_DRIVEN, capture_while, emit_frame, open_input

DM = framelane.DisplayMode
PF = framelane.PixelFormat

RECORDS = [
    (
        framelane.VideoSettings,
        "VideoSettings(mode=DisplayMode.HD1080p25, format=PixelFormat.YUV10, width=1920, height=1080, "
        "framerate=25.0, colorimetry=Gamut.Rec709, eotf=Eotf.SDR)",
    ),
    (
        framelane.OutputInfo,
        "OutputInfo(display_mode=DisplayMode(0), pixel_format=PixelFormat(0), width=0, height=0, framerate=0.0, "
        "rgb444_mode_enabled=False, display_mode_name='', pixel_format_name='')",
    ),
    (
        framelane.HdrStaticMetadata,
        "HdrStaticMetadata(display_primaries_red_x=0.64, display_primaries_red_y=0.33, "
        "display_primaries_green_x=0.3, display_primaries_green_y=0.6, display_primaries_blue_x=0.15, "
        "display_primaries_blue_y=0.06, white_point_x=0.3127, white_point_y=0.329, "
        "max_display_mastering_luminance=1000.0, min_display_mastering_luminance=0.0001, "
        "max_content_light_level=1000.0, max_frame_average_light_level=50.0)",
    ),
    (
        framelane.DisplayModeInfo,
        "DisplayModeInfo(display_mode=DisplayMode(0), name='', width=0, height=0, framerate=0.0)",
    ),
    (framelane.DeviceCapabilities, "DeviceCapabilities(name='', supports_input=False, supports_output=False)"),
]


@pytest.mark.parametrize("cls, text", RECORDS, ids=[cls.__name__ for cls, _ in RECORDS])
def test_new_record_repr(cls, text):
    assert repr(cls()) == text


def field_names(cls):
    return [name for name, value in vars(cls).items() if isinstance(value, property)]


@pytest.mark.parametrize("cls", [cls for cls, _ in RECORDS] + [framelane.CapturedFrame], ids=lambda cls: cls.__name__)
def test_repr_lists_every_field_in_order(cls):
    text = repr(cls())
    assert re.findall(r"(?:\(|, )(\w+)=", text) == field_names(cls)


def test_repr_follows_the_values():
    settings = framelane.VideoSettings()
    settings.mode = DM.Mode4K2160p60
    settings.format = PF.RGB12
    settings.width = -7
    settings.framerate = 59.94
    settings.colorimetry = framelane.Gamut.Rec2020
    settings.eotf = framelane.Eotf.PQ
    assert repr(settings) == (
        "VideoSettings(mode=DisplayMode.Mode4K2160p60, format=PixelFormat.RGB12, width=-7, "
        "height=1080, framerate=59.94, colorimetry=Gamut.Rec2020, eotf=Eotf.PQ)"
    )
    capabilities = framelane.get_device_capabilities(1)
    assert repr(capabilities) == (
        "DeviceCapabilities(name='DeckLink Virtual 1', supports_input=True, supports_output=True)"
    )
    info = framelane.DisplayModeInfo()
    info.name = 'it\'s "quoted"\n'
    assert f"name={info.name!r}" in repr(info)


def test_captured_frame_repr_shows_the_length_not_the_bytes():
    virtual.configure_card(0, **HAND_DRIVEN)
    inp = open_input(0)
    assert inp.start_capture(PF.RGB10)
    data = bytes(range(256)) * 4
    ok, frame = capture_while(
        inp,
        lambda: emit_frame(
            data=data, width=64, height=4, row_bytes=256, pixel_format=0x72323130, timecode=(1, 2, 3, 4, 0)
        ),
    )
    inp.cleanup()
    assert ok
    text = repr(frame)
    # 'r210' is no PixelFormat member: it shows as its code.
    assert text.startswith(
        "CapturedFrame(data=<1024 bytes>, width=64, height=4, row_bytes=256, "
        f"format=PixelFormat({0x72323130}), mode=DisplayMode.HD1080p2997, colorspace=Gamut.Rec709, "
    )
    assert "timecode_hours=1, timecode_minutes=2, timecode_seconds=3, timecode_frames=4, " in text
    assert f"frame_number={frame.frame_number}, stream_time={frame.stream_time}, " in text
    # The audio array shows as its shape and type, not its samples.
    assert text.endswith(
        f"hardware_time={frame.hardware_time}, audio=<array (0, 0) int32>, has_audio_packet=False, audio_packet_time=0)"
    )
    assert len(text) < 2000 and "\\x" not in text
