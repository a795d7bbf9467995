"""Scheduled playback at full rate on a virtual card: 300 frames per mode and
pixel format, judged by the card's own clock and completion reports, and the
processor time and page faults the process spends per frame.

    PYTHONPATH=build/dev:src python3 benchmarks/playback.py [MODE ...]

Each mode and format is played twice, the same picture both ways:

- `copied`: `schedule_frame(data)` from one re-used buffer of packed bytes,
  which the module copies into a card frame every frame;
- `in place`: `acquire_frame()` and `schedule_frame(frame)`, the card's own
  frame handed over as it is. The picture is written into each of the card's
  frames the first time the card hands it out; a frame that comes back keeps
  its bytes, as an application that changes a few rows a frame would find it.

Prints, per run, what the card reports (displayed, late, dropped), the rate it
showed frames at against the mode's rate, and the process's processor time
(every thread: the module's, the virtual card's, the interpreter's) and minor
page faults per frame over the frames after the first STEADY_AFTER, when the
first buffers are made. A machine that keeps up shows 300 displayed, 0 late,
0 dropped and a rate within 1 %.
"""

import resource
import sys
import time

import numpy as np

import framelane as fl
import framelane.virtual as virtual

FRAMES = 300
# Frames scheduled before the steady-state figures start.
STEADY_AFTER = 60


def _usage() -> tuple[float, int]:
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime, u.ru_minflt


def run(mode: fl.DisplayMode, fmt: fl.PixelFormat, in_place: bool, preroll: int = 4) -> dict:
    virtual.reset()
    out = fl.DeckLinkOutput()
    try:
        assert out.initialize(0)
        settings = out.get_video_settings(mode)
        settings.format = fmt
        assert out.setup_output(settings)
        info = out.get_current_output_info()
        mode_info = virtual.display_mode_info(mode)
        period_ns = mode_info["frame_duration"] * 1e9 / mode_info["time_scale"]
        picture = np.full(fmt.frame_bytes(settings.width, settings.height), 0x40, np.uint8)
        written: set[int] = set()  # addresses of the card frames that already hold the picture
        assert out.start_scheduled_playback(preroll_frames=preroll)
        start = None
        for n in range(FRAMES):
            if n == STEADY_AFTER:
                start = _usage()
            if in_place:
                frame = out.acquire_frame()
                assert frame is not None
                rows = frame.array
                address = rows.ctypes.data
                if address not in written:
                    rows.reshape(frame.height, frame.row_bytes)[:, : fmt.row_bytes(frame.width)] = picture.reshape(
                        frame.height, -1
                    )
                    written.add(address)
                del rows
                assert out.schedule_frame(frame)
            else:
                assert out.schedule_frame(picture)
        end = _usage()
        assert out.stop_scheduled_playback()
        stats = out.get_playback_statistics()
        times = [r["display_time"] for r in virtual.playback_log(0)]
        rate = (len(times) - 1) / ((times[-1] - times[0]) / 1e9) if len(times) > 1 else 0.0
        expected = 1e9 / period_ns
        steady = FRAMES - STEADY_AFTER
        result = {
            "cpu_ms": (end[0] - start[0]) * 1e3 / steady,
            "faults": (end[1] - start[1]) / steady,
        }
        print(
            f"{mode.name:14} {info.pixel_format_name:18} {'in place' if in_place else 'copied':8}  "
            f"displayed {stats['displayed']:3}  late {stats['late']:3}  dropped {stats['dropped']:3}  "
            f"rate {rate:7.3f} of {expected:7.3f} fps ({(rate / expected - 1) * 100:+.2f} %)  "
            f"{result['cpu_ms']:5.2f} ms of processor time and {result['faults']:5.2f} minor faults per frame"
        )
        return result
    finally:
        out.cleanup()


def main(argv: list[str]) -> None:
    modes = [getattr(fl.DisplayMode, name) for name in argv] or [fl.DisplayMode.HD1080p60, fl.DisplayMode.Mode4K2160p60]
    started = time.monotonic()
    for mode in modes:
        for fmt in (fl.PixelFormat.YUV10, fl.PixelFormat.RGB12):
            copied = run(mode, fmt, in_place=False)
            in_place = run(mode, fmt, in_place=True)
            print(
                f"{'':14} {'':18} {'':8}  processor time per frame in place: "
                f"{in_place['cpu_ms'] / copied['cpu_ms']:.2f} of the copied one's"
            )
    print(f"({time.monotonic() - started:.1f} s)")


if __name__ == "__main__":
    main(sys.argv[1:])
