// Reference accounting of the driver's objects (see driver_internal.h): all
// references and the module's share of them, the count of live objects by
// kind, and the graveyard that keeps retired objects' memory for a while so a
// late extra Release is counted instead of touching freed memory.

#include <algorithm>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

void live_add(const char* kind, int64_t delta) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.live_mutex);
    g.live[kind] += delta;
}

}  // namespace

Globals& globals() {
    static Globals* g = [] {
        auto* made = new Globals;
        register_fork_handlers();
        return made;
    }();
    return *g;
}

Counted::Counted(const char* kind, bool handed_out) : total_(1), external_(handed_out ? 1 : 0), kind_(kind) {
    live_add(kind_, 1);
    if (handed_out) globals().external.fetch_add(1);
}

ULONG Counted::com_add_ref() {
    external_.fetch_add(1);
    globals().external.fetch_add(1);
    return static_cast<ULONG>(total_.fetch_add(1) + 1);
}

ULONG Counted::com_release() {
    int64_t e = external_.load();
    do {
        if (e <= 0) {
            // Released more often than referenced from outside.
            globals().release_errors.fetch_add(1);
            globals().external.fetch_sub(1);
            return static_cast<ULONG>(std::max<int64_t>(total_.load(), 0));
        }
    } while (!external_.compare_exchange_weak(e, e - 1));
    globals().external.fetch_sub(1);
    const int64_t left = total_.fetch_sub(1) - 1;
    if (left == 0) retire();
    return static_cast<ULONG>(left);
}

void Counted::retain() { total_.fetch_add(1); }

void Counted::release_own() {
    if (total_.fetch_sub(1) - 1 == 0) retire();
}

bool Counted::try_share() {
    int64_t t = total_.load();
    do {
        if (t <= 0) return false;
    } while (!total_.compare_exchange_weak(t, t + 1));
    external_.fetch_add(1);
    globals().external.fetch_add(1);
    return true;
}

void Counted::retire() {
    on_last_release();
    live_add(kind_, -1);
    Counted* expired = nullptr;
    {
        auto& g = globals();
        std::lock_guard<std::mutex> lock(g.grave_mutex);
        g.graveyard.push_back(this);
        if (g.graveyard.size() > kGraveyardSize) {
            expired = g.graveyard.front();
            g.graveyard.pop_front();
        }
    }
    delete expired;  // the object's own destructor, through Counted's virtual one
}

}  // namespace detail

int64_t module_references() { return detail::globals().external.load(); }

int64_t release_errors() { return detail::globals().release_errors.load(); }

std::map<std::string, int64_t> live_objects() {
    auto& g = detail::globals();
    std::map<std::string, int64_t> out;
    {
        std::lock_guard<std::mutex> lock(g.live_mutex);
        for (const auto& [kind, n] : g.live)
            if (n != 0) out[kind] = n;
    }
    if (int64_t errors = g.release_errors.load()) out["release below zero"] = errors;
    return out;
}

}  // namespace framelane::virtual_driver
