// Registration functions, one per area, called from the module body in the
// order the module's attributes must appear. Each lives beside the code it
// binds (bind_*.cpp in src/module, or the virtual driver's own file).
#pragma once

#include <pybind11/pybind11.h>

namespace framelane::bind {

namespace py = pybind11;

// PixelFormat, DisplayMode, Gamut, the Matrix alias, Eotf, InputConnection.
void register_enums(py::module_& m);
// The output's HDR record (declared inside DeckLinkOutput).
void register_hdr_static_metadata(py::module_& m);
void register_video_settings(py::module_& m);
// The output's configuration report (declared inside DeckLinkOutput).
void register_output_info(py::module_& m);
// DisplayModeInfo and DeviceCapabilities.
void register_mode_and_capability_records(py::module_& m);
void register_decklink_output(py::module_& m);
void register_get_device_capabilities(py::module_& m);
// rgb_to_bgra and the 21 packed-format converters, in their fixed order.
void register_converters(py::module_& m);
// The converters' settings: the kernel table in use and the number of threads.
void register_conversion_settings(py::module_& m);
// The input's frame record (declared inside DeckLinkInput).
void register_captured_frame(py::module_& m);
void register_decklink_input(py::module_& m);
// driver_info and get_device_details.
void register_driver_queries(py::module_& m);
// framelane.virtual: control of the virtual cards.
void register_virtual_submodule(py::module_& m);

// The readers of the big-endian R'G'B' capture formats (r210, R12B),
// registered after everything above.
void register_big_endian_readers(py::module_& m);
// The pixel-format table: fourcc, description, bits and the row sizes on
// PixelFormat, and framelane.pixel_formats, registered after everything above.
void register_pixel_format_table(py::module_& m);

}  // namespace framelane::bind
