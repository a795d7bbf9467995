// Placeholder: filled in by the virtual-driver work.
#include "module/bindings.h"

namespace framelane_bind {
void register_virtual_submodule(py::module_& m) { m.def_submodule("virtual", "Control of the virtual DeckLink cards"); }
}  // namespace framelane_bind
