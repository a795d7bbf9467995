#pragma once

// The checks of the C++ test programs that count them: each check counted, a
// failed one printed with what it checked (the first `printed_failures` of
// them), and the program's exit status and last line from the counts.

#include <climits>
#include <cstdio>
#include <string>

namespace test_checks {

inline int g_checks = 0;
inline int g_failures = 0;
// A program whose checks run by the million prints only the first failures.
inline int printed_failures = INT_MAX;

inline void check(bool holds, const std::string& what) {
    ++g_checks;
    if (holds) return;
    ++g_failures;
    if (g_failures <= printed_failures) std::printf("FAILED: %s\n", what.c_str());
}

// "N checks, M failed", and 0 when none failed (1 otherwise).
inline int finish() {
    std::printf("%d checks, %d failed\n", g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
}

}  // namespace test_checks
