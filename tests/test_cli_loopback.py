"""framelane loopback: every pixel format played and captured back, each
frame checked as it arrives, each format's row printed when it is done."""

import time

import pytest

import framelane
from support.cli import needs_virtual, run, virtual
from framelane_cli import loopback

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
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "yuv10", "-n", "8")
    assert code == 1
    row = format_rows(out)["YUV10"]
    assert row.split()[-1] == "FAIL" and int(row.split()[-4]) > 0 and row.split()[-3] == "0"
    # Losses are told by frame number where the module numbers its frames, else by timecode.
    lost_at = " lost between frame " if hasattr(framelane.CapturedFrame(), "frame_number") else (
        " lost between timecode 00:00:00:")
    assert lost_at in out and "1 of 1 formats FAILED" in out


@pytest.mark.parametrize("interval,fails", [(0.05, True), (0.06, True), (None, False)])
def test_a_format_whose_frames_come_too_slowly_fails(capsys, interval, fails):
    # PAL is 25 frames a second; frames 50 ms apart are 20 a second, 80 % of it.
    if interval is not None:
        virtual.configure_card(0, frame_interval=interval)
    code, out, err = run(capsys, "loopback", "-m", "PAL", "-f", "yuv8", "-n", "8")
    row = format_rows(out)["YUV8"]
    assert row.split()[-4:-2] == ["0", "0"]  # every frame of the stream came
    assert (code, row.split()[-1]) == ((1, "FAIL") if fails else (0, "ok"))
    assert ("is below 95% of the mode's 25.000" in out) == fails
