"""What the subcommands print: tables, the live progress line, and a captured
frame's timecode and HDR metadata as text."""

from __future__ import annotations

import sys
import time
from typing import Sequence

# Exit status after Ctrl-C, as a shell reports a process ended by SIGINT.
INTERRUPTED = 130


def yes(flag: bool | None) -> str:
    if flag is None:
        return "unknown"
    return "yes" if flag else "no"


def _line(cells: Sequence[str], widths: Sequence[int], right: Sequence[int]) -> str:
    parts = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))]
    return "  ".join(parts).rstrip()


def table(headers: Sequence[str], rows: Sequence[Sequence[str]], right: Sequence[int] = ()) -> str:
    widths = [len(h) for h in headers]
    for row in rows:
        widths = [max(w, len(c)) for w, c in zip(widths, row)]
    lines = [_line(headers, widths, right), _line(["-" * w for w in widths], widths, right)]
    return "\n".join(lines + [_line(r, widths, right) for r in rows])


class StreamedTable:
    """A table printed a row at a time, as each row is known: the columns are
    as wide as their headers or the widths given, whichever is wider."""

    def __init__(self, headers: Sequence[str], widths: Sequence[int] = (), right: Sequence[int] = (), stream=None):
        self.widths = [max(len(h), w) for h, w in zip(headers, list(widths) + [0] * len(headers))]
        self.right = right
        self.stream = stream if stream is not None else sys.stdout
        self.write(headers)
        self.write(["-" * w for w in self.widths])

    def write(self, cells: Sequence[str]) -> None:
        print(_line(cells, self.widths, self.right), file=self.stream, flush=True)

    def note(self, text: str) -> None:
        """A line under the last row, indented."""
        print("  " + text, file=self.stream, flush=True)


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
            self.width = 0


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
