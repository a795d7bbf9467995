// Device operations report failures as one line on standard error: the
// message, an end of line, a flush. Nothing else in the module writes there.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>

namespace DeckLink {

inline void report(const std::string& message) {
    std::cerr << message << std::endl;  // endl flushes
}

inline void report(const std::string& message, int64_t number) {
    std::cerr << message << number << std::endl;
}

}  // namespace DeckLink
