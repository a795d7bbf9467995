"""``framelane play``: a test pattern or a picture on a card's output,
converted with framelane's own converters, optionally tagged with HDR
metadata, shown by the card's scheduled playback (the card keeps the time)
until the frame count or Ctrl-C."""

from __future__ import annotations

import argparse
import math
import os
import time
from dataclasses import dataclass

import numpy as np

import framelane

from . import card_frames, cards, packing, pictures
from .tone import Tone
from .arguments import (
    FORMAT_HELP,
    MODE_HELP,
    CommandError,
    add_audio,
    add_device,
    count,
    floats,
    number,
    parse_colour,
    parse_eotf,
    parse_format,
    parse_gamut,
    parse_mode,
    usage_error,
)
from .packing import format_label, mode_label
from .report import INTERRUPTED, Progress
from .scheduled import Feeder


def add_parser(sub) -> None:
    p = sub.add_parser(
        "play",
        help="show a test pattern or picture on a card's output",
        description="Show a test pattern or a picture on a card's output, converted to the chosen pixel format "
        "with framelane's own converters and shown by the card's scheduled playback, one frame per frame period "
        "by the card's clock. The exit status is 1 when the card showed frames late or dropped some "
        "(unless --allow-late). Mode, format, colorimetry "
        "and EOTF names are the enum members' names (HD1080p25, YUV10, Rec2020, PQ), in any case; modes "
        "also as 'framelane devices --modes' shows them (1080p25), formats also by four-character code (v210).",
    )
    add_device(p)
    p.add_argument(
        "-m",
        "--mode",
        type=parse_mode,
        default=framelane.DisplayMode.HD1080p25,
        help=f"display mode, {MODE_HELP} (default HD1080p25)",
    )
    p.add_argument(
        "-f",
        "--format",
        type=parse_format,
        default=framelane.PixelFormat.YUV10,
        help=f"pixel format: {FORMAT_HELP}; default YUV10",
    )
    p.add_argument(
        "-p",
        "--pattern",
        choices=pictures.PATTERNS,
        help="test pattern: 100%% or 75%% colour bars, a grey ramp, or a solid colour (default bars; "
        "not with --picture)",
    )
    p.add_argument(
        "--colour",
        "--color",
        dest="colour",
        type=parse_colour,
        metavar="COLOUR",
        help="colour of the solid pattern (with --pattern solid only): '#rrggbb' or R,G,B from 0 to 1 "
        "(default 0.5,0.5,0.5)",
    )
    p.add_argument(
        "--picture",
        metavar="FILE",
        help="show a PNG, TIFF or JPEG file instead of a pattern; 16-bit PNG and TIFF keep their 16 bits "
        "(8-bit files and JPEG need Pillow)",
    )
    p.add_argument(
        "--fit",
        choices=pictures.FITS,
        help="with --picture, a picture of another shape than the mode: 'letterbox' keeps its aspect with "
        "black bars above and below or at the sides (default), 'stretch' fills the raster",
    )
    p.add_argument(
        "-n",
        "--frames",
        type=count,
        default=0,
        help="number of frames to show; 0 (the default) shows until interrupted",
    )
    p.add_argument(
        "--allow-late",
        action="store_true",
        help="exit with status 0 even when the card showed frames late or dropped some "
        "(by default that is a failure, status 1)",
    )
    sound = p.add_argument_group(
        "embedded audio",
        "A sine tone at 48 kHz with the picture, the same on every channel, its phase continuing from frame to "
        "frame; each frame carries the samples of its own frame period (1920 at 25p, the five-frame cadence "
        "1602, 1601, 1602, 1601, 1602 at 29.97p).",
    )
    sound.add_argument("--tone", type=number, metavar="HZ", help="play a sine tone of HZ (above 0, below 24000)")
    sound.add_argument(
        "--level", type=_dbfs, metavar="DBFS", help="the tone's peak level, at most 0 dBFS (default -20)"
    )
    add_audio(sound, "channels of the tone (default 2)", "bits a sample (default 32)")
    hdr = p.add_argument_group(
        "HDR tagging",
        "Any of these tags every frame with colorimetry, EOTF and HDR static metadata; fields not given keep "
        "the defaults of framelane.HdrStaticMetadata. The colorimetry also selects the Y'CbCr matrix. Values "
        "are checked against what the metadata carries: chromaticities from 0 to 1 (x + y at most 1), "
        "mastering luminance MAX from 0 to 65535 and MIN from 0 to 6.5535 cd/m2 with MAX >= MIN, light "
        "levels from 0 to 65535 cd/m2 with MaxFALL <= MaxCLL.",
    )
    hdr.add_argument("--colorimetry", type=parse_gamut, help="Rec601, Rec709 (default) or Rec2020")
    hdr.add_argument("--eotf", type=parse_eotf, help="SDR (default), HDR_Traditional, PQ or HLG")
    hdr.add_argument(
        "--primaries",
        type=floats(6, "--primaries"),
        metavar="RX,RY,GX,GY,BX,BY",
        help="mastering display primaries as CIE 1931 x,y",
    )
    hdr.add_argument("--white-point", type=floats(2, "--white-point"), metavar="X,Y", help="white point x,y")
    hdr.add_argument(
        "--mastering-luminance",
        type=floats(2, "--mastering-luminance"),
        metavar="MAX,MIN",
        help="mastering display luminance in cd/m2",
    )
    hdr.add_argument("--max-cll", type=number, metavar="CD_M2", help="maximum content light level")
    hdr.add_argument("--max-fall", type=number, metavar="CD_M2", help="maximum frame-average light level")
    p.set_defaults(run=run)


