// Python registration of the shared vocabulary: the five enums, the Matrix
// alias and the VideoSettings, DisplayModeInfo and DeviceCapabilities records.
//
// Enums are plain pybind11 enums: no arithmetic, members not exported into the
// module, no docstrings. Records have one no-argument constructor,
// read-write fields in their declared order, and a repr that shows them.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "module/bindings.h"
#include "module/record_repr.h"
#include "vocabulary/video_vocabulary.h"

namespace framelane::bind {

void register_enums(py::module_& m) {
    using namespace DeckLink;

    py::enum_<PixelFormat>(m, "PixelFormat")
        .value("BGRA", PixelFormat::BGRA)
        .value("YUV8", PixelFormat::YUV8)
        .value("YUV10", PixelFormat::YUV10)
        .value("RGB10", PixelFormat::RGB10)
        .value("RGB12", PixelFormat::RGB12);

    py::enum_<DisplayMode> display_mode(m, "DisplayMode");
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

}  // namespace framelane::bind
