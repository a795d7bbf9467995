"""``framelane loopback``: the self-test. For each pixel format, a pattern
tagged with HDR metadata goes out of a card's output and is captured back on
the same card's input; every captured frame is checked as it arrives (mode,
format, bytes, HDR metadata, its place in the stream) and let go, so memory
holds a few frames whatever the count. Each format's row is printed as soon
as it is done."""

from __future__ import annotations

import argparse
import math
import time
from dataclasses import dataclass, field

import numpy as np

import framelane

from . import cards, packing, pictures
from .arguments import FORMAT_HELP, MODE_HELP, UsageError, add_device, parse_format, parse_mode, positive
from .continuity import Continuity, RateMeter
from .frame_reader import FrameReader
from .packing import format_label, mode_label
from .report import Progress, StreamedTable, timecode_text

LOOPBACK_FORMATS = ("BGRA", "YUV8", "YUV10", "RGB10", "RGB12")

# The capture format a card gives for a displayed format: an 8-bit R'G'B'
# signal is captured as 10-bit R'G'B'.
CAPTURED_AS = {"BGRA": "RGB10"}

# A format passes only when frames arrive at no less than this share of the mode's rate.
MIN_RATE_SHARE = 0.95

# Frames at the start of a capture left out of its rate (see FrameCheck.add).
STARTUP_FRAMES = 2

# Frames captured ahead of the comparison; what the comparison may fall behind by.
READ_AHEAD = 2

# Lost or repeated frames described under a row, at most.
NOTED_GAPS = 3

HDR_FIELDS = (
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
)

HEADERS = ["format", "detected mode", "detected format", "bytes equal", "HDR metadata", "last timecode",
           "lost", "repeated", "fps", "result"]


def add_parser(sub) -> None:
    p = sub.add_parser(
        "loopback", help="self-test: play and capture back every pixel format on one card",
        description="For each pixel format, play a pattern tagged with HDR metadata on a card's output and capture "
        "it back on the same card's input (the virtual cards loop back by themselves; a real card needs a "
        "cable from its output to its input). Each captured frame is checked as it arrives: the detected mode "
        "and format, that the captured bytes equal the displayed ones (BGRA is captured as R10l and compared "
        "with its conversion), that the HDR metadata round-trips, and that no frame was lost or repeated "
        "(by the frames' timecodes). A format also fails when its frames arrive at less than 95 %% of the "
        "mode's rate. Exit status 1 if any check fails.",
    )
    add_device(p)
    p.add_argument("-m", "--mode", type=parse_mode, default=framelane.DisplayMode.HD1080p60,
                   help=f"display mode, {MODE_HELP} (default HD1080p60)")
    p.add_argument("-f", "--format", dest="formats", type=parse_format, action="append", metavar="FORMAT",
                   help=f"test only this pixel format ({FORMAT_HELP}; repeatable; default all five)")
    p.add_argument("-n", "--frames", type=positive, default=10, help="frames to capture per format (default 10)")
    p.add_argument("-t", "--timeout", type=positive, default=2000, metavar="MS",
                   help="time to wait for each frame, in milliseconds (default 2000)")
    p.set_defaults(run=run)


def loopback_metadata() -> framelane.HdrStaticMetadata:
    """BT.2020 primaries, D65, a 1000 / 0.005 cd/m2 display: values that differ
    from every default, so a round trip shows."""
    md = framelane.HdrStaticMetadata()
    md.display_primaries_red_x, md.display_primaries_red_y = 0.708, 0.292
    md.display_primaries_green_x, md.display_primaries_green_y = 0.170, 0.797
    md.display_primaries_blue_x, md.display_primaries_blue_y = 0.131, 0.046
    md.white_point_x, md.white_point_y = 0.3127, 0.3290
    md.max_display_mastering_luminance = 1000.0
    md.min_display_mastering_luminance = 0.005
    md.max_content_light_level = 800.0
    md.max_frame_average_light_level = 400.0
    return md


