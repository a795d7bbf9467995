"""A long virtual loopback with embedded audio: scheduled playback at
1080p59.94 with 16 channels of 32-bit samples, every frame's own random
audio, captured back on the card's input. Every `--report` seconds it prints
the frames played and captured, the drift (how far the captured packets'
distance to the samples scheduled with their pictures has moved since the
first frame: 0 when audio and video stay locked to the sample), the frames
whose audio did not come back sample for sample, the samples lost or
repeated between consecutive frames, and the process's resident size.

    python benchmarks/audio_loopback.py [--seconds 600] [--mode HD1080p5994] [--channels 16] [--bits 32]

The virtual card runs at the mode's own rate (the run lasts as long as it
says). It needs the virtual cards (FRAMELANE_DRIVER=virtual, or no card).
The resident size grows for the first minutes while the virtual driver's own
records fill up to their bounds (its call log keeps the newest 200000 calls,
some twenty a frame; its playback log the newest 100000 frames), then stays
flat: measured over 300 s, 156 MiB at 30 s, 177 MiB at 120 s, 178-179 MiB from
150 s to the end (180 at 300 s), with drift 0 and every frame's audio back.
"""

import argparse
import collections
import threading
import time

import numpy as np

import framelane
import framelane.virtual as virtual

PF = framelane.PixelFormat


def resident_mib() -> float:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096 / 2**20


def samples_before(n: int, duration: int, scale: int) -> int:
    return (2 * n * duration * 48000 + scale) // (2 * scale)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--mode", default="HD1080p5994")
    parser.add_argument("--channels", type=int, default=16)
    parser.add_argument("--bits", type=int, default=32)
    parser.add_argument("--report", type=float, default=30.0)
    args = parser.parse_args()
    mode = getattr(framelane.DisplayMode, args.mode)
    info = virtual.display_mode_info(mode)
    duration, scale = info["frame_duration"], info["time_scale"]
    frames = int(args.seconds * scale / duration)
    dtype = np.int16 if args.bits == 16 else np.int32
    limits = np.iinfo(dtype)

    out, inp = framelane.DeckLinkOutput(), framelane.DeckLinkInput()
    assert out.initialize(0) and inp.initialize(0)
    settings = out.get_video_settings(mode)
    settings.format = PF.YUV8
    assert out.setup_output(settings)
    assert inp.start_capture(
        PF.YUV8, queue_frames=16, mode=mode, audio_channels=args.channels, audio_sample_bits=args.bits
    )
    # The audio of frames scheduled and not yet checked, by frame number (a few periods' worth).
    sent: dict[int, np.ndarray] = {}
    sent_lock = threading.Lock()
    counts = collections.Counter()
    offsets = []
    done = threading.Event()

    def check() -> None:
        last = None
        for f in inp.frames(timeout_ms=5000):
            counts["captured"] += 1
            k = int(np.frombuffer(bytes(f.data[:8]), np.int64)[0]) - 1
            if last is not None and f.frame_number == last[0] + 1 and f.audio_packet_time != last[1]:
                counts["discontinuities"] += 1
            last = (f.frame_number, f.audio_packet_time + len(f.audio))
            with sent_lock:
                expected = sent.pop(k, None)
                for old in [n for n in sent if n < k]:
                    del sent[old]
            if expected is None:
                continue  # before the first picture, or its last picture repeated after the stop
            counts["checked"] += 1
            if not np.array_equal(f.audio, expected):
                counts["audio_mismatches"] += 1
            offsets.append(f.audio_packet_time - samples_before(k, duration, scale))
            if done.is_set() and k == frames - 1:
                return

    checker = threading.Thread(target=check)
    checker.start()
    assert out.start_scheduled_playback(3, audio_channels=args.channels, audio_sample_bits=args.bits)
    rng = np.random.default_rng(1)
    picture = np.zeros(settings.width * settings.height * 2, np.uint8)
    started = next_report = time.monotonic()
    print(f"{args.mode}, {args.channels} channels of {args.bits}-bit audio, {frames} frames ({args.seconds:.0f} s)")
    print("seconds  played  captured  checked  drift  mismatches  discontinuities  resident MiB")
    for n in range(frames):
        audio = rng.integers(
            limits.min, limits.max, (out.audio_sample_count(n), args.channels), dtype=dtype, endpoint=True
        )
        with sent_lock:
            sent[n] = audio
        picture[:8] = np.frombuffer(np.int64(n + 1).tobytes(), np.uint8)
        assert out.schedule_frame(picture, audio=audio), n
        now = time.monotonic()
        if now >= next_report or n == frames - 1:
            next_report += args.report
            drift = (offsets[-1] - offsets[0]) if offsets else 0
            print(
                f"{now - started:7.0f}  {n + 1:6d}  {counts['captured']:8d}  {counts['checked']:7d}  {drift:5d}"
                f"  {counts['audio_mismatches']:10d}  {counts['discontinuities']:15d}  {resident_mib():12.0f}",
                flush=True,
            )
    done.set()
    assert out.stop_scheduled_playback()
    checker.join(10)
    inp.stop_capture()
    checker.join()
    played = out.get_playback_statistics()
    captured = inp.get_capture_statistics()
    print("playback:", played)
    print("capture:", captured)
    spread = (max(offsets) - min(offsets)) if offsets else 0
    print(f"drift over the run: {spread} samples; frames checked {counts['checked']} of {frames}")
    inp.cleanup()
    out.cleanup()


if __name__ == "__main__":
    main()
