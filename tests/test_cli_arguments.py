"""The framelane command's arguments: help, bad arguments on one line, the
names it takes for modes and formats, Ctrl-C, and the installed script."""

import os
import shutil
import subprocess
import sys

import pytest

from support.cli import F, M, Playing, interrupt_after_start, needs_virtual, run, virtual
from framelane_cli import cards, loopback, play
from framelane_cli.frame_reader import FrameReader

pytestmark = needs_virtual


@pytest.mark.parametrize(
    "argv", [["--help"], ["devices", "--help"], ["play", "--help"], ["capture", "--help"], ["loopback", "--help"]]
)
def test_help(capsys, argv):
    code, out, err = run(capsys, *argv)
    assert code == 0
    assert out.startswith("usage: framelane")


def test_no_command_prints_help_and_fails(capsys):
    code, out, err = run(capsys)
    assert code == 2
    assert "usage: framelane" in err


@pytest.mark.parametrize(
    "argv,words,absent",
    [
        (
            ["play", "--mode", "HD1080p26"],
            ["unknown display mode 'HD1080p26'; did you mean HD1080p24, HD1080p25 or HD1080p60?"],
            ["Mode8kDCI60"],
        ),
        (
            ["play", "-m", "1080p26"],
            ["unknown display mode '1080p26'; did you mean 1080p24, 1080p25 or 1080p60?"],
            ["Mode8kDCI60"],
        ),
        (["loopback", "-m", "2k dci 2"], ["display mode '2k dci 2'", "did you mean 2K DCI"], ["NTSC"]),
        (["play", "--format", "v211"], ["unknown pixel format 'v211'; did you mean v210, "], ["RGB12"]),
        (["capture", "--format", "R10"], ["pixel format 'R10'", "R10l"], []),
        (["capture", "--pixel-format", "yuv"], ["pixel format 'yuv'", "YUV8", "YUV10"], []),
        (["loopback", "-f", "RGB16"], ["pixel format 'RGB16'", "RGB10", "RGB12"], ["2vuy"]),
        (["play", "--device", "7"], ["no card at index 7", "0 (DeckLink Virtual 0)", "1 (DeckLink Virtual 1)"], []),
        (["capture", "-d", "2"], ["no card at index 2", "DeckLink Virtual 1"], []),
        (["loopback", "-d", "3"], ["no card at index 3"], []),
        (["play", "--device", "x"], ["--device", "'x'"], []),
        (["play", "--picture", "/no/such/picture.png"], ["cannot read picture", "/no/such/picture.png"], []),
        (["play", "--pattern", "zebra"], ["'zebra'", "bars75", "solid"], []),
        (["play", "--fit", "crop"], ["'crop'", "letterbox", "stretch"], []),
        (["play", "--colour", "2,0,0"], ["colour '2,0,0'"], []),
        (["play", "--eotf", "HDR10"], ["unknown EOTF 'HDR10'; did you mean ", "HDR_Traditional"], []),
        (["play", "--colorimetry", "P3"], ["colorimetry 'P3'; did you mean Rec601, Rec709 or Rec2020?"], []),
        (["play", "--primaries", "1,2,3"], ["--primaries needs 6"], []),
        (["play", "--frames", "-1"], ["'-1'"], []),
        (["capture", "--output", "frame.gif"], ["frame.gif", ".png, .npy, .raw, .bin"], []),
        (["capture", "--input", "Composite"], ["no Composite input", "SDI, HDMI"], []),
        (["capture", "--input", "Firewire"], ["input connection 'Firewire'", "SVideo"], []),
        (["capture", "--depth", "12"], ["--depth", "12"], []),
        (["capture", "--timeout", "0"], ["'0'"], []),
        # One rule for a wait, whatever the value that breaks it.
        *[
            (
                [command, "-t", value],
                [f"--timeout: expected a whole number of milliseconds from 1 to 2147483647, not '{value}'"],
                [],
            )
            for command in ("capture", "loopback")
            for value in ("-1", "0", "2147483648", "1.5")
        ],
        (["play", "--frames", "-1"], ["expected a whole number of 0 or more, not '-1'"], []),
        (["loopback", "-n", "-1"], ["expected a whole number of 1 or more, not '-1'"], []),
        # Options that would do nothing with the others given.
        (["play", "--colour", "#ff8000"], ["--colour: only with --pattern solid (the pattern is bars)"], []),
        (["play", "-p", "ramp", "--color", "1,0,0"], ["--colour: only with --pattern solid (the pattern is ramp)"], []),
        (["play", "-p", "ramp", "--picture", "a.png"], ["-p/--pattern: not allowed with argument --picture"], []),
        (["play", "--colour", "1,0,0", "--picture", "a.png"], ["--colour: not allowed with argument --picture"], []),
        (["play", "--fit", "stretch"], ["--fit: only with --picture"], []),
        (["capture", "--depth", "16"], ["--depth: only when saving PNG files"], []),
        (["capture", "--depth", "8", "-o", "frame.npy"], ["--depth: only when saving PNG files"], []),
        (["devices", "--json", "--modes"], ["not allowed with argument"], []),
        (["play", "--picture", os.path.dirname(__file__)], ["it is a folder, not a file"], ["no such file"]),
        (["play", "--picture", "/dev/null"], ["not a regular file"], []),
        # HDR values outside what the metadata carries, or against each other.
        (["play", "--white-point", "5,5"], ["--white-point: x,y 5,5 is not a chromaticity", "from 0 to 1"], []),
        (["play", "--white-point", "0.6,0.5"], ["x,y 0.6,0.5 is not a chromaticity (x + y is at most 1)"], []),
        (
            ["play", "--primaries", "0.64,0.33,0.3,0.6,0.15,-0.06"],
            ["--primaries: blue x,y 0.15,-0.06 is not a chromaticity"],
            ["red", "green"],
        ),
        (["play", "--mastering-luminance", "100,200"], ["--mastering-luminance: 100,200: MAX is below MIN"], []),
        (["play", "--mastering-luminance", "1000,10"], ["MIN is from 0 to 6.5535 cd/m2"], []),
        (["play", "--mastering-luminance", "70000,0.01"], ["MAX is from 0 to 65535 cd/m2"], []),
        (["play", "--mastering-luminance=-1,0"], ["MAX is from 0 to 65535"], []),
        (["play", "--max-cll", "70000"], ["--max-cll: 70000 cd/m2 is above 65535"], []),
        (["play", "--max-cll", "400", "--max-fall", "500"], ["light level 500 cd/m2 is above", "400 cd/m2"], []),
        (["play", "--max-fall", "1200"], ["1200 cd/m2 is above", "level 1000 cd/m2 (default)"], []),
        (["frobnicate"], ["'frobnicate'", "devices", "loopback"], []),
        (["devices", "--bogus"], ["--bogus"], []),
    ],
)
def test_bad_arguments_give_one_line_and_status_2(capsys, argv, words, absent):
    code, out, err = run(capsys, *argv)
    assert code == 2
    assert err.count("\n") == 1 and err.startswith("framelane"), err
    assert "Traceback" not in err
    for word in words:
        assert word in err
    for word in absent:
        assert word not in err
    # Refused before any card was touched.
    assert virtual.display_count(0) == 0 and virtual.output_state(0)["enabled"] is False
    assert virtual.input_state(0)["enabled"] is False


