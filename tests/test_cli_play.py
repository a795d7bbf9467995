"""framelane play: patterns in every pixel format, HDR tagging, pacing."""

import time

import numpy as np
import pytest

import framelane
from support.cli import F, needs_virtual, pack_reference, run, virtual
from framelane_cli.pictures import colour_bars

pytestmark = needs_virtual


@pytest.mark.parametrize("fmt", ["BGRA", "YUV8", "YUV10", "RGB10", "RGB12"])
def test_play_shows_the_converted_pattern(capsys, fmt):
    code, out, err = run(capsys, "play", "--mode", "HD720p60", "--format", fmt, "--frames", "3")
    assert code == 0, err
    assert "played 3 frames of bars" in out and "in HD720p60 1280x720" in out
    assert virtual.display_count(0) == 3
    shown = virtual.displayed_frames(0)[-1]
    assert (shown["width"], shown["height"], shown["pixel_format"]) == (1280, 720, int(getattr(F, fmt)))
    assert shown["data"] == pack_reference(colour_bars(1280, 720), getattr(F, fmt))
    assert shown["metadata"] is None or shown["metadata"].get("eotf") in (None, 0)
    assert virtual.output_state(0)["enabled"] is False  # stopped afterwards


@pytest.mark.parametrize(
    "argv,rgb",
    [
        (["--pattern", "bars75"], lambda w, h: colour_bars(w, h, 0.75)),
        (["--pattern", "ramp"], lambda w, h: np.broadcast_to(np.linspace(0, 1, w, dtype=np.float32)[None, :, None], (h, w, 3))),
        (["--pattern", "solid", "--colour", "#ff8000"], lambda w, h: np.broadcast_to(np.array([1, 128 / 255, 0], np.float32), (h, w, 3))),
        (["--pattern", "solid", "--color", "0.25,0.5,1"], lambda w, h: np.broadcast_to(np.array([0.25, 0.5, 1], np.float32), (h, w, 3))),
    ],
)
def test_play_patterns(capsys, argv, rgb):
    code, out, err = run(capsys, "play", "-m", "PAL", "-f", "YUV10", "-n", "1", *argv)
    assert code == 0, err
    expected = pack_reference(np.ascontiguousarray(rgb(720, 576), np.float32), F.YUV10)
    assert virtual.displayed_frames(0)[-1]["data"] == expected


def test_play_tags_hdr(capsys):
    code, out, err = run(
        capsys, "play", "-m", "PAL", "-n", "2", "--colorimetry", "rec2020", "--eotf", "pq",
        "--primaries", "0.708,0.292,0.17,0.797,0.131,0.046", "--white-point", "0.3127,0.329",
        "--mastering-luminance", "4000,0.005", "--max-cll", "1200", "--max-fall", "350",
    )
    assert code == 0, err
    assert "Rec2020 PQ" in out
    md = virtual.displayed_frames(0)[-1]["metadata"]
    assert md["eotf"] == 2
    assert md["display_primaries_red_x"] == pytest.approx(0.708)
    assert md["display_primaries_blue_y"] == pytest.approx(0.046)
    assert md["white_point_y"] == pytest.approx(0.329)
    assert md["max_display_mastering_luminance"] == pytest.approx(4000)
    assert md["min_display_mastering_luminance"] == pytest.approx(0.005)
    assert md["max_content_light_level"] == pytest.approx(1200)
    assert md["max_frame_average_light_level"] == pytest.approx(350)
    # The Rec. 2020 matrix was used for the Y'CbCr conversion too.
    expected = pack_reference(colour_bars(720, 576), F.YUV10, framelane.Gamut.Rec2020)
    assert virtual.displayed_frames(0)[-1]["data"] == expected


def test_play_is_paced_at_the_frame_rate(capsys):
    started = time.monotonic()
    code, out, err = run(capsys, "play", "-m", "PAL", "-f", "YUV8", "-n", "11")
    elapsed = time.monotonic() - started
    assert code == 0, err
    assert elapsed >= 0.39  # ten frame periods of 40 ms after the first
    assert " late" in out
    rate = float(out.split(": ")[-1].split(" fps")[0])
    assert 15 < rate < 25.5
