"""Argument parsing shared by every subcommand: the parser that reports a bad
argument on one line, the two error kinds, and the readers of names (modes,
pixel formats, colorimetry, EOTFs, connections), numbers and colours."""

from __future__ import annotations

import argparse
import difflib
import math
import os
from typing import Callable, Iterable, Mapping

import framelane

from .packing import format_label

PROG = "framelane"


class UsageError(Exception):
    """A bad argument: one line on standard error, exit status 2."""


class CommandError(Exception):
    """The card refused or failed: one line on standard error, exit status 1."""


def usage_error(prog: str, message: str) -> UsageError:
    return UsageError(f"{prog}: error: {message}")


class Parser(argparse.ArgumentParser):
    def error(self, message: str):  # type: ignore[override]
        # One line naming the problem, not the whole usage text.
        raise UsageError(f"{self.prog}: error: {message}")


# --- names -------------------------------------------------------------------


def fold(name: str) -> str:
    """The form names are compared in: any case, spaces ignored ('2K DCI 24' is '2kdci24')."""
    return "".join(name.split()).lower()


def closest(text: str, names: Iterable[str], count: int = 3) -> list[str]:
    """The `count` names most like `text`, best first, compared in folded form:
    by difflib's similarity, then by the length of the beginning they share
    (HD1080p26 is nearer HD1080p25 than HD1080p96), then by length."""
    wanted = fold(text)
    by_folded: dict[str, str] = {}
    for name in names:
        by_folded.setdefault(fold(name), name)

    def likeness(folded: str) -> tuple[float, int, int]:
        ratio = difflib.SequenceMatcher(None, wanted, folded).ratio()
        shared = len(os.path.commonprefix([wanted, folded]))
        return (ratio, shared, -abs(len(folded) - len(wanted)))

    ranked = sorted(by_folded, key=likeness, reverse=True)
    return [by_folded[f] for f in ranked[:count]]


def did_you_mean(text: str, names: Iterable[str]) -> str:
    """'did you mean A, B or C?' with the three names closest to `text`."""
    best = closest(text, names)
    if not best:
        return "there are none to choose from"
    listed = best[0] if len(best) == 1 else ", ".join(best[:-1]) + " or " + best[-1]
    return f"did you mean {listed}?"


class Vocabulary:
    """Names of the members of one enum, plus any other spellings, looked up in
    folded form. Spellings that fold alike must name the same member."""

    def __init__(self, what: str, names: Mapping[str, object]) -> None:
        self.what = what
        self.names = dict(names)
        self.folded: dict[str, object] = {}
        for name, member in self.names.items():
            self.folded.setdefault(fold(name), member)

    def find(self, text: str):
        """The member `text` names, or None."""
        return self.folded.get(fold(text))

    def unknown(self, text: str, extra: Iterable[str] = ()) -> str:
        return f"unknown {self.what} {text!r}; {did_you_mean(text, [*self.names, *extra])}"

    def parser(self) -> Callable[[str], object]:
        """An argparse type: the member, or a one-line error with the closest names."""

        def parse(text: str):
            member = self.find(text)
            if member is None:
                raise argparse.ArgumentTypeError(self.unknown(text))
            return member

        parse.__name__ = self.what
        return parse


def _members(enum_type) -> dict[str, object]:
    return dict(enum_type.__members__)


def _format_names() -> dict[str, object]:
    """Each member by its name and by its four-character code."""
    names = _members(framelane.PixelFormat)
    for member in framelane.PixelFormat.__members__.values():
        names.setdefault(member.fourcc, member)
    return names


PIXEL_FORMATS = Vocabulary("pixel format", _format_names())
DISPLAY_MODES = Vocabulary("display mode", _members(framelane.DisplayMode))
GAMUTS = Vocabulary("colorimetry", _members(framelane.Gamut))
EOTFS = Vocabulary("EOTF", _members(framelane.Eotf))
CONNECTIONS = Vocabulary("input connection", _members(framelane.InputConnection))

parse_format = PIXEL_FORMATS.parser()
parse_gamut = GAMUTS.parser()
parse_eotf = EOTFS.parser()
parse_connection = CONNECTIONS.parser()


def parse_mode(text: str):
    """A `DisplayMode` member when `text` is a member's name; otherwise the text
    itself, to be looked up later among the display names of the card's modes
    (see cards.resolve_mode), which only the card knows."""
    member = DISPLAY_MODES.find(text)
    if member is not None:
        return member
    if not text.strip():
        raise argparse.ArgumentTypeError("a display mode name cannot be empty")
    return text


parse_mode.__name__ = "display mode"


# --- numbers and colours -------------------------------------------------------


def floats(count: int, what: str) -> Callable[[str], tuple[float, ...]]:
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


def number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"expected a number of 0 or more, not {text!r}")
    return value


def whole_number(low: int, high: int | None = None, unit: str = "") -> Callable[[str], int]:
    """An argparse type: a whole number from `low` to `high` (no limit when
    None); anything else, negative or not a number alike, gets the one error
    that states the whole range."""
    what = f"a whole number{unit}" + (f" from {low} to {high}" if high is not None else f" of {low} or more")

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is None or value < low or (high is not None and value > high):
            raise argparse.ArgumentTypeError(f"expected {what}, not {text!r}")
        return value

    parse.__name__ = "whole number"
    return parse


count = whole_number(0)
positive = whole_number(1)
# A wait for a frame, as the card's calls take it (a signed 32-bit count of milliseconds).
milliseconds = whole_number(1, 2**31 - 1, " of milliseconds")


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


# --- arguments several subcommands take ---------------------------------------


def add_device(p: argparse.ArgumentParser) -> None:
    p.add_argument(
        "-d",
        "--device",
        type=count,
        default=0,
        metavar="INDEX",
        help="card index, as 'framelane devices' lists them (default 0)",
    )


# Embedded audio as the cards carry it: 48 kHz, these channel counts and sample sizes.
AUDIO_CHANNELS = (2, 8, 16)
AUDIO_BITS = (16, 32)


def add_audio(p, channels_help: str, bits_help: str) -> None:
    """--audio-channels and --audio-bits, on a parser or an argument group, with
    each subcommand's own help."""
    p.add_argument("--audio-channels", type=int, choices=AUDIO_CHANNELS, help=channels_help)
    p.add_argument("--audio-bits", type=int, choices=AUDIO_BITS, help=bits_help)


FORMAT_HELP = (
    ", ".join(format_label(member) for member in framelane.PixelFormat.__members__.values())
    + ", by name or four-character code"
)
MODE_HELP = "by name (HD1080p25) or as 'framelane devices --modes' shows it (1080p25), in any case"
