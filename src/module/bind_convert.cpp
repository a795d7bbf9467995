// Placeholder: filled in by the convert work.
#include "module/bindings.h"

namespace framelane_bind {
void register_converters(py::module_&) {}
}  // namespace framelane_bind
