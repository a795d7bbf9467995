"""framelane capture: frames, their timecode and HDR metadata, the files it
saves, and frames it could not keep up with."""

import os
import time
import types

import numpy as np
import pytest

import framelane
from support.cli import F, M, needs_virtual, read_png, run, virtual
from support.convert_reference import r12b_from_r12l, r210_from_r10l
from framelane_cli import capture, packing
from framelane_cli.continuity import Continuity, timecode_position
from framelane_cli.pictures import bar_edges

LOSS_POSITION = "frame" if hasattr(framelane.CapturedFrame(), "frame_number") else "timecode"

pytestmark = needs_virtual

BAR_RGB8 = [[255, 255, 255], [255, 255, 0], [0, 255, 255], [0, 255, 0], [255, 0, 255], [255, 0, 0], [0, 0, 255]]


def bar_centres(width):
    edges = bar_edges(width)
    return [(edges[i] + edges[i + 1]) // 2 for i in range(7)]


def test_capture_png_of_colour_bars(capsys, tmp_path, playing):
    playing(mode=M.PAL, fmt=F.YUV10)
    path = tmp_path / "bars.png"
    code, out, err = run(capsys, "capture", "-o", str(path))
    assert code == 0, err
    assert "detected PAL 720x576 25.000 fps, YUV10 (v210)" in out
    assert "frame 1: PAL 720x576 YUV10 (v210) row bytes 1920" in out
    assert f"saved {path}" in out
    depth, rgb = read_png(path)
    assert depth == 8 and rgb.shape == (576, 720, 3)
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
    playing(mode=M.PAL, fmt=F.YUV10, hdr=(framelane.Gamut.Rec2020, framelane.Eotf.HLG, md))
    code, out, err = run(capsys, "capture", "--frames", "3", "--input", "sdi", "-o", str(tmp_path / "f.npy"))
    assert code == 0, err
    frames = [line for line in out.splitlines() if line.startswith("frame ")]
    assert len(frames) == 3
    assert all("timecode 00:00:" in line and "Rec2020 HLG" in line for line in frames)
    assert "MaxCLL 1234 cd/m2" in out and "MaxFALL 321 cd/m2" in out
    assert "primaries R 0.6400,0.3300" in out and "white point 0.3127,0.3290" in out
    assert "dropped" not in out
    assert sorted(os.listdir(tmp_path)) == ["f_0001.npy", "f_0002.npy", "f_0003.npy"]
    # Rec. 2020 frames are decoded with the Rec. 2020 matrix.
    raw_run = run(capsys, "capture", "-o", str(tmp_path / "g.raw"))
    assert raw_run[0] == 0
    raw = np.fromfile(tmp_path / "g.raw", np.uint8)
    expected = framelane.yuv10_to_rgb_uint16(raw, 720, 576, framelane.Gamut.Rec2020, row_bytes=raw.size // 576)
    assert np.array_equal(np.load(tmp_path / "f_0003.npy"), expected)


def test_frames_lost_while_saving_are_counted_and_fail(capsys, tmp_path, playing, monkeypatch):
    playing(mode=M.PAL, fmt=F.YUV8)
    real_save = capture.save_frame

    def slow_save(*args):
        time.sleep(0.15)  # nearly four frame periods per frame
        real_save(*args)

    monkeypatch.setattr(capture, "save_frame", slow_save)
    code, out, err = run(capsys, "capture", "-n", "10", "-o", str(tmp_path / "f.raw"))
    assert code == 1
    # Losses are told by frame number where the module numbers its frames, else by timecode.
    gaps = [line for line in out.splitlines() if f" lost between {LOSS_POSITION} " in line]
    assert gaps, out
    lost = sum(int(line.split()[0]) for line in gaps)
    assert f"dropped {lost} frames" in out.splitlines()[-1]
    assert err.splitlines()[-1] == f"framelane capture: dropped {lost} frames of 10 captured"
    assert len(os.listdir(tmp_path)) == 10


@pytest.mark.parametrize("real_card", [False, True])
def test_capture_without_a_signal(capsys, monkeypatch, real_card):
    # A virtual card with nothing playing into it is told at once, however long
    # the time-out; a real card's input may get a signal any moment, so there
    # the capture waits out its time-out.
    if real_card:
        monkeypatch.setattr(capture.cards, "virtual_cards", lambda: False)
    timeout = 400 if real_card else 30000
    started = time.monotonic()
    code, out, err = run(capsys, "capture", "--timeout", str(timeout))
    took = time.monotonic() - started
    assert code == 1
    lines = err.splitlines()
    if real_card:
        assert took >= 0.4
        assert lines[-1] == f"framelane capture: no frame from card 0 (DeckLink Virtual 0) within {timeout} ms"
    else:
        assert took < 5
        assert lines == [
            "framelane capture: no signal on card 0 (DeckLink Virtual 0): nothing plays into card 0's input; "
            "a virtual card's input shows only what its own output plays in the same process "
            "(try 'framelane loopback')"
        ]
    assert "Traceback" not in err and out == ""
    assert virtual.input_state(0)["enabled"] is False


def test_a_virtual_card_with_a_signal_is_waited_for(capsys, playing):
    # The check for a missing signal does not cut short a capture that has one.
    playing(mode=M.PAL, fmt=F.YUV8)
    code, out, err = run(capsys, "capture", "-n", "3", "--timeout", "30000")
    assert code == 0, err
    assert len([line for line in out.splitlines() if line.startswith("frame ")]) == 3
    assert "no signal" not in err


def test_capture_into_a_missing_folder(capsys, tmp_path):
    code, out, err = run(capsys, "capture", "-o", str(tmp_path / "nowhere" / "f.png"))
    assert code == 2 and err.count("\n") == 1 and "nowhere" in err


# --- frames in the big-endian R'G'B' capture formats ------------------------------


def big_endian_frame(code, as_int, rgb16):
    """A captured frame of rgb16 in 'r210' or 'R12B' with padded rows, as a card
    that captures RGB10 or RGB12 in them hands it out, and what the converters
    make of the same picture in R10l or R12L."""
    h, w, _ = rgb16.shape
    if code == packing.R210:
        packed, rb = framelane.rgb_uint16_to_rgb10(rgb16, w, h, input_narrow_range=False), code.card_row_bytes(w)
    else:
        packed, rb = framelane.rgb_uint16_to_rgb12(rgb16, w, h), code.card_row_bytes(w) + 12
    row = len(packed) // h
    little = np.full(h * rb, 0x5A, np.uint8)
    for y in range(h):
        little[y * rb : y * rb + row] = packed[y * row : (y + 1) * row]
    if code == packing.R210:
        big = r210_from_r10l(little, w, h, rb)
        want = framelane.rgb10_to_uint16(little, w, h, row_bytes=rb)
    else:
        big = r12b_from_r12l(little, w, h, rb)
        want = framelane.rgb12_to_uint16(little, w, h, row_bytes=rb)
    fmt = int(code) if as_int else code
    frame = types.SimpleNamespace(
        data=big.tobytes(), format=fmt, width=w, height=h, row_bytes=rb, colorspace=framelane.Gamut.Rec709
    )
    return frame, want


@pytest.mark.parametrize("as_int", [False, True], ids=["PixelFormat", "int"])
@pytest.mark.parametrize("code, label", [(packing.R210, "'r210'"), (packing.R12B, "'R12B'")], ids=["r210", "R12B"])
def test_big_endian_frames_are_saved_as_the_same_picture_in_r10l_or_r12l(tmp_path, code, label, as_int):
    rgb16 = np.random.default_rng(int(code)).integers(0, 65536, (5, 37, 3), dtype=np.uint16)
    frame, want = big_endian_frame(code, as_int, rgb16)
    assert packing.format_label(frame.format) == label
    capture.save_frame(frame, str(tmp_path / "f.npy"), "npy", 16)
    assert np.array_equal(np.load(tmp_path / "f.npy"), want)
    capture.save_frame(frame, str(tmp_path / "f.png"), "png", 16)
    depth, samples = read_png(tmp_path / "f.png")
    assert depth == 16 and np.array_equal(samples, want)
    # A frame shorter than its rows is refused, as any other format's is.
    frame.data = frame.data[:-1]
    with pytest.raises(RuntimeError, match="too small"):
        capture.decode_frame(frame)


# --- judging a run of frames by their timecodes ------------------------------------


def tc(h, m, s, f, drop=False):
    return types.SimpleNamespace(
        has_timecode=True,
        timecode_hours=h,
        timecode_minutes=m,
        timecode_seconds=s,
        timecode_frames=f,
        timecode_is_drop_frame=drop,
    )


NO_TIMECODE = types.SimpleNamespace(has_timecode=False)


@pytest.mark.parametrize(
    "rate,frames,lost,repeated",
    [
        (25.0, [tc(0, 0, 0, 23), tc(0, 0, 0, 24), tc(0, 0, 1, 0), tc(0, 0, 1, 1)], 0, 0),
        (25.0, [tc(0, 0, 0, 1), tc(0, 0, 0, 4), tc(0, 0, 0, 5)], 2, 0),
        (25.0, [tc(0, 0, 0, 1), tc(0, 0, 0, 1), tc(0, 0, 0, 2)], 0, 1),
        (60.0, [tc(0, 0, 0, 58), tc(0, 0, 0, 59), tc(0, 0, 1, 0)], 0, 0),
        (59.94, [tc(0, 0, 0, 58), tc(0, 0, 1, 1)], 2, 0),
        (23.976, [tc(1, 0, 59, 23), tc(1, 1, 0, 0)], 0, 0),
        # Drop-frame: 00:00:59;29 is followed by 00:01:00;02, frames 00 and 01 do not exist.
        (29.97, [tc(0, 0, 59, 29, True), tc(0, 1, 0, 2, True), tc(0, 1, 0, 3, True)], 0, 0),
        # ... except every tenth minute.
        (29.97, [tc(0, 9, 59, 29, True), tc(0, 10, 0, 0, True)], 0, 0),
        (59.94, [tc(0, 0, 59, 59, True), tc(0, 1, 0, 4, True)], 0, 0),
        (25.0, [tc(23, 59, 59, 24), tc(0, 0, 0, 0)], 0, 0),  # midnight
        (25.0, [tc(0, 0, 0, 5), tc(0, 0, 0, 3)], 0, 1),  # back in the stream
    ],
)
def test_timecodes_tell_lost_and_repeated_frames(rate, frames, lost, repeated):
    continuity = Continuity(rate)
    for frame in frames:
        continuity.add(frame)
    assert (continuity.lost, continuity.repeated, continuity.judged) == (lost, repeated, True)
    assert continuity.whole == (lost == 0 and repeated == 0)


def test_frames_without_timecode_cannot_be_judged():
    continuity = Continuity(25.0)
    for frame in (tc(0, 0, 0, 1), NO_TIMECODE, tc(0, 0, 0, 9)):
        continuity.add(frame)
    assert not continuity.judged and not continuity.whole and continuity.lost == 0


def test_frame_numbers_count_before_timecodes():
    continuity = Continuity(25.0)
    for number, frame in ((0, tc(0, 0, 0, 0)), (1, tc(0, 0, 0, 7)), (3, tc(0, 0, 0, 8))):
        continuity.add(types.SimpleNamespace(frame_number=number, **vars(frame)))
    assert (continuity.lost, continuity.repeated) == (1, 0)
    assert timecode_position(tc(0, 0, 1, 0), 25.0) == 25


@pytest.fixture
def playing_a_tone():
    """Card 0's output playing black PAL frames with a 1 kHz tone at -20 dBFS on
    2 channels of 16-bit samples, until the test ends."""
    from framelane_cli.scheduled import Feeder
    from framelane_cli.tone import Tone

    out = framelane.DeckLinkOutput()
    assert out.initialize(0)
    settings = out.get_video_settings(M.PAL)
    settings.format = F.YUV8
    assert out.setup_output(settings)
    tone = Tone(1000, -20, 2, 16)
    picture = np.zeros(720 * 576 * 2, np.uint8)
    feeder = Feeder(
        out,
        0,
        lambda n: picture,
        finish=False,
        audio_for=lambda n: tone.samples(out.audio_sample_count(n)),
        audio_channels=2,
        audio_sample_bits=16,
    )
    assert feeder.start()
    yield tone
    feeder.stop()
    out.stop_scheduled_playback()
    out.cleanup()


@pytest.mark.parametrize("bits", [16, 32])
def test_capture_saves_the_embedded_audio_as_a_wav_file(capsys, tmp_path, playing_a_tone, bits):
    import wave

    path = tmp_path / "clip.wav"
    code, out, err = run(capsys, "capture", "-n", "5", "-o", str(path), "--audio-bits", str(bits))
    assert code == 0, err
    assert out.count("peak dBFS -20.0 -20.0") == 5
    assert f"saved {path}: 9600 samples of 2 channels, {bits}-bit, 48 kHz" in out
    with wave.open(str(path)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (2, bits // 8, 48000, 9600)
        samples = np.frombuffer(w.readframes(9600), np.int16 if bits == 16 else np.int32).reshape(-1, 2)
    # One unbroken 1 kHz sine across the five frames, as the output played it.
    peak = np.iinfo(samples.dtype).max
    played = samples[:, 0] / peak
    t = np.arange(48 * 3) / 48000
    best = min(
        range(48),
        key=lambda s: np.abs(played[: len(t)] - 0.1 * np.sin(2 * np.pi * 1000 * (t + s / 48000))).max(),
    )
    t = (np.arange(len(played)) + best) / 48000
    assert np.abs(played - 0.1 * np.sin(2 * np.pi * 1000 * t)).max() < 3e-4
    assert np.array_equal(samples[:, 0], samples[:, 1])


def test_capture_saves_the_pictures_and_their_audio_beside_them(capsys, tmp_path, playing_a_tone):
    import wave

    code, out, err = run(
        capsys, "capture", "-n", "3", "-o", str(tmp_path / "clip.raw"), "-o", str(tmp_path / "clip.wav")
    )
    assert code == 0, err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["clip.wav", "clip_0001.raw", "clip_0002.raw", "clip_0003.raw"]
    assert all((tmp_path / f"clip_000{n}.raw").stat().st_size == 720 * 576 * 2 for n in (1, 2, 3))
    with wave.open(str(tmp_path / "clip.wav")) as w:
        assert (w.getnchannels(), w.getnframes()) == (2, 3 * 1920)


@pytest.mark.parametrize(
    "argv, message",
    [
        (["--audio-bits", "16"], "argument --audio-bits: only when capturing audio (--audio-channels or -o FILE.wav)"),
        (["-o", "a.png", "-o", "b.raw"], "argument -o/--output: at most one file for the pictures and one FILE.wav"),
        (["-o", "a.wav", "-o", "b.wav"], "argument -o/--output: at most one file for the pictures and one FILE.wav"),
    ],
)
def test_audio_options_that_do_nothing_are_refused(capsys, argv, message):
    code, out, err = run(capsys, "capture", *argv)
    assert code == 2 and err.strip().endswith(message)
