"""The framelane command end to end on the virtual cards, run in-process
through framelane_cli.main, and once as the installed console script."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import time
import types
import zlib

import numpy as np
import pytest

import framelane
from framelane_cli import cli, main
from framelane_cli.pictures import bar_edges, colour_bars

F = framelane.PixelFormat
M = framelane.DisplayMode
virtual = getattr(framelane, "virtual", None)
needs_virtual = pytest.mark.skipif(
    virtual is None or not hasattr(virtual, "reset"), reason="built without the virtual cards"
)
pytestmark = needs_virtual


def run(capsys, *argv):
    code = main(list(argv))
    captured = capsys.readouterr()
    return code, captured.out, captured.err


def pack_reference(rgb, fmt, matrix=framelane.Gamut.Rec709):
    """What each pixel format's converter makes of an R'G'B' float picture."""
    h, w = rgb.shape[:2]
    if fmt == F.BGRA:
        u8 = np.clip(np.rint(rgb * 255), 0, 255).astype(np.uint8)
        return framelane.rgb_to_bgra(u8, w, h).tobytes()
    return {
        F.YUV8: lambda: framelane.rgb_float_to_yuv8(rgb, w, h, matrix),
        F.YUV10: lambda: framelane.rgb_float_to_yuv10(rgb, w, h, matrix),
        F.RGB10: lambda: framelane.rgb_float_to_rgb10(rgb, w, h),
        F.RGB12: lambda: framelane.rgb_float_to_rgb12(rgb, w, h),
    }[fmt]().tobytes()


class Playing:
    """Card 0's output showing a picture, so that its input (looped back) has a signal."""

    def __init__(self, mode=M.PAL, fmt=F.YUV10, rgb=None, hdr=None):
        self.out = framelane.DeckLinkOutput()
        assert self.out.initialize(0)
        settings = self.out.get_video_settings(mode)
        settings.format = fmt
        assert self.out.setup_output(settings)
        self.width, self.height = settings.width, settings.height
        self.rgb = colour_bars(self.width, self.height) if rgb is None else rgb
        self.packed = pack_reference(self.rgb, fmt)
        assert self.out.set_frame_data(np.frombuffer(self.packed, np.uint8))
        if hdr is not None:
            self.out.set_hdr_static_metadata(*hdr)
        assert self.out.display_frame()

    def close(self):
        self.out.stop_output()
        self.out.cleanup()


@pytest.fixture
def playing():
    started = []

    def start(**kwargs):
        p = Playing(**kwargs)
        started.append(p)
        return p

    yield start
    for p in started:
        p.close()


# --- help and bad arguments -------------------------------------------------


@pytest.mark.parametrize("argv", [["--help"], ["devices", "--help"], ["play", "--help"], ["capture", "--help"],
                                  ["loopback", "--help"]])
def test_help(capsys, argv):
    code, out, err = run(capsys, *argv)
    assert code == 0
    assert out.startswith("usage: framelane")


def test_no_command_prints_help_and_fails(capsys):
    code, out, err = run(capsys)
    assert code == 2
    assert "usage: framelane" in err


@pytest.mark.parametrize(
    "argv,words",
    [
        (["play", "--mode", "HD1080p26"], ["display mode 'HD1080p26'", "HD1080p25", "Mode8kDCI60"]),
        (["play", "--format", "v211"], ["pixel format 'v211'", "BGRA, YUV8, YUV10, RGB10, RGB12"]),
        (["loopback", "-f", "RGB16"], ["pixel format 'RGB16'", "RGB12"]),
        (["play", "--device", "7"], ["no card at index 7", "0 (DeckLink Virtual 0)", "1 (DeckLink Virtual 1)"]),
        (["capture", "-d", "2"], ["no card at index 2", "DeckLink Virtual 1"]),
        (["loopback", "-d", "3"], ["no card at index 3"]),
        (["play", "--device", "x"], ["--device", "'x'"]),
        (["play", "--picture", "/no/such/picture.png"], ["cannot read picture", "/no/such/picture.png"]),
        (["play", "--pattern", "zebra"], ["'zebra'", "bars75", "solid"]),
        (["play", "--colour", "2,0,0"], ["colour '2,0,0'"]),
        (["play", "--eotf", "HDR10"], ["EOTF 'HDR10'", "SDR, HDR_Traditional, PQ, HLG"]),
        (["play", "--colorimetry", "P3"], ["colorimetry 'P3'", "Rec601, Rec709, Rec2020"]),
        (["play", "--primaries", "1,2,3"], ["--primaries needs 6"]),
        (["play", "--frames", "-1"], ["'-1'"]),
        (["capture", "--output", "frame.gif"], ["frame.gif", ".png, .npy, .raw, .bin"]),
        (["capture", "--input", "Composite"], ["no Composite input", "SDI, HDMI"]),
        (["capture", "--input", "Firewire"], ["input connection 'Firewire'", "SVideo"]),
        (["capture", "--depth", "12"], ["--depth", "12"]),
        (["capture", "--timeout", "0"], ["'0'"]),
        (["frobnicate"], ["'frobnicate'", "devices", "loopback"]),
        (["devices", "--bogus"], ["--bogus"]),
    ],
)
def test_bad_arguments_give_one_line_and_status_2(capsys, argv, words):
    code, out, err = run(capsys, *argv)
    assert code == 2
    assert err.count("\n") == 1 and err.startswith("framelane"), err
    assert "Traceback" not in err
    for word in words:
        assert word in err


