// Argument shapes every converter shares: how an R'G'B' image and a packed
// buffer are described to the kernels, the checks run on them (with the
// messages callers see), and the choice of the effective row size.
//
// Nothing here knows about Python: the binding layer fills these plain
// descriptions from numpy arrays, with the interpreter lock held, before any
// kernel runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace framelane::convert {

// An R'G'B' image: pixel (y, x) starts at data + y * row_stride + x * pixel_stride
// (byte strides, any sign, as the array has them) and its three samples are
// adjacent elements of type T in the order R', G', B'.
template <class T>
struct ImageIn {
    const unsigned char* data;
    int64_t row_stride;
    int64_t pixel_stride;
    int width;
    int height;

    const T* pixel(int y, int x) const {
        return reinterpret_cast<const T*>(data + y * row_stride + x * pixel_stride);
    }
};

// A packed buffer of `size` contiguous bytes whose row y starts at byte
// y * row_bytes.
struct PackedIn {
    const uint8_t* data;
    int64_t size;
    int64_t row_bytes;
    int width;
    int height;

    const uint8_t* row(int y) const { return data + static_cast<int64_t>(y) * row_bytes; }
};

// The per-format words of the packed-buffer messages.
struct PackedFormat {
    const char* one_dimension_message;
    const char* too_small_message;
};

constexpr PackedFormat kV210Format{"Input array must be 1D v210 format",
                                   "Input array size too small for v210 format"};
constexpr PackedFormat k2vuyFormat{"Input array must be 1D 2vuy format",
                                   "Input array size too small for 2vuy format"};
constexpr PackedFormat kRgb10Format{"Input array must be 1D RGB10 format",
                                    "Input array size too small for RGB10 format"};
constexpr PackedFormat kRgb12Format{"Input array must be 1D RGB12 format",
                                    "Input array size too small for RGB12 format"};

// Checks an encoder's image argument: 3 dimensions with a last one of 3, then
// the first two equal to height and width.
void check_rgb_image(int ndim, const int64_t* shape, int width, int height);

// Checks a packed argument's number of dimensions.
void check_packed_dimensions(int ndim, const PackedFormat& format);

// The byte distance between row starts: row_bytes when 0 or more, else the
// format's default row size.
inline int64_t effective_row_bytes(int row_bytes, int64_t default_row_bytes) {
    return row_bytes >= 0 ? static_cast<int64_t>(row_bytes) : default_row_bytes;
}

// Checks that a buffer of `size` bytes holds height rows of `row_bytes`, and
// that every byte a decoder will read lies inside it: row y is read from
// y * row_bytes up to y * row_bytes + row_extent, which can pass the end of
// the buffer when row_bytes is smaller than the row's packed pixels. All in
// 64-bit: height * row_bytes cannot overflow (both fit 32 bits, or the row
// size is a small multiple of a 32-bit width).
void check_packed_size(int64_t size, int width, int height, int64_t row_bytes,
                       int64_t row_extent, const PackedFormat& format);

// Byte sizes of packed rows, 64-bit so that no width overflows them.
inline int64_t v210_packed_row_bytes(int width) { return (static_cast<int64_t>(width) + 5) / 6 * 16; }
inline int64_t v210_default_row_bytes(int width) { return (static_cast<int64_t>(width) + 47) / 48 * 128; }
inline int64_t yuv8_row_bytes(int width) { return 2 * static_cast<int64_t>(width); }
inline int64_t rgb10_row_bytes(int width) { return 4 * static_cast<int64_t>(width); }
inline int64_t rgb12_row_bytes(int width) { return (static_cast<int64_t>(width) + 7) / 8 * 36; }

// How far into a row each reader reads (bytes from the row start), for the
// extent check above.
inline int64_t v210_row_extent(int width) { return v210_packed_row_bytes(width); }
inline int64_t yuv8_row_extent(int width) { return 2 * static_cast<int64_t>(width); }
inline int64_t r10l_row_extent(int width) { return 4 * static_cast<int64_t>(width); }
inline int64_t r12l_row_extent(int width) { return rgb12_row_bytes(width); }

// The size of an encoder's result, height rows of row_bytes; a negative or
// unrepresentable size is refused before anything is allocated.
int64_t packed_result_bytes(int height, int64_t row_bytes);

}  // namespace framelane::convert
