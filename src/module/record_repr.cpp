/*
 * Builds a record's repr by walking the property objects in its class dictionary, reading each one
 * through the instance and passing the value to a helper that picks a short form for buffers,
 * arrays and enum members and falls back to Python's own repr.
 */
#include "module/record_repr.h"

#include <pybind11/numpy.h>

namespace framelane::bind {

namespace py = pybind11;

namespace {

std::string field_repr(const py::object& value) {
    if (py::isinstance<py::memoryview>(value)) {
        return "<" + py::str(py::int_(value.attr("nbytes"))).cast<std::string>() + " bytes>";
    }
    if (py::isinstance<py::array>(value)) {
        // An audio array by its shape and type, not its samples.
        return "<array " + py::str(value.attr("shape")).cast<std::string>() + " " +
               py::str(value.attr("dtype")).cast<std::string>() + ">";
    }
    const py::handle type = py::type::handle_of(value);
    const std::string type_name = type.attr("__name__").cast<std::string>();
    // Tested on the type: pybind11 enums carry __members__ there, and plain numbers, strings and
    // None do not, so those reach the last return.
    if (py::hasattr(type, "__members__")) {
        // pybind11 names a code that is no member "???".
        const std::string name = value.attr("name").cast<std::string>();
        if (name != "???") return type_name + "." + name;
        return type_name + "(" + py::str(py::int_(value)).cast<std::string>() + ")";
    }
    return py::repr(value).cast<std::string>();
}

}  // namespace

std::string record_repr(const py::object& record) {
    const py::handle type = py::type::handle_of(record);
    std::string text = type.attr("__name__").cast<std::string>() + "(";
    bool first = true;
    const py::object property = py::module_::import("builtins").attr("property");
    // The class's properties, in the order they were defined: its fields.
    for (const py::handle item : type.attr("__dict__").attr("items")()) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // The dictionary also holds methods and special entries, which are skipped; properties
        // inherited from a base class are not in it and would not be shown.
        if (!py::isinstance(pair[1], property)) continue;
        const std::string name = pair[0].cast<std::string>();
        if (!first) text += ", ";
        first = false;
        text += name + "=" + field_repr(record.attr(name.c_str()));
    }
    return text + ")";
}

}  // namespace framelane::bind
