"""DeckLinkOutput's lifecycle: initialize, setup_output, stop_output, cleanup,
is_pixel_format_supported and get_current_output_info, with every failure
reached by fault injection on the virtual cards."""

import gc

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.output import settings

DM = framelane.DisplayMode
PF = framelane.PixelFormat
FLAG_444 = 0x3434346F
E_FAIL = 0x80000008 - (1 << 32)


def ops(card=0, name=None):
    log = [(op, args) for c, op, args in virtual.calls(card)]
    return [args for op, args in log if op == name] if name else [op for op, args in log]


def info_tuple(info):
    return (
        info.display_mode,
        info.pixel_format,
        info.width,
        info.height,
        info.framerate,
        info.rgb444_mode_enabled,
        info.display_mode_name,
        info.pixel_format_name,
    )


# --- a new object ------------------------------------------------------------


def test_new_object_reports_default_configuration(capsys):
    info = framelane.DeckLinkOutput().get_current_output_info()
    assert isinstance(info, framelane.OutputInfo)
    assert info_tuple(info) == (DM.HD1080p25, PF.YUV10, 1920, 1080, 25.0, False, "Unknown mode", "10-bit YUV (v210)")
    assert capsys.readouterr().err == ""


def test_output_info_record_defaults():
    info = framelane.OutputInfo()
    assert int(info.display_mode) == 0 and int(info.pixel_format) == 0
    assert (info.width, info.height, info.framerate, info.rgb444_mode_enabled) == (0, 0, 0.0, False)
    assert (info.display_mode_name, info.pixel_format_name) == ("", "")
    info.width = 7
    info.display_mode_name = "x"
    assert (info.width, info.display_mode_name) == (7, "x")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda o: o.setup_output(settings()), "DeckLink output not initialized\n"),
        (lambda o: o.display_frame(), "DeckLink output not initialized\n"),
        (lambda o: o.is_pixel_format_supported(DM.HD720p60, PF.BGRA), ""),
        (lambda o: o.is_pixel_format_supported(mode=DM.HD720p60, format=PF.BGRA), ""),
    ],
)
def test_operations_needing_a_card_fail_on_a_new_object(call, message, capsys):
    o = framelane.DeckLinkOutput()
    assert call(o) is False
    assert capsys.readouterr().err == message
    assert virtual.calls() == []


def test_stop_and_cleanup_on_a_closed_object_call_nothing(capsys):
    o = framelane.DeckLinkOutput()
    assert o.stop_output() is True
    assert o.cleanup() is None
    assert o.cleanup() is None
    assert capsys.readouterr().err == ""
    assert virtual.calls() == []


def test_setup_output_takes_its_settings_by_position_only():
    o = framelane.DeckLinkOutput()
    with pytest.raises(TypeError):
        o.setup_output(settings=settings())
    with pytest.raises(TypeError):
        o.set_frame_data(frame_data=np.zeros(1, np.uint8))
    with pytest.raises(TypeError):
        o.is_pixel_format_supported(DM.HD720p60, int(PF.BGRA))
    with pytest.raises(TypeError):
        o.initialize(0.0)


# --- initialize ----------------------------------------------------------------


def test_initialize_opens_output_and_configuration(capsys):
    o = framelane.DeckLinkOutput()
    assert o.initialize() is True  # device_index defaults to 0
    assert capsys.readouterr().err == ""
    queries = [op for op in ops(0) if "QueryInterface" in op]
    assert queries == [
        "IDeckLink::QueryInterface(IDeckLinkProfileAttributes)",  # is the sub-device active in its profile?
        "IDeckLink::QueryInterface(IDeckLinkOutput)",
        "IDeckLink::QueryInterface(IDeckLinkConfiguration)",
    ]
    assert virtual.module_references() > 0
    o.cleanup()
    assert virtual.module_references() == 0


def test_initialize_by_keyword_on_the_second_card():
    o = framelane.DeckLinkOutput()
    assert o.initialize(device_index=1)
    assert o.setup_output(settings())
    assert virtual.output_state(1)["enabled"] and not virtual.output_state(0)["enabled"]
    o.cleanup()


