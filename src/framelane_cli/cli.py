"""``framelane``: list cards, play test patterns, capture frames and run the
loopback self-test.

Everything here goes through the public API of the ``framelane`` module; the
command is also the proof that the API is enough to drive a card."""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from typing import Any, Callable, Sequence

import numpy as np

import framelane

from . import packing, pictures
from .packing import format_label, mode_label
from .pngio import write_png

PROG = "framelane"


class UsageError(Exception):
    """A bad argument: one line on standard error, exit status 2."""


class CommandError(Exception):
    """The card refused or failed: one line on standard error, exit status 1."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str):  # type: ignore[override]
        # One line naming the problem, not the whole usage text.
        raise UsageError(f"{self.prog}: error: {message}")


# --- names of enum members ---------------------------------------------------


def _enum_lookup(enum_type) -> Callable[[str], object]:
    members = dict(enum_type.__members__)
    folded: dict[str, object] = {}
    for name, member in members.items():
        folded.setdefault(name.lower(), member)

    def parse(text: str):
        if text in members:
            return members[text]
        member = folded.get(text.lower())
        if member is None:
            raise argparse.ArgumentTypeError(
                f"unknown {_ENUM_WORDS[enum_type.__name__]} {text!r}; valid choices: {', '.join(members)}"
            )
        return member

    parse.__name__ = enum_type.__name__
    return parse


_ENUM_WORDS = {
    "DisplayMode": "display mode",
    "PixelFormat": "pixel format",
    "Gamut": "colorimetry",
    "Eotf": "EOTF",
    "InputConnection": "input connection",
}

parse_mode = _enum_lookup(framelane.DisplayMode)
parse_format = _enum_lookup(framelane.PixelFormat)
parse_gamut = _enum_lookup(framelane.Gamut)
parse_eotf = _enum_lookup(framelane.Eotf)
parse_connection = _enum_lookup(framelane.InputConnection)


def _floats(count: int, what: str) -> Callable[[str], tuple[float, ...]]:
    def parse(text: str) -> tuple[float, ...]:
        try:
            values = tuple(float(v) for v in text.split(","))
        except ValueError:
            values = ()
        if len(values) != count or not all(math.isfinite(v) for v in values):
            raise argparse.ArgumentTypeError(f"{what} needs {count} comma-separated numbers, not {text!r}")
        return values

    parse.__name__ = what
    return parse


def _number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"expected a number of 0 or more, not {text!r}")
    return value


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a whole number of 0 or more, not {text!r}")
    return value


def _positive(text: str) -> int:
    value = _count(text)
    if value == 0:
        raise argparse.ArgumentTypeError(f"expected a whole number of 1 or more, not {text!r}")
    return value


def parse_colour(text: str) -> tuple[float, float, float]:
    """'#rrggbb' or three comma-separated values from 0.0 to 1.0."""
    t = text.strip()
    if t.startswith("#") and len(t) == 7:
        try:
            return tuple(int(t[i : i + 2], 16) / 255.0 for i in (1, 3, 5))  # type: ignore[return-value]
        except ValueError:
            pass
    else:
        try:
            values = tuple(float(v) for v in t.split(","))
        except ValueError:
            values = ()
        if len(values) == 3 and all(0.0 <= v <= 1.0 for v in values):
            return values  # type: ignore[return-value]
    raise argparse.ArgumentTypeError(
        f"colour {text!r} is neither '#rrggbb' nor three comma-separated values from 0 to 1"
    )


# --- cards -------------------------------------------------------------------


def card_names() -> list[str]:
    return list(framelane.DeckLinkOutput().get_device_list())


def check_card(prog: str, index: int) -> str:
    names = card_names()
    if 0 <= index < len(names):
        return names[index]
    if not names:
        raise UsageError(f"{prog}: error: no card at index {index}: no DeckLink cards found")
    valid = ", ".join(f"{i} ({n})" for i, n in enumerate(names))
    raise UsageError(f"{prog}: error: no card at index {index}; valid choices: {valid}")


def _mode_names(modes: Sequence[framelane.DisplayModeInfo]) -> str:
    return ", ".join(mode_label(m.display_mode) for m in modes)


def _yes(flag: bool) -> str:
    return "yes" if flag else "no"


def _table(headers: Sequence[str], rows: Sequence[Sequence[str]], right: Sequence[int] = ()) -> str:
    widths = [len(h) for h in headers]
    for row in rows:
        widths = [max(w, len(c)) for w, c in zip(widths, row)]

    def line(cells: Sequence[str]) -> str:
        parts = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))]
        return "  ".join(parts).rstrip()

    return "\n".join([line(headers), line(["-" * w for w in widths])] + [line(r) for r in rows])


# --- devices -----------------------------------------------------------------


def cmd_devices(args: argparse.Namespace) -> int:
    names = card_names()
    if not names:
        print("no DeckLink cards found")
        return 0
    probe = framelane.DeckLinkInput()
    rows = []
    caps_of = []
    for index in range(len(names)):
        caps = framelane.get_device_capabilities(index)
        caps_of.append(caps)
        connections = probe.get_available_input_connections(index) if caps.supports_input else []
        rows.append(
            [
                str(index),
                caps.name or names[index],
                _yes(caps.supports_input),
                _yes(caps.supports_output),
                ", ".join(c.name for c in connections) or "-",
            ]
        )
    print(_table(["index", "name", "input", "output", "input connections"], rows, right=[0]))
    if not args.modes:
        return 0
    for index, caps in enumerate(caps_of):
        out_modes = _card_modes(framelane.DeckLinkOutput(), index) if caps.supports_output else []
        in_modes = _card_modes(framelane.DeckLinkInput(), index) if caps.supports_input else []
        print()
        print(f"card {index} ({caps.name or names[index]}): display modes")
        seen: dict[int, list] = {}
        for side, modes in (("out", out_modes), ("in", in_modes)):
            for info in modes:
                entry = seen.setdefault(int(info.display_mode), [info, False, False])
                entry[1 if side == "out" else 2] = True
        mode_rows = [
            [
                mode_label(info.display_mode),
                info.name,
                f"{info.width}x{info.height}",
                f"{info.framerate:.3f}",
                _yes(is_out),
                _yes(is_in),
            ]
            for info, is_out, is_in in seen.values()
        ]
        if mode_rows:
            print(_table(["mode", "name", "size", "fps", "output", "input"], mode_rows, right=[3]))
        else:
            print("(no display modes reported)")
    return 0


def _card_modes(device, index: int) -> list:
    try:
        if not device.initialize(index):
            return []
        return list(device.get_supported_display_modes())
    finally:
        device.cleanup()


# --- play --------------------------------------------------------------------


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


def open_output(prog: str, index: int, mode, fmt, colorimetry, eotf):
    """An initialised, set-up DeckLinkOutput and its settings."""
    out = framelane.DeckLinkOutput()
    try:
        if not out.initialize(index):
            raise CommandError(f"cannot open the output of card {index}")
        modes = out.get_supported_display_modes()
        if int(mode) not in {int(m.display_mode) for m in modes}:
            raise UsageError(
                f"{prog}: error: card {index} has no output display mode {mode_label(mode)}; "
                f"valid choices: {_mode_names(modes)}"
            )
        if not out.is_pixel_format_supported(mode, fmt):
            raise UsageError(
                f"{prog}: error: card {index} cannot output {format_label(fmt)} in {mode_label(mode)}"
            )
        settings = out.get_video_settings(mode)
        settings.format = fmt
        settings.colorimetry = colorimetry
        settings.eotf = eotf
        if not out.setup_output(settings):
            raise CommandError(f"card {index} refused output in {mode_label(mode)} as {format_label(fmt)}")
        return out, settings
    except BaseException:
        out.cleanup()
        raise


class Progress:
    """A one-line progress display on standard error when it is a terminal."""

    def __init__(self, stream=None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.live = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.last = 0.0
        self.width = 0

    def update(self, text: str, force: bool = False) -> None:
        if not self.live:
            return
        now = time.monotonic()
        if not force and now - self.last < 0.2:
            return
        self.last = now
        self.stream.write("\r" + text.ljust(self.width))
        self.width = len(text)
        self.stream.flush()

    def done(self) -> None:
        if self.live and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()


def cmd_play(args: argparse.Namespace) -> int:
    prog = f"{PROG} play"
    name = check_card(prog, args.device)
    hdr = _hdr_requested(args)
    colorimetry = args.colorimetry if args.colorimetry is not None else framelane.Gamut.Rec709
    eotf = args.eotf if args.eotf is not None else framelane.Eotf.SDR
    if args.picture is not None and not os.path.isfile(args.picture):
        raise UsageError(f"{prog}: error: cannot read picture {args.picture!r}: no such file")

    out, settings = open_output(prog, args.device, args.mode, args.format, colorimetry, eotf)
    try:
        width, height = settings.width, settings.height
        try:
            if args.picture is not None:
                rgb = pictures.load_picture(args.picture, width, height)
                what = os.path.basename(args.picture)
            else:
                rgb = pictures.pattern(args.pattern, width, height, args.colour)
                what = args.pattern
        except pictures.PictureError as error:
            raise UsageError(f"{prog}: error: {error}") from None
        packed = packing.pack(rgb, args.format, colorimetry)
        if not out.set_frame_data(packed):
            raise CommandError("the card did not take the frame")
        if hdr:
            out.set_hdr_static_metadata(colorimetry, eotf, _static_metadata(args))

        rate = settings.framerate if settings.framerate > 0 else 25.0
        period = 1.0 / rate
        progress = Progress()
        shown = late = 0
        start = last_start = next_due = time.monotonic()
        interrupted = False
        try:
            while args.frames == 0 or shown < args.frames:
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
                    raise CommandError(f"card {args.device} did not display frame {shown + 1}")
                shown += 1
                next_due += period
                elapsed = last_start - start
                achieved = (shown - 1) / elapsed if shown > 1 and elapsed > 0 else 0.0
                total = f"/{args.frames}" if args.frames else ""
                progress.update(f"frames {shown}{total}  {achieved:6.2f} fps  late {late}")
        except KeyboardInterrupt:
            interrupted = True
        progress.done()
        elapsed = last_start - start
        achieved = (shown - 1) / elapsed if shown > 1 and elapsed > 0 else 0.0
        tag = f", {colorimetry.name} {eotf.name}" if hdr else ""
        print(
            f"played {shown} frame{'s' if shown != 1 else ''} of {what} on card {args.device} ({name}) in "
            f"{mode_label(args.mode)} {width}x{height} as {format_label(args.format)}{tag}: "
            f"{achieved:.2f} fps (mode {rate:.3f}), {late} late" + (" (interrupted)" if interrupted else "")
        )
        return 0
    finally:
        out.stop_output()
        out.cleanup()


# --- capture -----------------------------------------------------------------

SAVE_KINDS = {".png": "png", ".npy": "npy", ".raw": "raw", ".bin": "raw"}


def timecode_text(frame) -> str:
    if not frame.has_timecode:
        return "none"
    sep = ";" if frame.timecode_is_drop_frame else ":"
    return (
        f"{frame.timecode_hours:02d}:{frame.timecode_minutes:02d}:"
        f"{frame.timecode_seconds:02d}{sep}{frame.timecode_frames:02d}"
    )


def hdr_text(frame) -> list[str]:
    lines = []
    if frame.has_display_primaries:
        lines.append(
            "primaries R {:.4f},{:.4f}  G {:.4f},{:.4f}  B {:.4f},{:.4f}".format(
                frame.display_primaries_red_x,
                frame.display_primaries_red_y,
                frame.display_primaries_green_x,
                frame.display_primaries_green_y,
                frame.display_primaries_blue_x,
                frame.display_primaries_blue_y,
            )
        )
    if frame.has_white_point:
        lines.append(f"white point {frame.white_point_x:.4f},{frame.white_point_y:.4f}")
    if frame.has_mastering_luminance:
        lines.append(
            f"mastering luminance {frame.max_display_mastering_luminance:g} / "
            f"{frame.min_display_mastering_luminance:g} cd/m2"
        )
    if frame.has_max_cll:
        lines.append(f"MaxCLL {frame.max_content_light_level:g} cd/m2")
    if frame.has_max_fall:
        lines.append(f"MaxFALL {frame.max_frame_average_light_level:g} cd/m2")
    return lines


def decode_frame(frame) -> np.ndarray:
    """The frame's picture as full-range R'G'B' uint16, shape (height, width, 3)."""
    return packing.decode(frame.data, frame.format, frame.width, frame.height, frame.row_bytes, frame.colorspace)


def _numbered(path: str, number: int, count: int) -> str:
    if count == 1:
        return path
    stem, ext = os.path.splitext(path)
    return f"{stem}_{number:04d}{ext}"


def save_frame(frame, path: str, kind: str, depth: int) -> None:
    if kind == "raw":
        with open(path, "wb") as f:
            f.write(frame.data)
        return
    rgb16 = decode_frame(frame)
    if kind == "npy":
        np.save(path, rgb16)
    else:
        write_png(path, rgb16 if depth == 16 else packing.uint16_to_uint8(rgb16))


def cmd_capture(args: argparse.Namespace) -> int:
    prog = f"{PROG} capture"
    name = check_card(prog, args.device)
    kind = None
    if args.output is not None:
        kind = SAVE_KINDS.get(os.path.splitext(args.output)[1].lower())
        if kind is None:
            raise UsageError(
                f"{prog}: error: cannot tell how to save {args.output!r}; valid extensions: "
                + ", ".join(SAVE_KINDS)
            )
        folder = os.path.dirname(os.path.abspath(args.output))
        if not os.path.isdir(folder):
            raise UsageError(f"{prog}: error: no folder {folder!r} to save into")

    inp = framelane.DeckLinkInput()
    try:
        if args.input is not None:
            available = inp.get_available_input_connections(args.device)
            if int(args.input) not in {int(c) for c in available}:
                raise UsageError(
                    f"{prog}: error: card {args.device} has no {args.input.name} input; valid choices: "
                    + (", ".join(c.name for c in available) or "none")
                )
        if not inp.initialize(args.device, args.input):
            raise CommandError(f"cannot open the input of card {args.device}")
        if not inp.start_capture(args.pixel_format):
            raise CommandError(f"card {args.device} did not start capturing")
        source = f"card {args.device} ({name})" + (f" {args.input.name}" if args.input is not None else "")
        for number in range(1, args.frames + 1):
            frame = framelane.CapturedFrame()
            if not inp.capture_frame(frame, args.timeout):
                hint = ""
                if hasattr(framelane, "virtual"):
                    hint = (
                        "; a virtual card's input shows only what its own output plays in the same process "
                        "(try 'framelane loopback')"
                    )
                raise CommandError(f"no frame from {source} within {args.timeout} ms{hint}")
            if number == 1:
                detected = inp.get_detected_format()
                print(
                    f"detected {mode_label(detected.mode)} {detected.width}x{detected.height} "
                    f"{detected.framerate:.3f} fps, {format_label(inp.get_detected_pixel_format())} on {source}"
                )
            print(
                f"frame {number}: {mode_label(frame.mode)} {frame.width}x{frame.height} "
                f"{format_label(frame.format)} row bytes {frame.row_bytes}, timecode {timecode_text(frame)}, "
                f"{frame.colorspace.name} {frame.eotf.name}" + ("" if frame.has_metadata else " (no metadata)")
            )
            for line in hdr_text(frame):
                print("  " + line)
            if not frame.valid:
                print("  (the card delivered no picture bytes)")
            if args.output is not None and kind is not None:
                if not frame.valid:
                    raise CommandError(f"frame {number} has no picture to save")
                path = _numbered(args.output, number, args.frames)
                try:
                    save_frame(frame, path, kind, args.depth)
                except (RuntimeError, ValueError) as error:
                    raise CommandError(f"cannot decode frame {number}: {error}") from None
                except OSError as error:
                    raise CommandError(f"cannot write {path!r}: {error.strerror or error}") from None
                print(f"  saved {path}")
        return 0
    finally:
        inp.stop_capture()
        inp.cleanup()


# --- loopback ----------------------------------------------------------------

LOOPBACK_FORMATS = ("BGRA", "YUV8", "YUV10", "RGB10", "RGB12")

# The capture format a card gives for a displayed format: an 8-bit R'G'B'
# signal is captured as 10-bit R'G'B'.
CAPTURED_AS = {"BGRA": "RGB10"}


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


def loopback_picture(width: int, height: int) -> np.ndarray:
    """75 % bars over the top half, a ramp under them."""
    rgb = pictures.colour_bars(width, height, 0.75)
    rgb[height // 2 :] = pictures.ramp(width, height - height // 2)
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
    """The first `used` bytes of every row of a frame."""
    buf = np.frombuffer(data, np.uint8)
    if row_bytes < used or len(buf) < row_bytes * height:
        return np.zeros((0, 0), np.uint8)
    return buf[: row_bytes * height].reshape(height, row_bytes)[:, :used]


def expected_capture(rgb: np.ndarray, displayed_fmt, captured_fmt, matrix) -> np.ndarray | None:
    """The bytes a card delivers for a displayed picture, when it converts."""
    if displayed_fmt == captured_fmt:
        return None
    if displayed_fmt == framelane.PixelFormat.BGRA and captured_fmt == framelane.PixelFormat.RGB10:
        # 8-bit codes widened to 16 bits, then packed as full-range R10l.
        codes16 = packing.to_uint8(rgb).astype(np.uint16) * np.uint16(257)
        height, width = rgb.shape[:2]
        return framelane.rgb_uint16_to_rgb10(codes16, width, height, False, False).reshape(-1)
    return None


def loopback_one(index: int, mode, fmt, frames: int, timeout: int) -> dict[str, Any]:
    row: dict[str, Any] = {
        "format": format_label(fmt),
        "mode": "-",
        "detected": "-",
        "bytes": "-",
        "hdr": "-",
        "timecode": "-",
        "fps": "-",
        "ok": False,
    }
    colorimetry, eotf = framelane.Gamut.Rec2020, framelane.Eotf.PQ
    md = loopback_metadata()
    try:
        out, settings = open_output(f"{PROG} loopback", index, mode, fmt, colorimetry, eotf)
    except UsageError as error:
        row["bytes"] = "skipped: " + str(error).split("error: ", 1)[-1]
        row["ok"] = True
        return row
    inp = framelane.DeckLinkInput()
    try:
        width, height = settings.width, settings.height
        rgb = loopback_picture(width, height)
        packed = packing.pack(rgb, fmt, colorimetry)
        out.set_hdr_static_metadata(colorimetry, eotf, md)
        if not out.set_frame_data(packed) or not out.display_frame():
            row["bytes"] = "display failed"
            return row
        if not inp.initialize(index) or not inp.start_capture(fmt):
            row["bytes"] = "capture failed to start"
            return row
        captured = []
        times = []
        for _ in range(frames):
            # The output keeps showing the last frame it was given.
            frame = framelane.CapturedFrame()
            if not inp.capture_frame(frame, timeout):
                break
            times.append(time.monotonic())
            captured.append(frame)
        detected = inp.get_detected_format()
        row["mode"] = mode_label(detected.mode)
        row["detected"] = format_label(inp.get_detected_pixel_format())
        if not captured:
            row["bytes"] = f"no frame in {timeout} ms"
            return row
        expect_fmt = getattr(framelane.PixelFormat, CAPTURED_AS.get(fmt.name, fmt.name))
        last = captured[-1]
        used = packing.row_bytes(fmt, width)
        ok_format = (
            int(detected.mode) == int(mode)
            and int(inp.get_detected_pixel_format()) == int(expect_fmt)
            and all(int(f.format) == int(expect_fmt) and f.width == width and f.height == height for f in captured)
        )
        converted = expected_capture(rgb, fmt, expect_fmt, colorimetry)
        if converted is not None:
            expected_rows = converted.reshape(height, -1)
            note = f" (as {packing.FORMAT_CODES[expect_fmt.name]})"
        else:
            expected_rows = packed.reshape(height, used)
            note = ""
        equal = True
        for frame in captured:
            got = packed_rows(frame.data, frame.row_bytes, height, expected_rows.shape[1])
            if not frame.valid or got.shape != expected_rows.shape or not np.array_equal(got, expected_rows):
                equal = False
        if equal:
            row["bytes"] = "yes" + note
        else:
            got = packed_rows(last.data, last.row_bytes, height, expected_rows.shape[1])
            differ = int(np.count_nonzero(got != expected_rows)) if got.shape == expected_rows.shape else -1
            row["bytes"] = "NO" + note + (f" ({differ} bytes differ)" if differ >= 0 else " (frame too small)")
        hdr_ok = all(hdr_round_trips(f, colorimetry, eotf, md) for f in captured)
        row["hdr"] = "yes" if hdr_ok else "NO"
        row["timecode"] = timecode_text(last)
        if len(times) > 1 and times[-1] > times[0]:
            row["fps"] = f"{(len(times) - 1) / (times[-1] - times[0]):.2f}"
        row["ok"] = ok_format and equal and hdr_ok and len(captured) == frames
        if len(captured) < frames:
            row["bytes"] += f", {len(captured)}/{frames} frames"
        return row
    finally:
        inp.stop_capture()
        inp.cleanup()
        out.stop_output()
        out.cleanup()


def cmd_loopback(args: argparse.Namespace) -> int:
    prog = f"{PROG} loopback"
    name = check_card(prog, args.device)
    formats = args.formats or [getattr(framelane.PixelFormat, f) for f in LOOPBACK_FORMATS]
    modes = _card_modes(framelane.DeckLinkOutput(), args.device)
    if int(args.mode) not in {int(m.display_mode) for m in modes}:
        raise UsageError(
            f"{prog}: error: card {args.device} has no output display mode {mode_label(args.mode)}; "
            f"valid choices: {_mode_names(modes) or 'none'}"
        )
    print(
        f"loopback on card {args.device} ({name}), {mode_label(args.mode)}, {args.frames} frames per format, "
        "HDR: Rec2020 PQ with static metadata"
    )
    rows = []
    started = time.monotonic()
    for fmt in formats:
        rows.append(loopback_one(args.device, args.mode, fmt, args.frames, args.timeout))
    table = [
        [r["format"], r["mode"], r["detected"], r["bytes"], r["hdr"], r["timecode"], r["fps"], "ok" if r["ok"] else "FAIL"]
        for r in rows
    ]
    print(
        _table(
            ["format", "detected mode", "detected format", "bytes equal", "HDR metadata", "last timecode", "fps", "result"],
            table,
            right=[6],
        )
    )
    failed = sum(1 for r in rows if not r["ok"])
    elapsed = time.monotonic() - started
    if failed:
        print(f"{failed} of {len(rows)} formats FAILED ({elapsed:.1f} s)")
        return 1
    print(f"all {len(rows)} formats passed ({elapsed:.1f} s)")
    return 0


# --- parser ------------------------------------------------------------------


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Drive DeckLink cards (or the built-in virtual cards): list them, play test patterns, "
        "capture frames, and run the loopback self-test.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {framelane.__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)

    p = sub.add_parser("devices", help="list the cards", description="List every card: index, name, "
                       "input and output support, input connections; with --modes, its display modes.")
    p.add_argument("--modes", action="store_true", help="also list each card's output and input display modes")
    p.set_defaults(run=cmd_devices)

    def device_arg(p: argparse.ArgumentParser) -> None:
        p.add_argument("-d", "--device", type=_count, default=0, metavar="INDEX",
                       help="card index, as 'framelane devices' lists them (default 0)")

    p = sub.add_parser(
        "play", help="show a test pattern or picture on a card's output",
        description="Show a test pattern or a picture on a card's output, converted to the chosen pixel format "
        "with framelane's own converters and paced at the mode's frame rate. Mode, format, colorimetry "
        "and EOTF names are the enum members' names (HD1080p25, YUV10, Rec2020, PQ), in any case.",
    )
    device_arg(p)
    p.add_argument("-m", "--mode", type=parse_mode, default=framelane.DisplayMode.HD1080p25,
                   help="display mode (default HD1080p25)")
    p.add_argument("-f", "--format", type=parse_format, default=framelane.PixelFormat.YUV10,
                   help="pixel format: BGRA, YUV8 (2vuy), YUV10 (v210), RGB10 (R10l), RGB12 (R12L); default YUV10")
    p.add_argument("-p", "--pattern", choices=pictures.PATTERNS, default="bars",
                   help="test pattern: 100%% or 75%% colour bars, a grey ramp, or a solid colour (default bars)")
    p.add_argument("--colour", "--color", dest="colour", type=parse_colour, default=(0.5, 0.5, 0.5),
                   metavar="COLOUR", help="colour of the solid pattern: '#rrggbb' or R,G,B from 0 to 1 (default 0.5,0.5,0.5)")
    p.add_argument("--picture", metavar="FILE",
                   help="show a PNG, TIFF or JPEG file instead of a pattern, resized to the mode (needs Pillow)")
    p.add_argument("-n", "--frames", type=_count, default=0,
                   help="number of frames to show; 0 (the default) shows until interrupted")
    hdr = p.add_argument_group(
        "HDR tagging",
        "Any of these tags every frame with colorimetry, EOTF and HDR static metadata; fields not given keep "
        "the defaults of framelane.HdrStaticMetadata. The colorimetry also selects the Y'CbCr matrix.",
    )
    hdr.add_argument("--colorimetry", type=parse_gamut, help="Rec601, Rec709 (default) or Rec2020")
    hdr.add_argument("--eotf", type=parse_eotf, help="SDR (default), HDR_Traditional, PQ or HLG")
    hdr.add_argument("--primaries", type=_floats(6, "--primaries"), metavar="RX,RY,GX,GY,BX,BY",
                     help="mastering display primaries as CIE 1931 x,y")
    hdr.add_argument("--white-point", type=_floats(2, "--white-point"), metavar="X,Y", help="white point x,y")
    hdr.add_argument("--mastering-luminance", type=_floats(2, "--mastering-luminance"), metavar="MAX,MIN",
                     help="mastering display luminance in cd/m2")
    hdr.add_argument("--max-cll", type=_number, metavar="CD_M2", help="maximum content light level")
    hdr.add_argument("--max-fall", type=_number, metavar="CD_M2", help="maximum frame-average light level")
    p.set_defaults(run=cmd_play)

    p = sub.add_parser(
        "capture", help="capture frames from a card's input",
        description="Capture frames from a card's input with format detection; print each frame's format, "
        "timecode and HDR metadata, and save them: FILE.png (R'G'B', 8 or 16 bits), FILE.npy (the decoded "
        "R'G'B' uint16 array) or FILE.raw / FILE.bin (the packed bytes as the card delivered them). With "
        "more than one frame, files are numbered FILE_0001.png, FILE_0002.png, ...",
    )
    device_arg(p)
    p.add_argument("-i", "--input", type=parse_connection, metavar="CONNECTION",
                   help="input connection: SDI, HDMI, OpticalSDI, Component, Composite, SVideo "
                   "(default: leave the card's setting)")
    p.add_argument("-n", "--frames", type=_positive, default=1, help="number of frames to capture (default 1)")
    p.add_argument("-t", "--timeout", type=_positive, default=5000, metavar="MS",
                   help="time to wait for each frame, in milliseconds (default 5000)")
    p.add_argument("-o", "--output", metavar="FILE", help="save frames to FILE (.png, .npy, .raw or .bin)")
    p.add_argument("--depth", type=int, choices=(8, 16), default=8, help="bits per sample of PNG files (default 8)")
    p.add_argument("--pixel-format", type=parse_format, default=framelane.PixelFormat.YUV10, metavar="FORMAT",
                   help="pixel format to start capturing with; the card switches to the detected signal's format "
                   "(default YUV10)")
    p.set_defaults(run=cmd_capture)

    p = sub.add_parser(
        "loopback", help="self-test: play and capture back every pixel format on one card",
        description="For each pixel format, play a pattern tagged with HDR metadata on a card's output and capture "
        "it back on the same card's input (the virtual cards loop back by themselves; a real card needs a "
        "cable from its output to its input). Checks the detected mode and format, that the captured bytes "
        "equal the displayed ones (BGRA is captured as R10l and compared with its conversion) and that the "
        "HDR metadata round-trips. Exit status 1 if any check fails.",
    )
    device_arg(p)
    p.add_argument("-m", "--mode", type=parse_mode, default=framelane.DisplayMode.HD1080p60,
                   help="display mode (default HD1080p60)")
    p.add_argument("-f", "--format", dest="formats", type=parse_format, action="append", metavar="FORMAT",
                   help="test only this pixel format (repeatable; default all five)")
    p.add_argument("-n", "--frames", type=_positive, default=10, help="frames to capture per format (default 10)")
    p.add_argument("-t", "--timeout", type=_positive, default=2000, metavar="MS",
                   help="time to wait for each frame, in milliseconds (default 2000)")
    p.set_defaults(run=cmd_loopback)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the ``framelane`` command with `argv` (default: the process's
    arguments) and return its exit status."""
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except UsageError as error:
        print(error, file=sys.stderr)
        return 2
    except SystemExit as stop:  # --help and --version
        return stop.code if isinstance(stop.code, int) else 0
    if getattr(args, "run", None) is None:
        parser.print_help(sys.stderr)
        return 2
    try:
        return int(args.run(args))
    except UsageError as error:
        print(error, file=sys.stderr)
        return 2
    except CommandError as error:
        print(f"{PROG} {args.command}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG} {args.command}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        return 1
