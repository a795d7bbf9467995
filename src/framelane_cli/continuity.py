"""Whether a run of captured frames is whole: frames lost or repeated between
one captured frame and the next, judged from where each frame says it was in
the stream (its frame number where the module gives one, else its RP 188
timecode), and the rate the frames arrived at."""

from __future__ import annotations

from array import array


def nominal_rate(framerate: float) -> int:
    """Timecode frames per second for a mode: 24 for 23.98, 30 for 29.97, 60 for 59.94."""
    return max(1, int(round(framerate)))


def timecode_position(frame, framerate: float) -> int | None:
    """The frame's place in the day its timecode counts, in frames; None
    without a timecode. Drop-frame timecodes skip the first two frame numbers
    of each minute (four at 60) except every tenth minute."""
    if not frame.has_timecode:
        return None
    fps = nominal_rate(framerate)
    minutes = frame.timecode_hours * 60 + frame.timecode_minutes
    position = (minutes * 60 + frame.timecode_seconds) * fps + frame.timecode_frames
    if frame.timecode_is_drop_frame:
        position -= (fps // 15) * (minutes - minutes // 10)
    return position


def _day_length(framerate: float, drop_frame: bool) -> int:
    fps = nominal_rate(framerate)
    frames = 24 * 3600 * fps
    if drop_frame:
        frames -= (fps // 15) * (24 * 60 - 24 * 6)
    return frames


class Continuity:
    """Feeds on captured frames in order; counts the frames lost and repeated
    between them. `judged` is False when the frames carry nothing to judge by."""

    def __init__(self, framerate: float) -> None:
        self.framerate = framerate
        self.lost = 0
        self.repeated = 0
        self.judged = True
        self._last: int | None = None
        self._last_text = ""
        self._seen = 0

    def _position(self, frame) -> tuple[int | None, int | None, str]:
        """Where `frame` is, the length of the count it is on (None: no wrap),
        and how to name it."""
        number = getattr(frame, "frame_number", None)
        if number is not None:
            return int(number), None, f"frame {number}"
        position = timecode_position(frame, self.framerate)
        if position is None:
            return None, None, ""
        return position, _day_length(self.framerate, frame.timecode_is_drop_frame), _timecode(frame)

    def add(self, frame) -> str | None:
        """Take the next captured frame; a sentence when something was lost or repeated before it."""
        return self.add_position(*self._position(frame))

    def add_position(self, position: int | None, wrap: int | None, text: str) -> str | None:
        """add() for a frame known by its place in the stream (None: not known),
        the length of the count it is on (None: no wrap) and how to name it."""
        self._seen += 1
        if position is None:
            self.judged = False
            self._last = None
            return None
        last, last_text = self._last, self._last_text
        self._last, self._last_text = position, text
        if last is None:
            return None
        step = position - last
        if wrap is not None:
            step %= wrap
            if step > wrap // 2:
                step -= wrap
        if step == 1:
            return None
        if step == 0:
            self.repeated += 1
            return f"{text} repeated"
        if step > 1:
            self.lost += step - 1
            return f"{step - 1} frame{'s' if step > 2 else ''} lost between {last_text} and {text}"
        self.repeated += 1
        return f"{text} after {last_text}: the stream went back"

    @property
    def whole(self) -> bool:
        return self.judged and self.lost == 0 and self.repeated == 0


def _timecode(frame) -> str:
    sep = ";" if frame.timecode_is_drop_frame else ":"
    return (
        f"timecode {frame.timecode_hours:02d}:{frame.timecode_minutes:02d}:"
        f"{frame.timecode_seconds:02d}{sep}{frame.timecode_frames:02d}"
    )


class RateMeter:
    """Frames per second from the arrival times of frames (monotonic seconds,
    in order).

    A frame is seen some time after the card delivered it, never before, and
    that delay varies from frame to frame. So the arrivals lie on or above
    the line of the deliveries, and the line is found from below: the edge of
    the lower convex hull of (frame, arrival time) under the middle frame.
    Late wake-ups of single frames do not move it; frames that keep coming
    slowly do. The arrival times are kept as 8-byte floats."""

    def __init__(self) -> None:
        self._times = array("d")

    @property
    def count(self) -> int:
        return len(self._times)

    def add(self, seconds: float) -> None:
        self._times.append(seconds)

    @property
    def rate(self) -> float | None:
        """None for fewer than two frames."""
        n = len(self._times)
        if n < 2:
            return None
        t0 = self._times[0]
        hull: list[tuple[int, float]] = []
        for i, t in enumerate(self._times):
            point = (i, t - t0)
            while len(hull) >= 2 and _turn(hull[-2], hull[-1], point) <= 0:
                hull.pop()
            hull.append(point)
        middle = (n - 1) / 2.0
        for (i0, t_0), (i1, t_1) in zip(hull, hull[1:]):
            if i1 >= middle:
                period = (t_1 - t_0) / (i1 - i0)
                return 1.0 / period if period > 0 else None
        return None


def _turn(a: tuple[int, float], b: tuple[int, float], c: tuple[int, float]) -> float:
    """Positive when a, b, c turn anticlockwise (b lies below the line from a to c)."""
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
