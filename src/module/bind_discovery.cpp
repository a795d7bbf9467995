// Placeholder: filled in by the discovery work.
#include "module/bindings.h"

namespace framelane_bind {
void register_get_device_capabilities(py::module_&) {}
}  // namespace framelane_bind
