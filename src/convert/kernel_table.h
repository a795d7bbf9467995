// The pixel loops of every converter, gathered in one table of function
// pointers per instruction set.
//
// Each table's kernels are built in their own translation unit with their own
// compiler flags (kernels_baseline.cpp, kernels_avx2.cpp) from the same
// source; an AVX2 table may replace a kernel with one written in intrinsics.
// All tables give the same bytes for the same arguments. One table is chosen
// when the module is imported from what the CPU reports; FRAMELANE_KERNELS=
// baseline forces the baseline table (see choose_kernels_at_import).
//
// A kernel converts rows [y0, y1) of its image and touches nothing else, so
// bands of rows may run on different threads at once, without the Python
// interpreter lock. Callers have checked the arguments (convert_args.h) and
// allocated the results: results are C-contiguous, an encoder's result is
// height rows of the format's packed row size, a decoder's (height, width, 3),
// planes (height, width), rgb_to_bgra's (height, width, 4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/colour_model.h"
#include "convert/convert_args.h"

namespace framelane::convert {

// The per-call choices a kernel needs. Functions without a matrix or a range
// flag ignore the field.
struct KernelOptions {
    Matrix matrix;
    bool in_narrow;
    bool out_narrow;
    // Whether a large result may be written with non-temporal stores
    // (band_writer.h): true for the caller's own array (out=). A new result's
    // pages come zeroed by the operating system, their lines still in the
    // caches, and streaming past those lines costs more than it saves.
    bool may_stream = false;
};

template <class T>
using EncodeKernel = void (*)(const ImageIn<T>& img, const KernelOptions& opt, uint8_t* out, int y0, int y1);
template <class Out>
using DecodeKernel = void (*)(const PackedIn& in, const KernelOptions& opt, Out* out, int y0, int y1);
template <class Plane>
using UnpackKernel = void (*)(const PackedIn& in, const KernelOptions& opt, Plane* a, Plane* b, Plane* c, int y0,
                              int y1);

struct KernelTable {
    const char* name;

    EncodeKernel<uint8_t> rgb_to_bgra;

    EncodeKernel<uint16_t> encode_v210_u16;
    EncodeKernel<float> encode_v210_f32;
    DecodeKernel<uint16_t> decode_v210_u16;
    DecodeKernel<float> decode_v210_f32;
    UnpackKernel<uint16_t> unpack_v210;

    EncodeKernel<uint8_t> encode_2vuy_u8;
    EncodeKernel<uint16_t> encode_2vuy_u16;
    EncodeKernel<float> encode_2vuy_f32;
    DecodeKernel<uint16_t> decode_2vuy_u16;
    DecodeKernel<float> decode_2vuy_f32;
    UnpackKernel<uint8_t> unpack_2vuy;

    EncodeKernel<uint16_t> encode_r10l_u16;
    EncodeKernel<float> encode_r10l_f32;
    DecodeKernel<uint16_t> decode_r10l_u16;
    DecodeKernel<float> decode_r10l_f32;
    UnpackKernel<uint16_t> unpack_r10l;

    EncodeKernel<uint16_t> encode_r12l_u16;
    EncodeKernel<float> encode_r12l_f32;
    DecodeKernel<uint16_t> decode_r12l_u16;
    DecodeKernel<float> decode_r12l_f32;
    UnpackKernel<uint16_t> unpack_r12l;

    // The big-endian R'G'B' formats cards capture in: readers only.
    DecodeKernel<uint16_t> decode_r210_u16;
    DecodeKernel<float> decode_r210_f32;
    UnpackKernel<uint16_t> unpack_r210;

    DecodeKernel<uint16_t> decode_r12b_u16;
    DecodeKernel<float> decode_r12b_f32;
    UnpackKernel<uint16_t> unpack_r12b;

    // The normalised values of n uint16 input codes (n a multiple of 3), read
    // as interleaved samples the way this table's 4:2:2 encoders read them;
    // for tests, which check every code against the division.
    void (*normalise_uint16_codes)(const uint16_t* codes, int64_t n, bool narrow, double* out);
};

// The tables built into the module. The baseline table runs everywhere
// (x86-64's SSE2, or the portable build on other architectures).
extern const KernelTable kBaselineKernels;
// The AVX2 table on x86-64, with GCC, Clang or MSVC (kernels_avx2.cpp is
// built for AVX2 there, see CMakeLists.txt); cpu_features.h says whether it runs.
#if (defined(__x86_64__) && defined(__GNUC__)) || (defined(_M_X64) && !defined(_M_ARM64EC))
#define FRAMELANE_HAS_AVX2_KERNELS 1
extern const KernelTable kAvx2Kernels;
#endif

// Chooses the table once, at import: the widest one the CPU can run, unless
// the environment variable FRAMELANE_KERNELS names another (any case,
// surrounding blanks ignored; "auto" or empty is the widest). Any other value
// is reported in one line on standard error and the widest table is used.
void choose_kernels_at_import();

// The table in use. A conversion reads it once and uses that table for all
// its rows, so switching tables never mixes two tables in one result.
const KernelTable& active_kernels();

// The tables this CPU can run, baseline first.
std::vector<const KernelTable*> runnable_kernel_tables();

// Makes the named table the one in use (tests compare tables in one
// process); false when there is no such table or the CPU cannot run it.
bool use_kernel_table(const std::string& name);

}  // namespace framelane::convert