def _dbfs(text: str) -> float:
    """A level in dBFS: a finite number, at most 0."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value > 0:
        raise argparse.ArgumentTypeError(f"expected a level in dBFS of 0 or less, not {text!r}")
    return value


def _hdr_requested(args: argparse.Namespace) -> bool:
    return any(
        v is not None
        for v in (
            args.colorimetry,
            args.eotf,
            args.primaries,
            args.white_point,
            args.mastering_luminance,
            args.max_cll,
            args.max_fall,
        )
    )


def _static_metadata(args: argparse.Namespace) -> framelane.HdrStaticMetadata:
    md = framelane.HdrStaticMetadata()
    if args.primaries is not None:
        (
            md.display_primaries_red_x,
            md.display_primaries_red_y,
            md.display_primaries_green_x,
            md.display_primaries_green_y,
            md.display_primaries_blue_x,
            md.display_primaries_blue_y,
        ) = args.primaries
    if args.white_point is not None:
        md.white_point_x, md.white_point_y = args.white_point
    if args.mastering_luminance is not None:
        md.max_display_mastering_luminance, md.min_display_mastering_luminance = args.mastering_luminance
    if args.max_cll is not None:
        md.max_content_light_level = args.max_cll
    if args.max_fall is not None:
        md.max_frame_average_light_level = args.max_fall
    return md


# What the mastering display and content light levels can carry (CEA-861.3:
# luminances in whole cd/m2, the mastering minimum in units of 0.0001 cd/m2,
# each a 16-bit count).
MAX_LUMINANCE = 65535.0
MAX_MIN_LUMINANCE = 6.5535

PRIMARY_NAMES = ("red", "green", "blue")


def _check_options(prog: str, args: argparse.Namespace) -> None:
    """Refuse options that would do nothing with the others given, and
    complete the defaults of those that apply."""
    if args.picture is not None:
        for given, option in ((args.pattern, "-p/--pattern"), (args.colour, "--colour")):
            if given is not None:
                raise usage_error(prog, f"argument {option}: not allowed with argument --picture")
        _check_picture_path(prog, args.picture)
    else:
        if args.fit is not None:
            raise usage_error(prog, "argument --fit: only with --picture (it fits a picture to the mode)")
        if args.colour is not None and args.pattern != "solid":
            raise usage_error(
                prog, f"argument --colour: only with --pattern solid (the pattern is {args.pattern or 'bars'})"
            )
    if args.tone is None:
        for given, option in (
            (args.level, "--level"),
            (args.audio_channels, "--audio-channels"),
            (args.audio_bits, "--audio-bits"),
        ):
            if given is not None:
                raise usage_error(prog, f"argument {option}: only with --tone (it sets the tone)")
    else:
        if not 0.0 < args.tone < 24000.0:
            raise usage_error(prog, f"argument --tone: {args.tone:g} Hz is not above 0 and below 24000 (half 48 kHz)")
    if args.pattern is None:
        args.pattern = "bars"
    if args.colour is None:
        args.colour = (0.5, 0.5, 0.5)
    if args.fit is None:
        args.fit = "letterbox"


def _check_picture_path(prog: str, path: str) -> None:
    if os.path.isdir(path):
        raise usage_error(prog, f"cannot read picture {path!r}: it is a folder, not a file")
    if not os.path.exists(path):
        raise usage_error(prog, f"cannot read picture {path!r}: no such file")
    if not os.path.isfile(path):
        raise usage_error(prog, f"cannot read picture {path!r}: not a regular file")


def _values(values) -> str:
    return ",".join(f"{v:g}" for v in values)


def _check_chromaticities(prog: str, option: str, values, names) -> None:
    """x,y pairs of CIE 1931 chromaticity: each from 0 to 1, and x + y at most 1."""
    for name, (x, y) in zip(names, zip(values[0::2], values[1::2])):
        if not (0.0 <= x <= 1.0 and 0.0 <= y <= 1.0):
            raise usage_error(
                prog, f"argument {option}: {name}x,y {x:g},{y:g} is not a chromaticity (x and y are from 0 to 1)"
            )
        if x + y > 1.0:
            raise usage_error(
                prog, f"argument {option}: {name}x,y {x:g},{y:g} is not a chromaticity (x + y is at most 1)"
            )


def _check_hdr(prog: str, args: argparse.Namespace) -> None:
    """The HDR values against the ranges the metadata carries, and against each other."""
    if args.primaries is not None:
        _check_chromaticities(prog, "--primaries", args.primaries, [f"{n} " for n in PRIMARY_NAMES])
    if args.white_point is not None:
        _check_chromaticities(prog, "--white-point", args.white_point, [""])
    if args.mastering_luminance is not None:
        most, least = args.mastering_luminance
        option = f"argument --mastering-luminance: {_values(args.mastering_luminance)}:"
        if not 0.0 <= most <= MAX_LUMINANCE:
            raise usage_error(prog, f"{option} MAX is from 0 to {MAX_LUMINANCE:g} cd/m2")
        if most < least:
            raise usage_error(prog, f"{option} MAX is below MIN")
        if not 0.0 <= least <= MAX_MIN_LUMINANCE:
            raise usage_error(prog, f"{option} MIN is from 0 to {MAX_MIN_LUMINANCE:g} cd/m2")
    for value, option in ((args.max_cll, "--max-cll"), (args.max_fall, "--max-fall")):
        if value is not None and value > MAX_LUMINANCE:
            raise usage_error(prog, f"argument {option}: {value:g} cd/m2 is above {MAX_LUMINANCE:g}")
    if args.max_cll is not None or args.max_fall is not None:
        md = framelane.HdrStaticMetadata()
        cll = args.max_cll if args.max_cll is not None else md.max_content_light_level
        fall = args.max_fall if args.max_fall is not None else md.max_frame_average_light_level
        # 0 stands for a level not known; a frame's average is never above the content's maximum.
        if cll > 0 and fall > cll:
            given = "--max-cll" if args.max_cll is not None else "default"
            raise usage_error(
                prog,
                f"argument --max-fall: the frame-average light level {fall:g} cd/m2 is above the maximum "
                f"content light level {cll:g} cd/m2 ({given})",
            )


def _picture(prog: str, args: argparse.Namespace, width: int, height: int):
    """The R'G'B' picture to show and how to name it."""
    try:
        if args.picture is not None:
            rgb = pictures.load_picture(args.picture)
            return pictures.fit(rgb, width, height, args.fit), os.path.basename(args.picture)
        return pictures.pattern(args.pattern, width, height, args.colour), args.pattern
    except pictures.PictureError as error:
        raise usage_error(prog, str(error)) from None


