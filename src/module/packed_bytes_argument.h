// Packed bytes handed in from Python (a frame to show, a buffer to decode).
//
// Anything numpy reads as an array is taken, forced to uint8 element by
// element, and so is any object with the buffer protocol, read in place:
// bytes included, which numpy on its own would take as one string rather
// than as its bytes. A value that cannot be read raises TypeError naming the
// function and the value's type only; the value itself is never printed
// (a frame is megabytes).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace framelane::bind {

template <int Flags>
pybind11::array_t<uint8_t, Flags> packed_bytes_argument(const pybind11::object& value, const char* function) {
    namespace py = pybind11;
    py::object source = value;
    if (PyBytes_Check(value.ptr())) {
        source = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(value.ptr()));
        if (!source) throw py::error_already_set();
    }
    auto array = py::array_t<uint8_t, Flags>::ensure(source);  // clears numpy's error when it fails
    if (!array) {
        throw py::type_error(std::string(function) +
                             "(): packed bytes must be a uint8 array, bytes, a buffer or a sequence of numbers, not " +
                             Py_TYPE(value.ptr())->tp_name);
    }
    return array;
}

}  // namespace framelane::bind
