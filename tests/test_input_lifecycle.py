"""Opening, configuring and closing a card's input."""

import pytest

import framelane
from support.registration import INPUT_METHODS
import framelane.virtual as virtual
from support.capture import open_input, stderr_lines

IC = framelane.InputConnection


def test_new_object_defaults(capsys):
    inp = framelane.DeckLinkInput()
    assert inp.get_detected_pixel_format() == framelane.PixelFormat.YUV10
    settings = inp.get_detected_format()
    assert (settings.mode, settings.format, settings.width, settings.height, settings.framerate) == (
        framelane.DisplayMode.HD1080p25,
        framelane.PixelFormat.YUV10,
        1920,
        1080,
        25.0,
    )
    assert (settings.colorimetry, settings.eotf) == (framelane.Gamut.Rec709, framelane.Eotf.SDR)
    assert inp.stop_capture() is True
    assert inp.cleanup() is None
    assert inp.cleanup() is None
    assert capsys.readouterr().err == ""


def test_queries_before_initialize(capsys):
    inp = framelane.DeckLinkInput()
    settings = inp.get_video_settings(framelane.DisplayMode.HD720p60)
    assert settings.mode == framelane.DisplayMode.HD720p60
    assert (settings.width, settings.height, settings.framerate) == (1920, 1080, 25.0)
    assert inp.get_supported_display_modes() == []
    assert stderr_lines(capsys) == [
        "Warning: DeckLink input not initialized, using defaults",
        "DeckLink input not initialized",
    ]
    assert inp.get_device_list() == ["DeckLink Virtual 0", "DeckLink Virtual 1"]


def test_initialize_opens_card_and_registers_callback(capsys):
    inp = open_input(0)
    assert virtual.input_state(0)["callback"] is True
    assert virtual.input_state(1)["callback"] is False
    settings = inp.get_video_settings(framelane.DisplayMode.HD720p60)
    assert (settings.width, settings.height) == (1280, 720)
    assert settings.framerate == 60.0
    assert len(inp.get_supported_display_modes()) == len(framelane.DisplayMode.__members__)
    assert virtual.module_references() > 0
    inp.cleanup()
    assert virtual.module_references() == 0
    assert capsys.readouterr().err == ""


def test_initialize_sets_input_connection():
    open_input(1, input_connection=IC.HDMI).cleanup()
    assert virtual.config_int(1, 0x7669636E) == 2
    ops = [(op, args) for _, op, args in virtual.calls(1) if op == "IDeckLinkConfiguration::SetInt"]
    assert ops == [("IDeckLinkConfiguration::SetInt", (0x7669636E, 2))]


def test_initialize_without_connection_leaves_it():
    open_input(0, input_connection=None).cleanup()
    assert not [op for _, op, _ in virtual.calls(0) if op == "IDeckLinkConfiguration::SetInt"]
    assert virtual.config_int(0, 0x7669636E) == 1


@pytest.mark.parametrize("bad", [2, 2.0, "HDMI", framelane.PixelFormat.BGRA])
def test_initialize_connection_must_be_a_member(bad):
    inp = framelane.DeckLinkInput()
    with pytest.raises(RuntimeError):
        inp.initialize(0, bad)
    assert virtual.calls() == []


def test_initialize_index_must_be_int():
    with pytest.raises(TypeError):
        framelane.DeckLinkInput().initialize(0.0)


@pytest.mark.parametrize("index", [2, 7, -1, -2147483648])
def test_initialize_missing_card(capsys, index):
    inp = framelane.DeckLinkInput()
    assert inp.initialize(index) is False
    assert stderr_lines(capsys) == [f"Could not find DeckLink device at index {index}"]
    inp.cleanup()


@pytest.mark.parametrize(
    "operation, message, held",
    [
        ("CreateDeckLinkIteratorInstance", "Could not create DeckLink iterator", 0),
        ("IDeckLink::QueryInterface(IDeckLinkConfiguration)", "Could not get IDeckLinkConfiguration interface", 1),
        ("IDeckLinkConfiguration::SetInt", "Could not set input connection", 2),
        ("IDeckLink::QueryInterface(IDeckLinkInput)", "Could not get IDeckLinkInput interface", 2),
        ("IDeckLinkInput::SetCallback", "Could not set input callback", 3),
    ],
)
def test_initialize_failures(capsys, operation, message, held):
    virtual.fail(operation)
    inp = framelane.DeckLinkInput()
    assert inp.initialize(0, IC.SDI) is False
    assert stderr_lines(capsys) == [message]
    # What was obtained before the failure stays held until cleanup.
    assert virtual.module_references() == held
    virtual.clear_faults()
    inp.cleanup()
    assert virtual.module_references() == 0