@pytest.mark.parametrize(
    "fault, index, message",
    [
        ("CreateDeckLinkIteratorInstance", 0, "Could not create DeckLink iterator\n"),
        (None, 5, "Could not find DeckLink device at index 5\n"),
        (None, 2, "Could not find DeckLink device at index 2\n"),
        (None, -1, "Could not find DeckLink device at index -1\n"),
        ("IDeckLinkIterator::Next", 0, "Could not find DeckLink device at index 0\n"),
    ],
)
def test_initialize_without_a_card_stores_nothing(fault, index, message, capsys):
    if fault:
        virtual.fail(fault)
    o = framelane.DeckLinkOutput()
    assert o.initialize(index) is False
    assert capsys.readouterr().err == message
    assert virtual.module_references() == 0
    assert o.setup_output(settings()) is False
    assert capsys.readouterr().err == "DeckLink output not initialized\n"


def test_initialize_walks_index_plus_one_cards():
    virtual.reset(card_count=4)
    o = framelane.DeckLinkOutput()
    assert o.initialize(2)
    assert len([1 for c, op, a in virtual.calls() if op == "IDeckLinkIterator::Next"]) == 3
    assert o.setup_output(settings())
    assert virtual.output_state(2)["enabled"]
    o.cleanup()


def test_initialize_without_output_interface_keeps_the_device(capsys):
    virtual.fail("IDeckLink::QueryInterface(IDeckLinkOutput)", card=0)
    o = framelane.DeckLinkOutput()
    assert o.initialize(0) is False
    assert capsys.readouterr().err == "Could not get IDeckLinkOutput interface\n"
    assert virtual.module_references() == 1  # the card itself, until cleanup
    assert o.setup_output(settings()) is False
    assert capsys.readouterr().err == "DeckLink output not initialized\n"
    o.cleanup()
    assert virtual.module_references() == 0


def test_card_without_output(capsys):
    virtual.configure_card(0, has_output=False)
    o = framelane.DeckLinkOutput()
    assert o.initialize(0) is False
    assert capsys.readouterr().err == "Could not get IDeckLinkOutput interface\n"
    del o
    gc.collect()
    assert virtual.module_references() == 0


def test_initialize_without_configuration_keeps_a_working_output(capsys):
    virtual.fail("IDeckLink::QueryInterface(IDeckLinkConfiguration)", card=0)
    o = framelane.DeckLinkOutput()
    assert o.initialize(0) is False
    assert capsys.readouterr().err == "Could not get IDeckLinkConfiguration interface\n"
    virtual.clear_calls()
    assert o.setup_output(settings(fmt=PF.RGB10))
    assert "IDeckLinkConfiguration::SetFlag" not in ops(0)
    assert virtual.output_state(0)["enabled"]
    assert o.set_frame_data(np.ones(1280 * 4 * 720, np.uint8))
    assert o.display_frame()
    info = o.get_current_output_info()
    assert info.rgb444_mode_enabled is False
    assert info.display_mode_name == "720p60"
    assert capsys.readouterr().err == ""
    o.cleanup()
    assert not virtual.output_state(0)["enabled"]


def test_initialize_again_releases_the_open_card_first():
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    assert o.setup_output(settings())
    refs = virtual.module_references()
    assert o.initialize(1)
    # The first card was stopped and let go; the object now drives card 1.
    assert not virtual.output_state(0)["enabled"]
    assert virtual.module_references() == refs
    assert o.setup_output(settings(DM.PAL))
    assert virtual.output_state(1)["enabled"]
    assert virtual.output_state(1)["mode"] == int(DM.PAL)
    assert len(ops(1, "IDeckLinkOutput::EnableVideoOutput")) == 1
    o.cleanup()


def test_failed_reinitialize_leaves_the_object_closed(capsys):
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    assert o.setup_output(settings())
    assert not o.initialize(9)
    assert capsys.readouterr().err == "Could not find DeckLink device at index 9\n"
    assert not virtual.output_state(0)["enabled"]
    assert virtual.module_references() == 0
    assert not o.display_frame()


# --- setup_output ----------------------------------------------------------------

FORMATS = [
    (PF.BGRA, False, "8-bit BGRA"),
    (PF.YUV8, False, "8-bit YUV (2vuy)"),
    (PF.YUV10, False, "10-bit YUV (v210)"),
    (PF.RGB10, True, "10-bit RGB LE (R10l)"),
    (PF.RGB12, True, "12-bit RGB LE (R12L)"),
]


