"""``framelane play``: a test pattern or a picture on a card's output,
converted with framelane's own converters, optionally tagged with HDR
metadata, shown at the mode's frame rate until the frame count or Ctrl-C."""

from __future__ import annotations

import argparse
import os
import time

import framelane

from . import cards, packing, pictures
from .arguments import (
    FORMAT_HELP,
    MODE_HELP,
    CommandError,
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


def add_parser(sub) -> None:
    p = sub.add_parser(
        "play", help="show a test pattern or picture on a card's output",
        description="Show a test pattern or a picture on a card's output, converted to the chosen pixel format "
        "with framelane's own converters and paced at the mode's frame rate. Mode, format, colorimetry "
        "and EOTF names are the enum members' names (HD1080p25, YUV10, Rec2020, PQ), in any case; modes "
        "also as 'framelane devices --modes' shows them (1080p25), formats also by four-character code (v210).",
    )
    add_device(p)
    p.add_argument("-m", "--mode", type=parse_mode, default=framelane.DisplayMode.HD1080p25,
                   help=f"display mode, {MODE_HELP} (default HD1080p25)")
    p.add_argument("-f", "--format", type=parse_format, default=framelane.PixelFormat.YUV10,
                   help=f"pixel format: {FORMAT_HELP}; default YUV10")
    p.add_argument("-p", "--pattern", choices=pictures.PATTERNS, default="bars",
                   help="test pattern: 100%% or 75%% colour bars, a grey ramp, or a solid colour (default bars)")
    p.add_argument("--colour", "--color", dest="colour", type=parse_colour, default=(0.5, 0.5, 0.5),
                   metavar="COLOUR", help="colour of the solid pattern: '#rrggbb' or R,G,B from 0 to 1 (default 0.5,0.5,0.5)")
    p.add_argument("--picture", metavar="FILE",
                   help="show a PNG, TIFF or JPEG file instead of a pattern; 16-bit PNG and TIFF keep their 16 bits "
                   "(8-bit files and JPEG need Pillow)")
    p.add_argument("--fit", choices=pictures.FITS, default="letterbox",
                   help="a picture of another shape than the mode: 'letterbox' keeps its aspect with black bars "
                   "above and below or at the sides (default), 'stretch' fills the raster")
    p.add_argument("-n", "--frames", type=count, default=0,
                   help="number of frames to show; 0 (the default) shows until interrupted")
    hdr = p.add_argument_group(
        "HDR tagging",
        "Any of these tags every frame with colorimetry, EOTF and HDR static metadata; fields not given keep "
        "the defaults of framelane.HdrStaticMetadata. The colorimetry also selects the Y'CbCr matrix.",
    )
    hdr.add_argument("--colorimetry", type=parse_gamut, help="Rec601, Rec709 (default) or Rec2020")
    hdr.add_argument("--eotf", type=parse_eotf, help="SDR (default), HDR_Traditional, PQ or HLG")
    hdr.add_argument("--primaries", type=floats(6, "--primaries"), metavar="RX,RY,GX,GY,BX,BY",
                     help="mastering display primaries as CIE 1931 x,y")
    hdr.add_argument("--white-point", type=floats(2, "--white-point"), metavar="X,Y", help="white point x,y")
    hdr.add_argument("--mastering-luminance", type=floats(2, "--mastering-luminance"), metavar="MAX,MIN",
                     help="mastering display luminance in cd/m2")
    hdr.add_argument("--max-cll", type=number, metavar="CD_M2", help="maximum content light level")
    hdr.add_argument("--max-fall", type=number, metavar="CD_M2", help="maximum frame-average light level")
    p.set_defaults(run=run)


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
    name = cards.check_card(prog, args.device)
    hdr = _hdr_requested(args)
    colorimetry = args.colorimetry if args.colorimetry is not None else framelane.Gamut.Rec709
    eotf = args.eotf if args.eotf is not None else framelane.Eotf.SDR
    if args.picture is not None and not os.path.isfile(args.picture):
        raise usage_error(prog, f"cannot read picture {args.picture!r}: no such file")

    out, settings = cards.open_output(prog, args.device, args.mode, args.format, colorimetry, eotf)
    try:
        width, height = settings.width, settings.height
        rgb, what = _picture(prog, args, width, height)
        packed = packing.pack(rgb, args.format, colorimetry)
        if not out.set_frame_data(packed):
            raise CommandError("the card did not take the frame")
        if hdr:
            out.set_hdr_static_metadata(colorimetry, eotf, _static_metadata(args))

        rate = settings.framerate if settings.framerate > 0 else 25.0
        shown, late, achieved, interrupted = _show_paced(out, args.device, args.frames, rate)
        tag = f", {colorimetry.name} {eotf.name}" if hdr else ""
        print(
            f"played {shown} frame{'s' if shown != 1 else ''} of {what} on card {args.device} ({name}) in "
            f"{mode_label(settings.mode)} {width}x{height} as {format_label(args.format)}{tag}: "
            f"{achieved:.2f} fps (mode {rate:.3f}), {late} late" + (" (interrupted)" if interrupted else "")
        )
        return INTERRUPTED if interrupted else 0
    finally:
        cards.close_output(out)


def _show_paced(out, index: int, frames: int, rate: float) -> tuple[int, int, float, bool]:
    """Show the staged frame `frames` times (0: until Ctrl-C), one every frame
    period by the monotonic clock. Returns frames shown, late frames, the
    achieved rate and whether Ctrl-C ended it."""
    period = 1.0 / rate
    progress = Progress()
    shown = late = 0
    start = last_start = next_due = time.monotonic()
    interrupted = False
    try:
        while frames == 0 or shown < frames:
            now = time.monotonic()
            if now < next_due:
                time.sleep(next_due - now)
            elif shown and now - next_due > period / 2:
                late += 1
                if now - next_due > period:
                    next_due = now  # catch up instead of rushing out a burst
            if shown == 0:
                start = time.monotonic()
            last_start = time.monotonic()
            if not out.display_frame():
                raise CommandError(f"card {index} did not display frame {shown + 1}")
            shown += 1
            next_due += period
            elapsed = last_start - start
            achieved = (shown - 1) / elapsed if shown > 1 and elapsed > 0 else 0.0
            total = f"/{frames}" if frames else ""
            progress.update(f"frames {shown}{total}  {achieved:6.2f} fps  late {late}")
    except KeyboardInterrupt:
        interrupted = True
    progress.done()
    elapsed = last_start - start
    achieved = (shown - 1) / elapsed if shown > 1 and elapsed > 0 else 0.0
    return shown, late, achieved, interrupted
