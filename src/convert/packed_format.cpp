// The packed formats and the argument checks.

#include "convert/packed_format.h"

namespace framelane::convert {

// Holds one constant descriptor per packed format and the checks that use them. A reader's buffer
// passes through check_packed_buffer, which picks the row size, tests the buffer against it and
// throws the descriptor's own messages. An encoder's image goes through check_rgb_image, and
// packed_result_bytes gives the size of its result.
const PackedFormat kV210Format{"Input array must be 1D v210 format",
                               "Input array size too small for v210 format",
                               DeckLink::PixelFormat::YUV10,
                               {"y", "cb", "cr"}};
// A reader of an odd width reads the cut pair's Cr only inside the row.
const PackedFormat k2vuyFormat{"Input array must be 1D 2vuy format",
                               "Input array size too small for 2vuy format",
                               DeckLink::PixelFormat::YUV8,
                               {"y", "cb", "cr"}};
const PackedFormat kRgb10Format{"Input array must be 1D RGB10 format",
                                "Input array size too small for RGB10 format",
                                DeckLink::PixelFormat::RGB10,
                                {"r", "g", "b"}};
const PackedFormat kRgb12Format{"Input array must be 1D RGB12 format",
                                "Input array size too small for RGB12 format",
                                DeckLink::PixelFormat::RGB12,
                                {"r", "g", "b"}};
const PackedFormat kR210Format{"Input array must be 1D r210 format",
                               "Input array size too small for r210 format",
                               DeckLink::kBigEndianRgb10,
                               {"r", "g", "b"}};
const PackedFormat kR12BFormat{"Input array must be 1D R12B format",
                               "Input array size too small for R12B format",
                               DeckLink::kBigEndianRgb12,
                               {"r", "g", "b"}};

void check_rgb_image(int ndim, const int64_t* shape, int width, int height) {
    // The dimension count is tested first, so shape[2] is not read from a shorter shape.
    if (ndim != 3 || shape[2] != 3) throw std::runtime_error("Input array must be HxWx3 RGB format");
    if (shape[0] != height || shape[1] != width)
        throw std::runtime_error("Array dimensions don't match specified width/height");
}

int64_t check_packed_buffer(const PackedFormat& format, int ndim, int64_t size, int width, int height, int row_bytes) {
    if (ndim != 1) throw std::runtime_error(format.one_dimension_message);
    // Only a negative row_bytes selects the default; 0 is kept as a row size of 0, which leaves
    // the extent test below to bound the read.
    const int64_t rb = row_bytes >= 0 ? static_cast<int64_t>(row_bytes) : format.default_row_bytes(width);
    if (size < static_cast<int64_t>(height) * rb) throw std::runtime_error(format.too_small_message);
    // With height 2, rows of 10 bytes and an extent of 16, a 20-byte buffer passes the test above,
    // yet the last row ends at 10 + 16 = 26, so it is refused here.
    if (width > 0 && height > 0 && static_cast<int64_t>(height - 1) * rb + format.row_extent(width) > size)
        throw std::runtime_error(format.too_small_message);
    return rb;
}

int64_t packed_result_bytes(int height, int64_t row_bytes) {
    // Without this, two negative arguments would multiply to a positive size.
    if (height <= 0 || row_bytes <= 0) return 0;
    return static_cast<int64_t>(height) * row_bytes;  // < 2^31 * 2^38
}

}  // namespace framelane::convert
