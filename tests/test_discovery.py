"""Finding cards: the card-name list of both classes and get_device_capabilities,
driven through the virtual cards. Discovery never writes a message."""

import pytest

import framelane
import framelane.virtual as virtual


def names():
    return framelane.DeckLinkOutput().get_device_list()


def capabilities(index):
    c = framelane.get_device_capabilities(index)
    return (c.name, c.supports_input, c.supports_output)


EMPTY = ("", False, False)


def test_two_default_cards_listed_in_walk_order(capsys):
    assert names() == ["DeckLink Virtual 0", "DeckLink Virtual 1"]
    assert capsys.readouterr().err == ""


def test_list_matches_the_indices_initialize_uses():
    listed = names()
    for index, name in enumerate(listed):
        assert framelane.get_device_capabilities(index).name == name


def test_list_works_without_and_after_an_open_card():
    out = framelane.DeckLinkOutput()
    assert out.get_device_list() == ["DeckLink Virtual 0", "DeckLink Virtual 1"]
    assert out.initialize(1)
    assert out.get_device_list() == ["DeckLink Virtual 0", "DeckLink Virtual 1"]
    out.cleanup()
    assert out.get_device_list() == ["DeckLink Virtual 0", "DeckLink Virtual 1"]


def test_capabilities_of_card_zero(capsys):
    assert capabilities(0) == ("DeckLink Virtual 0", True, True)
    assert capabilities(1) == ("DeckLink Virtual 1", True, True)
    c = framelane.get_device_capabilities()  # device_index defaults to 0
    assert isinstance(c, framelane.DeviceCapabilities)
    assert c.name == "DeckLink Virtual 0"
    assert framelane.get_device_capabilities(device_index=1).name == "DeckLink Virtual 1"
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("index", [-1, 2, 100, -2147483648, 2147483647])
def test_capabilities_of_a_missing_card_are_the_empty_record(index, capsys):
    assert capabilities(index) == EMPTY
    assert capsys.readouterr().err == ""


def test_capabilities_argument_must_be_a_32_bit_int():
    with pytest.raises(TypeError):
        framelane.get_device_capabilities(1.0)
    with pytest.raises(TypeError):
        framelane.get_device_capabilities(2**31)


def test_names_follow_the_card_configuration():
    virtual.reset(card_count=3)
    virtual.configure_card(1, name="Studio B")
    assert names() == ["DeckLink Virtual 0", "Studio B", "DeckLink Virtual 2"]
    assert capabilities(2) == ("DeckLink Virtual 2", True, True)
    assert capabilities(3) == EMPTY


def test_no_cards():
    virtual.reset(card_count=0)
    assert names() == []
    assert capabilities(0) == EMPTY


def test_unreadable_name_leaves_card_out_of_list_but_keeps_its_flags(capsys):
    virtual.fail("IDeckLink::GetDisplayName", card=0)
    # The later card moves up one place in the list, not in the card indices.
    assert names() == ["DeckLink Virtual 1"]
    assert capabilities(0) == ("", True, True)
    assert capabilities(1) == ("DeckLink Virtual 1", True, True)
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize(
    "input_connections, output_connections, expected",
    [
        (3, 3, (True, True)),
        (64, 3, (True, True)),  # a bit outside the six InputConnection values
        (1 << 40, 1, (True, True)),
        (0, 3, (False, True)),
        (3, 0, (True, False)),
        (0, 0, (False, False)),
    ],
)
def test_flags_follow_the_connection_bit_sets(input_connections, output_connections, expected):
    virtual.configure_card(0, input_connections=input_connections, output_connections=output_connections)
    assert capabilities(0) == ("DeckLink Virtual 0",) + expected


@pytest.mark.parametrize(
    "operation",
    ["CreateDeckLinkIteratorInstance", "IDeckLinkIterator::Next"],
)
def test_iterator_failure_finds_no_card(operation, capsys):
    virtual.fail(operation)
    assert names() == []
    assert capabilities(0) == EMPTY
    assert capabilities(1) == EMPTY
    assert capsys.readouterr().err == ""


def test_walk_ends_at_the_first_failing_next():
    virtual.fail("IDeckLinkIterator::Next", skip=1)
    assert names() == ["DeckLink Virtual 0"]


def test_attributes_query_failure_leaves_both_flags_false(capsys):
    virtual.fail("IDeckLink::QueryInterface(IDeckLinkProfileAttributes)", card=0)
    assert capabilities(0) == ("DeckLink Virtual 0", False, False)
    assert capabilities(1) == ("DeckLink Virtual 1", True, True)
    assert capsys.readouterr().err == ""


def test_card_without_attributes_interface():
    virtual.configure_card(1, has_attributes=False)
    assert capabilities(1) == ("DeckLink Virtual 1", False, False)


def test_failing_attribute_read_leaves_its_flag_false():
    virtual.fail("IDeckLinkProfileAttributes::GetInt", card=0, times=1)
    assert capabilities(0) == ("DeckLink Virtual 0", False, True)
    virtual.fail("IDeckLinkProfileAttributes::GetInt", card=0, times=1, skip=1)
    assert capabilities(0) == ("DeckLink Virtual 0", True, False)


def test_capability_query_walks_to_the_card_and_reads_both_attributes():
    virtual.clear_calls()
    capabilities(1)
    ops = [(card, op, args) for card, op, args in virtual.calls()]
    next_calls = [c for c in ops if c[1] == "IDeckLinkIterator::Next"]
    assert len(next_calls) == 2  # index + 1 times
    reads = [args[0] for card, op, args in ops if op == "IDeckLinkProfileAttributes::GetInt"]
    assert reads == [0x7669636E, 0x766F636E]


def test_discovery_holds_nothing_afterwards():
    names()
    capabilities(0)
    capabilities(5)
    assert virtual.module_references() == 0
