// The baseline kernel table: the kernels built for the architecture's
// baseline instruction set (SSE2 on x86-64), which every CPU of it runs.

#include "convert/kernels_of_isa.h"

namespace framelane::convert {

const KernelTable kBaselineKernels = FRAMELANE_KERNEL_ISA::kernels_of_isa("baseline");

}  // namespace framelane::convert