def test_failed_initialize_then_succeeds():
    virtual.fail("IDeckLink::QueryInterface(IDeckLinkInput)", times=1)
    inp = framelane.DeckLinkInput()
    assert inp.initialize(0) is False
    assert inp.initialize(0) is True
    assert virtual.input_state(0)["callback"] is True
    inp.cleanup()


def test_initialize_twice_releases_the_first_card():
    inp = open_input(0)
    held = virtual.module_references()
    assert inp.initialize(1) is True
    assert virtual.module_references() == held
    assert virtual.input_state(1)["callback"] is True
    inp.cleanup()
    assert virtual.module_references() == 0


def test_initialize_twice_while_capturing_stops_the_old_input():
    inp = open_input(0)
    assert inp.start_capture()
    assert inp.initialize(1) is True
    state = virtual.input_state(0)
    assert (state["enabled"], state["streaming"]) == (False, False)
    inp.cleanup()


def test_cleanup_stops_and_releases():
    inp = open_input(0)
    assert inp.start_capture()
    assert virtual.input_state(0)["streaming"] is True
    virtual.clear_calls()
    inp.cleanup()
    assert [op for op, _ in [(op, a) for _, op, a in virtual.calls(0) if op.startswith("IDeckLinkInput::")]] == [
        "IDeckLinkInput::StopStreams",
        "IDeckLinkInput::DisableVideoInput",
        "IDeckLinkInput::SetVideoInputFrameMemoryAllocator",  # the stream's frame memory taken back
        "IDeckLinkInput::SetCallback",  # unregistered before the input is released
    ]
    assert virtual.module_references() == 0
    inp.cleanup()
    frame = framelane.CapturedFrame()
    assert inp.capture_frame(frame, 0) is False


def test_destruction_releases_everything():
    inp = open_input(0)
    assert inp.start_capture()
    del inp
    import gc

    gc.collect()
    assert virtual.module_references() == 0
    assert virtual.input_state(0)["streaming"] is False


def test_reinitialize_after_cleanup():
    inp = open_input(0)
    inp.cleanup()
    assert inp.initialize(0) is True
    inp.cleanup()


@pytest.mark.parametrize(
    "bits, expected",
    [
        (0x23, [IC.SDI, IC.HDMI, IC.SVideo]),
        (0x3F, [IC.SDI, IC.HDMI, IC.OpticalSDI, IC.Component, IC.Composite, IC.SVideo]),
        (0x40 | 0x04, [IC.OpticalSDI]),
        (0, []),
    ],
)
def test_available_input_connections(bits, expected):
    virtual.configure_card(1, input_connections=bits)
    assert framelane.DeckLinkInput().get_available_input_connections(1) == expected


def test_available_input_connections_default_and_missing(capsys):
    inp = framelane.DeckLinkInput()
    assert inp.get_available_input_connections() == [IC.SDI, IC.HDMI]
    assert inp.get_available_input_connections(2) == []
    assert inp.get_available_input_connections(-1) == []
    virtual.fail("IDeckLinkProfileAttributes::GetInt")
    assert inp.get_available_input_connections(0) == []
    virtual.clear_faults()
    virtual.configure_card(0, has_attributes=False)
    assert inp.get_available_input_connections(0) == []
    assert capsys.readouterr().err == ""


def test_binding_shape():
    names = [n for n in vars(framelane.DeckLinkInput) if not n.startswith("_")]
    assert names == INPUT_METHODS
    docs = {
        "initialize": "Initialize DeckLink device for input",
        "start_capture": "Start capturing with specified or auto-detected format",
        "capture_frame": "Capture a single frame",
        "stop_capture": "Stop video capture",
        "cleanup": "Cleanup and release resources",
        "get_detected_format": "Get the detected video format",
        "get_detected_pixel_format": "Get the detected pixel format",
        "get_device_list": "Get list of DeckLink devices",
        "get_available_input_connections": "Get available input connections for a device",
        "get_video_settings": "Get video settings for display mode",
        "get_supported_display_modes": "Get list of supported display modes",
    }
    for name, doc in docs.items():
        assert getattr(framelane.DeckLinkInput, name).__doc__.rstrip().endswith(doc), name
    inp = framelane.DeckLinkInput()
    with pytest.raises(TypeError):
        inp.get_video_settings(mode=framelane.DisplayMode.HD720p60)
    with pytest.raises(TypeError):
        inp.start_capture(0x76323130)
    module_names = list(vars(framelane))
    assert module_names.index("CapturedFrame") + 1 == module_names.index("DeckLinkInput")
