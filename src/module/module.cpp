// The extension module `framelane`: its attributes and the registration of
// every enum, record, device class and function, in one fixed order.
//
// PYBIND11_MODULE gives the module a multi-phase initialisation function and
// guards the interpreter version: it compares the running version with the
// MAJOR.MINOR this module was compiled for (the string must begin with it and
// the next character must not be a digit) and raises ImportError "Python
// version mismatch: module was compiled for Python %s, but the interpreter
// version is incompatible: %s." otherwise. We rely on that check as it is.

#include <pybind11/pybind11.h>

#include "module/bindings.h"
#include "module/interpreter_lock.h"

namespace py = pybind11;

PYBIND11_MODULE(framelane, m) {
    using namespace framelane::bind;

    m.doc() = "Python bindings for Blackmagic DeckLink video I/O";

    register_enums(m);
    register_hdr_static_metadata(m);
    register_video_settings(m);
    register_output_info(m);
    register_mode_and_capability_records(m);
    register_decklink_output(m);
    register_get_device_capabilities(m);
    register_converters(m);
    register_captured_frame(m);
    register_decklink_input(m);

    m.attr("__version__") = FRAMELANE_VERSION;  // from pyproject.toml, through the build
    // Beyond the registrations above: the converters' kernel and thread settings.
    register_conversion_settings(m);

    register_driver_queries(m);
    register_virtual_submodule(m);
    // Readers added after the fixed order above: the big-endian R'G'B' formats
    // a card captures in.
    register_big_endian_readers(m);
    // The pixel-format table, after everything above.
    register_pixel_format_table(m);
    register_interpreter_exit_gate();
}