def test_unreadable_picture(capsys, tmp_path):
    pytest.importorskip("PIL.Image")
    path = tmp_path / "notes.png"
    path.write_text("not a picture")
    code, out, err = run(capsys, "play", "--picture", str(path), "-n", "1")
    assert code == 2
    assert err.count("\n") == 1 and "cannot read picture" in err and "notes.png" in err
    assert virtual.display_count(0) == 0


@pytest.mark.parametrize("command", ["play", "loopback"])
def test_mode_the_card_lacks(capsys, command):
    virtual.configure_card(1, modes=[M.HD1080p25, M.HD720p50])
    code, out, err = run(capsys, command, "-d", "1", "--mode", "PAL", "-n", "1")
    assert code == 2
    assert err.count("\n") == 1 and "no output display mode PAL" in err and "HD1080p25, HD720p50" in err


# --- devices ----------------------------------------------------------------


def test_devices(capsys):
    code, out, err = run(capsys, "devices")
    assert code == 0
    lines = out.splitlines()
    assert lines[0].split() == ["index", "name", "input", "output", "input", "connections"]
    assert lines[2].split() == ["0", "DeckLink", "Virtual", "0", "yes", "yes", "SDI,", "HDMI"]
    assert lines[3].split() == ["1", "DeckLink", "Virtual", "1", "yes", "yes", "SDI,", "HDMI"]
    assert len(lines) == 4


def test_devices_with_modes(capsys):
    virtual.configure_card(1, modes=[M.HD1080p2997, M.PAL], input_connections=2)
    code, out, err = run(capsys, "devices", "--modes")
    assert code == 0
    card0, card1 = out.split("card 0 ")[1].split("card 1 ")
    assert card0.count("\n") > 110  # every mode, each on a line
    rows = [line.split() for line in card1.splitlines()[3:]]
    assert rows[0][0] == "HD1080p2997" and rows[0][-4:] == ["1920x1080", "29.970", "yes", "yes"]
    assert rows[1][0] == "PAL" and rows[1][-4:] == ["720x576", "25.000", "yes", "yes"]
    assert "HDMI" in out.splitlines()[3] and "SDI" not in out.splitlines()[3]


def test_devices_without_cards(capsys):
    virtual.reset(0)
    code, out, err = run(capsys, "devices")
    assert code == 0 and "no DeckLink cards found" in out


# --- play ---------------------------------------------------------------------


@pytest.mark.parametrize("fmt", ["BGRA", "YUV8", "YUV10", "RGB10", "RGB12"])
def test_play_shows_the_converted_pattern(capsys, fmt):
    code, out, err = run(capsys, "play", "--mode", "HD720p60", "--format", fmt, "--frames", "3")
    assert code == 0, err
    assert "played 3 frames of bars" in out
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


def test_names_are_case_insensitive(capsys):
    code, out, err = run(capsys, "play", "--mode", "hd720P50", "--format", "yuv8", "-n", "1", "-d", "1")
    assert code == 0, err
    shown = virtual.displayed_frames(1)[-1]
    assert shown["pixel_format"] == int(F.YUV8) and shown["width"] == 1280
    assert virtual.output_state(1)["mode"] == int(M.HD720p50)


