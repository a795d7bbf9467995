// r210: one big-endian word per pixel (byte 0 holds bits 31-24), R' in bits
// 29-20, G' in 19-10, B' in 9-0, bits 31-30 ignored on reading; the 10-bit
// R'G'B' format cards capture in. Its words are R10l's shifted down by 2, so
// the R10l readers' loops read it, loading each word big-endian and shifting
// it up (r10l::load_word): every result equals that of the R10l data of the
// same codes.

#pragma once

#include "convert/r10l_kernels.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

FRAMELANE_KERNEL_ENTRY inline void decode_r210_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0,
                                                   int y1) {
    r10l::decode_u16<r10l::Words::kR210>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_r210_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                   int y1) {
    r10l::decode_f32<r10l::Words::kR210>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void unpack_r210(const PackedIn& in, const KernelOptions&, uint16_t* r, uint16_t* g,
                                               uint16_t* b, int y0, int y1) {
    r10l::unpack_rows<r10l::Words::kR210>(in, r, g, b, y0, y1);
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
