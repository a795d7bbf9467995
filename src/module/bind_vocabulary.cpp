// Python registration of the shared vocabulary: the five enums, the Matrix
// alias and the VideoSettings, DisplayModeInfo and DeviceCapabilities records;
// then, after everything else, the pixel-format table on PixelFormat and as
// framelane.pixel_formats.
//
// Enums are plain pybind11 enums: no arithmetic, members not exported into the
// module, no docstrings. Records have one no-argument constructor,
// read-write fields in their declared order, and a repr that shows them.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "module/bindings.h"
#include "module/record_repr.h"
#include "vocabulary/pixel_format_table.h"
#include "vocabulary/video_vocabulary.h"

namespace framelane::bind {

// Creates the enum types on the module. It has to run before register_pixel_format_table, which
// looks PixelFormat up by name and adds to it. pybind11 refuses a second value of the same name
// within one enum, so a duplicated row in either list raises an exception during registration.
void register_enums(py::module_& m) {
    using namespace DeckLink;

    // The members in the table's order; its capture-only formats name none.
    py::enum_<PixelFormat> pixel_format(m, "PixelFormat");
    // A null member leaves the format without a Python name. The value can still occur, since
    // pybind11 lets Python build an enum object from an integer, and pixel_formats lists it all
    // the same.
    for (const PixelFormatFacts& facts : kPixelFormatTable)
        if (facts.member) pixel_format.value(facts.member, facts.format);

    py::enum_<DisplayMode> display_mode(m, "DisplayMode");
// A row named X expands to display_mode.value("X", DisplayMode::X). The row's code is ignored
// here: the value comes from the C++ enumerator, so the Python name and the C++ name cannot
// differ.
#define FRAMELANE_DISPLAY_MODE_VALUE(name, code) display_mode.value(#name, DisplayMode::name);
    FRAMELANE_DISPLAY_MODES(FRAMELANE_DISPLAY_MODE_VALUE)
#undef FRAMELANE_DISPLAY_MODE_VALUE

    py::enum_<Gamut> gamut(m, "Gamut");
    gamut.value("Rec601", Gamut::Rec601).value("Rec709", Gamut::Rec709).value("Rec2020", Gamut::Rec2020);
    // The converters call their matrix argument `matrix`; the same type object
    // answers to both names.
    m.attr("Matrix") = gamut;

    py::enum_<Eotf>(m, "Eotf")
        .value("SDR", Eotf::SDR)
        .value("HDR_Traditional", Eotf::HDR_Traditional)
        .value("PQ", Eotf::PQ)
        .value("HLG", Eotf::HLG);

    py::enum_<InputConnection>(m, "InputConnection")
        .value("SDI", InputConnection::SDI)
        .value("HDMI", InputConnection::HDMI)
        .value("OpticalSDI", InputConnection::OpticalSDI)
        .value("Component", InputConnection::Component)
        .value("Composite", InputConnection::Composite)
        .value("SVideo", InputConnection::SVideo);
}

// The order of the def_readwrite calls is the field order Python sees, so a new field belongs at
// its declared position.
void register_video_settings(py::module_& m) {
    using DeckLink::VideoSettings;
    py::class_<VideoSettings>(m, "VideoSettings")
        .def(py::init<>())
        .def_readwrite("mode", &VideoSettings::mode)
        .def_readwrite("format", &VideoSettings::format)
        .def_readwrite("width", &VideoSettings::width)
        .def_readwrite("height", &VideoSettings::height)
        .def_readwrite("framerate", &VideoSettings::framerate)
        .def_readwrite("colorimetry", &VideoSettings::colorimetry)
        .def_readwrite("eotf", &VideoSettings::eotf)
        .def("__repr__", &record_repr);
}

void register_mode_and_capability_records(py::module_& m) {
    using DeckLink::DeviceCapabilities;
    using DeckLink::DisplayModeInfo;

    py::class_<DisplayModeInfo>(m, "DisplayModeInfo")
        .def(py::init<>())
        .def_readwrite("display_mode", &DisplayModeInfo::display_mode)
        .def_readwrite("name", &DisplayModeInfo::name)
        .def_readwrite("width", &DisplayModeInfo::width)
        .def_readwrite("height", &DisplayModeInfo::height)
        .def_readwrite("framerate", &DisplayModeInfo::framerate)
        .def("__repr__", &record_repr);

    py::class_<DeviceCapabilities>(m, "DeviceCapabilities")
        .def(py::init<>())
        .def_readwrite("name", &DeviceCapabilities::name)
        .def_readwrite("supports_input", &DeviceCapabilities::supports_input)
        .def_readwrite("supports_output", &DeviceCapabilities::supports_output)
        .def("__repr__", &record_repr);
}

namespace {

// Looks up the facts for a format or raises ValueError. The failure can be reached from Python,
// because PixelFormat(n) accepts an integer that is not in the table.
const DeckLink::PixelFormatFacts& known_format(DeckLink::PixelFormat format) {
    const DeckLink::PixelFormatFacts* facts = DeckLink::find_pixel_format(format);
    if (!facts) {
        // Eleven characters hold "0x", eight hex digits and the terminating null. A code of 0x42
        // is padded to "0x00000042".
        char code[11];
        std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(format));
        throw py::value_error(std::string("no pixel format has the code ") + code);
    }
    return *facts;
}

// Passes value through when it lies in 0 to 2147483647, both ends included, and otherwise raises
// ValueError with `what` as the argument's name. Taking 64 bits lets -1 or 2147483648 arrive here
// and get this message; an integer beyond 64 bits is already refused by pybind11's argument
// conversion.
int64_t checked_size(int64_t value, const char* what) {
    if (value < 0 || value > INT32_MAX) throw py::value_error(std::string(what) + " must be 0 to 2147483647");
    return value;
}

// The shared path of row_bytes, card_row_bytes and frame_bytes, which differ in the layout they
// ask for. An unknown format and a bad width both end as ValueError.
int64_t row_bytes_of(DeckLink::PixelFormat format, DeckLink::RowLayout layout, int64_t width) {
    return known_format(format).row(layout).bytes(checked_size(width, "width"));
}

}  // namespace