@pytest.mark.parametrize("command", ["play", "loopback"])
def test_mode_the_card_lacks(capsys, command):
    virtual.configure_card(1, modes=[M.HD1080p25, M.HD720p50])
    code, out, err = run(capsys, command, "-d", "1", "--mode", "PAL", "-n", "1")
    assert code == 2
    assert err.count("\n") == 1 and "no output display mode PAL" in err and "HD1080p25, HD720p50" in err


def test_mode_the_card_lacks_among_many(capsys):
    virtual.configure_card(0, modes=[m for m in M.__members__.values() if m != M.HD1080p25])
    code, out, err = run(capsys, "play", "--mode", "HD1080p25", "-n", "1")
    assert code == 2
    assert err.count("\n") == 1
    assert "no output display mode HD1080p25; did you mean HD1080p24" in err and "Mode8kDCI60" not in err


@pytest.mark.parametrize(
    "mode,fmt,expected_mode,expected_format",
    [
        ("1080p25", "v210", M.HD1080p25, F.YUV10),
        ("720P59.94", "2VUY", M.HD720p5994, F.YUV8),
        ("pal", "r10l", M.PAL, F.RGB10),
        ("2k dci 24", "R12L", M.Mode2kDCI24, F.RGB12),
        ("2KDCI24", "rgb12", M.Mode2kDCI24, F.RGB12),
        ("NTSC 23.98", "bgra", M.NTSC2398, F.BGRA),
        ("hd720P50", "yuv8", M.HD720p50, F.YUV8),
    ],
)
def test_play_takes_display_names_and_four_character_codes(capsys, mode, fmt, expected_mode, expected_format):
    code, out, err = run(capsys, "play", "--mode", mode, "--format", fmt, "-n", "1", "-d", "1")
    assert code == 0, err
    assert virtual.output_state(1)["mode"] == int(expected_mode)
    assert virtual.displayed_frames(1)[-1]["pixel_format"] == int(expected_format)


