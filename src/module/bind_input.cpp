// Python registration of the capture side: the CapturedFrame record (declared
// inside DeckLinkInput), the DeckLinkInput class with its methods, and the
// iterator its frames() method returns.
//
// The interpreter lock is held for every call except while a capture waits
// (capture_frame, and each step of a frames() iteration): the wait runs on the
// input's shared capture state, and the caller's record is filled in only
// after the lock is taken back. Both waits let Ctrl-C interrupt them. Every method writes its messages through
// sys.stderr when it returns (WithDeviceMessages).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "devices/card_walk.h"
#include "devices/diagnostics.h"
#include "input/capture_wait.h"
#include "input/captured_frame.h"
#include "input/decklink_input.h"
#include "module/bindings.h"
#include "module/device_messages.h"
#include "module/frame_audio_view.h"
#include "module/frame_bytes_view.h"
#include "module/interpreter_lock.h"
#include "module/record_repr.h"
#include "vocabulary/hdr_static_fields.h"

namespace framelane::bind {

using DeckLink::CapturedFrame;

namespace {

constexpr const char* kFramesDoc =
    "Iterate over captured frames: each step waits up to timeout_ms for the next frame and yields it as a new "
    "CapturedFrame (with a queue the oldest waiting one, else one newer than the step). The iteration ends, "
    "without a message, when capture is stopped or started again (stop_capture, cleanup, the input destroyed, "
    "start_capture while capturing), also from another thread while a step waits; it ends with the time-out's message "
    "when a step times out, and with \"Input not "
    "enabled\" when capture was not running. A frame whose picture could not be read is skipped, with the "
    "\"Invalid frame received\" line, and counted in get_capture_statistics()['frames_invalid']; the step goes "
    "on waiting within the same time-out. Ctrl-C interrupts a waiting step.";

constexpr const char* kCaptureStatisticsDoc =
    "What became of the frames since start_capture, as a dict. start_capture(queue_frames=0) keeps only the latest "
    "frame, and capture_frame takes a frame newer than its call; start_capture(queue_frames=N) lets up to N frames "
    "wait, capture_frame takes the oldest, and a full queue drops its oldest frame. Keys: frames_arrived (frames "
    "with an input source, numbered 0, 1, ... in CapturedFrame.frame_number), frames_captured, frames_dropped "
    "(pushed out of a full queue, or left in the latest-frame slot until a newer frame or a later capture call "
    "passed them over), frames_without_signal (frames the card flagged as having no input source), format_changes, "
    "frames_invalid (taken, but their picture could not be read) and frames_unread (waiting, or left waiting when "
    "capture stopped). frames_arrived = frames_captured + frames_dropped + frames_invalid + frames_unread. "
    "Capture with audio also has audio_samples_arrived, audio_samples_captured and audio_samples_dropped (the sample "
    "frames of the frames that arrived, were handed over, or were dropped with their frames) and "
    "audio_packets_missing (frames that came without an audio packet).";

constexpr const char* kAudioDoc =
    "The frame's audio: a read-only numpy array of shape (samples, channels), int16 or int32, over the frame's own "
    "copy of the packet (no further copy); empty when the frame came without audio (has_audio_packet False).";

// The iterator frames() returns. It shares the input's capture state, not
// the input object: dropping the input stops capture and so ends the
// iteration instead of the iteration keeping the card open.
struct FrameIteration {
    std::shared_ptr<DeckLink::CaptureState> state;
    int32_t timeout_ms;
    uint64_t runs_seen;  // runs of capture ended before the iteration began
    bool finished = false;

