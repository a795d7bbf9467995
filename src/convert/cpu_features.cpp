// The processor's features, from cpuid and xgetbv (see cpu_features.h).

#include "convert/cpu_features.h"

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) && !defined(_M_ARM64EC))
#define FRAMELANE_CPUID_MSVC 1
#include <immintrin.h>
#include <intrin.h>
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define FRAMELANE_CPUID_GNU 1
#include <cpuid.h>
#endif

namespace framelane::convert {

namespace {

#if defined(FRAMELANE_CPUID_MSVC) || defined(FRAMELANE_CPUID_GNU)

struct CpuidResult {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidResult cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidResult r;
#if defined(FRAMELANE_CPUID_MSVC)
    int words[4] = {};
    __cpuidex(words, static_cast<int>(leaf), static_cast<int>(subleaf));
    r.eax = static_cast<uint32_t>(words[0]);
    r.ebx = static_cast<uint32_t>(words[1]);
    r.ecx = static_cast<uint32_t>(words[2]);
    r.edx = static_cast<uint32_t>(words[3]);
#else
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    r.eax = a, r.ebx = b, r.ecx = c, r.edx = d;
#endif
    return r;
}

// The extended control register 0: which register states the operating
// system saves. Only read when cpuid reports OSXSAVE.
uint64_t xcr0() {
#if defined(FRAMELANE_CPUID_MSVC)
    return _xgetbv(0);
#else
    // The instruction itself: the compiler's _xgetbv needs -mxsave.
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
#endif
}

constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint64_t kXcr0SseAndAvxState = 0x6;  // XMM (bit 1) and YMM (bit 2) registers saved

bool ask_the_processor() {
    if (cpuid(0, 0).eax < 7) return false;
    const CpuidResult features = cpuid(1, 0);
    if ((features.ecx & kLeaf1EcxOsxsave) == 0 || (features.ecx & kLeaf1EcxAvx) == 0) return false;
    if ((xcr0() & kXcr0SseAndAvxState) != kXcr0SseAndAvxState) return false;
    return (cpuid(7, 0).ebx & kLeaf7EbxAvx2) != 0;
}

#else

bool ask_the_processor() { return false; }

#endif

}  // namespace

bool cpu_runs_avx2() {
    static const bool runs = ask_the_processor();
    return runs;
}

}  // namespace framelane::convert