def run(args: argparse.Namespace) -> int:
    prog = "framelane play"
    _check_options(prog, args)
    _check_hdr(prog, args)
    name = cards.check_card(prog, args.device)
    hdr = _hdr_requested(args)
    colorimetry = args.colorimetry if args.colorimetry is not None else framelane.Gamut.Rec709
    eotf = args.eotf if args.eotf is not None else framelane.Eotf.SDR

    out, settings = cards.open_output(prog, args.device, args.mode, args.format, colorimetry, eotf)
    try:
        width, height = settings.width, settings.height
        rgb, what = _picture(prog, args, width, height)
        packed = packing.pack(rgb, args.format, colorimetry)
        del rgb
        if hdr:
            out.set_hdr_static_metadata(colorimetry, eotf, _static_metadata(args))

        rate = settings.framerate if settings.framerate > 0 else 25.0
        tone = None
        if args.tone is not None:
            level = args.level if args.level is not None else -20.0
            tone = Tone(args.tone, level, args.audio_channels or 2, args.audio_bits or 32)
        frame_for = card_frames.copier(out, packed, height)
        del packed  # the copier keeps what it needs
        shown = _show_scheduled(out, frame_for, args.frames, rate, tone)
        tag = f", {colorimetry.name} {eotf.name}" if hdr else ""
        if tone is not None:
            tag += f", a {tone.frequency:g} Hz tone at {tone.level_dbfs:g} dBFS on {tone.channels} channels"
        frames = shown.displayed
        print(
            f"played {frames} frame{'s' if frames != 1 else ''} of {what} on card {args.device} ({name}) in "
            f"{mode_label(settings.mode)} {width}x{height} as {format_label(args.format)}{tag}: "
            f"{shown.rate_text()} fps (mode {rate:.3f}), {shown.late} late, {shown.dropped} dropped"
            + (" (interrupted)" if shown.interrupted else "")
        )
        if shown.interrupted:
            return INTERRUPTED
        if (shown.late or shown.dropped) and not args.allow_late:
            raise CommandError(
                f"{shown.late} frame{'s' if shown.late != 1 else ''} late and {shown.dropped} dropped: "
                "frames did not reach the card in time (--allow-late accepts this)"
            )
        return 0
    finally:
        cards.close_output(out)


