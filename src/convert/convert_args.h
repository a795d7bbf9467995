// How an R'G'B' image and a packed buffer are described to the kernels.
//
// Nothing here knows about Python: the binding layer fills these plain
// descriptions from numpy arrays, with the interpreter lock held, after the
// checks of packed_format.h and before any kernel runs.
#pragma once

#include <cstdint>

#include "vocabulary/pixel_format_table.h"

namespace framelane::convert {

// An R'G'B' image: pixel (y, x) starts at data + y * row_stride + x * pixel_stride
// (byte strides, any sign, as the array has them) and its three samples are
// adjacent elements of type T in the order R', G', B'. Every sample lies on a
// multiple of sizeof(T) (the binding layer copies any other image first).
template <class T>
struct ImageIn {
    const unsigned char* data;
    int64_t row_stride;
    int64_t pixel_stride;
    int width;
    int height;

    const T* pixel(int y, int x) const { return reinterpret_cast<const T*>(data + y * row_stride + x * pixel_stride); }
};

// A packed buffer of `size` contiguous bytes whose row y starts at byte
// y * row_bytes. The bytes need no alignment: kernels read them as bytes or
// with unaligned loads.
struct PackedIn {
    const uint8_t* data;
    int64_t size;
    int64_t row_bytes;
    int width;
    int height;

    const uint8_t* row(int y) const { return data + static_cast<int64_t>(y) * row_bytes; }
};

// Byte sizes of rows, from the one table (vocabulary/pixel_format_table.h),
// 64-bit so that no width overflows them.
inline int64_t v210_packed_row_bytes(int width) {
    return DeckLink::packed_row_bytes(DeckLink::PixelFormat::YUV10, width);
}
inline int64_t yuv8_row_bytes(int width) { return DeckLink::packed_row_bytes(DeckLink::PixelFormat::YUV8, width); }
inline int64_t rgb10_row_bytes(int width) { return DeckLink::packed_row_bytes(DeckLink::PixelFormat::RGB10, width); }
inline int64_t rgb12_row_bytes(int width) { return DeckLink::packed_row_bytes(DeckLink::PixelFormat::RGB12, width); }

}  // namespace framelane::convert
