"""``framelane``: list cards, play test patterns, capture frames and run the
loopback self-test.

Everything here goes through the public API of the ``framelane`` module; the
command is also the proof that the API is enough to drive a card. Each
subcommand lives in a module of its own (devices, play, capture, loopback)
with an ``add_parser`` and a ``run``; this one puts them together."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Sequence

import framelane

from . import capture, devices, loopback, play
from .arguments import PROG, CommandError, Parser, UsageError
from .report import INTERRUPTED

# Exit status when the reader of standard output went away (`framelane devices | head -1`):
# what a shell reports for a process ended by SIGPIPE, as other Unix tools end.
BROKEN_PIPE = 128 + 13

SUBCOMMANDS = (devices, play, capture, loopback)


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(
        prog=PROG,
        description="Drive DeckLink cards (or the built-in virtual cards): list them, play test patterns, "
        "capture frames, and run the loopback self-test.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {framelane.__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    for command in SUBCOMMANDS:
        command.add_parser(sub)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the ``framelane`` command with `argv` (default: the process's
    arguments) and return its exit status."""
    try:
        status = _run(argv)
        sys.stdout.flush()  # a reader that went away is noticed here, not at exit
        return status
    except BrokenPipeError:
        _discard_standard_output()
        return BROKEN_PIPE


def _run(argv: Sequence[str] | None) -> int:
    command = PROG
    try:
        parser = build_parser()
        try:
            args = parser.parse_args(argv)
        except SystemExit as stop:  # --help and --version
            return stop.code if isinstance(stop.code, int) else 0
        if getattr(args, "run", None) is None:
            parser.print_help(sys.stderr)
            return 2
        command = f"{PROG} {args.command}"
        return int(args.run(args))
    except UsageError as error:
        print(error, file=sys.stderr)
        return 2
    except CommandError as error:
        print(f"{command}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{command}: interrupted", file=sys.stderr)
        return INTERRUPTED


def _discard_standard_output() -> None:
    """Point standard output at the null device, so that what is still
    buffered for a reader that went away is not written again, and fails
    again, when the interpreter flushes it at exit."""
    try:
        fd = sys.stdout.fileno()
    except (AttributeError, OSError, ValueError):
        return  # not a file (a test's capture): nothing goes to a pipe at exit
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, fd)
    finally:
        os.close(null)
