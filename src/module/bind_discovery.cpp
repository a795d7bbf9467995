// Python registration of the module function get_device_capabilities.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "devices/card_walk.h"
#include "module/bindings.h"

namespace framelane_bind {

void register_get_device_capabilities(py::module_& m) {
    m.def("get_device_capabilities", &DeckLink::query_device_capabilities,
          "Get device capabilities (name and supported input/output)", py::arg("device_index") = 0);
}

}  // namespace framelane_bind
