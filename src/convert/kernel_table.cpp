// Which kernel table the converters use.

#include "convert/kernel_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>

#include "convert/cpu_features.h"

namespace framelane::convert {

namespace {

// Keeps one process-wide pointer to the kernel table in use and swaps it atomically. It starts at
// the baseline table, so a reader that comes before the import-time choice still gets a valid one.
// Both ways of changing it pick from the same list of runnable tables, so a table the CPU cannot
// run is never stored.
std::atomic<const KernelTable*> g_active{&kBaselineKernels};

// The setting without surrounding blanks, in lower case.
std::string lower_trimmed(const char* text) {
    std::string s(text);
    // The unsigned char parameter matters: std::isspace is undefined for negative char values.
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    // base() of the reverse iterator is the position just past the last non-blank; an all-blank
    // setting is already empty here.
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<const KernelTable*> runnable_kernel_tables() {
    std::vector<const KernelTable*> tables{&kBaselineKernels};
#if defined(FRAMELANE_HAS_AVX2_KERNELS)
    if (cpu_runs_avx2()) tables.push_back(&kAvx2Kernels);
#endif
    return tables;
}

void choose_kernels_at_import() {
    const std::vector<const KernelTable*> runnable = runnable_kernel_tables();
    // The list always holds the baseline table, so back() is valid; wider tables must be appended
    // after narrower ones.
    const KernelTable* widest = runnable.back();
    // Stored before the setting is read, so every path below that matches no name keeps the widest
    // table.
    g_active.store(widest);
    const char* setting = std::getenv("FRAMELANE_KERNELS");
    if (setting == nullptr) return;
    const std::string wanted = lower_trimmed(setting);
    if (wanted.empty() || wanted == "auto") return;
    for (const KernelTable* t : runnable) {
        if (wanted == t->name) {
            g_active.store(t);
            return;
        }
    }
    // Every table this build has, whether or not this CPU runs it.
    std::vector<std::string> built{kBaselineKernels.name};
#if defined(FRAMELANE_HAS_AVX2_KERNELS)
    built.emplace_back(kAvx2Kernels.name);
#endif
    std::string valid = "auto";
    for (const std::string& name : built) valid += ", " + name;
    const bool known = std::find(built.begin(), built.end(), wanted) != built.end();
    std::cerr << "FRAMELANE_KERNELS=" << setting
              << (known ? " names kernels this CPU cannot run" : " is not a kernel table") << " (valid: " << valid
              << "): using " << widest->name << std::endl;
}

const KernelTable& active_kernels() { return *g_active.load(std::memory_order_acquire); }

bool use_kernel_table(const std::string& name) {
    // Names are compared exactly here, without the trimming and lower-casing the environment
    // setting gets.
    for (const KernelTable* t : runnable_kernel_tables()) {
        if (name == t->name) {
            g_active.store(t, std::memory_order_release);
            return true;
        }
    }
    return false;
}

}  // namespace framelane::convert
