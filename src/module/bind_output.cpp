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
#include <memory>
#include <stdexcept>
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

namespace framelane::bind {

namespace {

using DeckLink::ComRef;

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

// c_style makes numpy deliver one contiguous row-major block, which the raw pointer and length
// handed to the output depend on. forcecast allows a lossy cast instead of refusing it: a float
// element 1.7 arrives as 1, and 300 in an int64 array arrives as 44 (300 - 256). An array that
// already fits is used without a copy.
constexpr int kFrameArrayFlags = py::array::c_style | py::array::forcecast;
using FrameArray = py::array_t<uint8_t, kFrameArrayFlags>;

constexpr const char* kStartScheduledPlaybackDoc =
    "Start hardware-paced playback: the card shows the frames given to schedule_frame() one per frame period, "
    "by its own clock, once preroll_frames are queued. audio_channels 2, 8 or 16 (no more than the card carries) "
    "plays embedded audio at 48 kHz beside the pictures, in audio_sample_bits 16 or 32: every schedule_frame() "
    "then takes the frame's audio.";

constexpr const char* kScheduleFrameDoc =
    "Queue one frame (packed bytes, exactly the current frame size, or an OutputFrame from acquire_frame(), "
    "handed to the card as it is) for the next frame time. Waits, without holding the interpreter lock, while the "
    "card already holds preroll + 2 frames. With audio: audio is a numpy array of shape (audio_sample_count(n), "
    "channels), int16 or int32 as started, scheduled at the frame's own display time; anything else is refused with "
    "one line and nothing is scheduled.";

constexpr const char* kAudioSampleCountDoc =
    "The 48 kHz sample frames that go with frame frame_number of the scheduled playback (or of the enabled mode): "
    "from the sample nearest its start, (2 x n x 48000 x duration + scale) // (2 x scale), to the one nearest the "
    "next frame's; -1 when the mode is unknown.";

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
    // The guard's destructor takes the lock back only after the return value has been computed, so
    // the whole call runs unlocked and must not touch Python objects. Nothing here looks for
    // signals, so Ctrl-C during display_frame() is acted on only after the call is over. If the
    // interpreter is exiting on another thread, the destructor parks this thread and the function
    // never returns.
    InterpreterLockReleased released;
    return call();
}

// Runs one slice of a playback wait with the interpreter lock let go, then,
// with the lock back, looks for Ctrl-C (or another pending signal's
// exception): E_ABORT ends the wait, and the exception stays set for the
// caller to raise.
HRESULT slice_without_interpreter_lock(const std::function<HRESULT()>& call) {
    // Declared outside the inner block so that it outlives the guard. The block has to end before
    // the signal check, because PyErr_CheckSignals needs the lock that the guard's destructor
    // takes back.
    HRESULT result;
    {
        InterpreterLockReleased released;
        result = call();
    }
    // A non-zero answer means a signal handler raised, and the slice's own result is then given up
    // for E_ABORT. A handler that returns normally leaves the result as it was. CPython runs
    // signal handlers only on the main thread, so a wait on another thread does not end this way.
    return PyErr_CheckSignals() != 0 ? E_ABORT : result;
}

// A call that ended because a signal's exception is pending raises it.
bool raising_a_pending_signal(bool result) {
    // Looks at the interpreter's error state and not at result, since the bool alone cannot tell
    // an interrupted wait from an ordinary failure. Returning a value while an exception is set
    // would make CPython raise SystemError; error_already_set takes the pending exception over and
    // pybind11 hands it back to Python.
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return result;
}

constexpr const char* kOutputFrameDoc =
    "A card's frame to fill in place (from DeckLinkOutput.acquire_frame()): `array` is its memory, height x "
    "row_bytes bytes in the card's own rows, for converters' out= or row by row. Handed to schedule_frame() or "
    "display_frame() it goes to the card as it is, without a copy; from then on it cannot be written (a call that "
    "fails before the card takes it leaves it writeable).";

// The Python side of an acquired frame. The card's frame (and so its
// memory) is owned by `owner`, a capsule that every array of it keeps as its
// base: no array outlives the memory it shows. Handing the frame to the
// card needs `owner` to be referenced by nobody else, so no array or view of
// it is left to write into a frame the card is reading.
class OutputFrame {
public:
    using Writable = DeckLink::DeckLinkOutput::WritableFrame;

    explicit OutputFrame(Writable writable)
        : bytes_(writable.bytes),
          width_(writable.width),
          height_(writable.height),
          row_bytes_(writable.row_bytes),
          format_(writable.format) {
        auto* held = new std::shared_ptr<Writable>(std::make_shared<Writable>(std::move(writable)));
        frame_ = *held;
        owner_ = py::capsule(held, [](void* p) { delete static_cast<std::shared_ptr<Writable>*>(p); });
    }

    py::array_t<uint8_t> array() const {
        check_not_handed();
        const auto size = static_cast<py::ssize_t>(row_bytes_) * static_cast<py::ssize_t>(height_);
        return py::array_t<uint8_t>({size}, {py::ssize_t{1}}, bytes_, owner_);
    }