@pytest.mark.parametrize("option", ["-f", "--format", "--pixel-format"])
def test_capture_takes_the_start_format_by_code(capsys, playing, option):
    playing(mode=M.PAL, fmt=F.YUV10)
    code, out, err = run(capsys, "capture", option, "2vuy", "-t", "2000")
    enables = [args for card, op, args in virtual.calls(0) if op == "IDeckLinkInput::EnableVideoInput"]
    assert code == 0, err
    assert enables[0][1] == int(F.YUV8)


def test_loopback_takes_names_by_code_and_display_name(capsys):
    code, out, err = run(capsys, "loopback", "-m", "1080P25", "-f", "v210", "-f", "R12L", "-n", "2")
    assert code == 0, out + err
    assert "HD1080p25, 2 frames per format" in out
    rows = [line.split()[0] for line in out.splitlines() if line.startswith(("YUV10", "RGB12"))]
    assert rows == ["YUV10", "RGB12"]


# --- Ctrl-C ---------------------------------------------------------------------


def _interrupt(*_args, **_kwargs):
    raise KeyboardInterrupt


@pytest.mark.parametrize(
    "argv,patch",
    [
        (["devices"], (cards, "card_details")),
        (["capture", "-t", "300"], (FrameReader, "next")),
        (["loopback", "-m", "PAL", "-t", "300"], (loopback.FrameCheck, "add")),
    ],
)
def test_ctrl_c_gives_status_130_and_leaves_the_card_idle(capsys, monkeypatch, argv, patch):
    source = Playing(mode=M.PAL) if argv[0] == "capture" else None
    monkeypatch.setattr(*patch, _interrupt)
    try:
        code, out, err = run(capsys, *argv)
    finally:
        if source is not None:
            source.close()
    assert code == 130
    assert err.splitlines()[-1] == f"framelane {argv[0]}: interrupted"
    assert virtual.input_state(0)["enabled"] is False
    assert virtual.output_state(0)["enabled"] is False


def test_ctrl_c_while_playing_reports_what_was_played(capsys, monkeypatch):
    calls = {"n": 0}
    real_wait = play.Feeder.wait

    def wait(self, seconds):
        calls["n"] += 1
        if calls["n"] == 60:  # a few frame periods in
            raise KeyboardInterrupt
        return real_wait(self, seconds)

    monkeypatch.setattr(play.Feeder, "wait", wait)
    code, out, err = run(capsys, "play", "-m", "HD1080p60", "-f", "BGRA")
    assert code == 130
    shown = virtual.display_count(0)
    assert shown >= 4 and f"played {shown} frames of bars" in out and "(interrupted)" in out
    assert virtual.output_state(0)["enabled"] is False


@pytest.mark.parametrize(
    "argv,ready",
    [
        (["play", "-m", "PAL", "-f", "yuv8"], "frames"),
        # As on a real card, the capture waits for a signal (a virtual card has none in a process of its own).
        (["capture", "--timeout", "60000"], "waiting for a signal"),
        (["loopback", "-m", "PAL", "-f", "2vuy", "-n", "100000", "-t", "60000"], "frame"),
    ],
)
def test_ctrl_c_ends_a_running_command_at_once(argv, ready):
    code, took, seen = interrupt_after_start(argv, ready, real_card=argv[0] == "capture")
    assert code == 130, seen
    assert took < 10, f"{argv} took {took:.1f} s to end after Ctrl-C"
    assert "Traceback" not in seen


# --- the installed console script -------------------------------------------


def test_console_script(tmp_path):
    script = shutil.which("framelane", path=os.path.dirname(sys.executable)) or shutil.which("framelane")
    if script is None:
        pytest.skip("the framelane console script is not installed (pip install .)")
    result = subprocess.run([script, "devices"], capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "DeckLink Virtual 1" in result.stdout
    result = subprocess.run([script, "play", "--mode", "HD1080p26"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and "Traceback" not in result.stderr
    result = subprocess.run([script, "loopback", "-n", "3", "-m", "PAL"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "all 5 formats passed" in result.stdout
