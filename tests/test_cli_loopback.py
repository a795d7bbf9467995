"""framelane loopback: every pixel format played and captured back, each
frame checked as it arrives, each format's row printed when it is done."""

import os
import time
import types

import numpy as np
import pytest

import framelane
from support.cli import needs_virtual, run, scheduled_frames, virtual
from framelane_cli import loopback, packing
from framelane_cli.loopback_signal import TAG_ROWS, FrameComparer, FrameWriter, LoopbackSignal, bgra_as_rgb10

F = framelane.PixelFormat
COMPLETED = 0

pytestmark = needs_virtual

FORMATS = ("BGRA", "YUV8", "YUV10", "RGB10", "RGB12")


def format_rows(out):
    return {line.split()[0]: line for line in out.splitlines() if line.split() and line.split()[0] in FORMATS}


def test_loopback_passes_on_the_virtual_cards(capsys):
    started = time.monotonic()
    code, out, err = run(capsys, "loopback", "-m", "PAL")
    elapsed = time.monotonic() - started
    assert code == 0, out + err
    assert elapsed < 20
    rows = format_rows(out)
    assert sorted(rows) == ["BGRA", "RGB10", "RGB12", "YUV10", "YUV8"]
    assert all(line.split()[-1] == "ok" for line in rows.values())
    assert rows["BGRA"].split()[1:5] == ["PAL", "RGB10", "(R10l)", "yes"] and "yes (as R10l)" in rows["BGRA"]
    assert rows["YUV10"].split()[2:6] == ["PAL", "YUV10", "(v210)", "yes"]
    for line in rows.values():
        lost, repeated, fps = line.split()[-4:-1]
        assert (lost, repeated) == ("0", "0")
        assert 23.75 <= float(fps) < 30
    assert "all 5 formats passed" in out


def test_each_row_is_printed_when_its_format_is_done(capsys, monkeypatch):
    printed_before = []
    real = loopback.loopback_one

    def watched(index, mode, fmt, *args):
        printed_before.append((fmt.name, capsys.readouterr().out))
        return real(index, mode, fmt, *args)

    monkeypatch.setattr(loopback, "loopback_one", watched)
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-n", "2", "-f", "yuv8", "-f", "rgb12", "-f", "bgra")
    assert code == 0, out + err
    assert [name for name, _ in printed_before] == ["YUV8", "RGB12", "BGRA"]
    assert "format" in printed_before[0][1] and not format_rows(printed_before[0][1])
    assert sorted(format_rows(printed_before[1][1])) == ["YUV8"]
    assert sorted(format_rows(printed_before[2][1])) == ["RGB12"]


def test_loopback_fails_without_a_loop(capsys):
    virtual.configure_card(1, loopback=False)
    code, out, err = run(capsys, "loopback", "-d", "1", "-f", "yuv10", "-f", "rgb12", "-t", "150", "-m", "PAL")
    assert code == 1
    assert out.count(" FAIL\n") == 2 and "2 of 2 formats FAILED" in out
    assert "no frame in 150 ms" in out


def test_loopback_notices_lost_metadata_even_when_behind_real_time(capsys):
    """A data-path fault fails the run on the virtual cards, whatever the
    machine's speed: here the captured frames' HDR values cannot be read."""
    virtual.fail("IDeckLinkVideoFrameMetadataExtensions::GetFloat", card=0)
    code, out, err = run(capsys, "loopback", "-f", "v210", "-n", "4", "-m", "PAL")
    assert code == 1
    row = format_rows(out)["YUV10"]
    assert row.split()[-1] == "FAIL" and " NO " in row


def test_loopback_notices_wrong_bytes(capsys):
    # Every captured frame of card 0 has its bytes refused: nothing compares equal.
    virtual.fail("IDeckLinkVideoFrame::GetBytes", card=0, skip=1)
    code, out, err = run(capsys, "loopback", "-f", "YUV8", "-n", "2", "-m", "PAL", "-t", "300")
    assert code == 1
    assert "FAIL" in out


