// framelane.virtual: Python control of the virtual cards.
//
// Thin conversions between Python values and the control table of the virtual
// cards in use (virtual_control.h): those built into the module, or the same
// driver loaded as libDeckLinkAPI.so. Arguments are checked here, once, before
// the table is called; while the vendor's own driver is in use every control
// function refuses. Calls that wait for driver threads (reset, the emit_*
// functions) release the interpreter lock while they wait; the driver threads
// never touch Python.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>

#include "module/bindings.h"
#include "sdk/DeckLinkAPI.h"
#include "devices/driver_choice.h"
#include "module/client_probe.h"
#include "virtual/virtual_control.h"
#include "virtual/virtual_driver.h"

#include <string_view>

namespace framelane::bind {

namespace fv = framelane::virtual_driver;

namespace {

// The control table of the cards in use, or a RuntimeError saying why there is none.
const fv::Control& cards() {
    // This lookup runs inside each control call that comes through here and not at registration,
    // so importing the module raises nothing when there are no virtual cards. The returned
    // reference points at a table the driver choice owns; callers must not free it.
    const DeckLink::DriverChoice& choice = DeckLink::driver_choice();
    // A non-null control table is the one test for virtual cards being in use. The two throws
    // below differ only in what they tell the user.
    if (choice.control) return *choice.control;
    // The vendor message needs a library name to show. Without one, the error falls through to the
    // general text, which carries the reason recorded with the choice.
    if (choice.driver == "vendor" && !choice.library.empty())
        throw std::runtime_error(
            "framelane.virtual controls only the virtual cards, and the vendor DeckLink driver is "
            "in use (" +
            choice.library + ")");
    throw std::runtime_error("framelane.virtual: no virtual cards are in use (" + choice.reason + ")");
}

// The table, after checking that `index` names one of its cards.
const fv::Control& card_table(int64_t index) {
    // Fetching the table comes first, so with no virtual cards in use the caller gets the
    // RuntimeError from cards() and never an IndexError, whatever index was passed.
    const fv::Control& table = cards();
    // The comparison is made on the full 64-bit index, before callers narrow it to int. An index
    // of 4294967296 would narrow to 0 and name the first card; here it is refused. Negative values
    // are refused too and do not count from the end as in a Python list.
    if (index < 0 || index >= table.card_count())
        throw py::index_error("no virtual card at index " + std::to_string(index));
    // From here on, static_cast<int>(index) in the caller is exact, because index lies between 0
    // and card_count() - 1.
    return table;
}

// The largest frame a hand-driven input frame may be padded to.
constexpr int64_t kMaxEmittedFrameBytes = 0x7FFFFFFF;

// Codes, flags and HRESULTs: a plain int or anything int() accepts (enum members).
int64_t to_int64(py::handle h) {
    // PyNumber_Long returns a new reference, or null with a Python error set. Stealing takes over
    // that reference without adding another, and the null case is rethrown below so the caller
    // sees Python's own exception.
    py::object n = py::reinterpret_steal<py::object>(PyNumber_Long(h.ptr()));
    if (!n) throw py::error_already_set();
    // A Python int has no size limit, so a value that does not fit in 64 bits fails in this cast
    // with an exception and is not cut down.
    return n.cast<int64_t>();
}

// Keeps the low 32 bits of the value, so signed and unsigned spellings of a code meet: -1 and
// 0xFFFFFFFF both give 4294967295.
uint32_t to_code(py::handle h) { return static_cast<uint32_t>(to_int64(h)); }

// Accepts an HRESULT written either way. 0x80000001 arrives as 2147483649 and becomes -2147483647;
// passing -2147483647 gives the same bits and the same result. Going through uint32_t first is
// what brings both forms together.
int32_t to_hresult(py::handle h) { return static_cast<int32_t>(static_cast<uint32_t>(to_int64(h))); }

// Turns one logged call argument into the matching Python type. Kinds other than Float and Bool
// come out as int, so a new kind that is not an integer needs its own case here.
py::object arg_to_py(const fv::Arg& a) {
    switch (a.kind) {
        case fv::Arg::Float: return py::float_(a.f);
        case fv::Arg::Bool: return py::bool_(a.i != 0);
        default: return py::int_(a.i);
    }
}

// An empty optional becomes None, while a stored zero or false keeps its value, so Python can tell
// "not set" from "set to 0".
template <class T>
py::object optional_to_py(const std::optional<T>& v) {
    if (!v) return py::none();
    return py::cast(*v);
}

// None means the frame carried no metadata at all. Metadata that is present but has no fields set
// gives a dict holding every key with the value None, so callers can index the keys without
// testing for them first.
py::object metadata_to_py(const fv::Metadata& md) {
    if (!md.present) return py::none();
    py::dict d;
    d["colorspace"] = optional_to_py(md.colorspace);
    d["eotf"] = optional_to_py(md.eotf);
    // kHdrFloatNames and values are parallel arrays: index i must mean the same quantity in both,
    // here and in metadata_from_py, or values would come back under the wrong key.
    for (int i = 0; i < fv::kHdrFloatCount; ++i) d[fv::kHdrFloatNames[i]] = optional_to_py(md.values[i]);
    // The function returns py::object, not py::dict, so the move hands the reference over to the
    // base type without counting it up and down.
    return std::move(d);
}

// The reverse of metadata_to_py, and able to read what that function returns: a key that is
// missing and a key set to None both leave the field empty. Keys it does not know are ignored.
// None gives metadata marked as not present, whereas an empty dict gives metadata that is present
// with nothing set.
fv::Metadata metadata_from_py(py::handle h) {
    fv::Metadata md;
    if (h.is_none()) return md;
    py::dict d = py::reinterpret_borrow<py::dict>(h);
    md.present = true;
    if (d.contains("colorspace") && !d["colorspace"].is_none()) md.colorspace = to_int64(d["colorspace"]);
    if (d.contains("eotf") && !d["eotf"].is_none()) md.eotf = to_int64(d["eotf"]);
    for (int i = 0; i < fv::kHdrFloatCount; ++i) {
        const char* key = fv::kHdrFloatNames[i];
        // py::float_ converts through Python's float(), so an int is accepted as well: 1000 is
        // stored as 1000.0.
        if (d.contains(key) && !d[key].is_none()) md.values[i] = py::float_(d[key]).cast<double>();
    }
    return md;
}

// Reports how a displayed frame answered the driver's questions. Each entry under "qi" is a tuple
// (hresult, non_null, same_object), and the keys are the interface names asked for, with "unknown"
// for the identifier that matches none of them.
py::object probe_to_py(const fv::Probe& p) {
    auto qi = [](const fv::Probe::Qi& q) { return py::make_tuple(q.hresult, q.non_null, q.same_object); };
    py::dict qis;
    qis["IUnknown"] = qi(p.qi_iunknown);
    qis["IDeckLinkVideoFrame"] = qi(p.qi_frame);
    qis["IDeckLinkVideoFrameMetadataExtensions"] = qi(p.qi_metadata);
    qis["IDeckLinkVideoFrameAncillaryPackets"] = qi(p.qi_ancillary_packets);
    qis["IDeckLinkVideoFrameAncillary"] = qi(p.qi_ancillary);
    qis["unknown"] = qi(p.qi_unknown);
    py::dict d;
    d["qi"] = qis;
    py::list faults;
    for (const std::string& fault : p.com_faults) faults.append(fault);
    d["com_faults"] = faults;
    d["addref_release"] = py::make_tuple(p.addref_count, p.release_count);
    // The get_* results mean something only when the frame offered metadata. Both branches must
    // write the same set of keys, so a key added here has to join the list in the else branch.
    if (p.has_metadata) {
        d["get_flag"] = p.get_flag;
        d["get_string"] = p.get_string;
        d["get_bytes"] = py::make_tuple(p.get_bytes, p.get_bytes_size);
        d["get_float_cspc"] = p.get_float_cspc;
        d["get_int_hdrx"] = p.get_int_hdrx;
    } else {
        // Filling in None keeps the shape of the dict fixed, so a test can read d["get_flag"] for
        // any frame without a KeyError.
        for (const char* k : {"get_flag", "get_string", "get_bytes", "get_float_cspc", "get_int_hdrx"})
            d[k] = py::none();
    }
    return std::move(d);
}

// Copies one frame record into plain Python values, so the dict stays valid whatever the driver
// does with its own record afterwards. "data" is None when no bytes were kept, which differs from
// an empty bytes object.
py::dict displayed_to_py(const fv::DisplayedFrame& f) {
    py::dict d;
    d["width"] = f.width;
    d["height"] = f.height;
    d["row_bytes"] = f.row_bytes;
    d["pixel_format"] = f.pixel_format;
    d["flags"] = f.flags;
    d["mode"] = f.mode;
    if (f.data)
        d["data"] = py::bytes(reinterpret_cast<const char*>(f.data->data()), f.data->size());
    else
        d["data"] = py::none();
    d["metadata"] = metadata_to_py(f.metadata);
    d["probe"] = probe_to_py(f.probe);
    d["display_time"] = f.display_time;
    // stream_time, time_scale and slot belong to scheduled playback and are None together for a
    // frame shown directly. The py::object wrapper is needed because both arms of ?: must share a
    // type, and py::int_ and py::none do not convert to each other as wanted.
    d["stream_time"] = f.scheduled ? py::object(py::int_(f.stream_time)) : py::none();
    d["time_scale"] = f.scheduled ? py::object(py::int_(f.time_scale)) : py::none();
    d["slot"] = f.scheduled ? py::object(py::int_(f.slot)) : py::none();
    return d;
}

// One scheduled frame as the card reported it back. The result and the requested times are filled
// in for each record; display_time, slot and head are None when the frame was never shown, for
// instance when its result tells of a drop.
py::dict playback_record_to_py(const fv::PlaybackRecord& r) {
    py::dict d;
    d["stream_time"] = r.stream_time;
    d["duration"] = r.duration;
    d["time_scale"] = r.time_scale;
    d["result"] = r.result;
    d["display_time"] = r.shown ? py::object(py::int_(r.display_time)) : py::none();
    d["slot"] = r.shown ? py::object(py::int_(r.slot)) : py::none();
    d["head"] =
        r.shown ? py::object(py::bytes(reinterpret_cast<const char*>(r.head.data()), r.head.size())) : py::none();
    return d;
}

// A snapshot of the card's scheduled playback, video and audio, as plain values. "callback_probe"
// is there in each dict but is None until the status holds a probe of a completion callback.
py::dict playback_status_to_py(const fv::PlaybackStatus& st) {
    py::dict d;
    d["running"] = st.running;
    d["buffered"] = st.buffered;
    d["callback"] = st.callback;
    d["slots"] = st.slots;
    d["audio_enabled"] = st.audio_enabled;
    d["audio_sample_type"] = st.audio_sample_type;
    d["audio_channels"] = st.audio_channels;
    d["audio_stream_type"] = st.audio_stream_type;
    d["audio_preroll"] = st.audio_preroll;
    d["audio_buffered"] = st.audio_buffered;
    d["audio_periods_silent"] = st.audio_periods_silent;
    if (st.callback_probe) {
        const fv::CallbackProbe& p = *st.callback_probe;
        // Same tuple layout as in probe_to_py, so Python code can check the callback object and a
        // frame object with one helper. Change both together.
        auto qi = [](const fv::Probe::Qi& q) { return py::make_tuple(q.hresult, q.non_null, q.same_object); };
        py::dict qis;
        qis["IUnknown"] = qi(p.qi_iunknown);
        qis["IDeckLinkVideoOutputCallback"] = qi(p.qi_callback);
        qis["unknown"] = qi(p.qi_unknown);
        py::dict probe;
        probe["qi"] = qis;
        probe["addref_release"] = py::make_tuple(p.addref_count, p.release_count);
        d["callback_probe"] = probe;
    } else {
        d["callback_probe"] = py::none();
    }
    return d;
}

// Going through memoryview takes any object with the buffer protocol, and tobytes() packs strided
// data: a numpy slice taking every second column comes out without the gaps. An object with no
// buffer raises TypeError. It uses Python objects throughout, so it must run while the interpreter
// lock is held.
std::vector<uint8_t> bytes_from_py(py::handle h) {
    // A C-order copy of whatever buffer we were given (bytes, bytearray, numpy, …).
    py::bytes copy = py::module_::import("builtins").attr("memoryview")(h).attr("tobytes")();
    // The view points into the bytes object held by copy, so copy has to live until the vector is
    // built. The vector owns its data, which lets callers use it after they release the
    // interpreter lock.
    const std::string_view s = copy;
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Maps a Python argument to a patch field: None gives an empty optional, meaning "leave as it is",
// while False, 0 or "" count as real values. A value of the wrong type throws from the cast.
template <class T>
std::optional<T> opt(const py::object& o) {
    if (o.is_none()) return std::nullopt;
    return o.cast<T>();
}

// Like opt, but converts through to_int64, so integer settings accept the same enum members as
// codes and flags do.
std::optional<int64_t> opt_int(const py::object& o) {
    if (o.is_none()) return std::nullopt;
    return to_int64(o);
}

// The order (hours, minutes, seconds, frames, flags) is the one emit_frame unpacks, so a tuple
// read from an event can be passed straight back in.
py::object timecode_to_py(const std::optional<fv::Timecode>& tc) {
    if (!tc) return py::none();
    return py::make_tuple(tc->hours, tc->minutes, tc->seconds, tc->frames, tc->flags);
}

// Makes one of two dict shapes, told apart by "kind". on_client_thread is set before the split
// because both shapes carry it.
py::dict client_event_to_py(const fv::ClientEvent& e) {
    py::dict d;
    d["on_client_thread"] = e.on_client_thread;
    // Returning early keeps frame keys such as "width" out of a format change, so readers must
    // look at "kind" before any other key.
    if (e.format_change) {
        d["kind"] = "format_change";
        d["events"] = e.events;
        d["mode"] = e.mode;
        d["detected_flags"] = e.detected;
        return d;
    }
    d["kind"] = "frame";
    d["width"] = e.width;
    d["height"] = e.height;
    d["row_bytes"] = e.row_bytes;
    d["pixel_format"] = e.pixel_format;
    d["flags"] = e.flags;
    // None says the client recorded no bytes for this frame; a recorded but empty buffer gives
    // empty bytes.
    if (e.has_bytes)
        d["data"] = py::bytes(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
    else
        d["data"] = py::none();
    d["timecode"] = timecode_to_py(e.timecode);
    d["metadata"] = metadata_to_py(e.metadata);
    return d;
}

// SdkClient: a card driven through the SDK interfaces from Python.
void register_client(py::module_& v) {
    v.def("sdk_device_names", &fv::client_device_names,
          "Card names as an application walking the SDK iterator sees them.");
    v.def(
        "sdk_display_modes",
        [](int card, bool output) {
            // The list is built with the interpreter lock held, since each append creates Python
            // objects. The tuple order is the one promised in the docstring below and must change
            // with it.
            py::list out;
            for (const auto& m : fv::client_display_modes(card, output))
                out.append(py::make_tuple(m.code, m.name, m.width, m.height, m.duration, m.scale));
            return out;
        },
        py::arg("card"), py::arg("output") = true,
        "(mode, name, width, height, frame_duration, time_scale) for each mode one side of a card reports.");

    // Bindings that release the interpreter lock follow one pattern. Python arguments are turned
    // into C++ values first, then the lock is dropped, then the client is called. Where call_guard
    // is used, pybind11 does this itself: it drops the lock after converting the arguments and
    // takes it back before converting the result. A method that returns Python objects, such as
    // events, must keep the lock.
    py::class_<fv::Client>(v, "SdkClient",
                           "One card opened through the SDK interfaces, with a recording input callback.")
        .def(py::init<int>(), py::arg("card"))
        .def_property_readonly("opened", &fv::Client::opened)
        .def(
            "enable_output",
            [](fv::Client& c, py::object mode, py::object flags) {
                return c.enable_output(to_code(mode), to_code(flags));
            },
            py::arg("mode"), py::arg("flags") = 0)
        .def("disable_output", &fv::Client::disable_output)
        .def(
            "display",
            [](fv::Client& c, py::object data, int32_t width, int32_t height, int32_t row_bytes,
               py::object pixel_format, py::object flags) {
                // The pixels are copied before the lock is dropped, so another Python thread that
                // changes the buffer during the call cannot alter the frame being displayed.
                std::vector<uint8_t> bytes = bytes_from_py(data);
                const uint32_t pf = to_code(pixel_format), fl = to_code(flags);
                // After this line no Python object may be touched. The guard is a local, so it is
                // destroyed, and the lock taken back, before the py::object parameters give up
                // their references.
                py::gil_scoped_release release;
                return c.display(bytes, width, height, row_bytes, pf, fl);
            },
            py::arg("data"), py::arg("width"), py::arg("height"), py::arg("row_bytes"), py::arg("pixel_format"),
            py::arg("flags") = 0)
        .def(
            "display_wrapped",
            [](fv::Client& c, py::object data, int32_t width, int32_t height, int32_t row_bytes,
               py::object pixel_format, const std::string& answers) {
                // As in display, the copy comes before the release. answers is already a
                // std::string of its own, so it can be read without the lock.
                std::vector<uint8_t> bytes = bytes_from_py(data);
                const uint32_t pf = to_code(pixel_format);
                py::gil_scoped_release release;
                return c.display_wrapped(bytes, width, height, row_bytes, pf, answers);
            },
            py::arg("data"), py::arg("width"), py::arg("height"), py::arg("row_bytes"), py::arg("pixel_format"),
            py::arg("answers"))
        .def(
            "schedule",
            [](fv::Client& c, py::object data, int32_t width, int32_t height, int32_t row_bytes,
               py::object pixel_format, int64_t display_time, int64_t duration, int64_t time_scale, py::object flags) {
                // Codes and bytes are converted here, ahead of the release; the three time values
                // arrive as 64-bit integers already and need no conversion.
                std::vector<uint8_t> bytes = bytes_from_py(data);
                const uint32_t pf = to_code(pixel_format), fl = to_code(flags);
                py::gil_scoped_release release;
                return c.schedule(bytes, width, height, row_bytes, pf, display_time, duration, time_scale, fl);
            },
            py::arg("data"), py::arg("width"), py::arg("height"), py::arg("row_bytes"), py::arg("pixel_format"),
            py::arg("display_time"), py::arg("duration"), py::arg("time_scale"), py::arg("flags") = 0)
        .def("set_completion_callback", &fv::Client::set_completion_callback, py::arg("on") = true,
             py::call_guard<py::gil_scoped_release>())
        .def("start_playback", &fv::Client::start_playback, py::arg("start_time"), py::arg("time_scale"),
             py::arg("speed") = 1.0)
        .def("stop_playback", &fv::Client::stop_playback, py::arg("stop_time"), py::arg("time_scale"),
             py::call_guard<py::gil_scoped_release>())
        .def("buffered", &fv::Client::buffered)
        .def("playback_running", &fv::Client::playback_running)
        .def(
            "stream_time",
            [](fv::Client& c, int64_t scale) {
                // The client returns a value paired with another pair; this flattens them to a
                // tuple of three so Python can unpack it in one step.
                const auto r = c.stream_time(scale);
                return py::make_tuple(r.first, r.second.first, r.second.second);
            },
            py::arg("time_scale"))
        .def("completions",
             [](fv::Client& c) {
                 // Each entry is (head, result, on_client_thread). The head bytes let a test match
                 // a completion to the frame it scheduled without keeping hold of frame objects.
                 py::list out;
                 for (const auto& e : c.completions())
                     out.append(py::make_tuple(py::bytes(reinterpret_cast<const char*>(e.head.data()), e.head.size()),
                                               e.result, e.on_client_thread));
                 return out;
             })
        .def("stopped_reports", &fv::Client::stopped_reports)
        .def("wait_completions", &fv::Client::wait_completions, py::arg("count"), py::arg("timeout") = 10.0,
             py::call_guard<py::gil_scoped_release>())
        .def("set_callback", &fv::Client::set_callback)
        .def(
            "enable_input",
            [](fv::Client& c, py::object mode, py::object pixel_format, py::object flags) {
                // flags defaults to 1 for input, while enable_output defaults to 0. A caller that
                // wants input with no flags has to pass 0 explicitly.
                return c.enable_input(to_code(mode), to_code(pixel_format), to_code(flags));
            },
            py::arg("mode"), py::arg("pixel_format"), py::arg("flags") = 1)
        .def("disable_input", &fv::Client::disable_input, py::call_guard<py::gil_scoped_release>())
        .def("start", &fv::Client::start)
        .def("stop", &fv::Client::stop, py::call_guard<py::gil_scoped_release>())
        .def("pause", &fv::Client::pause)
        .def("flush", &fv::Client::flush)
        .def_property("rearm", nullptr, &fv::Client::set_rearm)
        .def(
            "config_set_int",
            [](fv::Client& c, py::object id, int64_t value) { return c.config_set_int(to_code(id), value); },
            py::arg("item"), py::arg("value"))
        .def(
            "config_get_int", [](fv::Client& c, py::object id) { return c.config_get_int(to_code(id)); },
            py::arg("item"))
        .def(
            "config_set_flag",
            [](fv::Client& c, py::object id, bool value) { return c.config_set_flag(to_code(id), value); },
            py::arg("item"), py::arg("value"))
        .def(
            "config_get_flag", [](fv::Client& c, py::object id) { return c.config_get_flag(to_code(id)); },
            py::arg("item"))
        .def(
            "attribute_int", [](fv::Client& c, py::object id) { return c.attribute_int(to_code(id)); },
            py::arg("attribute"))
        .def(
            "edid_set_int",
            [](fv::Client& c, py::object id, int64_t value) { return c.edid_set_int(to_code(id), value); },
            py::arg("item"), py::arg("value"))
        .def(
            "edid_get_int", [](fv::Client& c, py::object id) { return c.edid_get_int(to_code(id)); }, py::arg("item"))
        .def("edid_write", &fv::Client::edid_write)
        .def("events",
             [](fv::Client& c) {
                 // The events are converted under the lock into independent dicts. To wait for
                 // them, call wait_events first, which releases the lock while it blocks.
                 py::list out;
                 for (const auto& e : c.events()) out.append(client_event_to_py(e));
                 return out;
             })
        .def("wait_events", &fv::Client::wait_events, py::arg("count"), py::arg("timeout") = 10.0,
             py::call_guard<py::gil_scoped_release>())
        .def("close", &fv::Client::close, py::call_guard<py::gil_scoped_release>())
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](fv::Client& c, py::args) {
            // The py::args parameter takes the three exception values Python passes to __exit__
            // and ignores them. The function returns None, so an exception raised in the with
            // block still propagates after the card is closed.
            py::gil_scoped_release release;
            c.close();
        });
}

}  // namespace

// Called once while the parent module is being set up. It only registers names and never asks for
// the control table, so it works the same whichever driver turns out to be in use.
void register_virtual_submodule(py::module_& m) {
    py::module_ v = m.def_submodule("virtual", "Control of the virtual DeckLink cards");
    // def_submodule only makes the submodule an attribute of its parent. The entry in sys.modules
    // is what lets "import framelane.virtual" find it, since there is no file of that name for the
    // import system to load.
    py::module_::import("sys").attr("modules")["framelane.virtual"] = v;

    // The result codes come from the SDK headers and not from literals, so Python compares against
    // exactly the values this module was built with.
    v.attr("S_OK") = S_OK;
    v.attr("S_FALSE") = S_FALSE;
    v.attr("E_FAIL") = E_FAIL;
    v.attr("E_INVALIDARG") = E_INVALIDARG;
    v.attr("E_NOINTERFACE") = E_NOINTERFACE;
    v.attr("E_POINTER") = E_POINTER;
    v.attr("E_ACCESSDENIED") = E_ACCESSDENIED;
    v.attr("E_OUTOFMEMORY") = E_OUTOFMEMORY;
    v.attr("E_NOTIMPL") = E_NOTIMPL;
    v.attr("E_UNEXPECTED") = E_UNEXPECTED;

    v.def(
        "reset",
        [](int64_t card_count) {
            // The range is checked before the table is fetched, so a bad count gives ValueError
            // whichever driver is in use. Both 0 and 64 are accepted, and the later narrowing to
            // int is exact.
            if (card_count < 0) throw py::value_error("card_count must not be negative");
            if (card_count > 64) throw py::value_error("card_count must be at most 64");
            const fv::Control& table = cards();
            // Only the table reference and a plain integer are used from here on, so nothing needs
            // the interpreter while reset waits.
            py::gil_scoped_release release;
            table.reset(static_cast<int>(card_count));
        },
        py::arg("card_count") = 2,
        "Back to the default configuration with card_count cards; stops the driver threads first.");

    v.def(
        "configure_card",
        [](int64_t index, py::object name, py::object model_name, py::object input_connections,
           py::object output_connections, py::object input_connection, py::object has_output, py::object has_input,
           py::object has_configuration, py::object has_attributes, py::object has_hdmi_edid, py::object loopback,
           py::object modes, py::object frame_interval, py::object format_detection,
           py::object little_endian_rgb_capture, py::object high_frame_rate_timecode, py::object duplex,
           py::object stall_input, py::object uses_memory_allocator, py::object max_audio_channels,
           py::object audio_write_limit) {
            // Values are collected in a patch and the table is called only at the very end, so an
            // argument that fails to convert or fails a check leaves the card exactly as it was,
            // with no settings half applied.
            fv::CardPatch p;
            p.name = opt<std::string>(name);
            p.model_name = opt<std::string>(model_name);
            p.input_connections = opt_int(input_connections);
            p.output_connections = opt_int(output_connections);
            p.input_connection = opt_int(input_connection);
            p.has_output = opt<bool>(has_output);
            p.has_input = opt<bool>(has_input);
            p.has_configuration = opt<bool>(has_configuration);
            p.has_attributes = opt<bool>(has_attributes);
            p.has_hdmi_edid = opt<bool>(has_hdmi_edid);
            p.loopback = opt<bool>(loopback);
            // None leaves the mode list alone, while an empty sequence replaces it with an empty
            // list. The codes are gathered in a local vector first and moved into the patch once
            // all of them have converted.
            if (!modes.is_none()) {
                std::vector<uint32_t> codes;
                for (py::handle h : modes) codes.push_back(to_code(h));
                p.modes = std::move(codes);
            }
            p.frame_interval = opt<double>(frame_interval);
            p.format_detection = opt<bool>(format_detection);
            p.little_endian_rgb_capture = opt<bool>(little_endian_rgb_capture);
            p.high_frame_rate_timecode = opt<bool>(high_frame_rate_timecode);
            // Goes through to_code before widening, so the stored value is never negative: -1
            // would be kept as 4294967295.
            if (!duplex.is_none()) p.duplex = static_cast<int64_t>(to_code(duplex));
            p.stall_input = opt<double>(stall_input);
            p.uses_memory_allocator = opt<bool>(uses_memory_allocator);
            p.max_audio_channels = opt_int(max_audio_channels);
            // An empty optional means the setting was not passed, so it skips the check. Any other
            // number, such as 4, is refused here.
            if (p.max_audio_channels && *p.max_audio_channels != 2 && *p.max_audio_channels != 8 &&
                *p.max_audio_channels != 16)
                throw py::value_error("max_audio_channels must be 2, 8 or 16");
            p.audio_write_limit = opt_int(audio_write_limit);
            // The range is written as a negated "inside" test because comparisons with NaN are
            // false: NaN fails the inner test and is refused, where "< 0 || > 60" would let it
            // through. Both 0 and 60 are accepted.
            if (p.stall_input && !(*p.stall_input >= 0.0 && *p.stall_input <= 60.0))
                throw py::value_error("stall_input must be between 0 and 60 seconds");
            // Negative values must get past this check, since they are the way to ask for the
            // mode's own period again: -1.0 passes and 0.0 is refused.
            if (p.frame_interval && !(*p.frame_interval != 0.0))
                throw py::value_error("frame_interval must be positive (a negative value restores the mode's period)");
            // The index is checked last, so when both a setting and the index are bad the caller
            // hears about the setting.
            card_table(index).configure_card(static_cast<int>(index), p);
        },
        py::arg("index"), py::kw_only(), py::arg("name") = py::none(), py::arg("model_name") = py::none(),
        py::arg("input_connections") = py::none(), py::arg("output_connections") = py::none(),
        py::arg("input_connection") = py::none(), py::arg("has_output") = py::none(), py::arg("has_input") = py::none(),
        py::arg("has_configuration") = py::none(), py::arg("has_attributes") = py::none(),
        py::arg("has_hdmi_edid") = py::none(), py::arg("loopback") = py::none(), py::arg("modes") = py::none(),
        py::arg("frame_interval") = py::none(), py::arg("format_detection") = py::none(),
        py::arg("little_endian_rgb_capture") = py::none(), py::arg("high_frame_rate_timecode") = py::none(),
        py::arg("duplex") = py::none(), py::arg("stall_input") = py::none(),
        py::arg("uses_memory_allocator") = py::none(), py::arg("max_audio_channels") = py::none(),
        py::arg("audio_write_limit") = py::none(), "Change one card; None leaves a setting as it is.");

    // A lambda, not a bound member function, so the table is looked up at each call. The other
    // control functions do the same.
    v.def("card_count", [] { return cards().card_count(); }, "Number of cards");

    v.def(
        "fail",
        [](const std::string& operation, int card, py::object result, int64_t times, int64_t skip) {
            // The card goes on without card_table, because -1 is a valid value here and stands for
            // every card. As an example of the counting, skip=2 with times=1 lets two calls
            // through, fails the third, and lets the fourth through.
            cards().fail(operation, card, to_hresult(result), times, skip);
        },
        py::arg("operation"), py::arg("card") = -1, py::arg("result") = E_FAIL, py::arg("times") = -1,
        py::arg("skip") = 0,
        "Make operation return result on card (-1: every card), after skip calls, times times (-1: until cleared).");
    v.def("clear_faults", [] { cards().clear_faults(); }, "Remove every fault");

    v.def(
        "calls",
        [](int card) {
            py::list out;
            for (const auto& r : cards().calls(card)) {
                // py::tuple(n) starts with n empty slots, so the loop has to fill each one before
                // the tuple is handed to Python. A call without arguments gives an empty tuple.
                py::tuple args(r.args.size());
                for (size_t i = 0; i < r.args.size(); ++i) args[i] = arg_to_py(r.args[i]);
                out.append(py::make_tuple(r.card, r.operation, args));
            }
            return out;
        },
        py::arg("card") = -1, "The ordered call log: (card, operation, args) tuples.");
    v.def("clear_calls", [] { cards().clear_calls(); }, "Empty the call log");

    v.def(
        "module_references", [] { return cards().module_references(); },
        "References held on driver objects by anyone but the driver (0 when nothing is leaked)");
    v.def(
        "kept_callbacks", [] { return cards().kept_callbacks(); },
        "Input callbacks the driver still holds for input objects released without unregistering them");
    v.def("live_objects", [] { return cards().live_objects(); }, "Driver objects alive, by interface name");
    v.def(
        "release_errors", [] { return cards().release_errors(); },
        "Number of Release calls made on an object nobody held");

    v.def(
        "displayed_frames",
        [](int64_t card) {
            // card is taken as a 64-bit integer in the per-card functions so that card_table sees
            // it whole and can answer with IndexError; only then is it narrowed to int.
            py::list out;
            for (const auto& f : card_table(card).displayed_frames(static_cast<int>(card)))
                out.append(displayed_to_py(f));
            return out;
        },
        py::arg("card"), "The last 16 frames displayed on the card's output, oldest first.");
    v.def(
        "playback_log",
        [](int64_t card) {
            // A frame appears in this log once the card has reported it back, so frames still
            // waiting in the buffer are not in it; playback_state gives their number.
            py::list out;
            for (const auto& r : card_table(card).playback_log(static_cast<int>(card)))
                out.append(playback_record_to_py(r));
            return out;
        },
        py::arg("card"), "Every scheduled frame the card reported back since reset (the newest 100000), oldest first.");
    v.def(
        "playback_state",
        [](int64_t card) { return playback_status_to_py(card_table(card).playback_status(static_cast<int>(card))); },
        py::arg("card"), "The card's scheduled playback: running, buffered frames, callback, periods shown.");
    v.def(
        "display_count", [](int64_t card) { return card_table(card).display_count(static_cast<int>(card)); },
        py::arg("card"), "Frames displayed since reset");
    v.def(
        "output_state",
        [](int64_t card) {
            auto s = card_table(card).output_state(static_cast<int>(card));
            py::dict d;
            d["enabled"] = s.enabled;
            d["mode"] = s.mode;
            d["flags"] = s.flags;
            return d;
        },
        py::arg("card"));
    v.def(
        "config_flag",
        [](int64_t card, py::object item) {
            return card_table(card).config_flag(static_cast<int>(card), to_code(item));
        },
        py::arg("card"), py::arg("item"));
    v.def(
        "config_int",
        [](int64_t card, py::object item) {
            return card_table(card).config_int(static_cast<int>(card), to_code(item));
        },
        py::arg("card"), py::arg("item"));
    v.def(
        "edid_state",
        [](int64_t card) {
            // dynamic_range is None while no value is held, which keeps it apart from a value of
            // 0. writes is a plain count.
            auto s = card_table(card).edid_state(static_cast<int>(card));
            py::dict d;
            d["dynamic_range"] = optional_to_py(s.dynamic_range);
            d["writes"] = s.writes;
            return d;
        },
        py::arg("card"));
    v.def(
        "input_state",
        [](int64_t card) {
            // The state is fetched once and the dict is filled from that one result, so its
            // entries are not gathered by separate calls that other activity could come between.
            auto s = card_table(card).input_state(static_cast<int>(card));
            py::dict d;
            d["enabled"] = s.enabled;
            d["mode"] = s.mode;
            d["pixel_format"] = s.pixel_format;
            d["flags"] = s.flags;
            d["streaming"] = s.streaming;
            d["callback"] = s.callback;
            d["missed_periods"] = s.missed_periods;
            d["memory_allocator"] = s.memory_allocator;
            d["allocator_buffers"] = s.allocator_buffers;
            d["allocator_allocations"] = s.allocator_allocations;
            d["audio_enabled"] = s.audio_enabled;
            d["audio_sample_type"] = s.audio_sample_type;
            d["audio_channels"] = s.audio_channels;
            return d;
        },
        py::arg("card"));

    v.def(
        "emit_format_change",
        [](int64_t card, py::object mode, py::object detected_flags, py::object events) {
            // The card check and the three conversions can raise Python errors, so they all come
            // before the lock is released and before anything is delivered.
            const fv::Control& table = card_table(card);
            const uint32_t mode_code = to_code(mode), flags = to_code(detected_flags), ev = to_code(events);
            py::gil_scoped_release release;
            return table.emit_format_change(static_cast<int>(card), mode_code, flags, ev);
        },
        py::arg("card"), py::arg("mode"), py::arg("detected_flags"), py::arg("events") = 1,
        "Deliver VideoInputFormatChanged on a driver thread; returns when the callback has returned "
        "(True if a callback received it).");
    v.def(
        "emit_frame",
        [](int64_t card, py::object data, int64_t width, int64_t height, int64_t row_bytes, py::object pixel_format,
           py::object flags, py::object metadata, py::object timecode, bool get_bytes_fails) {
            // The card is checked before any pixels are copied. For the size test below, a height
            // of 1080 allows row_bytes up to 2147483647 / 1080 = 1988410: that makes 2147482800
            // bytes, and one more per row would make 2147483880, over the limit. The test applies
            // only when data is given and both values are positive.
            const fv::Control& table = card_table(card);
            // The card pads the bytes to row_bytes × height, so that product must be a frame it can hold:
            // for positive sizes, row_bytes × height <= limit exactly when row_bytes <= limit / height
            // (rounded down), which no product can overflow.
            if (!data.is_none() && row_bytes > 0 && height > 0 && row_bytes > kMaxEmittedFrameBytes / height)
                throw py::value_error("row_bytes × height is too large for a frame (at most " +
                                      std::to_string(kMaxEmittedFrameBytes) + " bytes)");
            // The frame is filled in completely with the lock held and owns all its data, so
            // delivery on the driver thread does not depend on any Python object.
            fv::EmittedFrame f;
            // Kept apart from the bytes themselves so that None (no data given) differs from an
            // empty buffer, which sets has_data and leaves the vector empty.
            f.has_data = !data.is_none();
            if (f.has_data) f.data = bytes_from_py(data);
            f.width = width;
            f.height = height;
            f.row_bytes = row_bytes;
            f.pixel_format = to_code(pixel_format);
            f.flags = to_code(flags);
            f.metadata = metadata_from_py(metadata);
            if (!timecode.is_none()) {
                // py::tuple(timecode) converts any iterable, so a list of five values works as
                // well as a tuple. The outer borrow takes its own reference to that temporary,
                // which keeps it alive for the lines below.
                py::tuple t = py::reinterpret_borrow<py::tuple>(py::tuple(timecode));
                if (t.size() != 5) throw py::value_error("timecode is (hours, minutes, seconds, frames, flags)");
                fv::Timecode tc;
                // Hours, minutes, seconds and frames are each stored in one byte, so 0 to 255 is
                // the range kept as given; flags keeps 32 bits.
                tc.hours = static_cast<uint8_t>(to_int64(t[0]));
                tc.minutes = static_cast<uint8_t>(to_int64(t[1]));
                tc.seconds = static_cast<uint8_t>(to_int64(t[2]));
                tc.frames = static_cast<uint8_t>(to_int64(t[3]));
                tc.flags = to_code(t[4]);
                f.timecode = tc;
            }
            f.get_bytes_fails = get_bytes_fails;
            py::gil_scoped_release release;
            // The frame is handed over by move, since it may hold a large pixel buffer, and must
            // not be used after this.
            return table.emit_frame(static_cast<int>(card), std::move(f));
        },
        py::arg("card"), py::arg("data"), py::arg("width"), py::arg("height"), py::arg("row_bytes"),
        py::arg("pixel_format"), py::arg("flags") = 0, py::arg("metadata") = py::none(),
        py::arg("timecode") = py::none(), py::arg("get_bytes_fails") = false,
        "Deliver VideoInputFrameArrived on a driver thread; returns when the callback has returned "
        "(True if a callback received it).");
    v.def(
        "emit_no_input_frame",
        [](int64_t card) {
            // The table is looked up while the lock is held; after the release only the card
            // number is passed on.
            const fv::Control& table = card_table(card);
            py::gil_scoped_release release;
            return table.emit_no_input_frame(static_cast<int>(card));
        },
        py::arg("card"), "Deliver a frame flagged as having no input source.");
    v.def(
        "emit_audio_only",
        [](int64_t card) {
            const fv::Control& table = card_table(card);
            py::gil_scoped_release release;
            return table.emit_audio_only(static_cast<int>(card));
        },
        py::arg("card"), "Deliver VideoInputFrameArrived with no video frame (audio only).");

    v.def(
        "display_mode_info",
        [](py::object mode) {
            // Asks for the mode's description directly and not through cards(), so this works even
            // when no virtual cards are in use. The frame rate is time_scale / frame_duration:
            // 30000 / 1001 gives about 29.97 frames a second.
            const fv::ModeInfo info = fv::mode_info(to_code(mode));
            py::dict d;
            d["mode"] = info.code;
            d["width"] = info.width;
            d["height"] = info.height;
            d["frame_duration"] = info.duration;
            d["time_scale"] = info.scale;
            d["name"] = info.name;
            return d;
        },
        py::arg("mode"), "What the cards report for a display mode (raster, rate, name).");

    register_client(v);

    // Driver threads must be gone before the interpreter is.
    v.def(
        "active", [] { return DeckLink::driver_choice().control != nullptr; },
        "True when the cards in use are virtual cards that this submodule controls.");

    // Runs at interpreter exit, so it must not raise the way cards() does when there are no
    // virtual cards.
    v.def("_shutdown", [] {
        // Asks only for a choice that has already been made. If nothing used a driver during the
        // run, the pointer is null and there are no threads to stop; calling driver_choice() here
        // could pick a driver just to shut it down.
        const DeckLink::DriverChoice* choice = DeckLink::driver_choice_if_made();
        if (!choice || !choice->control) return;
        // Stopping means waiting for driver threads, so the lock is released, as for reset.
        py::gil_scoped_release release;
        choice->control->shutdown();
    });
    // atexit handlers run while the interpreter still works, and in reverse order of registration.
    // Handlers registered after this one therefore run first and can still use the cards.
    py::module_::import("atexit").attr("register")(v.attr("_shutdown"));
}

}  // namespace framelane::bind
