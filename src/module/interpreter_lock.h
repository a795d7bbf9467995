// Letting go of the interpreter lock while a device call waits, in a way that
// survives the interpreter's exit.
//
// Once CPython finalises, a thread other than the exiting one that takes the
// interpreter lock back is ended on the spot (pthread_exit); ended inside a
// C++ destructor or a noexcept frame, that aborts the whole process
// ("terminate called without an active exception"). A daemon thread waiting
// in capture_frame, a frames() step, display_frame or schedule_frame when the
// main thread finishes would do exactly that when it wakes. So, from the
// moment the interpreter starts exiting (its exit handlers), such a thread
// never takes the lock back: it stays parked inside the call until the process
// is gone. The exiting thread itself takes it back as usual.
#pragma once

#include <pybind11/pybind11.h>

namespace framelane::bind {

// Holds the interpreter lock released for its lifetime (like
// py::gil_scoped_release), and takes it back on leaving unless the
// interpreter is exiting on another thread.
class InterpreterLockReleased {
public:
    InterpreterLockReleased();
    ~InterpreterLockReleased();
    InterpreterLockReleased(const InterpreterLockReleased&) = delete;
    InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

private:
    PyThreadState* saved_;
};

// Registers the exit handler that closes the way back into the interpreter
// (called once, at import).
void register_interpreter_exit_gate();

}  // namespace framelane::bind
