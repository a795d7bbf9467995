"""``framelane capture``: frames from a card's input with format detection;
each frame's format, timecode and HDR metadata printed, and the frames saved
as PNG, as the decoded array, or as the packed bytes; or their embedded audio,
each frame's peak levels printed, saved as one WAV file."""

from __future__ import annotations

import argparse
import math
import os
import wave

import numpy as np

import framelane

from . import cards, packing
from .arguments import (
    FORMAT_HELP,
    CommandError,
    add_audio,
    add_device,
    milliseconds,
    parse_connection,
    parse_format,
    positive,
    usage_error,
)
from .continuity import Continuity
from .frame_reader import FrameReader
from .packing import format_label, mode_label
from .pngio import write_png
from .report import Progress, hdr_text, timecode_text
from .tone import peak_dbfs

SAVE_KINDS = {".png": "png", ".npy": "npy", ".raw": "raw", ".bin": "raw", ".wav": "wav"}

# Frames that may wait while the one before is printed and saved.
READ_AHEAD = 4


def add_parser(sub) -> None:
    p = sub.add_parser(
        "capture",
        help="capture frames from a card's input",
        description="Capture frames from a card's input with format detection; print each frame's format, "
        "timecode and HDR metadata, and save them: FILE.png (R'G'B', 8 or 16 bits), FILE.npy (the decoded "
        "R'G'B' uint16 array) or FILE.raw / FILE.bin (the packed bytes as the card delivered them), or the "
        "embedded audio of every frame in one FILE.wav (16- or 32-bit PCM), or both (-o twice). With "
        "more than one frame, files are numbered FILE_0001.png, FILE_0002.png, ... Frames lost or repeated "
        "between the first and the last (judged by their frame numbers, else their timecodes) make the exit "
        "status 1. On a virtual card with nothing playing into it, capture says so at once.",
    )
    add_device(p)
    p.add_argument(
        "-i",
        "--input",
        type=parse_connection,
        metavar="CONNECTION",
        help="input connection: SDI, HDMI, OpticalSDI, Component, Composite, SVideo "
        "(default: leave the card's setting)",
    )
    p.add_argument("-n", "--frames", type=positive, default=1, help="number of frames to capture (default 1)")
    p.add_argument(
        "-t",
        "--timeout",
        type=milliseconds,
        default=5000,
        metavar="MS",
        help="time to wait for each frame, in milliseconds (default 5000)",
    )
    p.add_argument(
        "-o",
        "--output",
        metavar="FILE",
        action="append",
        help="save frames to FILE (.png, .npy, .raw or .bin), or their embedded audio to FILE.wav "
        "(one file, PCM at 48 kHz in the captured channels and sample size); given twice, the pictures "
        "and the audio beside them (-o clip.png -o clip.wav)",
    )
    add_audio(
        p,
        "capture embedded audio too, and print each frame's peak level per channel in dBFS "
        "(default 2 with -o FILE.wav, else no audio)",
        "bits a captured sample (default 32)",
    )
    p.add_argument(
        "--depth", type=int, choices=(8, 16), help="bits per sample of PNG files (with -o FILE.png only; default 8)"
    )
    p.add_argument(
        "-f",
        "--format",
        "--pixel-format",
        dest="format",
        type=parse_format,
        default=framelane.PixelFormat.YUV10,
        metavar="FORMAT",
        help=f"pixel format to start capturing with ({FORMAT_HELP}); the card switches to the "
        "detected signal's format (default YUV10)",
    )
    p.set_defaults(run=run)


def decode_frame(frame) -> np.ndarray:
    """The frame's picture as full-range R'G'B' uint16, shape (height, width, 3)."""
    return packing.decode(frame.data, frame.format, frame.width, frame.height, frame.row_bytes, frame.colorspace)


def _numbered(path: str, number: int, count: int) -> str:
    if count == 1:
        return path
    stem, ext = os.path.splitext(path)
    return f"{stem}_{number:04d}{ext}"


