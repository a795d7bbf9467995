"""The shared video vocabulary: enum members and codes, record defaults."""

import pytest

import framelane
from framelane import DisplayMode, Eotf, Gamut, InputConnection, PixelFormat


def fourcc(code: str) -> int:
    return int.from_bytes(code.encode("ascii"), "big")


@pytest.mark.parametrize(
    "member, code",
    [
        ("BGRA", "BGRA"),
        ("YUV8", "2vuy"),
        ("YUV10", "v210"),
        ("RGB10", "R10l"),
        ("RGB12", "R12L"),
    ],
)
def test_pixel_format_codes(member, code):
    assert int(PixelFormat.__members__[member]) == fourcc(code)


def test_pixel_format_members_in_order():
    assert list(PixelFormat.__members__) == ["BGRA", "YUV8", "YUV10", "RGB10", "RGB12"]


def test_display_mode_table():
    members = DisplayMode.__members__
    assert len(members) == 110
    names = list(members)
    assert names[:5] == ["NTSC", "NTSC2398", "PAL", "NTSCp", "PALp"]
    assert names[-2:] == ["Mode2560x1600p50", "Mode2560x1600p60"]
    # Codes are unique, and none is 0.
    assert len({int(m) for m in members.values()}) == 110
    assert 0 not in {int(m) for m in members.values()}


@pytest.mark.parametrize(
    "member, code",
    [
        ("NTSC", "ntsc"),
        ("PAL", "pal "),
        ("HD1080p25", "Hp25"),
        ("HD1080p2997", "Hp29"),
        ("HD1080p120", "Hp12"),
        ("HD1080i5994", "Hi59"),
        ("HD720p60", "hp60"),
        ("Mode2kDCI2398", "2d23"),
        ("Mode4K2160p2398", "4k23"),
        ("Mode4kDCI2398", "4d23"),
        ("Mode4kDCI11988", "4d11"),
        ("Mode8K4320p60", "8k60"),
        ("Mode8kDCI60", "8d60"),
        ("Mode640x480p60", "vga6"),
        ("Mode1920x1440p50", "1945"),
        ("Mode2560x1600p60", "wqx6"),
    ],
)
def test_display_mode_codes(member, code):
    assert int(DisplayMode.__members__[member]) == fourcc(code)


def test_eight_k_members_stop_at_sixty():
    names = set(DisplayMode.__members__)
    assert {"HD1080p120", "Mode2kDCI120", "Mode4K2160p120", "Mode4kDCI120"} <= names
    assert not {"Mode8K4320p120", "Mode8kDCI120", "Mode8K4320p100"} & names


@pytest.mark.parametrize(
    "enum, expected",
    [
        (Gamut, {"Rec601": 0, "Rec709": 1, "Rec2020": 2}),
        (Eotf, {"SDR": 0, "HDR_Traditional": 1, "PQ": 2, "HLG": 3}),
        (InputConnection, {"SDI": 1, "HDMI": 2, "OpticalSDI": 4, "Component": 8, "Composite": 16, "SVideo": 32}),
    ],
)
def test_small_enums(enum, expected):
    assert {name: int(m) for name, m in enum.__members__.items()} == expected
    assert list(enum.__members__) == list(expected)


def test_enum_member_behaviour():
    assert PixelFormat(1983000880) == PixelFormat.YUV10
    assert PixelFormat(7).name == "???"
    assert PixelFormat.BGRA.value == 1111970369 and PixelFormat.BGRA.name == "BGRA"
    # Members equal only members of their own enum, never a plain int.
    assert PixelFormat.BGRA != 1111970369
    assert Gamut.Rec601 != Eotf.SDR
    with pytest.raises(TypeError):
        PixelFormat.BGRA + 1


def test_video_settings_defaults():
    s = framelane.VideoSettings()
    assert (s.mode, int(s.mode)) == (DisplayMode.HD1080p25, 1215312437)
    assert (s.format, int(s.format)) == (PixelFormat.YUV10, 1983000880)
    assert (s.width, s.height, s.framerate) == (1920, 1080, 25.0)
    assert (s.colorimetry, s.eotf) == (Gamut.Rec709, Eotf.SDR)


def test_video_settings_fields_are_typed_and_writable():
    s = framelane.VideoSettings()
    with pytest.raises(TypeError):
        s.mode = 3
    s.mode = DisplayMode.HD720p60
    s.width = -5
    s.framerate = 59
    assert (s.mode, s.width, s.framerate) == (DisplayMode.HD720p60, -5, 59.0)
    with pytest.raises(TypeError):
        s.width = 1.5
    with pytest.raises(TypeError):
        s.width = 2**31  # 32-bit signed


def test_display_mode_info_defaults():
    info = framelane.DisplayModeInfo()
    assert int(info.display_mode) == 0 and info.display_mode.name == "???"
    assert (info.name, info.width, info.height, info.framerate) == ("", 0, 0, 0.0)


def test_device_capabilities_defaults():
    caps = framelane.DeviceCapabilities()
    assert (caps.name, caps.supports_input, caps.supports_output) == ("", False, False)
    caps.name = "Kärtchen"
    assert caps.name == "Kärtchen"


def test_records_are_independent_copies():
    a = framelane.VideoSettings()
    b = framelane.VideoSettings()
    a.width = 7
    assert b.width == 1920