@pytest.mark.parametrize("fmt, rgb444, name", FORMATS)
def test_setup_output_enables_the_mode_and_sets_the_444_flag(out, capsys, fmt, rgb444, name):
    virtual.clear_calls()
    assert out.setup_output(settings(DM.HD720p60, fmt)) is True
    assert capsys.readouterr().err == ""
    assert ops(0, "IDeckLinkConfiguration::SetFlag") == [(FLAG_444, rgb444)]
    assert ops(0, "IDeckLinkOutput::EnableVideoOutput") == [(int(DM.HD720p60), 0)]
    assert "IDeckLinkOutput::DisableVideoOutput" not in ops(0)
    assert virtual.config_flag(0, FLAG_444) is rgb444
    state = virtual.output_state(0)
    assert state["enabled"] and state["mode"] == int(DM.HD720p60)
    info = out.get_current_output_info()
    assert info_tuple(info) == (DM.HD720p60, fmt, 1280, 720, 25.0, rgb444, "720p60", name)


def test_same_mode_twice_stays_enabled(out):
    virtual.clear_calls()
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA))
    assert out.setup_output(settings(DM.HD720p60, PF.RGB12))
    assert ops(0, "IDeckLinkOutput::EnableVideoOutput") == [(int(DM.HD720p60), 0)]
    assert "IDeckLinkOutput::DisableVideoOutput" not in ops(0)
    assert ops(0, "IDeckLinkConfiguration::SetFlag") == [(FLAG_444, False), (FLAG_444, True)]
    # The staging buffer was resized to the R12L frame.
    assert out.set_frame_data(np.zeros(PF.RGB12.frame_bytes(1280, 720), np.uint8))
    assert not out.set_frame_data(np.zeros(PF.RGB12.frame_bytes(1280, 720) + 1, np.uint8))


def test_mode_change_disables_then_enables(out):
    assert out.setup_output(settings(DM.HD720p60))
    virtual.clear_calls()
    assert out.setup_output(settings(DM.PAL, PF.YUV8))
    wanted = ("IDeckLinkOutput::DisableVideoOutput", "IDeckLinkOutput::EnableVideoOutput")
    sequence = [(op, args) for c, op, args in virtual.calls(0) if op in wanted]
    assert sequence == [
        ("IDeckLinkOutput::DisableVideoOutput", ()),
        ("IDeckLinkOutput::EnableVideoOutput", (int(DM.PAL), 0)),
    ]
    assert virtual.output_state(0)["mode"] == int(DM.PAL)
    info = out.get_current_output_info()
    assert (info.display_mode, info.display_mode_name, info.framerate) == (DM.PAL, "PAL", 25.0)


def test_search_is_by_mode_code_only(out):
    # A raster that disagrees with the mode is taken as given.
    s = settings(DM.HD720p60, PF.BGRA, width=16, height=4)
    s.framerate = 1.5
    assert out.setup_output(s)
    info = out.get_current_output_info()
    assert (info.width, info.height, info.framerate) == (16, 4, 1.5)
    assert out.set_frame_data(np.zeros(16 * 4 * 4, np.uint8))
    assert not out.set_frame_data(np.zeros(16 * 4 * 4 + 1, np.uint8))


def test_setup_output_keeps_staged_bytes_and_zero_fills_growth(out):
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA, width=2, height=1))
    assert out.set_frame_data(np.arange(1, 9, dtype=np.uint8))
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA, width=4, height=1))
    assert out.display_frame()
    assert virtual.displayed_frames(0)[-1]["data"] == bytes(range(1, 9)) + bytes(8)
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA, width=1, height=1))
    assert out.display_frame()
    assert virtual.displayed_frames(0)[-1]["data"] == bytes(range(1, 5))
    # Growing again: what was cut off is gone, the rest is zeros again.
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA, width=4, height=1))
    assert out.display_frame()
    assert virtual.displayed_frames(0)[-1]["data"] == bytes(range(1, 5)) + bytes(12)


def unchanged_after(o, call, message, capsys):
    before = info_tuple(o.get_current_output_info())
    enabled = virtual.output_state(0)["enabled"]
    virtual.clear_calls()
    assert call() is False
    assert capsys.readouterr().err == message
    assert "IDeckLinkConfiguration::SetFlag" not in ops(0)
    assert "IDeckLinkOutput::EnableVideoOutput" not in ops(0)
    assert "IDeckLinkOutput::DisableVideoOutput" not in ops(0)
    assert info_tuple(o.get_current_output_info()) == before
    assert virtual.output_state(0)["enabled"] == enabled


@pytest.mark.parametrize("enabled_first", [False, True])
def test_setup_output_without_mode_iterator_changes_nothing(out, capsys, enabled_first):
    if enabled_first:
        assert out.setup_output(settings(DM.HD720p60, PF.BGRA))
    virtual.fail("IDeckLinkOutput::GetDisplayModeIterator", card=0)
    unchanged_after(
        out, lambda: out.setup_output(settings(DM.PAL, PF.RGB12)), "Could not get display mode iterator\n", capsys
    )


