"""`framelane loopback` at full length, with the memory and processor time it
takes: each mode and pixel format run in a process of its own, its table as it
prints it, the run's peak resident size (the largest the process was, as the
kernel counted it), and its minor page faults and processor time per frame in
steady state.

    PYTHONPATH=build/dev:src python3 benchmarks/loopback.py [MODE ...] [-n FRAMES] [-f FORMAT ...]

By default HD1080p60 and Mode4K2160p60, 300 frames per format, all five
formats. Frames in flight are the cards' own buffers, the capture queue and
the frame being checked; a machine that keeps up at 60 frames a second holds
fewer of them than one that falls behind.

Steady state: the process samples its own resource use (getrusage) every
50 ms while the command runs; the figures per frame are those of the middle of
the run (from 40 % to 90 % of its length), where interpreter start, imports
and the first frames' fresh buffers are behind it, divided by the frames the
mode's rate shows in that time. A frame whose buffers are recycled costs no
page fault; one whose buffer is fresh from the system costs one per page it
touches (8,700 for a 4K R12L frame).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

FORMATS = ("BGRA", "YUV8", "YUV10", "RGB10", "RGB12")

# Run in the child: the command in a thread of its own, the samples on the main thread.
CHILD = """
import json, os, resource, sys, threading, time
from framelane_cli.cli import main
samples, result, threads = [], [], {}
TICK = os.sysconf("SC_CLK_TCK")
def thread_times():
    # Each thread's processor seconds (user and system) and its name: the
    # interpreter's threads by their Python names, the others as the system
    # knows them (the virtual cards name theirs).
    python_names = {t.native_id: t.name for t in threading.enumerate()}
    times = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/self/task/{tid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue  # ended between the listing and the read
        times[tid] = (python_names.get(int(tid), comm), (int(fields[11]) + int(fields[12])) / TICK)
    return times
def sample(with_threads):
    u = resource.getrusage(resource.RUSAGE_SELF)
    samples.append((time.monotonic(), u.ru_minflt, u.ru_utime + u.ru_stime, u.ru_stime,
                    thread_times() if with_threads else None))
runner = threading.Thread(target=lambda: result.append(main(sys.argv[1:])), name="the command")
sample(True)
runner.start()
count = 0
while runner.is_alive():  # every 50 ms, each thread's times every 500 ms (they cost more to read)
    runner.join(0.05)
    count += 1
    sample(count % 10 == 0)
sample(True)
with open(os.environ["FRAMELANE_BENCHMARK_SAMPLES"], "w") as f:
    json.dump(samples, f)
sys.exit(result[0] if result else 1)
"""


def steady_state(samples: list, rate: float) -> tuple[float, float, float, list]:
    """Minor faults, processor and system milliseconds per frame over the
    middle of the run, and the processor milliseconds per frame of each
    thread that took at least 0.05 (name, ms), the busiest first."""
    start, end = samples[0][0], samples[-1][0]
    window = [s for s in samples if start + 0.4 * (end - start) <= s[0] <= start + 0.9 * (end - start)]
    if len(window) < 2:
        return float("nan"), float("nan"), float("nan"), []
    first, last = window[0], window[-1]
    frames = (last[0] - first[0]) * rate
    by_thread = []
    timed = [s for s in window if s[4] is not None]
    if len(timed) >= 2:
        thread_frames = (timed[-1][0] - timed[0][0]) * rate
        for tid, (name, seconds) in timed[-1][4].items():
            ms = (seconds - timed[0][4].get(tid, (name, 0.0))[1]) * 1000 / thread_frames
            if ms >= 0.05:
                by_thread.append((name, ms))
    by_thread.sort(key=lambda t: -t[1])
    return (
        (last[1] - first[1]) / frames,
        (last[2] - first[2]) * 1000 / frames,
        (last[3] - first[3]) * 1000 / frames,
        by_thread,
    )


def run(mode: str, fmt: str, frames: int, rate: float) -> None:
    started = time.monotonic()
    with tempfile.NamedTemporaryFile("r", suffix=".json") as samples_file:
        process = subprocess.Popen(
            [sys.executable, "-c", CHILD, "loopback", "--mode", mode, "-f", fmt, "-n", str(frames)],
            stdout=subprocess.PIPE,
            text=True,
            env={**os.environ, "FRAMELANE_BENCHMARK_SAMPLES": samples_file.name},
        )
        assert process.stdout is not None
        for line in process.stdout:  # the rows as they come
            sys.stdout.write(line)
            sys.stdout.flush()
        _, status, usage = os.wait4(process.pid, 0)  # this child's own resource use
        took = time.monotonic() - started
        text = samples_file.read()
    samples = json.loads(text) if text else []
    faults, cpu, system, by_thread = steady_state(samples, rate) if samples else (float("nan"),) * 3 + ([],)
    print(
        f"{mode} {fmt}: exit status {os.waitstatus_to_exitcode(status)}, {took:.1f} s, "
        f"peak resident size {usage.ru_maxrss / 1024:.0f} MiB, {usage.ru_minflt} minor faults in all; "
        f"steady state: {faults:.2f} minor faults per frame, processor time {cpu:.2f} ms per frame "
        f"({system:.2f} ms of it system)"
    )
    print("  by thread: " + ", ".join(f"{name} {ms:.2f}" for name, ms in by_thread) + "\n")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("modes", nargs="*", default=["HD1080p60", "Mode4K2160p60"])
    parser.add_argument("-n", "--frames", type=int, default=300)
    parser.add_argument("-f", "--format", action="append", choices=FORMATS, help="repeatable; default all five")
    args = parser.parse_args()
    import framelane
    import framelane.virtual as virtual

    for mode in args.modes:
        info = virtual.display_mode_info(getattr(framelane.DisplayMode, mode))
        rate = info["time_scale"] / info["frame_duration"]
        for fmt in args.format or FORMATS:
            run(mode, fmt, args.frames, rate)


if __name__ == "__main__":
    main()
