"""``framelane loopback``: the self-test. For each pixel format, a pattern
tagged with HDR metadata goes out of a card's output and is captured back on
the same card's input; every captured frame is checked as it arrives (mode,
format, bytes, HDR metadata, its place in the stream) and let go, so memory
holds a few frames whatever the count. Each format's row is printed as soon
as it is done.

Two judgements per format. The data path: the right mode and format, every
byte and the HDR metadata, and every frame played arriving once and in order
unless something reported why it did not (the card showing a frame late or
dropping it, the input missing periods, seen as a gap in its stream times,
the capture queue dropping a frame the check had no time for). Real time:
the rate, and those reported losses. On the virtual cards, whose clock shares
the processor with everything else, falling behind real time is a warning
unless --real-time is given; on a real card it fails the format."""

from __future__ import annotations

import argparse
import math
import os
import time
from dataclasses import dataclass, field

import numpy as np

import framelane

from . import cards
from .arguments import (
    FORMAT_HELP,
    MODE_HELP,
    UsageError,
    add_audio,
    add_device,
    milliseconds,
    parse_format,
    parse_mode,
    positive,
    usage_error,
)
from .continuity import Continuity, RateMeter
from .memory import release_free_memory
from .loopback_audio import AudioCheck, frame_audio
from .loopback_signal import FrameComparer, FrameWriter, LoopbackSignal
from .packing import format_label, mode_label
from .report import Progress, StreamedTable, timecode_text
from .scheduled import Feeder

# The capture format a card gives for a displayed format: an 8-bit R'G'B'
# signal is captured as 10-bit R'G'B'.
CAPTURED_AS = {"BGRA": "RGB10"}

# A format passes only when frames arrive at no less than this share of the mode's rate.
MIN_RATE_SHARE = 0.95

# Frames at the start of a capture left out of its rate when the card gives
# no timestamps: the first waits for the format to be detected.
STARTUP_FRAMES = 2