def test_frames_lost_while_checking_fail_the_format(capsys, monkeypatch):
    real_add = loopback.FrameCheck.add

    def slow_add(self, frame, seconds):
        real_add(self, frame, seconds)
        time.sleep(0.15)  # nearly four frame periods per frame

    monkeypatch.setattr(loopback.FrameCheck, "add", slow_add)
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "yuv10", "-n", "8", "--real-time")
    assert code == 1
    row = format_rows(out)["YUV10"]
    assert row.split()[-1] == "FAIL" and int(row.split()[-4]) > 0 and row.split()[-3] == "0"
    # Losses are told by frame number where the module numbers its frames, else by timecode.
    lost_at = (
        " lost between frame "
        if hasattr(framelane.CapturedFrame(), "frame_number")
        else (" lost between timecode 00:00:00:")
    )
    assert lost_at in out and "1 of 1 formats FAILED" in out


@pytest.mark.parametrize("interval,slow", [(0.05, True), (0.06, True), (None, False)])
@pytest.mark.parametrize("strict", [True, False])
def test_a_format_whose_frames_come_too_slowly_is_behind_real_time(capsys, interval, slow, strict):
    # PAL is 25 frames a second; frames 50 ms apart are 20 a second, 80 % of it.
    # On the virtual cards that is a warning unless --real-time asks for more.
    if interval is not None:
        virtual.configure_card(0, frame_interval=interval)
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "yuv8", "-n", "8", *(["--real-time"] if strict else []))
    row = format_rows(out)["YUV8"]
    assert row.split()[-4:-2] == ["0", "0"]  # every frame of the stream came
    expect = (1, "FAIL") if slow and strict else (0, "behind") if slow else (0, "ok")
    assert (code, row.split()[-1]) == expect
    assert ("is below 95% of the mode's 25.000" in out) == slow
    assert ("fell behind real time on this machine" in out) == (slow and not strict)


def test_frames_lost_while_checking_are_a_warning_on_the_virtual_cards(capsys, monkeypatch):
    """The check falling behind loses frames the capture queue reports: the
    data path is right, and on the virtual cards the run passes with a warning."""
    real_add = loopback.FrameCheck.add

    def slow_add(self, frame, seconds):
        real_add(self, frame, seconds)
        time.sleep(0.15)

    monkeypatch.setattr(loopback.FrameCheck, "add", slow_add)
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "yuv10", "-n", "8")
    row = format_rows(out)["YUV10"]
    assert (code, row.split()[-1]) == (0, "behind") and int(row.split()[-4]) > 0
    assert "captured frames were dropped: the check fell behind" in out
    assert "warning: 1 of 1 formats fell behind real time" in out


def cells(row):
    """lost, repeated, fps and result of a format's row."""
    lost, repeated, fps, result = row.split()[-4:]
    return int(lost), int(repeated), fps, result


# 1080p60 and 4K at full length are speed targets, run by benchmarks/loopback.py; a
# sanitizer build is too slow for any real-time rate.
@pytest.mark.skipif(
    any(name in os.environ.get("LD_PRELOAD", "") for name in ("libtsan", "libasan")),
    reason="real-time rate is judged on the release build",
)
@pytest.mark.parametrize("mode,fmt,frames", [("PAL", "v210", 40), ("HD720p50", "R12L", 50)])
def test_every_scheduled_frame_is_captured_once_in_order(capsys, mode, fmt, frames):
    code, out, err = run(capsys, "loopback", "-m", mode, "-f", fmt, "-n", str(frames))
    assert code == 0, out + err
    (row,) = format_rows(out).values()
    lost, repeated, fps, result = cells(row)
    assert (lost, repeated, result) == (0, 0, "ok")
    info = virtual.display_mode_info(getattr(framelane.DisplayMode, mode))
    assert abs(float(fps) / (info["time_scale"] / info["frame_duration"]) - 1) < 0.01
    # The card showed each numbered frame once, in its own period.
    log = virtual.playback_log(0)
    assert [r["result"] for r in log][:frames] == [COMPLETED] * frames
    assert [r["stream_time"] for r in log][:frames] == [n * info["frame_duration"] for n in range(frames)]


@pytest.mark.parametrize("mode", ["HD1080p2997", "HD1080p25"])
def test_rgb_loopbacks_pass_in_the_inputs_own_default_mode_too(capsys, mode):
    # 1080p29.97 is the mode an input is enabled in when none is given: the
    # card reports no change of mode there, only of the R'G'B' signal.
    code, out, err = run(capsys, "loopback", "-m", mode, "-n", "4", "-f", "bgra", "-f", "rgb10", "-f", "rgb12")
    assert code == 0, out + err
    rows = format_rows(out)
    assert [rows[f].split()[-1] for f in ("BGRA", "RGB10", "RGB12")] == ["ok"] * 3