    // The card's frame, lent for a call that may hand it to the card (and
    // then moves it out); raises while an array of it lives. No array is
    // given out until settle(): the call may let other Python threads run.
    ComRef<IDeckLinkMutableVideoFrame>& lend() {
        check_not_handed();
        if (owner_.ref_count() > 1)
            throw py::buffer_error(
                "The frame's array is still in use: let go of every array and view of it before handing the frame to "
                "the card");
        lent_ = true;
        return frame_->frame;
    }
    // After the call: a frame the card took is handed over for good; one it
    // did not take stays writeable.
    void settle() {
        lent_ = false;
        if (frame_ && !frame_->frame) {
            frame_.reset();
            owner_ = py::object();
        }
    }

    bool handed_over() const { return !frame_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t row_bytes() const { return row_bytes_; }
    DeckLink::PixelFormat pixel_format() const { return format_; }

private:
    void check_not_handed() const {
        if (!frame_)
            throw std::runtime_error(
                "The frame was handed to the card and cannot be written any more: acquire a new one");
        if (lent_) throw std::runtime_error("The frame is being handed to the card on another thread");
    }

    uint8_t* bytes_;
    int32_t width_, height_, row_bytes_;
    DeckLink::PixelFormat format_;
    std::shared_ptr<Writable> frame_;  // the card's frame, shared with owner_; null once handed to the card
    py::object owner_;                 // the capsule every array of the frame keeps as its base
    bool lent_ = false;                // in a call that may hand it to the card
};

// Lends an acquired frame for one call and settles it afterwards, however the call ends.
class LentFrame {
public:
    explicit LentFrame(OutputFrame& frame) : frame_(frame), ref_(frame.lend()) {}
    ~LentFrame() { frame_.settle(); }
    LentFrame(const LentFrame&) = delete;
    LentFrame& operator=(const LentFrame&) = delete;
    ComRef<IDeckLinkMutableVideoFrame>& ref() { return ref_; }

private:
    OutputFrame& frame_;
    ComRef<IDeckLinkMutableVideoFrame>& ref_;
};

}  // namespace

// Takes its fields from the FRAMELANE_HDR_STATIC_FIELDS list, so an entry added there becomes a
// Python property without a change here. The list's order also matters: record_repr shows
// properties in the order they were defined.
void register_hdr_static_metadata(py::module_& m) {
    using Hdr = DeckLink::DeckLinkOutput::HdrStaticMetadata;
    py::class_<Hdr> metadata_class(m, "HdrStaticMetadata");
    metadata_class.def(py::init<>());
// Only field is used; the other parameters are there because the list passes five values per
// entry. #field makes the member's C++ name the Python attribute name, so renaming a member
// changes the Python interface.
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
            [](DeckLinkOutput& self, const py::object& frame) {
                // The interpreter lock is let go only while the card takes the frame.
                if (frame.is_none()) return self.display_frame(without_interpreter_lock);
                if (!py::isinstance<OutputFrame>(frame))
                    throw py::type_error("display_frame takes an OutputFrame from acquire_frame(), or nothing");
                LentFrame lent(frame.cast<OutputFrame&>());
                return self.display_acquired_frame(lent.ref(), without_interpreter_lock);
            },
            "Display the current frame synchronously, or an acquired frame as it is", py::arg("frame") = py::none(),
            WithDeviceMessages())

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
                py::array audio_samples;
                DeckLinkOutput::AudioBlock block;
                if (!audio.is_none() && !audio_block_argument(audio, audio_samples, block)) return false;
                const DeckLinkOutput::AudioBlock* frame_audio = audio.is_none() ? nullptr : &block;
                if (py::isinstance<OutputFrame>(value)) {
                    LentFrame lent(value.cast<OutputFrame&>());
                    return raising_a_pending_signal(
                        self.schedule_acquired_frame(lent.ref(), slice_without_interpreter_lock, frame_audio));
                }
                const FrameArray data = packed_bytes_argument<kFrameArrayFlags>(value, "schedule_frame");
                // Copied into the card's frame with the interpreter lock held;
                // it is let go only while the call waits for the card.
                return raising_a_pending_signal(self.schedule_frame(data.data(), static_cast<size_t>(data.size()),
                                                                    slice_without_interpreter_lock, frame_audio));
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
        .def(
            "acquire_frame",
            [](DeckLinkOutput& self) -> py::object {
                DeckLinkOutput::WritableFrame writable;
                if (!self.acquire_frame(writable)) return py::none();
                return py::cast(OutputFrame(std::move(writable)));
            },
            "A card's frame for the current mode and format to fill in place (OutputFrame), or None after saying why "
            "not",
            WithDeviceMessages())
        // `with DeckLinkOutput() as out:` runs cleanup() on leaving; exceptions go on.
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__",
            [](DeckLinkOutput& self, const py::object&, const py::object&, const py::object&) { self.cleanup(); },
            WithDeviceMessages());

    // After the output class, whose acquire_frame gives it out.
    py::class_<OutputFrame>(m, "OutputFrame", kOutputFrameDoc)
        .def_property_readonly("array", &OutputFrame::array,
                               "The frame's bytes, writeable: a 1-D uint8 array of height x row_bytes")
        .def_property_readonly("width", &OutputFrame::width)
        .def_property_readonly("height", &OutputFrame::height)
        .def_property_readonly("row_bytes", &OutputFrame::row_bytes, "The card's row size, padding included")
        .def_property_readonly("pixel_format", &OutputFrame::pixel_format)
        .def_property_readonly("handed_over", &OutputFrame::handed_over,
                               "True once the frame went to the card (scheduled or displayed)");
}

}  // namespace framelane::bind