void register_pixel_format_table(py::module_& m) {
    using namespace DeckLink;
    // Wraps the existing Python type so that more attributes can be defined on it; no second type
    // is registered. The attribute lookup fails if register_enums has not run, and
    // reinterpret_borrow does not check that the object really is this class.
    auto pixel_format = py::reinterpret_borrow<py::class_<PixelFormat>>(m.attr("PixelFormat"));
    // The lambdas look the format up at each access, so a PixelFormat object stays a plain enum
    // value and an unknown code raises only when one of these is used.
    pixel_format
        .def_property_readonly(
            "fourcc", [](PixelFormat f) { return fourcc_text(known_format(f).format); },
            "The four-character code, such as 'v210'")
        .def_property_readonly(
            "description", [](PixelFormat f) { return std::string(known_format(f).description); },
            "The name the output reports for the format, such as '10-bit YUV (v210)'")
        .def_property_readonly(
            "bits", [](PixelFormat f) { return known_format(f).bits; }, "Bits per component")
        .def(
            "row_bytes", [](PixelFormat f, int64_t width) { return row_bytes_of(f, RowLayout::Packed, width); },
            "Bytes of a row of width pixels as the converters write it and the output takes it", py::arg("width"))
        .def(
            "card_row_bytes", [](PixelFormat f, int64_t width) { return row_bytes_of(f, RowLayout::Card, width); },
            "Bytes of a row of width pixels in a frame a card's driver makes or delivers", py::arg("width"))
        .def(
            "frame_bytes",
            [](PixelFormat f, int64_t width, int64_t height) {
                // In Python's integers: the widest rows times the tallest frame pass 64 bits.
                return py::int_(py::int_(row_bytes_of(f, RowLayout::Packed, width)) *
                                py::int_(checked_size(height, "height")));
            },
            "Bytes of a frame of width x height pixels in rows of row_bytes(width), as the output takes it",
            py::arg("width"), py::arg("height"));

    // A tuple, so Python code cannot alter the list; its order is the table's.
    py::tuple formats(std::size(kPixelFormatTable));
    // Rows without a member are included. Their objects have no name of their own, but fourcc,
    // bits and the size methods work on them as on the others.
    for (size_t i = 0; i < std::size(kPixelFormatTable); ++i) formats[i] = py::cast(kPixelFormatTable[i].format);
    m.attr("pixel_formats") = formats;
}

}  // namespace framelane::bind
