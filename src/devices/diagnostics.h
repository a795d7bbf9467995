// Device operations report failures as one line each: the message, an end of
// line, a flush. Nothing else in the module writes messages.
//
// Where a line goes is decided by the thread that reports it. While a
// MessageCollector is active on the thread (the binding layer puts one around
// every device call made from Python), the line is kept in it, and the binding
// layer writes the call's lines through Python's own sys.stderr, in order,
// when the call returns. Writing to Python in the middle of a call could let
// other Python threads run inside it, or wait for the interpreter lock while
// holding a lock a driver thread needs; at the end of the call neither can
// happen. A thread with no collector (a driver's) writes straight to the
// process's standard error.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace DeckLink {

class MessageCollector {
public:
    // Collects this thread's lines until destroyed; collectors nest.
    MessageCollector() : enclosing_(active()) { active() = this; }
    ~MessageCollector() { active() = enclosing_; }
    MessageCollector(const MessageCollector&) = delete;
    MessageCollector& operator=(const MessageCollector&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

    // The collector active on the calling thread, or null.
    static MessageCollector* current() { return active(); }

    void add(std::string line) { lines_.push_back(std::move(line)); }

private:
    static MessageCollector*& active() {
        static thread_local MessageCollector* collector = nullptr;
        return collector;
    }

    MessageCollector* enclosing_;
    std::vector<std::string> lines_;
};

inline void report(const std::string& message) {
    if (MessageCollector* collector = MessageCollector::current()) {
        collector->add(message);
    } else {
        std::cerr << message << std::endl;  // endl flushes
    }
}

// The message with a number appended in decimal.
inline void report(const std::string& message, int64_t number) {
    report(message + std::to_string(static_cast<long long>(number)));
}

}  // namespace DeckLink
