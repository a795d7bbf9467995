// Every format's kernels, built for the instruction set of the translation
// unit that includes this header (kernel_isa.h), gathered into a table.
// Included once by each kernels_<isa>.cpp and by nothing else.
#pragma once

#include "convert/bgra_kernels.h"
#include "convert/kernel_table.h"
#include "convert/r10l_kernels.h"
#include "convert/r12b_kernels.h"
#include "convert/r12l_kernels.h"
#include "convert/r210_kernels.h"
#include "convert/v210_kernels.h"
#include "convert/yuv8_2vuy_kernels.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

// Fills one table with the addresses of the kernels found in the enclosing FRAMELANE_KERNEL_ISA
// namespace. The names are unqualified, so each including unit picks up its own build of them;
// with a shared namespace the linker could merge the inline copies and leave baseline callers
// running AVX2 code. Being constexpr, it lets a namespace-scope table be filled before dynamic
// initialisation starts.
constexpr KernelTable kernels_of_isa(const char* name) {
    // Value-initialised, so a kernel pointer that is not assigned below stays null instead of
    // indeterminate; a kernel added to the table needs its own assignment here.
    KernelTable t{};
    t.name = name;
    t.rgb_to_bgra = &rgb_to_bgra;
    t.encode_v210_u16 = &encode_v210_u16;
    t.encode_v210_f32 = &encode_v210_f32;
    t.decode_v210_u16 = &decode_v210_u16;
    t.decode_v210_f32 = &decode_v210_f32;
    t.unpack_v210 = &unpack_v210;
    t.encode_2vuy_u8 = &encode_2vuy_u8;
    t.encode_2vuy_u16 = &encode_2vuy_u16;
    t.encode_2vuy_f32 = &encode_2vuy_f32;
    t.decode_2vuy_u16 = &decode_2vuy_u16;
    t.decode_2vuy_f32 = &decode_2vuy_f32;
    t.unpack_2vuy = &unpack_2vuy;
    t.encode_r10l_u16 = &encode_r10l_u16;
    t.encode_r10l_f32 = &encode_r10l_f32;
    t.decode_r10l_u16 = &decode_r10l_u16;
    t.decode_r10l_f32 = &decode_r10l_f32;
    t.unpack_r10l = &unpack_r10l;
    t.encode_r12l_u16 = &encode_r12l_u16;
    t.encode_r12l_f32 = &encode_r12l_f32;
    t.decode_r12l_u16 = &decode_r12l_u16;
    t.decode_r12l_f32 = &decode_r12l_f32;
    t.unpack_r12l = &unpack_r12l;
    t.decode_r210_u16 = &decode_r210_u16;
    t.decode_r210_f32 = &decode_r210_f32;
    t.unpack_r210 = &unpack_r210;
    t.decode_r12b_u16 = &decode_r12b_u16;
    t.decode_r12b_f32 = &decode_r12b_f32;
    t.unpack_r12b = &unpack_r12b;
    t.normalise_uint16_codes = &normalise_uint16_codes;
    return t;
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