def loopback_picture(width: int, height: int) -> np.ndarray:
    """75 % bars over the top half, a ramp under them."""
    rgb = pictures.colour_bars(width, height, 0.75)
    rgb[height // 2 :] = pictures.ramp(width, 1)
    return rgb


def hdr_round_trips(frame, colorimetry, eotf, md) -> bool:
    if not frame.has_metadata or int(frame.colorspace) != int(colorimetry) or int(frame.eotf) != int(eotf):
        return False
    flags = (
        frame.has_display_primaries,
        frame.has_white_point,
        frame.has_mastering_luminance,
        frame.has_max_cll,
        frame.has_max_fall,
    )
    if not all(flags):
        return False
    return all(math.isclose(getattr(frame, f), getattr(md, f), rel_tol=1e-3, abs_tol=1e-4) for f in HDR_FIELDS)


def packed_rows(data, row_bytes: int, height: int, used: int) -> np.ndarray:
    """The first `used` bytes of every row of a frame (a view, no copy)."""
    buf = np.frombuffer(data, np.uint8)
    if row_bytes < used or len(buf) < row_bytes * height:
        return np.zeros((0, 0), np.uint8)
    return buf[: row_bytes * height].reshape(height, row_bytes)[:, :used]


def expected_capture(packed: np.ndarray, width: int, height: int, displayed_fmt, captured_fmt) -> np.ndarray | None:
    """The bytes a card delivers for a displayed frame (`packed`), when it converts."""
    if displayed_fmt == captured_fmt:
        return None
    if displayed_fmt == framelane.PixelFormat.BGRA and captured_fmt == framelane.PixelFormat.RGB10:
        # The 8-bit codes widened to 16 bits, then packed as full-range R10l.
        bgra = packed.reshape(height, width, 4)
        codes16 = bgra[:, :, 2::-1].astype(np.uint16)
        codes16 *= np.uint16(257)
        return framelane.rgb_uint16_to_rgb10(codes16, width, height, False, False).reshape(-1)
    return None


@dataclass
class Row:
    """One format's results, and the notes printed under its row."""

    format: str
    mode: str = "-"
    detected: str = "-"
    bytes: str = "-"
    hdr: str = "-"
    timecode: str = "-"
    lost: str = "-"
    repeated: str = "-"
    fps: str = "-"
    ok: bool = False
    notes: list[str] = field(default_factory=list)

    def cells(self) -> list[str]:
        return [self.format, self.mode, self.detected, self.bytes, self.hdr, self.timecode, self.lost,
                self.repeated, self.fps, "ok" if self.ok else "FAIL"]


class FrameCheck:
    """Checks captured frames one at a time against what was displayed, keeping
    only counts and the first difference."""

    def __init__(self, expected_rows: np.ndarray, expect_fmt, width: int, height: int, framerate: float, hdr) -> None:
        self.expected_rows = expected_rows
        self.expect_fmt = int(expect_fmt)
        self.width, self.height = width, height
        self.hdr = hdr  # (colorimetry, eotf, static metadata)
        self.count = 0
        self.format_ok = True
        self.equal = True
        self.differ: int | None = None  # bytes differing in the first unequal frame; -1: frame too small
        self.hdr_ok = True
        self.last_timecode = "-"
        self.continuity = Continuity(framerate)
        self.rate = RateMeter()
        self.gaps: list[str] = []

    def add(self, frame, seconds: float) -> None:
        self.count += 1
        # The card's own time of the frame where the module gives it, else when
        # the reader got it. The first frames say little of the rate: the first
        # waits for the format to be detected, which the module polls for, and
        # the card restarts the stream when capture is re-armed for the format.
        hardware_ns = getattr(frame, "hardware_time", 0)
        if hardware_ns or self.count > STARTUP_FRAMES:
            self.rate.add(hardware_ns / 1e9 if hardware_ns else seconds)
        if int(frame.format) != self.expect_fmt or frame.width != self.width or frame.height != self.height:
            self.format_ok = False
        got = packed_rows(frame.data, frame.row_bytes, self.height, self.expected_rows.shape[1])
        if not frame.valid or got.shape != self.expected_rows.shape or not np.array_equal(got, self.expected_rows):
            if self.equal:
                self.differ = (
                    int(np.count_nonzero(got != self.expected_rows)) if got.shape == self.expected_rows.shape else -1
                )
            self.equal = False
        if not hdr_round_trips(frame, *self.hdr):
            self.hdr_ok = False
        self.last_timecode = timecode_text(frame)
        gap = self.continuity.add(frame)
        if gap is not None:
            self.gaps.append(gap)


def loopback_one(index: int, mode, fmt, frames: int, timeout: int, progress: Progress) -> Row:
    row = Row(format_label(fmt))
    colorimetry, eotf = framelane.Gamut.Rec2020, framelane.Eotf.PQ
    md = loopback_metadata()
    try:
        out, settings = cards.open_output("framelane loopback", index, mode, fmt, colorimetry, eotf)
    except UsageError as error:
        row.bytes = "skipped"
        row.notes.append(str(error).split("error: ", 1)[-1])
        row.ok = True
        return row
    inp = framelane.DeckLinkInput()
    reader = None
    try:
        width, height = settings.width, settings.height
        expect_fmt = getattr(framelane.PixelFormat, CAPTURED_AS.get(fmt.name, fmt.name))
        packed = packing.pack(loopback_picture(width, height), fmt, colorimetry)
        converted = expected_capture(packed, width, height, fmt, expect_fmt)
        if converted is not None:
            expected_rows = converted.reshape(height, -1)
            note = f" (as {packing.FORMAT_CODES[expect_fmt.name]})"
        else:
            expected_rows = packed.reshape(height, packing.row_bytes(fmt, width))
            note = ""
        out.set_hdr_static_metadata(colorimetry, eotf, md)
        # Shown once: the output keeps showing the last frame it was given.
        if not out.set_frame_data(packed) or not out.display_frame():
            row.bytes = "-"
            row.notes.append("the card did not display the frame")
            return row
        del packed
        if not inp.initialize(index) or not cards.start_capture(inp, fmt, READ_AHEAD):
            row.notes.append("capture failed to start")
            return row
        check = FrameCheck(expected_rows, expect_fmt, width, height, settings.framerate, (colorimetry, eotf, md))
        reader = FrameReader(inp, frames, timeout, depth=READ_AHEAD)
        reader.start()
        for number in range(1, frames + 1):
            arrival = reader.next()
            if arrival.frame is None:
                break
            check.add(arrival.frame, arrival.seconds)
            del arrival  # the frame goes now, not when the next one comes
            progress.update(f"{row.format}: frame {number}/{frames}")
        progress.done()
        return _judge(row, check, inp, mode, frames, timeout, settings.framerate, note)
    finally:
        if reader is not None:
            reader.stop()
        cards.close_input(inp)
        if reader is not None:
            reader.join()
        cards.close_output(out)


def _judge(row: Row, check: FrameCheck, inp, mode, frames: int, timeout: int, framerate: float, note: str) -> Row:
    detected = inp.get_detected_format()
    row.mode = mode_label(detected.mode)
    row.detected = format_label(inp.get_detected_pixel_format())
    if check.count == 0:
        row.bytes = "-"
        row.notes.append(f"no frame in {timeout} ms")
        return row
    format_ok = (
        check.format_ok
        and int(detected.mode) == int(mode)
        and int(inp.get_detected_pixel_format()) == check.expect_fmt
    )
    row.bytes = ("yes" if check.equal else "NO") + note
    if not check.equal:
        row.notes.append(f"{check.differ} bytes differ" if check.differ is not None and check.differ >= 0
                         else "a frame was too small or had no picture")
    row.hdr = "yes" if check.hdr_ok else "NO"
    row.timecode = check.last_timecode
    if check.count < frames:
        row.notes.append(f"{check.count} of {frames} frames captured; then no frame in {timeout} ms")
    whole = True
    if check.continuity.judged and check.count > 1:
        row.lost, row.repeated = str(check.continuity.lost), str(check.continuity.repeated)
        whole = check.continuity.whole
        row.notes.extend(check.gaps[:NOTED_GAPS])
        if len(check.gaps) > NOTED_GAPS:
            row.notes.append(f"... and {len(check.gaps) - NOTED_GAPS} more")
    rate = check.rate.rate
    fast_enough = True
    if rate is not None:
        row.fps = f"{rate:.2f}"
        if framerate > 0 and rate < MIN_RATE_SHARE * framerate:
            fast_enough = False
            row.notes.append(
                f"{rate:.2f} fps is below {MIN_RATE_SHARE:.0%} of the mode's {framerate:.3f}"
            )
    row.ok = format_ok and check.equal and check.hdr_ok and check.count == frames and whole and fast_enough
    return row


def run(args: argparse.Namespace) -> int:
    prog = "framelane loopback"
    name = cards.check_card(prog, args.device)
    formats = args.formats or [getattr(framelane.PixelFormat, f) for f in LOOPBACK_FORMATS]
    mode = cards.resolve_mode(prog, args.device, args.mode, cards.output_modes(args.device))
    print(
        f"loopback on card {args.device} ({name}), {mode_label(mode)}, {args.frames} frames per format, "
        "HDR: Rec2020 PQ with static metadata",
        flush=True,
    )
    widths = [12, len(mode_label(mode)), 12, 13, 3, 11, 4, 8, 6, 4]
    rows_out = StreamedTable(HEADERS, widths, right=[6, 7, 8])
    progress = Progress()
    failed = 0
    started = time.monotonic()
    for fmt in formats:
        row = loopback_one(args.device, mode, fmt, args.frames, args.timeout, progress)
        rows_out.write(row.cells())
        for text in row.notes:
            rows_out.note(text)
        failed += 0 if row.ok else 1
    elapsed = time.monotonic() - started
    if failed:
        print(f"{failed} of {len(formats)} formats FAILED ({elapsed:.1f} s)")
        return 1
    passed = "the format passed" if len(formats) == 1 else f"all {len(formats)} formats passed"
    print(f"{passed} ({elapsed:.1f} s)")
    return 0