@pytest.mark.parametrize("enabled_first", [False, True])
def test_setup_output_with_a_mode_the_card_lacks_changes_nothing(capsys, enabled_first):
    virtual.configure_card(0, modes=[DM.HD720p60, DM.PAL])
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    if enabled_first:
        assert o.setup_output(settings(DM.HD720p60, PF.BGRA))
    unchanged_after(
        o, lambda: o.setup_output(settings(DM.HD1080p25, PF.RGB12)), "Could not find display mode\n", capsys
    )
    o.cleanup()


@pytest.mark.parametrize(
    "fmt, width, height",
    [
        (PF.BGRA, -1, 720),
        (PF.BGRA, 1280, -1),
        (PF.YUV10, -2147483648, 1),
        (PF.BGRA, 2147483647, 1),  # a row beyond 32 bits
        (PF.RGB12, 100000, 100000),  # a frame beyond 2^31 - 1 bytes
        (PF.YUV8, 65536, 16384),  # exactly 2^31 bytes
    ],
)
@pytest.mark.parametrize("enabled_first", [False, True])
def test_setup_output_refuses_a_frame_it_cannot_size(out, capsys, fmt, width, height, enabled_first):
    if enabled_first:
        assert out.setup_output(settings(DM.HD720p60, PF.BGRA))
        assert out.set_frame_data(np.full(1280 * 720 * 4, 7, np.uint8))
    unchanged_after(
        out, lambda: out.setup_output(settings(DM.PAL, fmt, width=width, height=height)), "Invalid frame size\n", capsys
    )
    if enabled_first:
        assert out.display_frame()
        assert virtual.displayed_frames(0)[-1]["data"] == bytes([7]) * (1280 * 720 * 4)


def test_setup_output_when_enabling_fails(out, capsys):
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA, width=2, height=2))
    virtual.fail("IDeckLinkOutput::EnableVideoOutput", card=0)
    virtual.clear_calls()
    assert out.setup_output(settings(DM.PAL, PF.RGB10, width=4, height=2)) is False
    assert capsys.readouterr().err == "Could not enable video output\n"
    # Flag and settings already moved on; the output is off; the buffer was not resized.
    assert ops(0, "IDeckLinkConfiguration::SetFlag") == [(FLAG_444, True)]
    assert ops(0, "IDeckLinkOutput::DisableVideoOutput") == [()]
    assert virtual.config_flag(0, FLAG_444) is True
    assert not virtual.output_state(0)["enabled"]
    info = out.get_current_output_info()
    assert (info.display_mode, info.pixel_format, info.width, info.height) == (DM.PAL, PF.RGB10, 4, 2)
    assert info.rgb444_mode_enabled is True
    assert out.set_frame_data(np.zeros(16, np.uint8))
    assert not out.set_frame_data(np.zeros(17, np.uint8))
    # stop_output has nothing to disable now.
    virtual.clear_calls()
    assert out.stop_output()
    assert ops(0) == []
    # Once the card accepts again, the same call enables the output.
    virtual.clear_faults()
    assert out.setup_output(settings(DM.PAL, PF.RGB10, width=4, height=2))
    assert ops(0, "IDeckLinkOutput::EnableVideoOutput") == [(int(DM.PAL), 0)]
    assert virtual.output_state(0)["enabled"]


def test_setup_output_enabling_fails_on_first_setup(out, capsys):
    virtual.fail("IDeckLinkOutput::EnableVideoOutput", card=0)
    assert out.setup_output(settings()) is False
    assert capsys.readouterr().err == "Could not enable video output\n"
    # The staging buffer is still empty.
    assert out.set_frame_data(np.zeros(0, np.uint8))
    assert not out.set_frame_data(np.zeros(1, np.uint8))


# --- stop_output and cleanup -----------------------------------------------------


def test_stop_output_disables_once(out, capsys):
    assert out.setup_output(settings())
    virtual.clear_calls()
    assert out.stop_output() is True
    assert out.stop_output() is True
    assert ops(0) == ["IDeckLinkOutput::DisableVideoOutput"]
    assert not virtual.output_state(0)["enabled"]
    # Open again: setup_output enables once more.
    assert out.setup_output(settings())
    assert ops(0, "IDeckLinkOutput::EnableVideoOutput") == [(int(DM.HD720p60), 0)]


def test_stop_output_on_an_open_object_calls_nothing(out):
    virtual.clear_calls()
    assert out.stop_output() is True
    assert ops(0) == []


