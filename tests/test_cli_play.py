"""framelane play: patterns in every pixel format, HDR tagging, frames timed
by the card's scheduled playback, late and dropped frames, Ctrl-C."""

import time

import numpy as np
import pytest

import framelane
from support.cli import F, interrupt_after_start, needs_virtual, pack_reference, run, scheduled_frames, virtual
from support.output import late_frames, shown_picture
from framelane_cli import play
from framelane_cli.pictures import colour_bars

COMPLETED, LATE, DROPPED = 0, 1, 2

pytestmark = needs_virtual


@pytest.mark.parametrize("fmt", ["BGRA", "YUV8", "YUV10", "RGB10", "RGB12"])
def test_play_shows_the_converted_pattern(capsys, fmt):
    code, out, err = run(capsys, "play", "--mode", "HD720p60", "--format", fmt, "--frames", "3")
    assert code == 0, err
    assert "played 3 frames of bars" in out and "in HD720p60 1280x720" in out
    assert virtual.display_count(0) == 3
    shown = virtual.displayed_frames(0)[-1]
    assert (shown["width"], shown["height"], shown["pixel_format"]) == (1280, 720, int(getattr(F, fmt)))
    assert shown_picture(shown) == pack_reference(colour_bars(1280, 720), getattr(F, fmt))
    assert shown["metadata"] is None or shown["metadata"].get("eotf") in (None, 0)
    assert virtual.output_state(0)["enabled"] is False  # stopped afterwards


@pytest.mark.parametrize(
    "mode,fmt,width,height",
    [
        ("HD720p60", "YUV10", 1280, 720),  # the card's rows 32 bytes longer than the packed rows
        ("HD720p60", "RGB12", 1280, 720),
        ("PAL", "BGRA", 720, 576),
    ],
)
def test_play_fills_the_cards_own_frames(capsys, monkeypatch, mode, fmt, width, height):
    given = scheduled_frames(monkeypatch)
    code, out, err = run(capsys, "play", "--mode", mode, "--format", fmt, "--frames", "5")
    assert code == 0, err
    # Every frame went out as a card frame filled in place, none as a buffer for the card to copy.
    assert given == [framelane.OutputFrame] * 5
    expected = pack_reference(colour_bars(width, height), getattr(F, fmt))
    shown = virtual.displayed_frames(0)
    assert len(shown) == 5 and all(shown_picture(frame) == expected for frame in shown)  # padding zero


@pytest.mark.parametrize(
    "argv,rgb",
    [
        (["--pattern", "bars75"], lambda w, h: colour_bars(w, h, 0.75)),
        (
            ["--pattern", "ramp"],
            lambda w, h: np.broadcast_to(np.linspace(0, 1, w, dtype=np.float32)[None, :, None], (h, w, 3)),
        ),
        (
            ["--pattern", "solid", "--colour", "#ff8000"],
            lambda w, h: np.broadcast_to(np.array([1, 128 / 255, 0], np.float32), (h, w, 3)),
        ),
        (
            ["--pattern", "solid", "--color", "0.25,0.5,1"],
            lambda w, h: np.broadcast_to(np.array([0.25, 0.5, 1], np.float32), (h, w, 3)),
        ),
    ],
)
def test_play_patterns(capsys, argv, rgb):
    code, out, err = run(capsys, "play", "-m", "PAL", "-f", "YUV10", "-n", "1", *argv)
    assert code == 0, err
    expected = pack_reference(np.ascontiguousarray(rgb(720, 576), np.float32), F.YUV10)
    assert shown_picture(virtual.displayed_frames(0)[-1]) == expected


