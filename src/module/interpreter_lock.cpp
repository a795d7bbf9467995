#include "module/interpreter_lock.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace framelane::bind {

namespace py = pybind11;

namespace {

// Set by the exit handler; the thread running it (the one that goes on to
// finalise the interpreter) may still take the lock back.
std::atomic<bool> g_exiting{false};
std::atomic<std::thread::id> g_exiting_thread{};
// Threads between deciding to take the lock back and holding it. Plain
// atomics, no mutex: nothing here can be held by a thread a fork leaves behind.
std::atomic<int> g_taking_back{0};

[[noreturn]] void park_until_the_process_ends() {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) never.wait(lock);
}

// At interpreter exit, before finalisation: close the way back, then let the
// threads already on their way take the lock and return before going on.
void close_the_way_back() {
    g_exiting_thread.store(std::this_thread::get_id());
    g_exiting.store(true);
    py::gil_scoped_release release;
    while (g_taking_back.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

InterpreterLockReleased::InterpreterLockReleased() : saved_(PyEval_SaveThread()) {}

InterpreterLockReleased::~InterpreterLockReleased() {
    // Counted before looking at the flag, and the exit handler sets the flag
    // before reading the count: either this thread sees the exit, or the exit
    // handler waits for it to hold the lock.
    g_taking_back.fetch_add(1);
    if (g_exiting.load() && g_exiting_thread.load() != std::this_thread::get_id()) {
        g_taking_back.fetch_sub(1);
        park_until_the_process_ends();
    }
    PyEval_RestoreThread(saved_);
    g_taking_back.fetch_sub(1);
}

void register_interpreter_exit_gate() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&close_the_way_back));
    // A forked child has none of the parent's other threads: none of them is
    // on its way back into the child's interpreter. (Windows has no fork.)
#if !defined(_WIN32)
    pthread_atfork(nullptr, nullptr, [] { g_taking_back.store(0); });
#endif
}

}  // namespace framelane::bind