def save_frame(frame, path: str, kind: str, depth: int) -> None:
    if kind == "raw":
        with open(path, "wb") as f:
            f.write(frame.data)
        return
    rgb16 = decode_frame(frame)
    if kind == "npy":
        np.save(path, rgb16)
    else:
        write_png(path, rgb16 if depth == 16 else packing.uint16_to_uint8(rgb16))


def _save_kind(prog: str, output: str | None) -> str | None:
    if output is None:
        return None
    kind = SAVE_KINDS.get(os.path.splitext(output)[1].lower())
    if kind is None:
        raise usage_error(prog, f"cannot tell how to save {output!r}; valid extensions: " + ", ".join(SAVE_KINDS))
    folder = os.path.dirname(os.path.abspath(output))
    if not os.path.isdir(folder):
        raise usage_error(prog, f"no folder {folder!r} to save into")
    return kind


def run(args: argparse.Namespace) -> int:
    prog = "framelane capture"
    name = cards.check_card(prog, args.device)
    saves = [(path, _save_kind(prog, path)) for path in args.output or []]
    pictures = [(path, kind) for path, kind in saves if kind != "wav"]
    wav_paths = [path for path, kind in saves if kind == "wav"]
    if len(pictures) > 1 or len(wav_paths) > 1:
        raise usage_error(prog, "argument -o/--output: at most one file for the pictures and one FILE.wav")
    picture_path, kind = pictures[0] if pictures else (None, None)
    wav_path = wav_paths[0] if wav_paths else None
    if args.depth is not None and kind != "png":
        raise usage_error(prog, "argument --depth: only when saving PNG files (-o FILE.png)")
    if args.depth is None:
        args.depth = 8
    if args.audio_bits is not None and args.audio_channels is None and wav_path is None:
        raise usage_error(prog, "argument --audio-bits: only when capturing audio (--audio-channels or -o FILE.wav)")
    if wav_path is not None and args.audio_channels is None:
        args.audio_channels = 2
    audio_bits = args.audio_bits or 32
    wav = None

    inp = framelane.DeckLinkInput()
    reader = None
    try:
        if args.input is not None:
            available = inp.get_available_input_connections(args.device)
            if int(args.input) not in {int(c) for c in available}:
                raise usage_error(
                    prog,
                    f"card {args.device} has no {args.input.name} input; valid choices: "
                    + (", ".join(c.name for c in available) or "none"),
                )
        if not inp.initialize(args.device, args.input):
            raise CommandError(f"cannot open the input of card {args.device}")
        if not cards.start_capture(inp, args.format, READ_AHEAD, args.audio_channels or 0, audio_bits):
            raise CommandError(f"card {args.device} did not start capturing")
        source = f"card {args.device} ({name})" + (f" {args.input.name}" if args.input is not None else "")
        progress = Progress()
        progress.update(f"waiting for a signal on {source}", force=True)
        reader = FrameReader(inp, args.frames, args.timeout, depth=READ_AHEAD)
        reader.start()
        continuity = None
        nothing_plays = _nothing_plays(inp, args.device, source)
        for number in range(1, args.frames + 1):
            frame = reader.next(nothing_plays if number == 1 else None).frame
            progress.done()
            if frame is None:
                raise CommandError(f"no frame from {source} within {args.timeout} ms{_no_signal_hint()}")
            if number == 1:
                detected = inp.get_detected_format()
                continuity = Continuity(detected.framerate)
                print(
                    f"detected {mode_label(detected.mode)} {detected.width}x{detected.height} "
                    f"{detected.framerate:.3f} fps, {format_label(inp.get_detected_pixel_format())} on {source}"
                )
            assert continuity is not None
            gap = continuity.add(frame)
            if gap is not None:
                print(f"  {gap}")
            _print_frame(number, frame)
            if args.audio_channels:
                print("  " + audio_text(frame))
            if wav_path is not None:
                if wav is None:
                    wav = _open_wav(wav_path, args.audio_channels, audio_bits)
                wav.writeframes(frame.audio.tobytes())
            if picture_path is not None and kind is not None:
                _save(frame, number, args, picture_path, kind)
            del frame
        if wav is not None:
            samples = wav.getnframes()
            wav.close()
            wav = None
            print(f"saved {wav_path}: {samples} samples of {args.audio_channels} channels, {audio_bits}-bit, 48 kHz")
        assert continuity is not None
        if continuity.lost or continuity.repeated:
            parts = [f"dropped {continuity.lost} frame{'s' if continuity.lost != 1 else ''}"] if continuity.lost else []
            if continuity.repeated:
                parts.append(f"{continuity.repeated} repeated")
            print(", ".join(parts))
            raise CommandError(f"{', '.join(parts)} of {args.frames} captured")
        return 0
    finally:
        if wav is not None:
            wav.close()
        if reader is not None:
            reader.stop()
        cards.close_input(inp)  # ends the reader's wait for a frame
        if reader is not None:
            reader.join()