@dataclass
class Shown:
    """What the card reported of a playback, and how fast it showed frames."""

    displayed: int = 0
    late: int = 0
    dropped: int = 0
    rate: float | None = None
    interrupted: bool = False

    def rate_text(self) -> str:
        return "-" if self.rate is None else f"{self.rate:.2f}"


class DisplayRate:
    """Frames per second the card shows, from its count of frames displayed.
    By a reading of n frames displayed, at least n - 1 frame periods have
    passed since the first was shown, which was after the start: n - 1 over
    the time since the start, at the reading where the count last changed,
    is never above the card's rate, and comes within about a period's time
    over the run's length of it."""

    def __init__(self, started: float) -> None:
        self._started = started
        self._last: tuple[int, float] | None = None

    def add(self, displayed: int, seconds: float) -> None:
        """The count `displayed` read at `seconds`."""
        if displayed > 0 and (self._last is None or displayed != self._last[0]):
            self._last = (displayed, seconds)

    @property
    def rate(self) -> float | None:
        if self._last is None or self._last[0] < 2 or self._last[1] <= self._started:
            return None
        return (self._last[0] - 1) / (self._last[1] - self._started)


# How often the progress line reads the card's statistics, in seconds.
POLL = 0.005

# Beyond two periods a frame, how long the card may take to show the frames it
# holds once the last is given, in seconds.
DRAIN_LIMIT = 2.0


def _show_scheduled(out, frame_for, frames: int, rate: float, tone: Tone | None = None) -> Shown:
    """Show `frames` frames (0: until Ctrl-C), frame n what `frame_for(n)` gives, by scheduled playback,
    the card's clock keeping the time; the progress line shows what the card
    reports. Ctrl-C stops the playback at once."""
    progress = Progress()
    meter = DisplayRate(time.monotonic())  # before the card can start
    shown = Shown()
    if tone is None:
        feeder = Feeder(out, frames, frame_for, finish=False)
    else:
        bits = 16 if tone.dtype == np.int16 else 32
        feeder = Feeder(
            out,
            frames,
            frame_for,
            finish=False,
            audio_for=lambda n: tone.samples(out.audio_sample_count(n)),
            audio_channels=tone.channels,
            audio_sample_bits=bits,
        )
    if not feeder.start():
        raise CommandError("the card did not start scheduled playback")
    total = f"/{frames}" if frames else ""
    drained_by: float | None = None  # when the card should have shown what it holds
    try:
        while True:
            ended = feeder.wait(POLL)
            stats = out.get_playback_statistics()
            read_at = time.monotonic()
            meter.add(stats["displayed"], read_at)
            progress.update(
                f"frames {stats['displayed']}{total}  "
                + ("     -" if meter.rate is None else f"{meter.rate:6.2f}")
                + f" fps  late {stats['late']}  dropped {stats['dropped']}"
            )
            if ended:
                # The last frames are watched as the card shows them, then the playback stops.
                if drained_by is None:
                    drained_by = read_at + DRAIN_LIMIT + 2 * (stats["buffered"] + 2) / rate
                if (
                    stats["buffered"] == 0
                    or feeder.refused is not None
                    or feeder.error is not None
                    or read_at > drained_by
                ):
                    break
        out.stop_scheduled_playback()
    except KeyboardInterrupt:
        shown.interrupted = True
        feeder.stop()
        out.stop_output()  # what the card still holds is let go, not shown
    progress.done()
    if feeder.error is not None:
        raise feeder.error
    stats = out.get_playback_statistics()
    shown.displayed, shown.late, shown.dropped = stats["displayed"], stats["late"], stats["dropped"]
    shown.rate = meter.rate
    if feeder.refused is not None and not shown.interrupted:
        raise CommandError(f"the card did not take frame {feeder.refused + 1}")
    return shown
