"""framelane devices: the driver line, the cards with their names,
connections and abilities, their display modes, and the same as JSON."""

import json
import os
import signal
import subprocess
import sys

import pytest

import framelane
from framelane_cli import devices
from support.cli import M, needs_virtual, run, virtual

pytestmark = needs_virtual


def fake_details(cards):
    """A get_device_details answering from `cards`, a dict of index -> details."""

    def get_device_details(device_index=0):
        return cards.get(device_index)

    return get_device_details


@pytest.mark.parametrize(
    "info,line",
    [
        (
            {"driver": "vendor", "library": "/usr/lib/libDeckLinkAPI.so", "version": "12.9", "reason": None},
            "driver: vendor 12.9 (/usr/lib/libDeckLinkAPI.so)",
        ),
        (
            {"driver": "vendor", "library": "/opt/lib/libDeckLinkAPI.so", "version": None, "reason": None},
            "driver: vendor (/opt/lib/libDeckLinkAPI.so)",
        ),
        (
            {
                "driver": "vendor",
                "library": "/usr/lib/libDeckLinkAPI.so",
                "version": "14.2.1",
                "reason": "the driver lists no cards (is a card installed, and its kernel driver loaded?)",
            },
            "driver: vendor 14.2.1 (/usr/lib/libDeckLinkAPI.so): "
            "the driver lists no cards (is a card installed, and its kernel driver loaded?)",
        ),
        (
            {"driver": "virtual", "library": None, "version": None, "reason": "libDeckLinkAPI.so not found"},
            "driver: virtual cards (libDeckLinkAPI.so not found)",
        ),
        ({"driver": "virtual", "library": None, "version": None, "reason": None}, "driver: virtual cards"),
        (
            {
                "driver": "vendor",
                "library": None,
                "version": None,
                "reason": "libDeckLinkAPI.so has no CreateDeckLinkIteratorInstance_0004",
            },
            "driver: vendor, not loaded (libDeckLinkAPI.so has no CreateDeckLinkIteratorInstance_0004)",
        ),
        (
            {
                "driver": None,
                "library": None,
                "version": None,
                "reason": "FRAMELANE_DRIVER=x is not one of auto, vendor, virtual",
            },
            "driver: none (FRAMELANE_DRIVER=x is not one of auto, vendor, virtual)",
        ),
    ],
)
def test_driver_line_comes_first(capsys, monkeypatch, info, line):
    monkeypatch.setattr(framelane, "driver_info", lambda: dict(info))
    code, out, err = run(capsys, "devices")
    assert code == 0
    assert out.splitlines()[0] == line
    code, out, err = run(capsys, "devices", "--json")
    assert json.loads(out)["driver"] == info


CARD_DETAILS = {
    0: {
        "index": 0,
        "display_name": "DeckLink Virtual 0",
        "model_name": "DeckLink Duo 2",
        "input_connections": 1 | 4,
        "output_connections": 1,
        "supports_format_detection": True,
        "supports_hdr_metadata": None,
        "duplex": "inactive",
    },
    1: {
        "index": 1,
        "display_name": "DeckLink Virtual 1",
        "model_name": "DeckLink 8K Pro",
        "input_connections": 0,
        "output_connections": 2 | 8 | 16 | 32,
        "supports_format_detection": False,
        "supports_hdr_metadata": True,
        "duplex": None,
    },
}


def test_each_card_with_model_connections_and_abilities(capsys, monkeypatch):
    monkeypatch.setattr(framelane, "get_device_details", fake_details(CARD_DETAILS))
    code, out, err = run(capsys, "devices")
    assert code == 0
    lines = out.splitlines()
    header = lines[1]
    # Every column the command lists, in its order; the cells from the model on.
    starts = [header.index(title) for title in devices.CARD_COLUMNS]
    assert starts == sorted(starts) and header.startswith(devices.CARD_COLUMNS[0])
    columns = starts[devices.CARD_COLUMNS.index("model") :]

    def cells(line):
        return [line[a:b].strip() for a, b in zip(columns, columns[1:] + [len(line) + 1])]

    assert cells(lines[3]) == ["DeckLink Duo 2", "SDI, OpticalSDI", "SDI", "yes", "unknown", "inactive"]
    assert cells(lines[4]) == ["DeckLink 8K Pro", "-", "HDMI, Component, Composite, SVideo", "no", "yes", "unknown"]
    assert lines[3].startswith("    0  DeckLink Virtual 0")

    code, out, err = run(capsys, "devices", "--json")
    found = json.loads(out)["cards"]
    assert [c["model_name"] for c in found] == ["DeckLink Duo 2", "DeckLink 8K Pro"]
    assert found[0]["input_connections"] == ["SDI", "OpticalSDI"] and found[0]["output_connections"] == ["SDI"]
    assert found[1]["input_connections"] == [] and found[1]["supports_hdr_metadata"] is True
    assert found[0]["supports_hdr_metadata"] is None and found[1]["supports_format_detection"] is False


