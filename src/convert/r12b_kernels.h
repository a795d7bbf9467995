// R12B: R12L's blocks of eight pixels in 36 bytes, the same nine words with
// the same codes at the same bits, each word stored big-endian; the 12-bit
// R'G'B' format cards capture in. The R12L readers' loops read it, reversing
// each word's bytes (r12l::Words): every result equals that of the R12L data
// of the same codes.

#pragma once

#include "convert/r12l_kernels.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

FRAMELANE_KERNEL_ENTRY inline void decode_r12b_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0,
                                                   int y1) {
    r12l::decode_u16<r12l::Words::kR12B>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_r12b_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                   int y1) {
    r12l::decode_f32<r12l::Words::kR12B>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void unpack_r12b(const PackedIn& in, const KernelOptions& o, uint16_t* r, uint16_t* g,
                                               uint16_t* b, int y0, int y1) {
    r12l::unpack<r12l::Words::kR12B>(in, o, r, g, b, y0, y1);
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
