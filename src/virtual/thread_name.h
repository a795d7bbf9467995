#pragma once

// Names the calling thread for the system's tools (top -H, ps -L, a
// debugger's thread list, /proc/self/task/*/comm): the virtual cards' threads
// are told apart from the application's there. Linux keeps at most 15
// characters; a longer name is cut. Elsewhere the name is not set.

#include <cstdio>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace framelane::virtual_driver::detail {

inline void name_this_thread(const char* role, int card_index) {
#if defined(__linux__)
    char name[16];
    std::snprintf(name, sizeof name, "vcard%d %s", card_index, role);
    pthread_setname_np(pthread_self(), name);
#else
    (void)role;
    (void)card_index;
#endif
}

}  // namespace framelane::virtual_driver::detail
