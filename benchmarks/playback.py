"""Scheduled playback at full rate on a virtual card: 300 frames per mode, fed
from one re-used buffer, judged by the card's own clock and completion reports.

    PYTHONPATH=build/dev:src python3 benchmarks/playback.py [MODE ...]

Prints, per mode and pixel format, what the card reports (displayed, late,
dropped) and the rate it showed frames at against the mode's rate. A machine
that keeps up shows 300 displayed, 0 late, 0 dropped and a rate within 1 %.
"""

import sys

import numpy as np

import framelane as fl
import framelane.virtual as virtual

FRAMES = 300


def run(mode: fl.DisplayMode, fmt: fl.PixelFormat, preroll: int = 4) -> None:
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
        buffer = np.zeros(fmt.frame_bytes(settings.width, settings.height), np.uint8)
        assert out.start_scheduled_playback(preroll_frames=preroll)
        for _ in range(FRAMES):
            assert out.schedule_frame(buffer)
        assert out.stop_scheduled_playback()
        stats = out.get_playback_statistics()
        times = [r["display_time"] for r in virtual.playback_log(0)]
        rate = (len(times) - 1) / ((times[-1] - times[0]) / 1e9) if len(times) > 1 else 0.0
        expected = 1e9 / period_ns
        print(
            f"{mode.name:16} {info.pixel_format_name:22} displayed {stats['displayed']:3}  late {stats['late']:3}  "
            f"dropped {stats['dropped']:3}  rate {rate:7.3f} of {expected:7.3f} fps ({(rate / expected - 1) * 100:+.2f} %)"
        )
    finally:
        out.cleanup()


def main(argv: list[str]) -> None:
    modes = [getattr(fl.DisplayMode, name) for name in argv] or [fl.DisplayMode.HD1080p60, fl.DisplayMode.Mode4K2160p60]
    for mode in modes:
        for fmt in (fl.PixelFormat.YUV10, fl.PixelFormat.RGB12):
            run(mode, fmt)


if __name__ == "__main__":
    main(sys.argv[1:])
