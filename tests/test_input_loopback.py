"""Loopback on a virtual card: what the card's output displays, its input
captures, byte for byte, with the detected mode and format, an advancing
timecode and the displayed frame's HDR metadata."""

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.capture import DM, PF, open_input, show_picture

G = framelane.Gamut
E = framelane.Eotf
TWELVE = [
    "display_primaries_red_x",
    "display_primaries_red_y",
    "display_primaries_green_x",
    "display_primaries_green_y",
    "display_primaries_blue_x",
    "display_primaries_blue_y",
    "white_point_x",
    "white_point_y",
    "max_display_mastering_luminance",
    "min_display_mastering_luminance",
    "max_content_light_level",
    "max_frame_average_light_level",
]


def display_pattern(mode, pixel_format, hdr=None):
    """Shows a seeded picture on card 0's output; returns the output and what the card showed."""
    out, _ = show_picture(mode, pixel_format, seed=int(pixel_format) & 0xFFFF, hdr=hdr)
    return out, virtual.displayed_frames(0)[-1]


def capture(inp, count=1):
    frames = []
    for _ in range(count):
        frame = framelane.CapturedFrame()
        assert inp.capture_frame(frame, 10000)
        frames.append(frame)
    return frames


@pytest.fixture
def fast_card():
    virtual.configure_card(0, frame_interval=0.005)
    return 0


@pytest.mark.parametrize(
    "pixel_format, detected", [(PF.YUV10, PF.YUV10), (PF.YUV8, PF.YUV8), (PF.RGB10, PF.RGB10), (PF.RGB12, PF.RGB12)]
)
@pytest.mark.parametrize("request_format", [PF.YUV10, PF.RGB12])
def test_loopback_bytes_exact(fast_card, pixel_format, detected, request_format):
    out, shown = display_pattern(DM.PAL, pixel_format)
    inp = open_input(0)
    assert inp.start_capture(request_format)
    # The first frame after detection may still be in the requested format;
    # from the re-arm on, frames come in the detected one.
    frames = capture(inp, 3)
    last = frames[-1]
    assert inp.get_detected_pixel_format() == detected
    detected_settings = inp.get_detected_format()
    assert (detected_settings.mode, detected_settings.width, detected_settings.height) == (DM.PAL, 720, 576)
    assert detected_settings.framerate == 25.0
    assert last.format == detected and last.mode == DM.PAL
    # The card's rows carry the displayed rows, padded with zeros to the
    # card's own row size (720-wide R10l: 3072 bytes, not 2880).
    row_bytes = detected.card_row_bytes(shown["width"])
    assert (last.width, last.height, last.row_bytes) == (shown["width"], shown["height"], row_bytes)
    assert last.valid and len(last.data) == row_bytes * last.height
    rows = np.frombuffer(bytes(last.data), dtype=np.uint8).reshape(last.height, row_bytes)
    displayed = np.frombuffer(shown["data"], dtype=np.uint8).reshape(shown["height"], shown["row_bytes"])
    assert np.array_equal(rows[:, : shown["row_bytes"]], displayed)
    assert not rows[:, shown["row_bytes"] :].any()
    assert last.has_metadata is False and last.colorspace == G.Rec709 and last.eotf == E.SDR
    inp.cleanup()
    out.cleanup()


def test_loopback_bgra_arrives_as_r10l(fast_card):
    out, shown = display_pattern(DM.NTSC, PF.BGRA)
    inp = open_input(0)
    assert inp.start_capture(PF.BGRA)
    frame = capture(inp, 3)[-1]
    assert inp.get_detected_pixel_format() == PF.RGB10
    assert frame.format == PF.RGB10 and frame.mode == DM.NTSC
    assert (frame.width, frame.height, frame.row_bytes) == (720, 486, 3072)  # whole 64-pixel groups
    words = np.frombuffer(frame.data, dtype="<u4").reshape(486, 768)
    assert not words[:, 720:].any()
    words = words[:, :720]
    bgra = np.frombuffer(shown["data"], dtype=np.uint8).reshape(486, 720, 4)
    # Each 10-bit code carries the 8-bit value in its top eight bits.
    assert np.array_equal((words >> 24) & 0xFF, bgra[..., 2])
    assert np.array_equal((words >> 14) & 0xFF, bgra[..., 1])
    assert np.array_equal((words >> 4) & 0xFF, bgra[..., 0])
    inp.cleanup()
    out.cleanup()


@pytest.mark.parametrize("mode, rate", [(DM.PAL, 25), (DM.HD720p5994, 60)])
def test_loopback_timecode_advances(fast_card, mode, rate):
    out, _ = display_pattern(mode, PF.YUV8)
    inp = open_input(0)
    assert inp.start_capture()
    frames = capture(inp, 6)[2:]
    stamps = [(f.timecode_hours, f.timecode_minutes, f.timecode_seconds, f.timecode_frames) for f in frames]
    assert all(f.has_timecode for f in frames)
    assert stamps == sorted(stamps) and len(set(stamps)) == len(stamps)
    assert all(s[3] < rate for s in stamps)
    inp.cleanup()
    out.cleanup()


@pytest.mark.parametrize(
    "gamut, eotf, code", [(G.Rec2020, E.PQ, 0x32303230), (G.Rec709, E.HLG, 0x72373039), (G.Rec601, E.SDR, 0x72363031)]
)
def test_loopback_hdr_metadata(fast_card, gamut, eotf, code):
    out, shown = display_pattern(DM.PAL, PF.RGB12, hdr=lambda o: o.set_hdr_metadata(gamut, eotf))
    assert shown["metadata"]["colorspace"] == code
    inp = open_input(0)
    assert inp.start_capture()
    frame = capture(inp, 2)[-1]
    assert (frame.has_metadata, frame.colorspace, frame.eotf) == (True, gamut, eotf)
    for key in TWELVE:
        assert getattr(frame, key) == shown["metadata"][key], key
    assert (
        frame.has_display_primaries,
        frame.has_white_point,
        frame.has_mastering_luminance,
        frame.has_max_cll,
        frame.has_max_fall,
    ) == (True,) * 5
    assert bytes(frame.data) == shown["data"]
    inp.cleanup()
    out.cleanup()


def test_loopback_static_metadata_values(fast_card):
    values = framelane.HdrStaticMetadata()
    for i, key in enumerate(TWELVE):
        setattr(values, key, 0.125 * (i + 1))
    out, shown = display_pattern(DM.PAL, PF.YUV10, hdr=lambda o: o.set_hdr_static_metadata(G.Rec2020, E.HLG, values))
    inp = open_input(0)
    assert inp.start_capture()
    frame = capture(inp, 2)[-1]
    assert [getattr(frame, key) for key in TWELVE] == [0.125 * (i + 1) for i in range(12)]
    assert (frame.colorspace, frame.eotf) == (G.Rec2020, E.HLG)
    inp.cleanup()
    out.cleanup()


def test_nothing_displayed_gives_no_frames(fast_card, capsys):
    inp = open_input(0)
    assert inp.start_capture()
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 100) is False
    assert capsys.readouterr().err == "Timeout waiting for format detection\n"
    inp.cleanup()


def test_capture_on_the_other_card_sees_nothing(fast_card, capsys):
    out, _ = display_pattern(DM.PAL, PF.YUV10)
    inp = open_input(1)
    assert inp.start_capture()
    assert inp.capture_frame(framelane.CapturedFrame(), 100) is False
    assert capsys.readouterr().err == "Timeout waiting for format detection\n"
    inp.cleanup()
    out.cleanup()
