"""`framelane loopback` at full length, with the memory it takes: each mode's
run in a process of its own, its table as it prints it, and the run's peak
resident size (the largest the process was, as the kernel counted it).

    PYTHONPATH=build/dev:src python3 benchmarks/loopback.py [MODE ...] [-n FRAMES]

By default HD1080p60 and Mode4K2160p60, 300 frames per format, all five
formats. Frames in flight are the cards' own buffers, the capture queue and
the frame being checked; a machine that keeps up at 60 frames a second holds
fewer of them than one that falls behind.
"""

import argparse
import os
import subprocess
import sys
import time


def run(mode: str, frames: int) -> None:
    started = time.monotonic()
    process = subprocess.Popen(
        [sys.executable, "-m", "framelane_cli", "loopback", "--mode", mode, "-n", str(frames)],
        stdout=subprocess.PIPE,
        text=True,
    )
    assert process.stdout is not None
    for line in process.stdout:  # the rows as they come
        sys.stdout.write(line)
        sys.stdout.flush()
    _, status, usage = os.wait4(process.pid, 0)  # this child's own resource use
    process.returncode = os.waitstatus_to_exitcode(status)
    took = time.monotonic() - started
    print(
        f"{mode}: exit status {process.returncode}, {took:.1f} s, peak resident size {usage.ru_maxrss / 1024:.0f} MiB\n"
    )


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("modes", nargs="*", default=["HD1080p60", "Mode4K2160p60"])
    parser.add_argument("-n", "--frames", type=int, default=300)
    args = parser.parse_args()
    for mode in args.modes:
        run(mode, args.frames)


if __name__ == "__main__":
    main()