def test_devices_with_modes(capsys):
    virtual.configure_card(1, modes=[M.HD1080p2997, M.PAL], input_connections=2)
    code, out, err = run(capsys, "devices", "--modes")
    assert code == 0
    card0, card1 = out.split("card 0 ")[1].split("card 1 ")
    assert card0.count("\n") > 110  # every mode, each on a line
    rows = [line.split() for line in card1.splitlines()[3:]]
    assert rows[0][0] == "HD1080p2997" and rows[0][-4:] == ["1920x1080", "29.970", "yes", "yes"]
    assert rows[1][0] == "PAL" and rows[1][-4:] == ["720x576", "25.000", "yes", "yes"]
    header = out.splitlines()[1]
    card1_row = [line for line in out.splitlines() if line.startswith("    1  ")][0]
    start = header.index("input connections")
    assert card1_row[start:].split("  ")[0] == "HDMI"


def test_devices_as_json(capsys):
    virtual.configure_card(1, modes=[M.HD1080p2997, M.PAL], input_connections=2, output_connections=0)
    code, out, err = run(capsys, "devices", "--json")
    assert code == 0
    document = json.loads(out)
    assert set(document) == {"driver", "cards"}
    card0, card1 = document["cards"]
    assert (card0["index"], card0["display_name"]) == (0, "DeckLink Virtual 0")
    assert card0["supports_input"] and card0["supports_output"]
    assert card0["input_connections"] == ["SDI", "HDMI"]
    assert len(card0["modes"]) == len(M.__members__)
    assert card1["input_connections"] == ["HDMI"] and card1["supports_output"] is False
    assert card1["modes"] == [
        {
            "mode": "HD1080p2997",
            "code": int(M.HD1080p2997),
            "name": "1080p29.97",
            "width": 1920,
            "height": 1080,
            "framerate": pytest.approx(29.97, abs=1e-3),
            "output": False,
            "input": True,
        },
        {
            "mode": "PAL",
            "code": int(M.PAL),
            "name": "PAL",
            "width": 720,
            "height": 576,
            "framerate": 25.0,
            "output": False,
            "input": True,
        },
    ]


@pytest.mark.parametrize("argv", [["devices"], ["devices", "--modes"]])
def test_devices_without_cards(capsys, argv):
    virtual.reset(0)
    code, out, err = run(capsys, *argv)
    assert code == 0
    assert out.splitlines()[0].startswith("driver: ") and out.splitlines()[1] == "no DeckLink cards found"
    code, out, err = run(capsys, "devices", "--json")
    assert json.loads(out)["cards"] == []


def test_driver_line_of_the_virtual_cards(capsys):
    info = framelane.driver_info()
    code, out, err = run(capsys, "devices")
    assert code == 0
    first = out.splitlines()[0]
    if info["driver"] == "virtual":
        assert first.startswith("driver: virtual cards")
        if info["reason"]:
            assert first.endswith(f"({info['reason']})")
    else:
        assert first.startswith("driver: vendor")
    assert json.loads(run(capsys, "devices", "--json")[1])["driver"] == info


@pytest.mark.parametrize(
    "inputs,outputs,shown_inputs,shown_outputs",
    [
        (3, 3, "SDI, HDMI", "SDI, HDMI"),
        (2, 1, "HDMI", "SDI"),
        (4 | 32, 8 | 16, "OpticalSDI, SVideo", "Component, Composite"),
    ],
)
def test_cards_as_the_module_describes_them(capsys, inputs, outputs, shown_inputs, shown_outputs):
    virtual.configure_card(1, input_connections=inputs, output_connections=outputs)
    code, out, err = run(capsys, "devices")
    assert code == 0
    details = framelane.get_device_details(1)
    row = [line for line in out.splitlines() if line.startswith("    1  ")][0]
    assert details["display_name"] in row and details["model_name"] in row
    assert f"  {shown_inputs}  " in row and f"  {shown_outputs}  " in row
    card = json.loads(run(capsys, "devices", "--json")[1])["cards"][1]
    assert card["input_connections"] == shown_inputs.split(", ")
    assert card["output_connections"] == shown_outputs.split(", ")
    assert card["supports_format_detection"] == details["supports_format_detection"]
    assert card["supports_hdr_metadata"] == details["supports_hdr_metadata"]


@pytest.mark.parametrize(
    "argv",
    [
        ["devices", "--json"],
        ["devices", "--modes"],
        ["devices"],
        ["loopback", "-m", "PAL", "-f", "2vuy", "-n", "2"],
    ],
)
def test_a_reader_that_went_away_ends_the_command_quietly(argv):
    # As `framelane devices --json | head -1` once head has gone: every write to
    # standard output fails. The command ends at once, says nothing, and gives
    # the status of a Unix tool ended by SIGPIPE.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        result = subprocess.run(
            [sys.executable, "-m", "framelane_cli", *argv],
            stdin=subprocess.DEVNULL,
            stdout=writer,
            stderr=subprocess.PIPE,
            text=True,
            timeout=120,
        )
    finally:
        os.close(writer)
    assert result.returncode == 128 + signal.SIGPIPE, result.stderr
    assert result.stderr == ""
