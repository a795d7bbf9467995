// The owner behind CapturedFrame.data's memoryview: a small Python object that
// holds one share of a frame's bytes and exports them read-only. The view
// keeps this object alive, and it keeps the bytes alive.
//
// It is a bare CPython type (PyType_FromSpec) rather than a py::class_ because
// a py::class_ is always set as an attribute of a module, and this private
// helper would then show among framelane's names, which are fixed.
#include "module/frame_bytes_view.h"

#include <Python.h>

#include <memory>

namespace framelane::bind {

namespace py = pybind11;

namespace {

using DeckLink::FrameBytes;

struct FrameBytesObject {
    PyObject_HEAD std::shared_ptr<const FrameBytes>* bytes;  // never null once made
};

int frame_bytes_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* object = reinterpret_cast<FrameBytesObject*>(self);
    const FrameBytes* bytes = object->bytes->get();
    static const unsigned char empty[1] = {0};
    void* start = const_cast<unsigned char*>(bytes && !bytes->empty() ? bytes->data() : empty);
    const Py_ssize_t length = bytes ? static_cast<Py_ssize_t>(bytes->size()) : 0;
    // Read-only: a request for a writable buffer raises BufferError.
    return PyBuffer_FillInfo(view, self, start, length, 1, flags);
}

void frame_bytes_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<FrameBytesObject*>(self);
    delete object->bytes;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyTypeObject* frame_bytes_type() {
    static PyTypeObject* type = [] {
        static PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(frame_bytes_dealloc)},
            {Py_bf_getbuffer, reinterpret_cast<void*>(frame_bytes_getbuffer)},
            {0, nullptr},
        };
        static PyType_Spec spec = {
            "framelane._FrameBytes", static_cast<int>(sizeof(FrameBytesObject)), 0, Py_TPFLAGS_DEFAULT, slots,
        };
        PyObject* made = PyType_FromSpec(&spec);
        if (!made) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(made);  // lives as long as the process
    }();
    return type;
}

}  // namespace

py::memoryview frame_data_view(const DeckLink::CapturedFrame& frame) {
    PyTypeObject* type = frame_bytes_type();
    PyObject* raw = type->tp_alloc(type, 0);
    if (!raw) throw py::error_already_set();
    auto owner = py::reinterpret_steal<py::object>(raw);
    reinterpret_cast<FrameBytesObject*>(raw)->bytes = new std::shared_ptr<const FrameBytes>(frame.data);
    PyObject* view = PyMemoryView_FromObject(raw);
    if (!view) throw py::error_already_set();
    return py::reinterpret_steal<py::memoryview>(view);
}

}  // namespace framelane::bind
