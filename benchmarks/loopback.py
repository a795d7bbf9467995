"""`framelane loopback` at full length, with the memory and processor time it
takes: each mode and pixel format run in a process of its own, its table as it
prints it, and the run's peak resident size (the largest the process was, as
the kernel counted it), its minor page faults and its processor time per frame.

    PYTHONPATH=build/dev:src python3 benchmarks/loopback.py [MODE ...] [-n FRAMES] [-f FORMAT ...]

By default HD1080p60 and Mode4K2160p60, 300 frames per format, all five
formats. Frames in flight are the cards' own buffers, the capture queue and
the frame being checked; a machine that keeps up at 60 frames a second holds
fewer of them than one that falls behind.

Page faults and processor time in steady state are the difference between the
full run and a short one of the same format (--warm-up frames, default 100):
what starting the interpreter, importing numpy and filling the first frames'
buffers costs is the same in both and drops out. A frame whose buffer is
recycled costs no page fault; one whose buffer is fresh from the system costs
one per page it touches (over 8,000 for a 4K frame).
"""

import argparse
import os
import subprocess
import sys
import time

FORMATS = ("BGRA", "YUV8", "YUV10", "RGB10", "RGB12")


def run_once(mode: str, fmt: str, frames: int, echo: bool):
    """One loopback run: (exit status, seconds, resource use)."""
    started = time.monotonic()
    process = subprocess.Popen(
        [sys.executable, "-m", "framelane_cli", "loopback", "--mode", mode, "-f", fmt, "-n", str(frames)],
        stdout=subprocess.PIPE,
        text=True,
    )
    assert process.stdout is not None
    for line in process.stdout:  # the rows as they come
        if echo:
            sys.stdout.write(line)
            sys.stdout.flush()
    _, status, usage = os.wait4(process.pid, 0)  # this child's own resource use
    return os.waitstatus_to_exitcode(status), time.monotonic() - started, usage


def run(mode: str, fmt: str, frames: int, warm_up: int) -> None:
    status, took, usage = run_once(mode, fmt, frames, echo=True)
    short_status, _, short = run_once(mode, fmt, warm_up, echo=False)
    extra = max(frames - warm_up, 1)
    faults = (usage.ru_minflt - short.ru_minflt) / extra
    cpu = (usage.ru_utime + usage.ru_stime) - (short.ru_utime + short.ru_stime)
    system = usage.ru_stime - short.ru_stime
    print(
        f"{mode} {fmt}: exit status {status} (warm-up run {short_status}), {took:.1f} s, "
        f"peak resident size {usage.ru_maxrss / 1024:.0f} MiB, "
        f"{usage.ru_minflt} minor faults in all; steady state: {faults:.2f} minor faults per frame, "
        f"processor time {cpu / extra * 1000:.2f} ms per frame ({system / extra * 1000:.2f} ms of it system)\n"
    )


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("modes", nargs="*", default=["HD1080p60", "Mode4K2160p60"])
    parser.add_argument("-n", "--frames", type=int, default=300)
    parser.add_argument("-f", "--format", action="append", choices=FORMATS, help="repeatable; default all five")
    parser.add_argument("--warm-up", type=int, default=100)
    args = parser.parse_args()
    if args.warm_up >= args.frames:
        parser.error("--warm-up must be fewer than --frames")
    for mode in args.modes:
        for fmt in args.format or FORMATS:
            run(mode, fmt, args.frames, args.warm_up)


if __name__ == "__main__":
    main()
