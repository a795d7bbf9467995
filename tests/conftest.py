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
    virtual.reset()
    assert leaked == 0, f"module still holds {leaked} driver references: {virtual.live_objects()}"
