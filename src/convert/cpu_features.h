// What the processor and the operating system let the kernel tables use,
// asked of the processor itself (cpuid, xgetbv) in the same way with every
// compiler.
#pragma once

namespace framelane::convert {

// True when the processor has AVX2 and the operating system saves the AVX
// registers across context switches (without that, AVX instructions fault).
// False on processors other than x86-64.
bool cpu_runs_avx2();

}  // namespace framelane::convert