    // Capture was stopped, or restarted, since the iteration began.
    bool stopped_since_start() const {
        std::lock_guard<std::mutex> lock(state->frame_mutex);
        return state->runs_ended != runs_seen;
    }
};

// A capture wait as Python runs it: each slice without the interpreter lock,
// and between slices (every DeckLink::kCaptureWaitSlice) the lock taken back
// to let Ctrl-C (or another pending signal's exception) interrupt the wait.
class WaitWithoutInterpreterLock : public DeckLink::CaptureWaitHost {
public:
    DeckLink::CaptureOutcome run_slice(const std::function<DeckLink::CaptureOutcome()>& slice) override {
        InterpreterLockReleased unlocked;
        return slice();
    }
    void between_slices() override {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
};

CapturedFrame next_frame(FrameIteration& iteration) {
    using DeckLink::CaptureOutcome;
    using DeckLink::CaptureWait;
    if (iteration.finished) throw py::stop_iteration();
    CaptureWait wait(*iteration.state, iteration.timeout_ms, iteration.runs_seen, DeckLink::WaitEndsOn::StopOrRestart);
    CapturedFrame taken;
    WaitWithoutInterpreterLock host;
    for (;;) {
        const CaptureOutcome outcome = DeckLink::wait_in_slices(wait, taken, host);
        switch (outcome) {
            case CaptureOutcome::Captured: return taken;
            case CaptureOutcome::Waiting:  // not returned by wait_in_slices
                continue;
            case CaptureOutcome::Invalid: DeckLink::report(DeckLink::capture_failure_message(outcome)); continue;
            case CaptureOutcome::NotEnabled:
                iteration.finished = true;
                // Ending on a stop is how an iteration is meant to end.
                if (!iteration.stopped_since_start()) DeckLink::report(DeckLink::capture_failure_message(outcome));
                throw py::stop_iteration();
            case CaptureOutcome::FormatTimeout:
            case CaptureOutcome::FrameTimeout:
                iteration.finished = true;
                DeckLink::report(DeckLink::capture_failure_message(outcome));
                throw py::stop_iteration();
        }
    }
}

py::dict statistics_dict(const DeckLink::CaptureStatistics& counts) {
    py::dict d;
    d["frames_arrived"] = counts.frames_arrived;
    d["frames_captured"] = counts.frames_captured;
    d["frames_dropped"] = counts.frames_dropped;
    d["frames_without_signal"] = counts.frames_without_signal;
    d["format_changes"] = counts.format_changes;
    d["frames_invalid"] = counts.frames_invalid;
    d["frames_unread"] = counts.frames_unread;
    if (!counts.audio) return d;
    d["audio_samples_arrived"] = counts.audio_samples_arrived;
    d["audio_samples_captured"] = counts.audio_samples_captured;
    d["audio_samples_dropped"] = counts.audio_samples_dropped;
    d["audio_packets_missing"] = counts.audio_packets_missing;
    return d;
}

}  // namespace

void register_captured_frame(py::module_& m) {
    py::class_<CapturedFrame> frame_class(m, "CapturedFrame");
    frame_class.def(py::init<>())
        .def_property_readonly("data", &frame_data_view)
        .def_readonly("width", &CapturedFrame::width)
        .def_readonly("height", &CapturedFrame::height)
        .def_readonly("row_bytes", &CapturedFrame::row_bytes)
        .def_readonly("format", &CapturedFrame::format)
        .def_readonly("mode", &CapturedFrame::mode)
        .def_readonly("colorspace", &CapturedFrame::colorspace)
        .def_readonly("eotf", &CapturedFrame::eotf)
        .def_readonly("has_metadata", &CapturedFrame::has_metadata)
        .def_readonly("valid", &CapturedFrame::valid);
    // Defined in the record's order: the properties are the repr's fields.
#define FRAMELANE_HDR_FIELD_PROPERTY(field, id, output_default, group, last) \
    frame_class.def_readonly(#field, &CapturedFrame::field);                 \
    if (last) frame_class.def_readonly(#group, &CapturedFrame::group);
    FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_PROPERTY)
#undef FRAMELANE_HDR_FIELD_PROPERTY
    frame_class.def_readonly("has_timecode", &CapturedFrame::has_timecode)
        .def_readonly("timecode_hours", &CapturedFrame::timecode_hours)
        .def_readonly("timecode_minutes", &CapturedFrame::timecode_minutes)
        .def_readonly("timecode_seconds", &CapturedFrame::timecode_seconds)
        .def_readonly("timecode_frames", &CapturedFrame::timecode_frames)
        .def_readonly("timecode_is_drop_frame", &CapturedFrame::timecode_is_drop_frame)
        .def_readonly("frame_number", &CapturedFrame::frame_number)
        .def_readonly("stream_time", &CapturedFrame::stream_time)
        .def_readonly("frame_duration", &CapturedFrame::frame_duration)
        .def_readonly("hardware_time", &CapturedFrame::hardware_time)
        .def_property_readonly("audio", &frame_audio_array, kAudioDoc)
        .def_property_readonly("has_audio_packet", [](const CapturedFrame& f) { return f.audio.has_packet; })
        .def_property_readonly("audio_packet_time", [](const CapturedFrame& f) { return f.audio.packet_time; })
        .def("__repr__", &record_repr);
}

void register_decklink_input(py::module_& m) {
    using namespace DeckLink;

    // Not an attribute of the module (no scope): only frames() makes one.
    py::class_<FrameIteration> iteration(py::handle(), "_FrameIterator", py::module_local());
    iteration.attr("__module__") = "framelane";
    iteration.def("__iter__", [](py::object self) { return self; }).def("__next__", &next_frame, WithDeviceMessages());

    py::class_<DeckLinkInput>(m, "DeckLinkInput")
        .def(py::init<>())
        .def(
            "initialize",
            [](DeckLinkInput& self, int32_t device_index, py::object input_connection) {
                // Converted before the card is touched; anything but an
                // InputConnection member (a plain int included) fails the cast.
                std::optional<InputConnection> connection;
                if (!input_connection.is_none()) connection = input_connection.cast<InputConnection>();
                return self.initialize(device_index, connection);
            },
            "Initialize DeckLink device for input", py::arg("device_index") = 0,
            py::arg("input_connection") = py::none(), WithDeviceMessages())
        // queue_frames is described with the statistics; the call's own
        // docstring stays as it always was.
        // mode: the display mode to enable the input with (None: HD1080p2997,
        // which format detection then follows); needed on cards without
        // format detection. audio_channels 2, 8 or 16 (no more than the card
        // carries) also captures the embedded audio at 48 kHz, in
        // audio_sample_bits 16 or 32: each CapturedFrame's audio.
        .def("start_capture", &DeckLinkInput::start_capture, "Start capturing with specified or auto-detected format",
             py::arg("format") = PixelFormat::YUV10, py::arg("queue_frames") = 0, py::arg("mode") = py::none(),
             py::arg("audio_channels") = 0, py::arg("audio_sample_bits") = 32, WithDeviceMessages())
        .def(
            "capture_frame",
            [](DeckLinkInput& self, CapturedFrame* frame, int32_t timeout_ms) {
                // None reaches here as a null record and is the binding
                // layer's cast error (RuntimeError); another type is refused
                // before the call (TypeError).
                if (!frame) throw py::cast_error("Unable to cast None to a CapturedFrame reference");
                std::shared_ptr<CaptureState> state = self.shared_state();
                WaitWithoutInterpreterLock host;
                return DeckLinkInput::capture_frame(*state, *frame, timeout_ms, host);
            },
            "Capture a single frame", py::arg("frame").none(true), py::arg("timeout_ms") = 5000, WithDeviceMessages())
        .def("stop_capture", &DeckLinkInput::stop_capture, "Stop video capture", WithDeviceMessages())
        .def("cleanup", &DeckLinkInput::cleanup, "Cleanup and release resources", WithDeviceMessages())
        .def("get_detected_format", &DeckLinkInput::get_detected_format, "Get the detected video format",
             WithDeviceMessages())
        .def("get_detected_pixel_format", &DeckLinkInput::get_detected_pixel_format, "Get the detected pixel format",
             WithDeviceMessages())
        .def(
            "get_device_list", [](DeckLinkInput&) { return list_device_names(); }, "Get list of DeckLink devices",
            WithDeviceMessages())
        .def("get_available_input_connections", &DeckLinkInput::get_available_input_connections,
             "Get available input connections for a device", py::arg("device_index") = 0, WithDeviceMessages())
        // No keyword name: the mode is passed by position only.
        .def("get_video_settings", &DeckLinkInput::get_video_settings, "Get video settings for display mode",
             WithDeviceMessages())
        .def("get_supported_display_modes", &DeckLinkInput::get_supported_display_modes,
             "Get list of supported display modes", WithDeviceMessages())
        .def("set_hdmi_input_dynamic_ranges", &DeckLinkInput::set_hdmi_input_dynamic_ranges,
             "Set HDMI EDID advertised BMDDynamicRange bitmask. Default is SDR | HDR Static PQ | HDR Static HLG. "
             "Pass any combination of BMDDynamicRange bits as int64. May be called before or after initialize(); "
             "no effect on non-HDMI connections or hardware lacking IDeckLinkHDMIInputEDID.",
             py::arg("dynamic_range_mask"), WithDeviceMessages())
        .def(
            "get_capture_statistics",
            [](DeckLinkInput& self) { return statistics_dict(self.get_capture_statistics()); }, kCaptureStatisticsDoc,
            WithDeviceMessages())
        .def(
            "frames",
            [](DeckLinkInput& self, int32_t timeout_ms) {
                FrameIteration made{self.shared_state(), timeout_ms, 0};
                {
                    std::lock_guard<std::mutex> lock(made.state->frame_mutex);
                    made.runs_seen = made.state->runs_ended;
                }
                return made;
            },
            kFramesDoc, py::arg("timeout_ms") = 1000, WithDeviceMessages())
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](DeckLinkInput& self, const py::object&, const py::object&, const py::object&) { self.cleanup(); },
            WithDeviceMessages());
}

}  // namespace framelane::bind
