// The AVX2 kernel table. This translation unit alone is compiled with -mavx2
// (and FRAMELANE_KERNEL_ISA=isa_avx2, see kernel_isa.h); fused multiply-add
// stays off, so every double is the one the baseline kernels compute, four
// lanes at a time.

#include "convert/kernel_table.h"

#if defined(FRAMELANE_HAS_AVX2_KERNELS)

#if !defined(__AVX2__)
#error "kernels_avx2.cpp must be compiled with -mavx2 (see CMakeLists.txt)"
#endif

#include "convert/kernels_of_isa.h"

namespace framelane::convert {

const KernelTable kAvx2Kernels = FRAMELANE_KERNEL_ISA::kernels_of_isa("avx2");

}  // namespace framelane::convert

#endif