def test_play_picture_file(capsys, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    left_red_right_blue = np.zeros((36, 64, 3), np.uint8)
    left_red_right_blue[:, :32, 0] = 255
    left_red_right_blue[:, 32:, 2] = 255
    for name in ("picture.png", "picture.tiff"):
        Image.fromarray(left_red_right_blue).save(tmp_path / name)
        code, out, err = run(capsys, "play", "--picture", str(tmp_path / name), "-f", "BGRA", "-n", "1")
        assert code == 0, err
        assert f"of {name}" in out
        shown = virtual.displayed_frames(0)[-1]
        bgra = np.frombuffer(shown["data"], np.uint8).reshape(1080, 1920, 4)
        assert bgra[540, 100].tolist() == [0, 0, 255, 255]
        assert bgra[540, 1800].tolist() == [255, 0, 0, 255]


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


def test_play_until_interrupted(capsys, monkeypatch):
    calls = {"n": 0}

    def sleep(seconds):
        calls["n"] += 1
        if calls["n"] == 4:
            raise KeyboardInterrupt
        time.sleep(seconds)

    monkeypatch.setattr(cli, "time", types.SimpleNamespace(monotonic=time.monotonic, sleep=sleep))
    code, out, err = run(capsys, "play", "-m", "HD1080p60", "-f", "BGRA")
    assert code == 0
    assert "(interrupted)" in out
    assert virtual.display_count(0) >= 3
    assert virtual.output_state(0)["enabled"] is False


# --- capture ----------------------------------------------------------------

BAR_RGB8 = [[255, 255, 255], [255, 255, 0], [0, 255, 255], [0, 255, 0], [255, 0, 255], [255, 0, 0], [0, 0, 255]]


def bar_centres(width):
    edges = bar_edges(width)
    return [(edges[i] + edges[i + 1]) // 2 for i in range(7)]


def read_png(path):
    """Depth, size and samples of an R'G'B' PNG written without filters."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type = header[:4]
    assert colour_type == 2
    rows = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, -1)
    assert (rows[:, 0] == 0).all()
    samples = rows[:, 1:].copy().view(">u2" if depth == 16 else np.uint8).reshape(height, width, 3)
    return depth, samples.astype(np.uint16 if depth == 16 else np.uint8)


def test_capture_png_of_colour_bars(capsys, tmp_path, playing):
    playing(mode=M.PAL, fmt=F.YUV10)
    path = tmp_path / "bars.png"
    code, out, err = run(capsys, "capture", "-o", str(path))
    assert code == 0, err
    assert "detected PAL 720x576 25.000 fps, YUV10 (v210)" in out
    assert "frame 1: PAL 720x576 YUV10 (v210) row bytes 1920" in out
    assert f"saved {path}" in out
    Image = pytest.importorskip("PIL.Image")
    with Image.open(path) as image:
        assert image.size == (720, 576) and image.mode == "RGB"
        rgb = np.asarray(image)
    for x, colour in zip(bar_centres(720), BAR_RGB8):
        assert np.abs(rgb[288, x].astype(int) - colour).max() <= 1, (x, rgb[288, x], colour)


@pytest.mark.parametrize("fmt", ["YUV8", "YUV10", "RGB10", "RGB12"])
def test_capture_16_bit_png_and_npy_equal_the_converters(capsys, tmp_path, playing, fmt):
    p = playing(mode=M.HD720p50, fmt=getattr(F, fmt))
    code, out, err = run(capsys, "capture", "-o", str(tmp_path / "frame.raw"))
    assert code == 0, err
    raw = (tmp_path / "frame.raw").read_bytes()
    row_bytes = len(raw) // 720
    assert f"row bytes {row_bytes}" in out
    # The looped-back bytes are the displayed ones, row for row.
    used = len(p.packed) // 720
    assert all(raw[y * row_bytes : y * row_bytes + used] == p.packed[y * used : (y + 1) * used] for y in range(720))
    packed = np.frombuffer(raw, np.uint8)
    expected = {
        "YUV8": lambda: framelane.yuv8_to_rgb_uint16(packed, 1280, 720, row_bytes=row_bytes),
        "YUV10": lambda: framelane.yuv10_to_rgb_uint16(packed, 1280, 720, row_bytes=row_bytes),
        "RGB10": lambda: framelane.rgb10_to_uint16(packed, 1280, 720, row_bytes=row_bytes),
        "RGB12": lambda: framelane.rgb12_to_uint16(packed, 1280, 720, row_bytes=row_bytes),
    }[fmt]()

    code, out, err = run(capsys, "capture", "-o", str(tmp_path / "frame.npy"))
    assert code == 0, err
    array = np.load(tmp_path / "frame.npy")
    assert array.dtype == np.uint16 and array.shape == (720, 1280, 3)
    assert np.array_equal(array, expected)

    code, out, err = run(capsys, "capture", "-o", str(tmp_path / "frame.png"), "--depth", "16")
    assert code == 0, err
    depth, samples = read_png(tmp_path / "frame.png")
    assert depth == 16 and np.array_equal(samples, expected)
    for x, colour in zip(bar_centres(1280), BAR_RGB8):
        assert np.abs(samples[360, x].astype(int) - np.array(colour) * 257).max() <= 2 * 257  # 2vuy: 8-bit Y'CbCr


def test_capture_several_frames_with_timecode_and_hdr(capsys, tmp_path, playing):
    md = framelane.HdrStaticMetadata()
    md.max_content_light_level = 1234.0
    md.max_frame_average_light_level = 321.0
    playing(mode=M.HD720p60, fmt=F.YUV10, hdr=(framelane.Gamut.Rec2020, framelane.Eotf.HLG, md))
    code, out, err = run(capsys, "capture", "--frames", "3", "--input", "sdi", "-o", str(tmp_path / "f.npy"))
    assert code == 0, err
    frames = [line for line in out.splitlines() if line.startswith("frame ")]
    assert len(frames) == 3
    assert all("timecode 00:00:" in line and "Rec2020 HLG" in line for line in frames)
    assert "MaxCLL 1234 cd/m2" in out and "MaxFALL 321 cd/m2" in out
    assert "primaries R 0.6400,0.3300" in out and "white point 0.3127,0.3290" in out
    assert sorted(os.listdir(tmp_path)) == ["f_0001.npy", "f_0002.npy", "f_0003.npy"]
    # Rec. 2020 frames are decoded with the Rec. 2020 matrix.
    raw_run = run(capsys, "capture", "-o", str(tmp_path / "g.raw"))
    assert raw_run[0] == 0
    raw = np.fromfile(tmp_path / "g.raw", np.uint8)
    expected = framelane.yuv10_to_rgb_uint16(raw, 1280, 720, framelane.Gamut.Rec2020, row_bytes=raw.size // 720)
    assert np.array_equal(np.load(tmp_path / "f_0003.npy"), expected)


def test_capture_times_out_without_a_signal(capsys):
    started = time.monotonic()
    code, out, err = run(capsys, "capture", "--timeout", "200")
    assert code == 1
    assert time.monotonic() - started < 5
    assert err.splitlines()[-1].startswith("framelane capture: no frame from card 0 (DeckLink Virtual 0) within 200 ms;")
    assert "framelane loopback" in err.splitlines()[-1]
    assert "Traceback" not in err
    assert virtual.input_state(0)["enabled"] is False


def test_capture_into_a_missing_folder(capsys, tmp_path):
    code, out, err = run(capsys, "capture", "-o", str(tmp_path / "nowhere" / "f.png"))
    assert code == 2 and err.count("\n") == 1 and "nowhere" in err


# --- loopback ---------------------------------------------------------------


def test_loopback_passes_on_the_virtual_cards(capsys):
    started = time.monotonic()
    code, out, err = run(capsys, "loopback")
    elapsed = time.monotonic() - started
    assert code == 0, out + err
    assert elapsed < 20
    rows = {line.split()[0]: line for line in out.splitlines() if line.split() and line.split()[0] in
            ("BGRA", "YUV8", "YUV10", "RGB10", "RGB12")}
    assert sorted(rows) == ["BGRA", "RGB10", "RGB12", "YUV10", "YUV8"]
    assert all(line.split()[-1] == "ok" for line in rows.values())
    assert rows["BGRA"].split()[1:5] == ["HD1080p60", "RGB10", "(R10l)", "yes"] and "yes (as R10l)" in rows["BGRA"]
    assert rows["YUV10"].split()[2:6] == ["HD1080p60", "YUV10", "(v210)", "yes"]
    assert "all 5 formats passed" in out
    for fmt in ("YUV8", "RGB12"):
        fps = float(rows[fmt].split()[-2])
        assert 20 < fps < 100


def test_loopback_fails_without_a_loop(capsys):
    virtual.configure_card(1, loopback=False)
    code, out, err = run(capsys, "loopback", "-d", "1", "-f", "yuv10", "-f", "rgb12", "-t", "150", "-m", "PAL")
    assert code == 1
    assert out.count(" FAIL\n") == 2 and "2 of 2 formats FAILED" in out
    assert "no frame in 150 ms" in out


def test_loopback_notices_wrong_bytes(capsys):
    # Every captured frame of card 0 has its bytes refused: nothing compares equal.
    virtual.fail("IDeckLinkVideoFrame::GetBytes", card=0, skip=1)
    code, out, err = run(capsys, "loopback", "-f", "YUV8", "-n", "2", "-m", "PAL", "-t", "300")
    assert code == 1
    assert "FAIL" in out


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
    result = subprocess.run([script, "loopback", "-n", "3"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "all 5 formats passed" in result.stdout
