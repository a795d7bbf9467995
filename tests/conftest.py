import gc

import pytest

import framelane

virtual = getattr(framelane, "virtual", None)


@pytest.fixture(autouse=True)
def virtual_cards():
    """Every test starts on the default virtual cards and must leave no
    reference to a driver object behind."""
    if virtual is None or not virtual.active():
        # The vendor's own driver is in use: there are no virtual cards to reset or count.
        yield virtual
        return
    virtual.reset()
    yield virtual
    gc.collect()
    leaked = virtual.module_references()
    kept = virtual.kept_callbacks()
    virtual.reset()
    assert leaked == 0, f"module still holds {leaked} driver references: {virtual.live_objects()}"
    assert kept == 0, f"the driver still holds {kept} input callbacks that were never unregistered"


@pytest.fixture
def out():
    """Card 0's output, initialised; cleaned up at the end of the test."""
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    yield o
    o.cleanup()


@pytest.fixture
def inp():
    """Card 0's input, initialised, with the card sending only what the test emits."""
    from support.capture import HAND_DRIVEN, open_input

    virtual.configure_card(0, **HAND_DRIVEN)
    obj = open_input(0)
    yield obj
    obj.cleanup()


@pytest.fixture
def playing():
    """Starts card 0's output showing a picture (support.cli.Playing), so that
    its looped-back input has a signal; every one started is closed at the end."""
    from support.cli import Playing

    started = []

    def start(**kwargs):
        p = Playing(**kwargs)
        started.append(p)
        return p

    yield start
    for p in started:
        p.close()
