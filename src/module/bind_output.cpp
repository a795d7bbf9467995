// Python registration of the playback side: the HdrStaticMetadata and
// OutputInfo records and the DeckLinkOutput class with its methods, in order.
// Every method writes its messages through sys.stderr when it returns
// (WithDeviceMessages).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>

#include "devices/card_walk.h"
#include "devices/diagnostics.h"
#include "devices/display_mode_catalogue.h"
#include "module/bindings.h"
#include "module/device_messages.h"
#include "module/interpreter_lock.h"
#include "module/packed_bytes_argument.h"
#include "module/record_repr.h"
#include "output/decklink_output.h"
#include "vocabulary/hdr_static_fields.h"

namespace framelane_bind {

namespace {

constexpr const char* kSetHdrMetadataDoc =
    "Set HDR metadata with default values. Stores the values; the next display_frame() call attaches them to the "
    "emitted frame. HDMI note: BMD's HDMI driver caches the HDR Static Metadata InfoFrame, so a subsequent "
    "display_frame() call is required for HDMI consumers to see updated values mid-stream. SDI carries metadata "
    "per-frame and updates on the next frame without any extra step.";

constexpr const char* kSetHdrStaticMetadataDoc =
    "Set HDR Static Metadata (per SMPTE ST 2086 / CEA-861.3 Type 1) with explicit display primaries, white point, "
    "mastering display luminance, and content light level fields. Stores the values; the next display_frame() call "
    "attaches them to the emitted frame. HDMI note: BMD's HDMI driver caches the HDR Static Metadata InfoFrame, so "
    "a subsequent display_frame() call is required for HDMI consumers to see updated values mid-stream. SDI carries "
    "metadata per-frame and updates on the next frame without any extra step.";

constexpr int kFrameArrayFlags = py::array::c_style | py::array::forcecast;
using FrameArray = py::array_t<uint8_t, kFrameArrayFlags>;

constexpr const char* kStartScheduledPlaybackDoc =
    "Start hardware-paced playback: the card shows the frames given to schedule_frame() one per frame period, "
    "by its own clock, once preroll_frames are queued. audio_channels 2, 8 or 16 (no more than the card carries) "
    "plays embedded audio at 48 kHz beside the pictures, in audio_sample_bits 16 or 32: every schedule_frame() "
    "then takes the frame's audio.";

constexpr const char* kScheduleFrameDoc =
    "Queue one frame (packed bytes, exactly the current frame size) for the next frame time. Waits, without "
    "holding the interpreter lock, while the card already holds preroll + 2 frames. With audio: audio is a numpy "
    "array of shape (audio_sample_count(n), channels), int16 or int32 as started, scheduled at the frame's own "
    "display time; anything else is refused with one line and nothing is scheduled.";

constexpr const char* kAudioSampleCountDoc =
    "The 48 kHz sample frames that go with frame frame_number of the scheduled playback (or of the enabled mode): "
    "floor((n + 1) x 48000 x duration / scale) - floor(n x 48000 x duration / scale); -1 when the mode is unknown.";

// One frame's audio from Python: a two-dimensional numpy array (samples,
// channels) of int16 or int32, read in C order; anything else is refused with
// one line (false).
bool audio_block_argument(const py::object& value, py::array& keep, DeckLink::DeckLinkOutput::AudioBlock& block) {
    const py::module_ numpy = py::module_::import("numpy");
    if (!py::isinstance<py::array>(value)) {
        DeckLink::report("audio must be a numpy array of shape (samples, channels), int16 or int32, not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
        return false;
    }
    auto array = py::reinterpret_borrow<py::array>(value);
    const py::dtype dtype = array.dtype();
    const bool int16 = dtype.is(py::dtype::of<int16_t>()) || dtype.equal(py::dtype::of<int16_t>());
    const bool int32 = dtype.is(py::dtype::of<int32_t>()) || dtype.equal(py::dtype::of<int32_t>());
    if (array.ndim() != 2) {
        DeckLink::report("audio must have shape (samples, channels), not " + std::to_string(array.ndim()) +
                         " dimensions");
        return false;
    }
    if (!int16 && !int32) {
        DeckLink::report("audio samples must be int16 or int32, not " + py::str(dtype).cast<std::string>());
        return false;
    }
    keep = numpy.attr("ascontiguousarray")(array);
    block.data = static_cast<const uint8_t*>(keep.data());
    block.sample_frames = static_cast<size_t>(keep.shape(0));
    block.channels = static_cast<uint32_t>(std::min<py::ssize_t>(keep.shape(1), INT32_MAX));
    block.sample_bytes = int16 ? 2 : 4;
    return true;
}

constexpr const char* kStopScheduledPlaybackDoc = "Show the frames already queued, then stop scheduled playback.";

constexpr const char* kGetPlaybackStatisticsDoc =
    "Frames scheduled, displayed (late ones included), late, dropped, flushed and buffered now, as a dict. A "
    "playback with audio also has audio_samples_scheduled, audio_samples_buffered (with the card now) and "
    "audio_underruns (frames whose audio found the card's audio buffer empty).";

// Runs a blocking call of the output with the interpreter lock let go.
HRESULT without_interpreter_lock(const std::function<HRESULT()>& call) {
    InterpreterLockReleased released;
    return call();
}

// Runs one slice of a playback wait with the interpreter lock let go, then,
// with the lock back, looks for Ctrl-C (or another pending signal's
// exception): E_ABORT ends the wait, and the exception stays set for the
// caller to raise.
HRESULT slice_without_interpreter_lock(const std::function<HRESULT()>& call) {
    HRESULT result;
    {
        InterpreterLockReleased released;
        result = call();
    }
    return PyErr_CheckSignals() != 0 ? E_ABORT : result;
}

// A call that ended because a signal's exception is pending raises it.
bool raising_a_pending_signal(bool result) {
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return result;
}

}  // namespace

void register_hdr_static_metadata(py::module_& m) {
    using Hdr = DeckLink::DeckLinkOutput::HdrStaticMetadata;
    py::class_<Hdr> metadata_class(m, "HdrStaticMetadata");
    metadata_class.def(py::init<>());
#define FRAMELANE_HDR_FIELD_PROPERTY(field, id, output_default, group, last) \
    metadata_class.def_readwrite(#field, &Hdr::field);
    FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_PROPERTY)
#undef FRAMELANE_HDR_FIELD_PROPERTY
    metadata_class.def("__repr__", &record_repr);
}

void register_output_info(py::module_& m) {
    using Info = DeckLink::DeckLinkOutput::OutputInfo;
    py::class_<Info>(m, "OutputInfo")
        .def(py::init<>())
        .def_readwrite("display_mode", &Info::display_mode)
        .def_readwrite("pixel_format", &Info::pixel_format)
        .def_readwrite("width", &Info::width)
        .def_readwrite("height", &Info::height)
        .def_readwrite("framerate", &Info::framerate)
        .def_readwrite("rgb444_mode_enabled", &Info::rgb444_mode_enabled)
        .def_readwrite("display_mode_name", &Info::display_mode_name)
        .def_readwrite("pixel_format_name", &Info::pixel_format_name)
        .def("__repr__", &record_repr);
}

void register_decklink_output(py::module_& m) {
    using DeckLink::DeckLinkOutput;
    using DeckLink::DisplayMode;

    py::class_<DeckLinkOutput>(m, "DeckLinkOutput")
        .def(py::init<>())
        .def("initialize", &DeckLinkOutput::initialize, "Initialize DeckLink device", py::arg("device_index") = 0,
             WithDeviceMessages())
        .def("setup_output", &DeckLinkOutput::setup_output, "Setup video output with specified settings",
             WithDeviceMessages())
        .def(
            "set_frame_data",
            [](DeckLinkOutput& self, const py::object& value) {
                // forcecast + c_style: any array-like arrives as C-ordered uint8;
                // only its element count and its bytes in that order matter.
                const FrameArray frame_data = packed_bytes_argument<kFrameArrayFlags>(value, "set_frame_data");
                return self.set_frame_data(frame_data.data(), static_cast<size_t>(frame_data.size()));
            },
            "Set frame data from numpy array", WithDeviceMessages())
        .def(
            "display_frame",
            [](DeckLinkOutput& self) {
                // The interpreter lock is let go only while the card takes the frame.
                return self.display_frame(without_interpreter_lock);
            },
            "Display the current frame synchronously", WithDeviceMessages())
        .def("stop_output", &DeckLinkOutput::stop_output, "Stop video output", WithDeviceMessages())
        .def("cleanup", &DeckLinkOutput::cleanup, "Cleanup resources", WithDeviceMessages())
        .def(
            "get_device_list", [](DeckLinkOutput&) { return DeckLink::list_device_names(); },
            "Get list of available devices", WithDeviceMessages())
        .def(
            "get_video_settings",
            [](DeckLinkOutput& self, DisplayMode mode) {
                return DeckLink::get_video_settings(self.output_interface(), mode);
            },
            "Get video settings for display mode", WithDeviceMessages())
        .def("is_pixel_format_supported", &DeckLinkOutput::is_pixel_format_supported,
             "Check if pixel format is supported for given display mode", py::arg("mode"), py::arg("format"),
             WithDeviceMessages())
        .def("set_hdr_metadata", &DeckLinkOutput::set_hdr_metadata, kSetHdrMetadataDoc, py::arg("colorimetry"),
             py::arg("eotf"), WithDeviceMessages())
        .def("set_hdr_static_metadata", &DeckLinkOutput::set_hdr_static_metadata, kSetHdrStaticMetadataDoc,
             py::arg("colorimetry"), py::arg("eotf"), py::arg("static_metadata"), WithDeviceMessages())
        .def("clear_hdr_metadata", &DeckLinkOutput::clear_hdr_metadata, "Clear HDR metadata and reset to SDR",
             WithDeviceMessages())
        .def("get_current_output_info", &DeckLinkOutput::get_current_output_info,
             "Get current output configuration info", WithDeviceMessages())
        .def(
            "get_supported_display_modes",
            [](DeckLinkOutput& self) { return DeckLink::get_supported_display_modes(self.output_interface()); },
            "Get list of supported display modes", WithDeviceMessages())
        .def("start_scheduled_playback", &DeckLinkOutput::start_scheduled_playback, kStartScheduledPlaybackDoc,
             py::arg("preroll_frames") = 3, py::kw_only(), py::arg("audio_channels") = 0,
             py::arg("audio_sample_bits") = 32, WithDeviceMessages())
        .def(
            "schedule_frame",
            [](DeckLinkOutput& self, const py::object& value, const py::object& audio) {
                const FrameArray data = packed_bytes_argument<kFrameArrayFlags>(value, "schedule_frame");
                py::array audio_samples;
                DeckLinkOutput::AudioBlock block;
                if (!audio.is_none() && !audio_block_argument(audio, audio_samples, block)) return false;
                // Copied into the card's frame with the interpreter lock held;
                // it is let go only while the call waits for the card.
                return raising_a_pending_signal(self.schedule_frame(data.data(), static_cast<size_t>(data.size()),
                                                                    slice_without_interpreter_lock,
                                                                    audio.is_none() ? nullptr : &block));
            },
            kScheduleFrameDoc, py::arg("data"), py::kw_only(), py::arg("audio") = py::none(), WithDeviceMessages())
        .def(
            "stop_scheduled_playback",
            [](DeckLinkOutput& self) {
                return raising_a_pending_signal(self.stop_scheduled_playback(slice_without_interpreter_lock));
            },
            kStopScheduledPlaybackDoc, WithDeviceMessages())
        .def(
            "get_playback_statistics",
            [](const DeckLinkOutput& self) {
                const DeckLink::PlaybackStatistics s = self.get_playback_statistics();
                py::dict d;
                d["scheduled"] = s.scheduled;
                d["displayed"] = s.displayed;
                d["late"] = s.late;
                d["dropped"] = s.dropped;
                d["flushed"] = s.flushed;
                d["buffered"] = s.buffered;
                if (!s.audio) return d;
                d["audio_samples_scheduled"] = s.audio_samples_scheduled;
                d["audio_samples_buffered"] = s.audio_samples_buffered;
                d["audio_underruns"] = s.audio_underruns;
                return d;
            },
            kGetPlaybackStatisticsDoc, WithDeviceMessages())
        .def("audio_sample_count", &DeckLinkOutput::audio_sample_count, kAudioSampleCountDoc, py::arg("frame_number"),
             WithDeviceMessages())
        // `with DeckLinkOutput() as out:` runs cleanup() on leaving; exceptions go on.
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](DeckLinkOutput& self, const py::object&, const py::object&, const py::object&) { self.cleanup(); },
            WithDeviceMessages());
}

}  // namespace framelane_bind
