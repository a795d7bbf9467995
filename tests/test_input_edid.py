"""The dynamic ranges written into a card's HDMI input EDID."""

import pytest

import framelane
import framelane.virtual as virtual
from support.capture import open_input, stderr_lines

IC = framelane.InputConnection
WARNING = "Could not write HDMI input EDID for HDR \u2014 source may not send HDR metadata"
EDID_QI = "IDeckLink::QueryInterface(IDeckLinkHDMIInputEDID)"


def edid(card=0):
    state = virtual.edid_state(card)
    return state["dynamic_range"], state["writes"]


def edid_queries(card=0):
    return sum(1 for _, op, _ in virtual.calls(card) if op == EDID_QI)


def test_warning_bytes(capsys):
    virtual.configure_card(0, input_connection=2)
    virtual.fail("IDeckLinkHDMIInputEDID::WriteToEDID")
    inp = open_input(0)
    raw = capsys.readouterr().err.encode("utf-8")
    assert raw == b"Could not write HDMI input EDID for HDR \xe2\x80\x94 source may not send HDR metadata\n"
    inp.cleanup()


def test_initialize_on_hdmi_writes_default_mask(capsys):
    virtual.configure_card(0, input_connection=2)
    inp = open_input(0)
    assert edid() == (0x60000000, 1)
    ops = [(op, args) for _, op, args in virtual.calls(0) if op.startswith("IDeckLinkHDMIInputEDID::")]
    assert ops == [
        ("IDeckLinkHDMIInputEDID::SetInt", (0x48494479, 0x60000000)),
        ("IDeckLinkHDMIInputEDID::WriteToEDID", ()),
    ]
    inp.cleanup()
    assert capsys.readouterr().err == ""


def test_initialize_on_sdi_writes_nothing():
    inp = open_input(0)
    assert edid() == (None, 0)
    assert edid_queries() == 0
    inp.cleanup()


@pytest.mark.parametrize(
    "configured, requested, writes",
    [
        (1, IC.HDMI, 1),
        (2, IC.SDI, 0),
        (2, None, 1),
        (1, None, 0),
    ],
)
def test_connection_read_back_decides(configured, requested, writes):
    virtual.configure_card(1, input_connection=configured)
    inp = open_input(1, input_connection=requested)
    assert edid(1)[1] == writes
    inp.cleanup()


def test_unreadable_connection_writes_nothing():
    virtual.configure_card(0, input_connection=2)
    virtual.fail("IDeckLinkConfiguration::GetInt")
    inp = open_input(0)
    assert edid() == (None, 0)
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert edid() == (None, 0)
    inp.cleanup()


@pytest.mark.parametrize("mask", [0, 0x20000000, 0x40000000, -1, 1 << 40])
def test_mask_set_before_initialize_is_the_one_written(mask):
    inp = framelane.DeckLinkInput()
    assert inp.set_hdmi_input_dynamic_ranges(mask) is True
    assert virtual.calls() == []
    virtual.configure_card(0, input_connection=2)
    assert inp.initialize(0)
    dynamic_range, writes = edid()
    assert writes == 1
    ops = [args for _, op, args in virtual.calls(0) if op == "IDeckLinkHDMIInputEDID::SetInt"]
    assert ops == [(0x48494479, mask)]
    inp.cleanup()


def test_mask_survives_cleanup():
    inp = framelane.DeckLinkInput()
    inp.set_hdmi_input_dynamic_ranges(0x20000000)
    assert inp.initialize(0)
    inp.cleanup()
    virtual.configure_card(0, input_connection=2)
    assert inp.initialize(0)
    assert edid() == (0x20000000, 1)
    inp.cleanup()


def test_set_on_open_hdmi_card_writes_and_keeps_interface():
    virtual.configure_card(0, input_connection=2)
    inp = open_input(0)
    assert inp.set_hdmi_input_dynamic_ranges(0x40000000) is True
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert edid() == (0, 3)
    assert edid_queries() == 1
    inp.cleanup()
    assert virtual.module_references() == 0


def test_set_on_open_sdi_card_writes_nothing(capsys):
    inp = open_input(0)
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert edid() == (None, 0)
    inp.cleanup()
    assert capsys.readouterr().err == ""


def test_card_without_edid_interface(capsys):
    virtual.configure_card(0, input_connection=2, has_hdmi_edid=False)
    inp = open_input(0)
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert capsys.readouterr().err == ""
    inp.cleanup()


@pytest.mark.parametrize("operation", ["IDeckLinkHDMIInputEDID::SetInt", "IDeckLinkHDMIInputEDID::WriteToEDID"])
def test_failed_write_warns_and_asks_again(capsys, operation):
    virtual.configure_card(0, input_connection=2)
    inp = open_input(0)
    assert edid_queries() == 1
    virtual.fail(operation, times=1)
    assert inp.set_hdmi_input_dynamic_ranges(0x20000000) is False
    assert stderr_lines(capsys) == [WARNING]
    # The interface was let go: the next write asks the card for it again.
    assert virtual.module_references() == 3
    assert inp.set_hdmi_input_dynamic_ranges(0x20000000) is True
    assert edid_queries() == 2
    assert edid() == (0x20000000, 2)
    inp.cleanup()


def test_failed_write_during_initialize_does_not_stop_it(capsys):
    virtual.configure_card(0, input_connection=2)
    virtual.fail("IDeckLinkHDMIInputEDID::SetInt", times=1)
    inp = framelane.DeckLinkInput()
    assert inp.initialize(0) is True
    assert stderr_lines(capsys) == [WARNING]
    assert virtual.input_state(0)["callback"] is True
    assert inp.set_hdmi_input_dynamic_ranges(0) is True
    assert edid_queries() == 2
    inp.cleanup()


def test_docstring_and_signature():
    doc = framelane.DeckLinkInput.set_hdmi_input_dynamic_ranges.__doc__
    assert doc.rstrip().endswith(
        "Set HDMI EDID advertised BMDDynamicRange bitmask. Default is SDR | HDR Static PQ | HDR Static HLG. "
        "Pass any combination of BMDDynamicRange bits as int64. May be called before or after initialize(); "
        "no effect on non-HDMI connections or hardware lacking IDeckLinkHDMIInputEDID."
    )
    inp = framelane.DeckLinkInput()
    assert inp.set_hdmi_input_dynamic_ranges(dynamic_range_mask=5) is True
    with pytest.raises(TypeError):
        inp.set_hdmi_input_dynamic_ranges()
    with pytest.raises(TypeError):
        inp.set_hdmi_input_dynamic_ranges(1 << 63)
