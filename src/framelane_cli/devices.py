"""``framelane devices``: the driver in use, then every card with its names,
connections and abilities; with --modes each card's display modes; with
--json all of it, modes included, for programs."""

from __future__ import annotations

import argparse
import json

import framelane

from . import cards
from .packing import mode_label
from .report import table, yes


# The columns of the card table, in order.
CARD_COLUMNS = (
    "index",
    "name",
    "model",
    "input connections",
    "output connections",
    "format detection",
    "HDR metadata",
    "duplex",
)


def add_parser(sub) -> None:
    p = sub.add_parser(
        "devices",
        help="list the driver and the cards",
        description="Say which driver is in use, then list every card: index, display name, model, input "
        "and output connections, and whether it detects the input format and carries HDR metadata; with "
        "--modes, its display modes; with --json, all of it (modes included) as one JSON document.",
    )
    # --json always carries the modes.
    shown = p.add_mutually_exclusive_group()
    shown.add_argument("--modes", action="store_true", help="also list each card's output and input display modes")
    shown.add_argument("--json", action="store_true", help="print one JSON document: driver, cards, connections, modes")
    p.set_defaults(run=run)


def _modes(index: int, card: dict) -> list[dict]:
    """The card's display modes, output and input side together, in the order reported."""
    out_modes = cards.card_modes(framelane.DeckLinkOutput(), index) if card["supports_output"] else []
    in_modes = cards.card_modes(framelane.DeckLinkInput(), index) if card["supports_input"] else []
    seen: dict[int, dict] = {}
    for side, modes in (("output", out_modes), ("input", in_modes)):
        for info in modes:
            entry = seen.setdefault(
                int(info.display_mode),
                {
                    "mode": mode_label(info.display_mode),
                    "code": int(info.display_mode),
                    "name": info.name,
                    "width": info.width,
                    "height": info.height,
                    "framerate": info.framerate,
                    "output": False,
                    "input": False,
                },
            )
            entry[side] = True
    return list(seen.values())


def _connections(names: list[str] | None) -> str:
    if names is None:
        return "unknown"
    return ", ".join(names) or "-"


def run(args: argparse.Namespace) -> int:
    info = cards.driver_info()
    names = cards.card_names()
    found = [cards.card_details(index, name) for index, name in enumerate(names)]
    if args.json:
        for index, card in enumerate(found):
            card["modes"] = _modes(index, card)
        print(json.dumps({"driver": info, "cards": found}, indent=2))
        return 0

    print(cards.driver_line(info))
    if not found:
        print("no DeckLink cards found")
        return 0
    rows = [
        [
            str(card["index"]),
            card["display_name"],
            card["model_name"] or "unknown",
            _connections(card["input_connections"]),
            _connections(card["output_connections"]),
            yes(card["supports_format_detection"]),
            yes(card["supports_hdr_metadata"]),
            card["duplex"] or "unknown",
        ]
        for card in found
    ]
    print(table(CARD_COLUMNS, rows, right=[0]))
    if not args.modes:
        return 0
    for index, card in enumerate(found):
        print()
        print(f"card {index} ({card['display_name']}): display modes")
        mode_rows = [
            [
                m["mode"],
                m["name"],
                f"{m['width']}x{m['height']}",
                f"{m['framerate']:.3f}",
                yes(m["output"]),
                yes(m["input"]),
            ]
            for m in _modes(index, card)
        ]
        if mode_rows:
            print(table(["mode", "name", "size", "fps", "output", "input"], mode_rows, right=[3]))
        else:
            print("(no display modes reported)")
    return 0
