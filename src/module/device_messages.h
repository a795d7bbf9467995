// The messages of device calls made from Python reach Python's sys.stderr, so
// that whatever the program did with it (a notebook, redirect_stderr, a
// logging set-up) sees them.
#pragma once

#include <pybind11/pybind11.h>

#include "devices/diagnostics.h"

namespace framelane::bind {

// The call guard of every device method (py::call_guard): collects the lines
// the call reports on its thread, also while it waits with the interpreter
// lock let go, and writes them through sys.stderr, one line each, flushed,
// when the call returns with the lock held.
class DeviceMessagesToSysStderr {
public:
    DeviceMessagesToSysStderr() = default;
    ~DeviceMessagesToSysStderr();
    DeviceMessagesToSysStderr(const DeviceMessagesToSysStderr&) = delete;
    DeviceMessagesToSysStderr& operator=(const DeviceMessagesToSysStderr&) = delete;

private:
    DeckLink::MessageCollector collector_;
};

using WithDeviceMessages = pybind11::call_guard<DeviceMessagesToSysStderr>;

}  // namespace framelane::bind