def played_as(monkeypatch, number):
    """Make the loopback play frame `number(n)` where frame n belongs."""
    real = loopback.FrameWriter.frame
    monkeypatch.setattr(loopback.FrameWriter, "frame", lambda self, n: real(self, number(n)))


@pytest.mark.parametrize(
    "number,lost,repeated,note",
    [
        (lambda n: n + (n >= 5), 1, 0, "1 frame lost between frame 4 and frame 6"),  # frame 5 never played
        (lambda n: n - (n == 5), 1, 1, "frame 4 repeated"),  # frame 4 played twice
        (lambda n: {5: 6, 6: 5}.get(n, n), 2, 1, "frame 5 after frame 6: the stream went back"),
    ],
)
def test_frames_are_known_by_their_content(capsys, monkeypatch, number, lost, repeated, note):
    played_as(monkeypatch, number)
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "2vuy", "-n", "10")
    assert code == 1
    row = format_rows(out)["YUV8"]
    assert cells(row)[:2] == (lost, repeated) and cells(row)[3] == "FAIL"
    assert "yes" in row.split()  # every byte was that of a frame played
    assert f"  {note}" in out.splitlines()


def test_frames_the_card_showed_late_are_repeats(capsys, monkeypatch):
    real = loopback.FrameWriter.frame

    def slow(self, n):
        if n == 6:
            time.sleep(0.4)  # ten PAL frame periods, more than the card holds: it shows frame 5 again
        return real(self, n)

    monkeypatch.setattr(loopback.FrameWriter, "frame", slow)
    monkeypatch.setattr(loopback, "PREPARED_BYTES", 0)  # frames packed as they are played
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "v210", "-n", "12", "--real-time")
    assert code == 1
    lost, repeated, fps, result = cells(format_rows(out)["YUV10"])
    assert repeated >= 3 and result == "FAIL"
    assert "frame 5 repeated" in out and "the card showed " in out


def test_a_refused_frame_fails_the_format(capsys):
    # The card refuses every scheduled frame from the third on.
    virtual.fail("IDeckLinkOutput::ScheduleVideoFrame", card=0, skip=2)
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "v210", "-n", "10", "-t", "300")
    assert code == 1
    assert "the card did not take frame 3" in out and format_rows(out)["YUV10"].split()[-1] == "FAIL"


# --- the signal: numbered frames, packed a row at a time, compared band by band ------------


def captured_frame(signal, data, row_bytes, fmt):
    return types.SimpleNamespace(
        valid=True,
        width=signal.width,
        height=signal.height,
        row_bytes=row_bytes,
        format=fmt,
        colorspace=signal.matrix,
        data=data,
    )


def as_captured(signal, packed, padding):
    """The frame a card delivers for displayed `packed`: in the captured format, rows padded."""
    rows = packed.reshape(signal.height, signal.row_bytes)
    if signal.fmt != signal.captured_fmt:
        rows = np.stack([bgra_as_rgb10(r, signal.width) for r in rows])
    out = np.zeros((signal.height, rows.shape[1] + padding), np.uint8)
    out[:, : rows.shape[1]] = rows
    return out