def test_stop_output_ignores_the_card_refusing(out, capsys):
    assert out.setup_output(settings())
    virtual.fail("IDeckLinkOutput::DisableVideoOutput", card=0)
    assert out.stop_output() is True
    assert capsys.readouterr().err == ""


def test_cleanup_twice_and_initialize_again(capsys):
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    assert o.setup_output(settings())
    virtual.clear_calls()
    o.cleanup()
    assert ops(0) == ["IDeckLinkOutput::DisableVideoOutput"]
    assert virtual.module_references() == 0
    o.cleanup()
    assert virtual.module_references() == 0
    assert not o.display_frame()
    assert capsys.readouterr().err == "DeckLink output not initialized\n"
    # Settings, the staged frame and the HDR state survive cleanup.
    assert o.get_current_output_info().display_mode == DM.HD720p60
    assert o.initialize(0)
    # display_frame does not check the enabled state: the disabled card refuses.
    assert o.display_frame() is False
    assert capsys.readouterr().err == "Could not display video frame\n"
    assert o.setup_output(settings())
    assert o.display_frame() is True
    o.cleanup()


def test_destroying_the_object_releases_everything():
    o = framelane.DeckLinkOutput()
    assert o.initialize(1)
    assert o.setup_output(settings())
    assert virtual.module_references() > 0
    del o
    gc.collect()
    assert virtual.module_references() == 0
    assert not virtual.output_state(1)["enabled"]


# --- is_pixel_format_supported -----------------------------------------------------


@pytest.mark.parametrize("fmt", list(PF.__members__.values()))
def test_every_format_is_supported_on_a_known_mode(out, fmt):
    virtual.clear_calls()
    assert out.is_pixel_format_supported(DM.HD1080p2997, fmt) is True
    assert ops(0, "IDeckLinkOutput::DoesSupportVideoMode") == [(0, int(DM.HD1080p2997), int(fmt), 0x6E6F6E65, 0)]


def test_unsupported_or_failing_queries_answer_false(out, capsys):
    assert out.is_pixel_format_supported(DM(0), PF.BGRA) is False
    virtual.fail("IDeckLinkOutput::DoesSupportVideoMode", card=0)
    assert out.is_pixel_format_supported(DM.HD720p60, PF.BGRA) is False
    assert capsys.readouterr().err == ""


# --- get_current_output_info --------------------------------------------------------


def test_output_info_after_setup(out):
    assert out.setup_output(settings(DM.HD1080p2997, PF.RGB12))
    info = out.get_current_output_info()
    assert info_tuple(info) == (
        DM.HD1080p2997,
        PF.RGB12,
        1920,
        1080,
        25.0,  # framerate is current_settings' own, as Python gave it
        True,
        "1080p29.97",
        "12-bit RGB LE (R12L)",
    )


def test_format_that_is_no_member(out):
    # Sized like 2vuy, named "Unknown format", passed to the card unchanged.
    assert out.setup_output(settings(DM.PAL, PF(7), width=3, height=2))
    assert virtual.config_flag(0, FLAG_444) is False
    info = out.get_current_output_info()
    assert (int(info.pixel_format), info.pixel_format_name) == (7, "Unknown format")
    assert out.set_frame_data(np.zeros(12, np.uint8))
    assert not out.set_frame_data(np.zeros(13, np.uint8))


@pytest.mark.parametrize(
    "fault",
    [
        "IDeckLinkOutput::GetDisplayModeIterator",
        "IDeckLinkDisplayMode::GetName",
        "IDeckLinkDisplayModeIterator::Next",
    ],
)
def test_output_info_with_unreadable_mode_name(out, capsys, fault):
    assert out.setup_output(settings(DM.PAL, PF.BGRA))
    virtual.fail(fault, card=0)
    info = out.get_current_output_info()
    assert info.display_mode_name == "Unknown mode"
    assert info.rgb444_mode_enabled is False
    assert capsys.readouterr().err == ""


def test_output_info_when_the_flag_cannot_be_read(out, capsys):
    assert out.setup_output(settings(DM.PAL, PF.RGB10))
    virtual.fail("IDeckLinkConfiguration::GetFlag", card=0)
    info = out.get_current_output_info()
    assert info.rgb444_mode_enabled is False
    assert info.display_mode_name == "PAL"
    assert capsys.readouterr().err == ""


def test_output_info_is_a_copy(out):
    info = out.get_current_output_info()
    info.width = 1
    assert out.get_current_output_info().width == 1920
