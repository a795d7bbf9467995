"""`with DeckLinkOutput() as out:` and `with DeckLinkInput() as inp:` clean up
on leaving, normally or by an exception, which goes on unchanged."""

import threading

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual

DM = framelane.DisplayMode
PF = framelane.PixelFormat


def open_output(out):
    assert out.initialize(0)
    settings = out.get_video_settings(DM.PAL)
    settings.format = PF.YUV8
    assert out.setup_output(settings)
    assert out.set_frame_data(np.zeros(720 * 2 * 576, np.uint8))
    assert out.display_frame()


def open_input(inp):
    assert inp.initialize(0)
    assert inp.start_capture(queue_frames=4)


def output_closed():
    return not virtual.output_state(0)["enabled"]


def input_closed():
    state = virtual.input_state(0)
    return not state["enabled"] and not state["streaming"] and not state["callback"]


DEVICES = [
    pytest.param(framelane.DeckLinkOutput, open_output, output_closed, id="output"),
    pytest.param(framelane.DeckLinkInput, open_input, input_closed, id="input"),
]


@pytest.mark.parametrize("cls, bring_up, closed", DEVICES)
def test_leaving_the_block_cleans_up(capsys, cls, bring_up, closed):
    with cls() as device:
        assert isinstance(device, cls)
        bring_up(device)
        assert virtual.module_references() > 0
    assert virtual.module_references() == 0 and closed()
    # The object is closed, not spent: it opens again.
    bring_up(device)
    device.cleanup()
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("cls, bring_up, closed", DEVICES)
def test_an_exception_goes_on_after_the_cleanup(cls, bring_up, closed):
    with pytest.raises(ZeroDivisionError):
        with cls() as device:
            bring_up(device)
            1 / 0
    assert virtual.module_references() == 0 and closed()


@pytest.mark.parametrize("cls, bring_up, closed", DEVICES)
def test_exit_returns_nothing_and_enter_returns_the_object(cls, bring_up, closed):
    device = cls()
    assert device.__enter__() is device
    assert device.__exit__(None, None, None) is None
    assert device.__exit__(ValueError, ValueError("x"), None) is None


def test_leaving_the_block_ends_an_iteration_on_another_thread(capsys):
    virtual.configure_card(0, loopback=False)
    got = []
    with framelane.DeckLinkInput() as inp:
        open_input(inp)
        virtual.emit_format_change(0, DM.PAL, 0x01 | 0x10)
        thread = threading.Thread(target=lambda: got.extend(inp.frames(timeout_ms=10000)))
        thread.start()
    thread.join(timeout=5)
    assert not thread.is_alive() and got == []
    assert capsys.readouterr().err == ""
