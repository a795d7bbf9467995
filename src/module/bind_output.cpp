// Placeholder: filled in by the output work.
#include "module/bindings.h"

namespace framelane_bind {
void register_hdr_static_metadata(py::module_&) {}
void register_output_info(py::module_&) {}
void register_decklink_output(py::module_&) {}
}  // namespace framelane_bind
