// Placeholder: filled in by the input work.
#include "module/bindings.h"

namespace framelane_bind {
void register_captured_frame(py::module_&) {}
void register_decklink_input(py::module_&) {}
}  // namespace framelane_bind