def _open_wav(path: str, channels: int, bits: int):
    try:
        wav = wave.open(path, "wb")
    except OSError as error:
        raise CommandError(f"cannot write {path!r}: {error.strerror or error}") from None
    wav.setnchannels(channels)
    wav.setsampwidth(bits // 8)
    wav.setframerate(48000)
    return wav


def audio_text(frame) -> str:
    """The frame's audio: its samples and each channel's peak level in dBFS."""
    if not frame.has_audio_packet:
        return "audio: no packet"
    levels = " ".join("-inf" if math.isinf(level) else f"{level:.1f}" for level in peak_dbfs(frame.audio))
    return f"audio: {len(frame.audio)} samples at {frame.audio_packet_time}, peak dBFS {levels}"


def _nothing_plays(inp, index: int, source: str):
    """A check, for the wait for the first frame, that raises at once when
    card `index` is a virtual card whose input has nothing playing into it:
    its frames come flagged as having no input source, and in this process
    nothing will start playing. A real card's input may get a signal any
    moment, so there the wait goes on to its time-out."""
    if not cards.virtual_cards():
        return None

    def check() -> None:
        stats = inp.get_capture_statistics()
        if stats.get("frames_without_signal", 0) > 0 and stats.get("frames_arrived", 0) == 0:
            raise CommandError(
                f"no signal on {source}: nothing plays into card {index}'s input; a virtual card's input "
                "shows only what its own output plays in the same process (try 'framelane loopback')"
            )

    return check


def _no_signal_hint() -> str:
    if cards.virtual_cards():
        return (
            "; a virtual card's input shows only what its own output plays in the same process "
            "(try 'framelane loopback')"
        )
    return ""


def _print_frame(number: int, frame) -> None:
    print(
        f"frame {number}: {mode_label(frame.mode)} {frame.width}x{frame.height} "
        f"{format_label(frame.format)} row bytes {frame.row_bytes}, timecode {timecode_text(frame)}, "
        f"{frame.colorspace.name} {frame.eotf.name}" + ("" if frame.has_metadata else " (no metadata)")
    )
    for line in hdr_text(frame):
        print("  " + line)
    if not frame.valid:
        print("  (the card delivered no picture bytes)")


def _save(frame, number: int, args: argparse.Namespace, base: str, kind: str) -> None:
    if not frame.valid:
        raise CommandError(f"frame {number} has no picture to save")
    path = _numbered(base, number, args.frames)
    try:
        save_frame(frame, path, kind, args.depth)
    except (RuntimeError, ValueError) as error:
        raise CommandError(f"cannot decode frame {number}: {error}") from None
    except OSError as error:
        raise CommandError(f"cannot write {path!r}: {error.strerror or error}") from None
    print(f"  saved {path}")
