// The instruction set the kernel code of a translation unit is built for.
//
// Every inline function a kernel runs (the sample arithmetic, the chunk
// helpers, the format loops) is defined inside the namespace this macro
// names. The translation unit of each kernel table is compiled with its own
// instruction-set flags and its own FRAMELANE_KERNEL_ISA, so the copies of
// those functions built for AVX2 are distinct symbols from the baseline ones:
// the linker can never hand an AVX2 body to code that runs on a CPU without
// AVX2. Translation units built with no special flags get the baseline.
#pragma once

#ifndef FRAMELANE_KERNEL_ISA
#define FRAMELANE_KERNEL_ISA isa_baseline
#endif

// The entry points of a kernel table inline everything they call, so each
// table's loops are compiled whole for its own instruction set.
#if defined(__GNUC__)
#define FRAMELANE_KERNEL_ENTRY __attribute__((flatten))
#else
#define FRAMELANE_KERNEL_ENTRY
#endif
