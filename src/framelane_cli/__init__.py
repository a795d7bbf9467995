"""The ``framelane`` console command: list cards, play test patterns, capture
frames and run the loopback self-test, using only the public API of the
``framelane`` extension module."""

from .cli import main

__all__ = ["main"]
