// The processor feature check the kernel tables are chosen by: cpuid and
// xgetbv asked directly (convert/cpu_features.cpp), the same code with every
// compiler. With GCC and Clang it must agree with the compiler's own check
// (which also asks whether the operating system saves the AVX registers), and
// the AVX2 table is runnable exactly when the check says so.

#include <cstdio>
#include <string>

#include "convert/cpu_features.h"
#include "convert/kernel_table.h"

int main() {
    using namespace framelane::convert;
    int failures = 0;
    const bool avx2 = cpu_runs_avx2();
    std::printf("cpu_runs_avx2: %s\n", avx2 ? "yes" : "no");
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    __builtin_cpu_init();
    const bool compiler_says = __builtin_cpu_supports("avx2") != 0;
    if (avx2 != compiler_says) {
        std::printf("FAILED: cpu_runs_avx2 is %d, the compiler's check %d\n", avx2, compiler_says);
        ++failures;
    }
#endif
    bool avx2_runnable = false;
    for (const KernelTable* table : runnable_kernel_tables()) avx2_runnable |= std::string(table->name) == "avx2";
    if (avx2_runnable != avx2) {
        std::printf("FAILED: the AVX2 table is %srunnable, cpu_runs_avx2 says %d\n", avx2_runnable ? "" : "not ", avx2);
        ++failures;
    }
#if defined(FRAMELANE_HAS_AVX2_KERNELS)
    const bool built = true;
#else
    const bool built = false;
#endif
    std::printf("AVX2 table built: %s\n", built ? "yes" : "no");
    return failures == 0 ? 0 : 1;
}
