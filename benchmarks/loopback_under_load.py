"""`framelane loopback` as a new user first runs it, on a busy machine: the
default run, repeated, with CPU-bound processes running beside it the whole
time. Prints each run's result line and how many runs passed; a correct
installation passes every run (falling behind real time on the virtual cards
is a warning, not a failure).

    PYTHONPATH=build/dev:src python3 benchmarks/loopback_under_load.py [-r RUNS] [-b BUSY] [ARGS ...]

By default 10 runs beside 2 busy processes; ARGS go to `framelane loopback`.
"""

import argparse
import multiprocessing
import os
import subprocess
import sys
import time


def _spin(stop) -> None:
    x = 0
    while not stop.is_set():
        for _ in range(100_000):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("-r", "--runs", type=int, default=10)
    parser.add_argument("-b", "--busy", type=int, default=2, help="CPU-bound processes beside the runs")
    args, loopback_args = parser.parse_known_args()
    stop = multiprocessing.Event()
    hogs = [multiprocessing.Process(target=_spin, args=(stop,), daemon=True) for _ in range(args.busy)]
    for hog in hogs:
        hog.start()
    passed = 0
    warned = 0
    try:
        for run in range(1, args.runs + 1):
            started = time.monotonic()
            result = subprocess.run(
                [sys.executable, "-m", "framelane_cli", "loopback", *loopback_args],
                capture_output=True,
                text=True,
            )
            took = time.monotonic() - started
            last = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else result.stderr.strip()
            behind = "fell behind real time" in result.stdout
            passed += result.returncode == 0
            warned += behind
            print(
                f"run {run}: exit {result.returncode}, {took:.1f} s, load {os.getloadavg()[0]:.1f}"
                f"{' (behind real time: warned)' if behind else ''}: {last}",
                flush=True,
            )
            if result.returncode != 0:
                print(result.stdout, flush=True)
    finally:
        stop.set()
        for hog in hogs:
            hog.join(timeout=5)
    print(f"{passed} of {args.runs} runs passed beside {args.busy} busy processes ({warned} with a real-time warning)")
    return 0 if passed == args.runs else 1


if __name__ == "__main__":
    sys.exit(main())