def test_play_tags_hdr(capsys):
    code, out, err = run(
        capsys,
        "play",
        "-m",
        "PAL",
        "-n",
        "2",
        "--colorimetry",
        "rec2020",
        "--eotf",
        "pq",
        "--primaries",
        "0.708,0.292,0.17,0.797,0.131,0.046",
        "--white-point",
        "0.3127,0.329",
        "--mastering-luminance",
        "4000,0.005",
        "--max-cll",
        "1200",
        "--max-fall",
        "350",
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
    assert shown_picture(virtual.displayed_frames(0)[-1]) == expected


@pytest.mark.parametrize(
    "argv,expected",
    [
        # 0 stands for a level not known: the default frame average does not exceed it.
        (["--max-cll", "0"], {"max_content_light_level": 0, "max_frame_average_light_level": 50}),
        (["--max-cll", "400", "--max-fall", "400"], {"max_content_light_level": 400}),
        (["--max-cll", "65535", "--max-fall", "65535"], {"max_frame_average_light_level": 65535}),
        (
            ["--mastering-luminance", "65535,6.5535"],
            {"max_display_mastering_luminance": 65535, "min_display_mastering_luminance": 6.5535},
        ),
        (["--mastering-luminance", "0,0"], {"max_display_mastering_luminance": 0}),
        (["--white-point", "0,1"], {"white_point_x": 0, "white_point_y": 1}),
        (["--primaries", "1,0,0,1,0,0"], {"display_primaries_red_x": 1, "display_primaries_green_y": 1}),
    ],
)
def test_hdr_values_at_the_ends_of_their_ranges_are_sent(capsys, argv, expected):
    code, out, err = run(capsys, "play", "-m", "PAL", "-n", "1", "--eotf", "PQ", *argv)
    assert code == 0, err
    md = virtual.displayed_frames(0)[-1]["metadata"]
    for name, value in expected.items():
        assert md[name] == pytest.approx(value)


@pytest.mark.parametrize(
    "argv,pattern",
    [
        (["--pattern", "solid"], np.full((576, 720, 3), 0.5, np.float32)),
        ([], colour_bars(720, 576)),
    ],
)
def test_play_option_defaults(capsys, argv, pattern):
    code, out, err = run(capsys, "play", "-m", "PAL", "-f", "YUV10", "-n", "1", *argv)
    assert code == 0, err
    assert virtual.displayed_frames(0)[-1]["data"] == pack_reference(pattern, F.YUV10)


def test_play_is_paced_at_the_frame_rate(capsys):
    started = time.monotonic()
    code, out, err = run(capsys, "play", "-m", "PAL", "-f", "YUV8", "-n", "11")
    elapsed = time.monotonic() - started
    assert code == 0, err
    assert elapsed >= 0.39  # ten frame periods of 40 ms after the first
    assert " late" in out
    rate = float(out.split(": ")[-1].split(" fps")[0])
    assert 15 < rate < 25.5


def summary(out):
    """frames played, rate, late and dropped from play's last line."""
    line = out.strip().splitlines()[-1]
    played = int(line.split("played ")[1].split()[0])
    tail = line.split(": ")[-1]  # '25.00 fps (mode 25.000), 0 late, 0 dropped'
    late = int(tail.split(", ")[1].split()[0])
    dropped = int(tail.split(", ")[2].split()[0])
    return played, float(tail.split()[0]), late, dropped


@pytest.mark.parametrize("mode,frames", [("PAL", 12), ("HD1080p60", 40)])
def test_play_schedules_every_frame_on_the_cards_clock(capsys, mode, frames):
    code, out, err = run(capsys, "play", "-m", mode, "-f", "v210", "-n", str(frames))
    assert code == 0, err
    operations = [op for _, op, _ in virtual.calls(0)]
    assert operations.count("IDeckLinkOutput::ScheduleVideoFrame") == frames
    assert "IDeckLinkOutput::DisplayVideoFrameSync" not in operations
    log = virtual.playback_log(0)
    info = virtual.display_mode_info(getattr(framelane.DisplayMode, mode))
    assert [r["result"] for r in log] == [COMPLETED] * frames
    assert [r["stream_time"] for r in log] == [n * info["frame_duration"] for n in range(frames)]
    slots = [r["slot"] for r in log]
    assert slots == list(range(slots[0], slots[0] + frames))  # one frame each period, none twice
    played, rate, late, dropped = summary(out)
    assert (played, late, dropped) == (frames, 0, 0)
    mode_rate = info["time_scale"] / info["frame_duration"]
    assert abs(rate / mode_rate - 1) < 0.1  # read from the card's count every few ms
    assert virtual.output_state(0)["enabled"] is False


def slow_feeder(monkeypatch, pause_from, seconds):
    """Make play's feeder hand over every frame from `pause_from` on `seconds` late."""
    real = play.Feeder

    def feeder(out, count, frame_for, finish):
        def slow(n):
            if n >= pause_from:
                time.sleep(seconds)
            return frame_for(n)

        return real(out, count, slow, finish)

    monkeypatch.setattr(play, "Feeder", feeder)


@pytest.mark.parametrize(
    "argv,code",
    [
        ([], 1),
        (["--allow-late"], 0),
    ],
)
def test_late_frames_fail_unless_allowed(capsys, monkeypatch, argv, code):
    slow_feeder(monkeypatch, pause_from=4, seconds=0.1)  # PAL frames are 40 ms apart
    got, out, err = run(capsys, "play", "-m", "PAL", "-f", "2vuy", "-n", "10", *argv)
    assert got == code, err
    played, rate, late, dropped = summary(out)
    results = [r["result"] for r in virtual.playback_log(0)]
    # What the command reports is what the card reported, frame for frame (a
    # frame re-timed to the card's clock after coming too late counts late).
    assert late == late_frames(virtual.playback_log(0)) > 0 and dropped == results.count(DROPPED)
    assert played == results.count(COMPLETED) + results.count(LATE)
    assert rate < 25 * 0.8
    if code:
        assert err.splitlines()[-1] == (
            f"framelane play: {late} frame{'s' if late != 1 else ''} late and {dropped} dropped: "
            "frames did not reach the card in time (--allow-late accepts this)"
        )
    else:
        assert err == ""


def test_ctrl_c_stops_the_playback_at_once():
    code, took, seen = interrupt_after_start(["play", "-m", "HD1080p60", "-f", "v210"], "late 0  dropped 0")
    assert code == 130, seen
    assert took < 5, f"play took {took:.2f} s to stop"
    assert "Traceback" not in seen and "Scheduled playback not running" not in seen


@pytest.mark.parametrize("bits", [16, 32])
def test_a_tones_phase_continues_across_frames(bits):
    from framelane_cli.tone import Tone, peak_dbfs

    cadence = [1602, 1601, 1602, 1601, 1602] * 4
    framed = Tone(1000, -20, 2, bits)
    pieces = np.concatenate([framed.samples(count) for count in cadence])
    whole = Tone(1000, -20, 2, bits).samples(sum(cadence))
    assert np.array_equal(pieces, whole)  # no click where one frame's samples meet the next's
    assert np.array_equal(pieces[:, 0], pieces[:, 1])
    assert peak_dbfs(pieces) == pytest.approx([-20.0, -20.0], abs=0.01)
    t = np.arange(sum(cadence)) / 48000
    full = np.iinfo(np.int16 if bits == 16 else np.int32).max
    assert np.abs(pieces[:, 0] / full - 0.1 * np.sin(2 * np.pi * 1000 * t)).max() < 2 / full


def test_play_with_a_tone_schedules_each_frames_samples(capsys):
    code, out, err = run(
        capsys,
        "play",
        "--mode",
        "HD1080p2997",
        "-n",
        "6",
        "--tone",
        "440",
        "--level",
        "-6",
        "--audio-channels",
        "8",
        "--audio-bits",
        "16",
    )
    assert code == 0, err
    assert "a 440 Hz tone at -6 dBFS on 8 channels" in out
    calls = virtual.calls(0)
    assert [args for _, op, args in calls if op == "IDeckLinkOutput::EnableAudioOutput"] == [(48000, 16, 8, 2)]
    scheduled = [args[1:] for _, op, args in calls if op == "IDeckLinkOutput::ScheduleAudioSamples"]
    assert scheduled == [
        (1602, 0, 48000),
        (1601, 1602, 48000),
        (1602, 3203, 48000),
        (1601, 4805, 48000),
        (1602, 6406, 48000),
        (1602, 8008, 48000),
    ]


@pytest.mark.parametrize(
    "argv, message",
    [
        (["--level", "-3"], "argument --level: only with --tone (it sets the tone)"),
        (["--audio-channels", "8"], "argument --audio-channels: only with --tone (it sets the tone)"),
        (["--tone", "24000"], "argument --tone: 24000 Hz is not above 0 and below 24000 (half 48 kHz)"),
        (["--tone", "0"], "argument --tone: 0 Hz is not above 0 and below 24000 (half 48 kHz)"),
        (["--tone", "100", "--level", "1"], "argument --level: expected a level in dBFS of 0 or less, not '1'"),
    ],
)
def test_tone_options_that_cannot_work_are_refused(capsys, argv, message):
    code, out, err = run(capsys, "play", "-n", "1", *argv)
    assert code == 2 and err.strip().endswith(message)
    assert virtual.display_count(0) == 0