@pytest.mark.parametrize(
    "fmt,captured", [("BGRA", "RGB10"), ("YUV8", "YUV8"), ("YUV10", "YUV10"), ("RGB10", "RGB10"), ("RGB12", "RGB12")]
)
@pytest.mark.parametrize("width,height,padding", [(720, 576, 0), (1280, 720, 64)])
def test_signal_round_trip(fmt, captured, width, height, padding):
    signal = LoopbackSignal(width, height, getattr(F, fmt), getattr(F, captured), framelane.Gamut.Rec2020)
    buffer = np.empty(signal.frame_bytes + 100, np.uint8)
    writer, comparer = FrameWriter(signal, buffer), FrameComparer(signal)
    # Packed a row at a time, the picture is the whole picture packed at once.
    rgb = np.concatenate([np.repeat(row, r1 - r0, axis=0) for r0, r1, row in signal.bands])
    rgb[:TAG_ROWS] = signal.tag_row(3_000_000_007, np.empty((1, width, 3), np.float32))
    whole = packing.pack(rgb, signal.fmt, signal.matrix)
    assert np.array_equal(writer.frame(3_000_000_007), whole)
    for n in (0, 1, 77, 2**32 - 1):
        frame = as_captured(signal, writer.frame(n), padding)
        got = comparer.match(captured_frame(signal, frame.tobytes(), frame.shape[1], signal.captured_fmt))
        assert (got.number, got.equal, got.differ) == (n, True, 0)
    # A wrong byte in the picture is counted; a wrong tag leaves the frame unknown.
    frame = as_captured(signal, writer.frame(5), padding)
    frame[height - 1, 9] ^= 0x10
    frame[height // 2, 3] ^= 0x01
    got = comparer.match(captured_frame(signal, frame.tobytes(), frame.shape[1], signal.captured_fmt))
    assert (got.number, got.equal, got.differ) == (5, False, 2)
    frame = as_captured(signal, writer.frame(5), padding)
    frame[0, signal.captured_used - 1] ^= 0x04
    got = comparer.match(captured_frame(signal, frame.tobytes(), frame.shape[1], signal.captured_fmt))
    assert got.number is None and not got.equal
    # A frame of another size, or without its picture, is no frame of the signal.
    short = captured_frame(signal, frame.tobytes()[:-1], frame.shape[1], signal.captured_fmt)
    assert comparer.match(short).differ == -1


@pytest.mark.parametrize("prepared", [True, False])
def test_frames_are_filled_in_the_cards_own_frames_and_checked_in_place(capsys, monkeypatch, prepared):
    # No frame buffer of the command's own: every frame is written into a card
    # frame and handed over as it is, and every captured frame is compared
    # where the capture holds its bytes.
    if not prepared:
        monkeypatch.setattr(loopback, "PREPARED_BYTES", 0)  # frames filled as they are played
    given = scheduled_frames(monkeypatch)
    in_place = []
    real_rows = FrameComparer.rows

    def rows(self, frame):
        got = real_rows(self, frame)
        in_place.append(got is not None and np.shares_memory(got, np.frombuffer(frame.data, np.uint8)))
        return got

    monkeypatch.setattr(FrameComparer, "rows", rows)
    formats = ("R12L", "v210", "2vuy")
    code, out, err = run(capsys, "loopback", "-m", "HD720p60", "-n", "4", *(a for f in formats for a in ("-f", f)))
    assert code == 0, out + err
    assert given == [framelane.OutputFrame] * (4 * len(formats))
    assert len(in_place) >= 4 * len(formats) and all(in_place)


@pytest.mark.parametrize("mode", ["HD1080p5994", "HD1080p25"])
def test_loopback_checks_the_audio_in_a_row_of_its_own(capsys, mode):
    code, out, err = run(
        capsys, "loopback", "--mode", mode, "-n", "12", "-f", "YUV10", "--audio-channels", "8", "--audio-bits", "16"
    )
    assert code == 0, out + err
    rows = [line for line in out.splitlines() if line.startswith("audio 8x16")]
    assert len(rows) == 1
    # audio 8x16  <mode>  <n> samples  yes  -  aligned  <lost> <repeated>  -  ok
    cells = rows[0].split()
    assert cells[4:8] == ["samples", "yes", "-", "aligned"] and cells[-1] == "ok"
    assert cells[8:10] == ["0", "0"]  # no sample lost, none repeated


def test_loopback_fails_audio_that_does_not_come_back(capsys):
    virtual.fail("IDeckLinkAudioInputPacket::GetBytes", card=0)
    code, out, err = run(capsys, "loopback", "--mode", "HD1080p5994", "-n", "6", "-f", "YUV10", "--audio-channels", "2")
    assert code == 1
    row = next(line for line in out.splitlines() if line.startswith("audio 2x32"))
    assert row.split()[-1] == "FAIL" and " NO " in row
    assert "frames came without an audio packet" in out


def test_loopback_audio_bits_need_audio_channels(capsys):
    code, out, err = run(capsys, "loopback", "-n", "1", "--audio-bits", "16")
    assert code == 2 and err.strip().endswith("argument --audio-bits: only with --audio-channels")