def frames_within(bounds: tuple[int, int], budget: int, frame_bytes: int) -> int:
    """As many frames of `frame_bytes` as fit in `budget` bytes, within `bounds` (fewest, most)."""
    fewest, most = bounds
    return max(fewest, min(most, budget // max(1, frame_bytes)))


# Captured frames that may wait while the one before is checked: what the
# check may fall behind by before a frame is lost (and counted). As many as
# fit in QUEUE_BYTES, within these bounds: at 1080p eight (a busy machine's
# hiccup of a hundred milliseconds), at 4K two to four. Never fewer than two:
# the first frames' checks are the slowest (their buffers are new), and a
# queue of one lost a 4K 12-bit frame at the start.
QUEUE_FRAMES = (2, 8)
QUEUE_BYTES = 64 << 20

# Frames the card holds before it starts showing them, as many as fit in
# PREROLL_BYTES within these bounds: at 1080p three, at 4K two. While it
# plays the card holds two more than the preroll, so the feeder is never more
# than a frame period away from a starved card. A preroll of one frame left
# the feeder no time for the first frames' new buffers at 4K 12-bit: the card
# showed one late.
PREROLL_FRAMES = (2, 3)
PREROLL_BYTES = 64 << 20

# A run whose frames all fit in PREPARED_BYTES (the default ten at 1080p) packs
# every frame before it plays and hands them all to the card before it
# starts: the card then plays on its own clock whatever else the machine is
# doing, and only a longer run depends on the feeder keeping up.
PREPARED_BYTES = 96 << 20


# Lost or repeated frames described under a row, at most.
NOTED_GAPS = 3

# The HDR static metadata fields, in the module's order: the fields of its record.
HDR_FIELDS = tuple(name for name, value in vars(framelane.HdrStaticMetadata).items() if isinstance(value, property))

HEADERS = [
    "format",
    "detected mode",
    "detected format",
    "bytes equal",
    "HDR metadata",
    "last timecode",
    "lost",
    "repeated",
    "fps",
    "result",
]


def add_parser(sub) -> None:
    p = sub.add_parser(
        "loopback",
        help="self-test: play and capture back every pixel format on one card",
        description="For each pixel format, play numbered frames of a pattern tagged with HDR metadata on a "
        "card's output by scheduled playback and capture them back on the same card's input (the virtual cards "
        "loop back by themselves; a real card needs a cable from its output to its input). Each captured frame "
        "is checked as it arrives: the detected mode and format, that the captured bytes equal the played ones "
        "(BGRA is captured as R10l and compared with its conversion), that the HDR metadata round-trips, and, "
        "by the number each frame carries in its top rows, that every frame played arrived once and in order "
        "(or that the card reported why not). A format that falls behind real time (frames late, dropped or "
        "missed, or arriving at less than 95 %% of the mode's rate) fails on a real card; on the virtual cards, "
        "which share the processors with everything else, it is a warning unless --real-time is given. "
        "Exit status 1 if any check fails.",
    )
    add_device(p)
    p.add_argument(
        "-m",
        "--mode",
        type=parse_mode,
        default=framelane.DisplayMode.HD1080p60,
        help=f"display mode, {MODE_HELP} (default HD1080p60)",
    )
    p.add_argument(
        "-f",
        "--format",
        dest="formats",
        type=parse_format,
        action="append",
        metavar="FORMAT",
        help=f"test only this pixel format ({FORMAT_HELP}; repeatable; default every one)",
    )
    p.add_argument("-n", "--frames", type=positive, default=10, help="frames to capture per format (default 10)")
    p.add_argument(
        "-t",
        "--timeout",
        type=milliseconds,
        default=2000,
        metavar="MS",
        help="time to wait for each frame, in milliseconds (default 2000)",
    )
    add_audio(
        p,
        "play embedded audio with every format's frames and check it too: every sample back, each "
        "frame's audio with its picture to the sample (a row of its own under each format's)",
        "bits an audio sample (default 32)",
    )
    p.add_argument(
        "--real-time",
        action="store_true",
        help="on the virtual cards, fail a format that falls behind real time too (on a real card it always fails)",
    )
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
    behind: bool = False  # the data path is right, but the format fell behind real time
    notes: list[str] = field(default_factory=list)
    audio_row: Row | None = None  # the audio check's row, printed under this one

    def cells(self) -> list[str]:
        return [
            self.format,
            self.mode,
            self.detected,
            self.bytes,
            self.hdr,
            self.timecode,
            self.lost,
            self.repeated,
            self.fps,
            ("behind" if self.behind else "ok") if self.ok else "FAIL",
        ]


class FrameCheck:
    """Checks captured frames one at a time against the frames played, keeping
    only counts, the first difference and the first few gaps."""

    def __init__(
        self, signal: LoopbackSignal, expect_fmt, framerate: float, frames: int, hdr, audio: AudioCheck | None = None
    ) -> None:
        self.audio = audio
        self.comparer = FrameComparer(signal)
        self.expect_fmt = int(expect_fmt)
        self.width, self.height = signal.width, signal.height
        self.frames = frames
        self.hdr = hdr  # (colorimetry, eotf, static metadata)
        self.count = 0  # frames captured since the first frame of the played stream
        self.leading = 0  # frames captured before it, not of the stream
        self.format_ok = True
        self.equal = True
        self.differ: int | None = None  # bytes differing in the first unequal frame; -1: no picture
        self.hdr_ok = True
        self.last_timecode = "-"
        self.continuity = Continuity(framerate)
        self.rate = RateMeter()
        self.gaps: list[str] = []
        self.last_number: int | None = None  # the newest frame number of the stream seen
        self.new_frames = 0  # frames of the stream seen for the first time
        # Periods the card's input missed, from gaps in the captured frames' stream times.
        self.missed_periods = 0
        self._last_stream_time: int | None = None

    @property
    def started(self) -> bool:
        return self.last_number is not None

    @property
    def done(self) -> bool:
        return self.last_number is not None and self.last_number >= self.frames - 1

    def add(self, frame, seconds: float) -> bool:
        """Check the next captured frame; True when it brought a frame of the
        played stream not seen before."""
        match = self.comparer.match(frame)
        if match.number is None and not self.started:
            self.leading += 1  # what the card showed before the first played frame
            return False
        self.count += 1
        duration = getattr(frame, "frame_duration", 0)
        stream_time = getattr(frame, "stream_time", 0)
        if duration > 0 and self._last_stream_time is not None and stream_time > self._last_stream_time + duration:
            self.missed_periods += (stream_time - self._last_stream_time) // duration - 1
        self._last_stream_time = stream_time if duration > 0 else None
        if int(frame.format) != self.expect_fmt or frame.width != self.width or frame.height != self.height:
            self.format_ok = False
        if not match.equal:
            if self.equal:
                self.differ = match.differ
            self.equal = False
        if not hdr_round_trips(frame, *self.hdr):
            self.hdr_ok = False
        self.last_timecode = timecode_text(frame)
        number = match.number
        if number is None or number >= self.frames:
            return False
        new_number = self.last_number is None or number > self.last_number
        if self.audio is not None and new_number:
            self.audio.add(frame, number)
        if not self.started and number > 0:
            self.continuity.lost += number
            self.gaps.append(f"frame{'s 0 to' if number > 1 else ''} {number - 1} never arrived")
        gap = self.continuity.add_position(number, None, f"frame {number}")
        if gap is not None:
            self.gaps.append(gap)
        new = self.last_number is None or number > self.last_number
        if new:
            self.last_number = number
            self.new_frames += 1
            # The card's own time of the frame where the module gives it, else
            # when the frame was taken; the rate is that of frames of the
            # stream arriving, so a repeated frame does not count.
            hardware_ns = getattr(frame, "hardware_time", 0)
            if hardware_ns or self.new_frames > STARTUP_FRAMES:
                self.rate.add(hardware_ns / 1e9 if hardware_ns else seconds)
        return new


def loopback_one(
    index: int,
    mode,
    fmt,
    frames: int,
    timeout: int,
    progress: Progress,
    real_time: bool = True,
    audio: tuple[int, int] | None = None,
) -> Row:
    """One format's row; with `audio` (channels, bits) the frames carry audio,
    and the row's `audio_row` is the audio check's."""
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
    feeder = None
    try:
        width, height = settings.width, settings.height
        expect_fmt = getattr(framelane.PixelFormat, CAPTURED_AS.get(fmt.name, fmt.name))
        note = f" (as {expect_fmt.fourcc})" if expect_fmt != fmt else ""
        try:
            signal = LoopbackSignal(width, height, fmt, expect_fmt, colorimetry)
        except ValueError as error:
            row.notes.append(str(error))
            return row
        writer = FrameWriter(signal, out=out)
        out.set_hdr_static_metadata(colorimetry, eotf, md)
        queued = frames_within(QUEUE_FRAMES, QUEUE_BYTES, signal.captured_used * height)
        channels, bits = audio if audio is not None else (0, 32)
        # An input enabled in an R'G'B' format, in the signal's own mode, hears
        # of no change and delivers in the big-endian format it was enabled in
        # ('r210', 'R12B'); enabled in YUV it is told of the R'G'B' signal and
        # re-armed in the format the check expects, whatever the mode.
        capture_fmt = (
            fmt if fmt in (framelane.PixelFormat.YUV8, framelane.PixelFormat.YUV10) else framelane.PixelFormat.YUV10
        )
        if not inp.initialize(index) or not cards.start_capture(inp, capture_fmt, queued, channels, bits):
            row.notes.append("capture failed to start")
            return row
        audio_check = None
        audio_for = None
        if audio is not None:
            duration, scale = _frame_rate(out, mode)
            audio_check = AudioCheck(channels, bits, duration, scale)
            row.audio_row = Row(f"audio {channels}x{bits}")

            def audio_for(n: int) -> np.ndarray:
                return frame_audio(n, out.audio_sample_count(n), channels, bits)

        check = FrameCheck(signal, expect_fmt, settings.framerate, frames, (colorimetry, eotf, md), audio_check)
        if frames * signal.frame_bytes <= PREPARED_BYTES:
            prepared = [writer.frame(n) for n in range(frames)]  # card frames, filled before the card starts
            feeder = Feeder(
                out,
                frames,
                prepared.__getitem__,
                finish=False,
                preroll=frames,
                audio_for=audio_for,
                audio_channels=channels,
                audio_sample_bits=bits,
            )
        else:
            feeder = Feeder(
                out,
                frames,
                writer.frame,
                finish=False,
                preroll=frames_within(PREROLL_FRAMES, PREROLL_BYTES, signal.frame_bytes),
                audio_for=audio_for,
                audio_channels=channels,
                audio_sample_bits=bits,
            )
        if not feeder.start():
            row.notes.append("the card did not start scheduled playback")
            return row
        _capture(inp, check, feeder, frames, timeout, row, progress)
        progress.done()
        feeder.stop()
        played = out.get_playback_statistics()
        audio_row = row.audio_row
        row = _judge(row, check, inp, mode, frames, timeout, settings.framerate, note, feeder, played)
        if row.behind and real_time:
            row.ok = row.behind = False
        if audio_row is not None and audio_check is not None:
            row.audio_row = _judge_audio(audio_row, audio_check, row)
        return row
    finally:
        progress.done()
        if feeder is not None:
            feeder.stop()
        cards.close_input(inp)
        cards.close_output(out)


def _capture(inp, check: FrameCheck, feeder: Feeder, frames: int, timeout: int, row: Row, progress: Progress) -> None:
    """Take captured frames until the last played one, each checked and let go
    before the next is taken. Ends early when the card refuses a frame, or
    when no new frame of the stream came for `timeout` milliseconds."""
    deadline = time.monotonic() + timeout / 1000
    for frame in inp.frames(timeout_ms=timeout):
        taken = time.monotonic()
        new = check.add(frame, taken)
        del frame  # the frame goes now, not when the next one comes
        if new:
            deadline = taken + timeout / 1000
            progress.update(f"{row.format}: frame {(check.last_number or 0) + 1}/{frames}")
        if check.done or feeder.refused is not None or feeder.error is not None:
            break
        if taken > deadline:  # frames come, but none new: judged as it stands
            break
    if feeder.error is not None:
        raise feeder.error


def _frame_rate(out, mode) -> tuple[int, int]:
    """The mode's frame duration and time scale, as the card reports them."""
    info = out.get_video_settings(mode)
    # 1000/1001 rates as the cards and the SDK give them: 1001/30000, 1001/60000, ...
    rate = info.framerate
    for scale in (24000, 25000, 30000, 48000, 50000, 60000, 96000, 100000, 120000):
        for duration in (1000, 1001):
            if abs(scale / duration - rate) < 1e-6:
                return duration, scale
    return 1000, max(1, round(rate * 1000))


def _judge_audio(row: Row, check: AudioCheck, picture: Row) -> Row:
    """The audio row: every sample back (bytes column), aligned to the sample
    (timecode column: the drift), samples lost and repeated."""
    row.mode, row.detected = picture.mode, f"{check.samples} samples"
    row.bytes = "yes" if check.frames and not (check.unequal or check.missing) else "NO"
    row.hdr = "-"
    row.timecode = "aligned" if check.drift == 0 and not check.misaligned else f"drift {check.drift}"
    row.lost, row.repeated = str(check.lost), str(check.repeated)
    row.ok = check.ok and picture.ok
    row.notes.extend(check.notes())
    return row


def _judge(
    row: Row,
    check: FrameCheck,
    inp,
    mode,
    frames: int,
    timeout: int,
    framerate: float,
    note: str,
    feeder: Feeder,
    played: dict,
) -> Row:
    detected = inp.get_detected_format()
    row.mode = mode_label(detected.mode)
    row.detected = format_label(inp.get_detected_pixel_format())
    captured = inp.get_capture_statistics()
    if check.count == 0:
        row.bytes = "-"
        if feeder.refused is not None:
            row.notes.append(f"the card did not take frame {feeder.refused + 1}")
        elif check.leading:
            row.notes.append(f"{check.leading} frames came, none of them a frame played")
        else:
            row.notes.append(f"no frame in {timeout} ms")
        return row
    format_ok = (
        check.format_ok and int(detected.mode) == int(mode) and int(inp.get_detected_pixel_format()) == check.expect_fmt
    )
    row.bytes = ("yes" if check.equal else "NO") + note
    if not check.equal:
        row.notes.append(
            f"{check.differ} bytes differ"
            if check.differ is not None and check.differ >= 0
            else "a frame was too small or had no picture"
        )
    row.hdr = "yes" if check.hdr_ok else "NO"
    row.timecode = check.last_timecode
    if feeder.refused is not None:
        row.notes.append(f"the card did not take frame {feeder.refused + 1}")
    elif not check.done:
        row.notes.append(
            f"the last frame to arrive was frame {check.last_number} of 0 to {frames - 1}; "
            f"then no new frame in {timeout} ms"
        )
    lost = check.continuity.lost + (frames - 1 - check.last_number if check.last_number is not None else frames)
    repeated = check.continuity.repeated
    row.lost, row.repeated = str(lost), str(repeated)
    row.notes.extend(check.gaps[:NOTED_GAPS])
    if len(check.gaps) > NOTED_GAPS:
        row.notes.append(f"... and {len(check.gaps) - NOTED_GAPS} more")
    if played["late"] or played["dropped"]:
        row.notes.append(
            f"the card showed {played['late']} frames late and dropped {played['dropped']}: "
            "they did not reach it in time"
        )
    if check.missed_periods:
        row.notes.append(f"the card's input missed {check.missed_periods} frame periods: they were not taken in time")
    if captured["frames_dropped"]:
        row.notes.append(f"{captured['frames_dropped']} captured frames were dropped: the check fell behind")
    rate = check.rate.rate
    fast_enough = True
    if rate is not None:
        row.fps = f"{rate:.2f}"
        if framerate > 0 and rate < MIN_RATE_SHARE * framerate:
            fast_enough = False
            row.notes.append(f"{rate:.2f} fps is below {MIN_RATE_SHARE:.0%} of the mode's {framerate:.3f}")
    # A frame lost or repeated is the machine's speed when something reported
    # a reason for it; one that nothing reported is the data path's fault.
    reported = played["late"] + played["dropped"] + check.missed_periods + captured["frames_dropped"]
    unexplained = (lost + repeated) > 0 and reported == 0
    if unexplained:
        row.notes.append(
            "frames were lost or repeated with no late, dropped or missed frame reported: a data-path fault"
        )
    data_ok = format_ok and check.equal and check.hdr_ok and check.done and not unexplained
    on_time = lost == 0 and repeated == 0 and fast_enough
    row.ok = data_ok
    row.behind = data_ok and not on_time
    return row


def run(args: argparse.Namespace) -> int:
    prog = "framelane loopback"
    name = cards.check_card(prog, args.device)
    formats = args.formats or list(framelane.PixelFormat.__members__.values())
    mode = cards.resolve_mode(prog, args.device, args.mode, cards.output_modes(args.device))
    print(
        f"loopback on card {args.device} ({name}), {mode_label(mode)}, {args.frames} frames per format, "
        "HDR: Rec2020 PQ with static metadata",
        flush=True,
    )
    widths = [12, len(mode_label(mode)), 12, 13, 3, 11, 4, 8, 6, 4]
    rows_out = StreamedTable(HEADERS, widths, right=[6, 7, 8])
    progress = Progress()
    failed = behind = 0
    started = time.monotonic()
    # Real time is judged strictly on a real card, and on the virtual cards when asked.
    real_time = args.real_time or not cards.virtual_cards()
    audio = (args.audio_channels, args.audio_bits or 32) if args.audio_channels else None
    if audio is None and args.audio_bits is not None:
        raise usage_error(prog, "argument --audio-bits: only with --audio-channels")
    for fmt in formats:
        row = loopback_one(args.device, mode, fmt, args.frames, args.timeout, progress, real_time, audio)
        release_free_memory()  # the next format's frames are of another size
        rows_out.write(row.cells())
        for text in row.notes:
            rows_out.note(text)
        failed += 0 if row.ok else 1
        behind += 1 if row.behind else 0
        if row.audio_row is not None:
            rows_out.write(row.audio_row.cells())
            for text in row.audio_row.notes:
                rows_out.note(text)
            failed += 0 if row.audio_row.ok else 1
    elapsed = time.monotonic() - started
    if behind:
        print(
            f"warning: {behind} of {len(formats)} formats fell behind real time on this machine "
            f"(load average {_load_average()}); the virtual cards share its processors, and every frame that "
            "arrived was right. --real-time makes this a failure."
        )
    if failed:
        print(f"{failed} of {len(formats)} formats FAILED ({elapsed:.1f} s)")
        return 1
    passed = "the format passed" if len(formats) == 1 else f"all {len(formats)} formats passed"
    print(f"{passed} ({elapsed:.1f} s)")
    return 0


def _load_average() -> str:
    try:
        return f"{os.getloadavg()[0]:.1f}"
    except OSError:
        return "unknown"
