// The argument checks every converter shares.

#include "convert/convert_args.h"

namespace framelane::convert {

void check_rgb_image(int ndim, const int64_t* shape, int width, int height) {
    if (ndim != 3 || shape[2] != 3) throw std::runtime_error("Input array must be HxWx3 RGB format");
    if (shape[0] != height || shape[1] != width)
        throw std::runtime_error("Array dimensions don't match specified width/height");
}

void check_packed_dimensions(int ndim, const PackedFormat& format) {
    if (ndim != 1) throw std::runtime_error(format.one_dimension_message);
}

void check_packed_size(int64_t size, int width, int height, int64_t row_bytes,
                       int64_t row_extent, const PackedFormat& format) {
    // |height| < 2^31 and |row_bytes| < 2^38: the product fits easily.
    if (size < static_cast<int64_t>(height) * row_bytes)
        throw std::runtime_error(format.too_small_message);
    if (width <= 0 || height <= 0) return;  // nothing will be read
    // The last row read ends at (height - 1) * row_bytes + row_extent; with
    // row_bytes below the row's packed size that passes height * row_bytes.
    if (static_cast<int64_t>(height - 1) * row_bytes + row_extent > size)
        throw std::runtime_error(format.too_small_message);
}

int64_t packed_result_bytes(int height, int64_t row_bytes) {
    if (height <= 0 || row_bytes <= 0) return 0;
    return static_cast<int64_t>(height) * row_bytes;  // < 2^31 * 2^38
}

}  // namespace framelane::convert
