#include "module/device_messages.h"

#include <iostream>
#include <string>

namespace framelane::bind {

namespace py = pybind11;

namespace {

// One line through sys.stderr. When there is no usable sys.stderr (missing,
// None, closed, or its write raises) the line goes to the process's standard
// error instead, so a message is never lost and a device call never raises.
void write_line(const std::string& line) {
    PyObject* stream = PySys_GetObject("stderr");  // borrowed
    if (stream && stream != Py_None) {
        // Our own reference: the write may run Python code that replaces sys.stderr.
        const auto target = py::reinterpret_borrow<py::object>(stream);
        bool written = false;
        try {
            target.attr("write")(py::str(line + "\n"));
            written = true;
            target.attr("flush")();
        } catch (...) {
            // Refused (or out of memory): fall back below unless the text was taken.
        }
        if (written) return;
    }
    std::cerr << line << std::endl;
}

}  // namespace

// Runs with the interpreter lock held, also while an exception from the call
// unwinds; write_line lets nothing escape.
DeviceMessagesToSysStderr::~DeviceMessagesToSysStderr() {
    if (collector_.lines().empty()) return;
    // A Python error pending from the call itself is kept as it is.
    py::error_scope pending;
    for (const std::string& line : collector_.lines()) write_line(line);
}

}  // namespace framelane::bind
