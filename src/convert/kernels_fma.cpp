// The FMA kernel table: the AVX2 kernels built with -mavx2 -mfma (and
// FRAMELANE_KERNEL_ISA=isa_fma, see kernel_isa.h). The 4:2:2 encoders divide
// Pb' and Pr' by their matrix constants with a multiplication and two fused
// corrections proven to give the division's double (lanes_avx2.h, Divisor);
// nothing else is fused (-ffp-contract=off), so every byte is the baseline's.

#include "convert/kernel_table.h"

#if defined(FRAMELANE_HAS_FMA_KERNELS)

#if !defined(__AVX2__) || !defined(__FMA__)
#error "kernels_fma.cpp must be compiled with -mavx2 -mfma (see CMakeLists.txt)"
#endif

#include "convert/kernels_of_isa.h"

namespace framelane::convert {

const KernelTable kFmaKernels = FRAMELANE_KERNEL_ISA::kernels_of_isa("fma");

}  // namespace framelane::convert

#endif
