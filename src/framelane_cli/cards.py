"""Finding and opening cards for the subcommands: card names and indexes, the
display modes a card offers and the mode a name means on it, an output set up
for a mode and format, and what the driver and each card say about
themselves."""

from __future__ import annotations

from typing import Any, Sequence

import framelane

from .arguments import DISPLAY_MODES, CommandError, did_you_mean, fold, usage_error
from .packing import format_label, mode_label

# The bits of the connection bit sets a card reports, in the order they are listed.
CONNECTION_BITS = (
    ("SDI", 1),
    ("HDMI", 2),
    ("OpticalSDI", 4),
    ("Component", 8),
    ("Composite", 16),
    ("SVideo", 32),
)


def card_names() -> list[str]:
    return list(framelane.DeckLinkOutput().get_device_list())


def check_card(prog: str, index: int) -> str:
    """The name of card `index`; a usage error when there is no such card."""
    names = card_names()
    if 0 <= index < len(names):
        return names[index]
    if not names:
        raise usage_error(prog, f"no card at index {index}: no DeckLink cards found")
    valid = ", ".join(f"{i} ({n})" for i, n in enumerate(names))
    raise usage_error(prog, f"no card at index {index}; valid choices: {valid}")


def card_modes(device, index: int) -> list:
    """The display modes one side of card `index` reports (`device` a new
    DeckLinkOutput or DeckLinkInput, left cleaned up)."""
    try:
        if not device.initialize(index):
            return []
        return list(device.get_supported_display_modes())
    finally:
        device.cleanup()


def output_modes(index: int) -> list:
    return card_modes(framelane.DeckLinkOutput(), index)


def mode_names(modes: Sequence[Any]) -> str:
    return ", ".join(mode_label(m.display_mode) for m in modes)


# Past this many modes a card's own list is too long for one line.
LISTED_MODES = 12


def resolve_mode(prog: str, index: int, wanted, modes: Sequence[Any]):
    """The DisplayMode member `wanted` stands for on card `index`, whose output
    modes are `modes`. `wanted` is a member (named by the user) or text to find
    among the modes' display names ('1080p25', '2K DCI 24', in any case, spaces
    ignored). A name nobody knows, or a mode the card lacks, is a usage error."""
    if isinstance(wanted, str):
        by_name: dict[str, Any] = {}
        for info in modes:
            if info.name:
                by_name.setdefault(fold(info.name), info.display_mode)
        member = by_name.get(fold(wanted))
        if member is None:
            raise usage_error(
                prog, "argument -m/--mode: " + DISPLAY_MODES.unknown(wanted, [m.name for m in modes if m.name])
            )
        return member
    if int(wanted) not in {int(m.display_mode) for m in modes}:
        if not modes:
            choices = "valid choices: none"
        elif len(modes) <= LISTED_MODES:
            choices = f"valid choices: {mode_names(modes)}"
        else:
            choices = did_you_mean(mode_label(wanted), [mode_label(m.display_mode) for m in modes])
        raise usage_error(prog, f"card {index} has no output display mode {mode_label(wanted)}; {choices}")
    return wanted


def open_output(prog: str, index: int, mode, fmt, colorimetry, eotf):
    """An initialised, set-up DeckLinkOutput and its settings. `mode` is a
    DisplayMode member or a display name (see resolve_mode)."""
    out = framelane.DeckLinkOutput()
    try:
        if not out.initialize(index):
            raise CommandError(f"cannot open the output of card {index}")
        mode = resolve_mode(prog, index, mode, out.get_supported_display_modes())
        if not out.is_pixel_format_supported(mode, fmt):
            raise usage_error(prog, f"card {index} cannot output {format_label(fmt)} in {mode_label(mode)}")
        settings = out.get_video_settings(mode)
        settings.format = fmt
        settings.colorimetry = colorimetry
        settings.eotf = eotf
        if not out.setup_output(settings):
            raise CommandError(f"card {index} refused output in {mode_label(mode)} as {format_label(fmt)}")
        return out, settings
    except BaseException:
        out.cleanup()
        raise


def close_output(out) -> None:
    out.stop_output()
    out.cleanup()


def start_capture(inp, fmt, queue_frames: int, audio_channels: int = 0, audio_bits: int = 32) -> bool:
    """Start capturing; with a card-side queue of `queue_frames` frames where the
    module offers one, so that frames wait instead of being replaced; with
    `audio_channels` of embedded audio in `audio_bits` samples when asked."""
    if audio_channels:
        return bool(
            inp.start_capture(
                fmt, queue_frames=queue_frames, audio_channels=audio_channels, audio_sample_bits=audio_bits
            )
        )
    try:
        return bool(inp.start_capture(fmt, queue_frames=queue_frames))
    except TypeError:
        return bool(inp.start_capture(fmt))


def close_input(inp) -> None:
    inp.stop_capture()
    inp.cleanup()


# --- what the driver and the cards say about themselves -----------------------


def driver_info() -> dict:
    return dict(framelane.driver_info())


def driver_line(info: dict) -> str:
    """'driver: vendor 12.9 (/usr/lib/libDeckLinkAPI.so)', 'driver: virtual cards (why)', ..."""
    reason = f" ({info['reason']})" if info.get("reason") else ""
    if info.get("driver") == "virtual":
        return f"driver: virtual cards{reason}"
    if info.get("driver") == "vendor":
        if not info.get("library"):
            return f"driver: vendor, not loaded{reason}"
        version = f" {info['version']}" if info.get("version") else ""
        # A driver in use that gives no cards says why not.
        return f"driver: vendor{version} ({info['library']}){': ' + info['reason'] if info.get('reason') else ''}"
    return f"driver: {info.get('driver') or 'none'}{reason}"


def connection_names(bits: int | None) -> list[str] | None:
    if bits is None:
        return None
    return [name for name, bit in CONNECTION_BITS if int(bits) & bit]


def card_details(index: int, name: str) -> dict[str, Any]:
    """Everything the module can say about card `index`: names, which sides it
    has, its connections, and whether it detects formats and carries HDR
    metadata, and its duplex mode in the card's profile ('inactive': it cannot
    be opened until a profile that uses it is chosen); None where the module
    cannot tell."""
    caps = framelane.get_device_capabilities(index)
    details = framelane.get_device_details(index)
    card: dict[str, Any] = {
        "index": index,
        "display_name": caps.name or name,
        "model_name": None,
        "supports_input": bool(caps.supports_input),
        "supports_output": bool(caps.supports_output),
        "input_connections": None,
        "output_connections": None,
        "supports_format_detection": None,
        "supports_hdr_metadata": None,
        "duplex": None,
    }
    if details is not None:
        card["display_name"] = details.get("display_name") or card["display_name"]
        card["model_name"] = details.get("model_name")
        card["input_connections"] = connection_names(details.get("input_connections"))
        card["output_connections"] = connection_names(details.get("output_connections"))
        for key in ("supports_format_detection", "supports_hdr_metadata"):
            value = details.get(key)
            card[key] = None if value is None else bool(value)
        card["duplex"] = details.get("duplex")
    return card


def virtual_cards() -> bool:
    """Whether the cards are virtual ones (built in, or loaded as the test driver library)."""
    virtual = getattr(framelane, "virtual", None)
    return bool(virtual is not None and virtual.active())
