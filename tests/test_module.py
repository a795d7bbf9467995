"""The module object: its attributes, the order things are registered in, and
the binding conventions every enum, record and function follows."""

import importlib
import sys

import numpy as np
import pytest

import framelane
from support.registration import BIG_ENDIAN_READERS, CONVERTERS, INPUT_METHODS

REGISTRATION_ORDER = [
    "PixelFormat",
    "DisplayMode",
    "Gamut",
    "Matrix",
    "Eotf",
    "InputConnection",
    "HdrStaticMetadata",
    "VideoSettings",
    "OutputInfo",
    "DisplayModeInfo",
    "DeviceCapabilities",
    "DeckLinkOutput",
    "OutputFrame",
    "get_device_capabilities",
    *CONVERTERS,
    "CapturedFrame",
    "DeckLinkInput",
    "__version__",
    "conversion_kernels",
    "set_conversion_threads",
    "get_conversion_threads",
    "_conversion_kernel_tables",
    "_use_conversion_kernels",
    "_normalise_uint16_codes",
    "driver_info",
    "get_device_details",
    "virtual",
    *BIG_ENDIAN_READERS,
    "pixel_formats",
]

MODULE_MACHINERY = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}

DEVICE_METHODS = {
    "DeckLinkOutput": [
        "initialize",
        "setup_output",
        "set_frame_data",
        "display_frame",
        "stop_output",
        "cleanup",
        "get_device_list",
        "get_video_settings",
        "is_pixel_format_supported",
        "set_hdr_metadata",
        "set_hdr_static_metadata",
        "clear_hdr_metadata",
        "get_current_output_info",
        "get_supported_display_modes",
        "start_scheduled_playback",
        "schedule_frame",
        "stop_scheduled_playback",
        "get_playback_statistics",
        "audio_sample_count",
        "acquire_frame",
    ],
    "DeckLinkInput": INPUT_METHODS,
}


def test_registration_order():
    registered = [name for name in vars(framelane) if name not in MODULE_MACHINERY]
    assert registered == REGISTRATION_ORDER


@pytest.mark.parametrize("cls", sorted(DEVICE_METHODS))
def test_device_class_methods_in_order(cls):
    methods = [name for name in vars(getattr(framelane, cls)) if not name.startswith("_")]
    assert methods == DEVICE_METHODS[cls]


def test_module_attributes():
    assert framelane.__doc__ == "Python bindings for Blackmagic DeckLink video I/O"
    assert framelane.__version__ == "0.17.0b5"
    assert framelane.Matrix is framelane.Gamut
    assert framelane.Matrix.__name__ == "Gamut"
    assert framelane.Matrix.Rec2020 is framelane.Gamut.Rec2020


def test_reimport_after_removal_gives_the_same_module():
    first = sys.modules.pop("framelane")
    try:
        again = importlib.import_module("framelane")
        assert again is first
    finally:
        sys.modules["framelane"] = first


def test_enum_members_are_not_exported_into_the_module():
    assert not hasattr(framelane, "YUV10")
    assert not hasattr(framelane, "HD1080p25")
    assert int(framelane.PixelFormat.YUV10) == 1983000880


@pytest.mark.parametrize(
    "cls",
    [
        "VideoSettings",
        "DisplayModeInfo",
        "DeviceCapabilities",
        "HdrStaticMetadata",
        "OutputInfo",
        "CapturedFrame",
        "DeckLinkOutput",
        "DeckLinkInput",
    ],
)
def test_classes_have_no_base_and_no_docstring(cls):
    klass = getattr(framelane, cls)
    assert klass.__doc__ is None
    assert [b.__name__ for b in klass.__bases__] == ["pybind11_object"]
    klass()  # one constructor, no arguments
    with pytest.raises(TypeError):
        klass(1)


def test_plain_int_for_enum_parameter_is_a_type_error():
    rgb = np.zeros((2, 2, 3), np.uint16)
    with pytest.raises(TypeError):
        framelane.rgb_uint16_to_yuv10(rgb, 2, 2, 1)  # matrix must be a Gamut member
    with pytest.raises(TypeError):
        framelane.DeckLinkOutput().is_pixel_format_supported(framelane.DisplayMode.HD1080p25, 1983000880)


def test_float_for_integer_parameter_is_a_type_error():
    with pytest.raises(TypeError):
        framelane.rgb_to_bgra(np.zeros((1, 1, 3), np.uint8), 1.0, 1)


def test_positional_only_parameters_refuse_keywords():
    out = framelane.DeckLinkOutput()
    with pytest.raises(TypeError):
        out.setup_output(settings=framelane.VideoSettings())
    with pytest.raises(TypeError):
        out.set_frame_data(frame_data=np.zeros(4, np.uint8))
    for device in (out, framelane.DeckLinkInput()):
        with pytest.raises(TypeError):
            device.get_video_settings(mode=framelane.DisplayMode.HD720p60)


def test_list_of_lists_is_cast_to_the_declared_dtype():
    assert framelane.rgb_to_bgra([[[1, 2, 3]]], 1, 1).tolist() == [[[3, 2, 1, 255]]]


# A daemon thread left inside a device call when the main thread finishes: the
# call must not end the process with an abort ("terminate called ...") when it
# wakes and takes the interpreter lock back while the interpreter finalises.
EXIT_SETUP = """
import threading, time
import numpy as np
import framelane as fl
out = fl.DeckLinkOutput()
assert out.initialize(0)
settings = out.get_video_settings(fl.DisplayMode.PAL)
settings.format = fl.PixelFormat.YUV8
assert out.setup_output(settings)
picture = np.full(720 * 2 * 576, 0x80, np.uint8)
assert out.set_frame_data(picture) and out.display_frame()
inp = fl.DeckLinkInput()
assert inp.initialize(0)
frame = fl.CapturedFrame()
def forever(call):
    def loop():
        while True:
            call()
    threading.Thread(target=loop, daemon=True).start()
"""

EXIT_SCENARIOS = {
    "display_frame": "forever(out.display_frame)",
    "schedule_frame": "assert out.start_scheduled_playback(2)\nforever(lambda: out.schedule_frame(picture))",
    "capture_frame": "assert inp.start_capture()\nforever(lambda: inp.capture_frame(frame, timeout_ms=1000))",
    "capture_frame woken by the input's destruction": "assert inp.start_capture()\nforever(lambda: inp.capture_frame(frame, timeout_ms=60000))",
    "frames": "assert inp.start_capture(queue_frames=2)\nforever(lambda: [f for f in inp.frames(timeout_ms=60000)])",
}


@pytest.mark.parametrize("call", EXIT_SCENARIOS)
def test_interpreter_exit_with_a_thread_inside_a_device_call(call):
    import os
    import subprocess

    code = EXIT_SETUP + EXIT_SCENARIOS[call] + "\ntime.sleep(0.2)\nprint('exiting')\n"
    env = dict(os.environ)
    env.setdefault("FRAMELANE_DRIVER", "virtual")  # or the test driver library, as the run chose
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(framelane.__file__)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    )
    for _ in range(3):  # the thread wakes at a different moment of the exit each time
        result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
        assert (result.returncode, result.stdout, result.stderr) == (0, "exiting\n", "")
