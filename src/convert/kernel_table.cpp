// Which kernel table the converters use.

#include "convert/kernel_table.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace framelane::convert {

namespace {

std::atomic<const KernelTable*> g_active{&kBaselineKernels};

bool cpu_runs_avx2() {
#if defined(FRAMELANE_HAS_AVX2_KERNELS)
    // Also false when the operating system does not save the AVX registers.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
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
    const char* forced = std::getenv("FRAMELANE_KERNELS");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0) {
        g_active.store(&kBaselineKernels);
        return;
    }
    g_active.store(runnable_kernel_tables().back());  // the widest
}

const KernelTable& active_kernels() { return *g_active.load(std::memory_order_acquire); }

bool use_kernel_table(const std::string& name) {
    for (const KernelTable* t : runnable_kernel_tables()) {
        if (name == t->name) {
            g_active.store(t, std::memory_order_release);
            return true;
        }
    }
    return false;
}

}  // namespace framelane::convert
