// The packed pixel formats as the converters' arguments see them: the sizes
// of their rows, the keys of their planes, the words of their messages, and
// the checks every converter runs on its arguments.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "convert/convert_args.h"

namespace framelane::convert {

struct PackedFormat {
    const char* one_dimension_message;  // a reader's buffer is not 1-D
    const char* too_small_message;      // a reader's buffer is shorter than its rows
    DeckLink::PixelFormat format;       // whose rows (vocabulary/pixel_format_table.h) it has
    const char* plane_keys[3];          // an unpacker's dict, in order

    // The rows of an encoder's result.
    int64_t encoded_row_bytes(int width) const { return DeckLink::packed_row_bytes(format, width); }
    // A reader's rows when row_bytes < 0.
    int64_t default_row_bytes(int width) const { return DeckLink::reader_default_row_bytes(format, width); }
    // How far into a row a reader reads.
    int64_t row_extent(int width) const { return DeckLink::packed_row_bytes(format, width); }
};

extern const PackedFormat kV210Format;
extern const PackedFormat k2vuyFormat;
extern const PackedFormat kRgb10Format;
extern const PackedFormat kRgb12Format;
// The big-endian capture formats, which only readers take (an encoder's row
// size is the packed one, as for R10l and R12L).
extern const PackedFormat kR210Format;
extern const PackedFormat kR12BFormat;

// Checks an encoder's image argument: 3 dimensions with a last one of 3, then
// the first two equal to height and width (RuntimeError otherwise).
void check_rgb_image(int ndim, const int64_t* shape, int width, int height);

// Checks a reader's buffer of `size` bytes and returns the effective row size
// (row_bytes when 0 or more, else the format's default). The buffer must be
// 1-D, hold height rows, and hold every byte the reader reads: row y is read
// from y * row size up to y * row size + row_extent, which passes the end of
// height rows when row_bytes is smaller than the row's packed pixels. All in
// 64 bits: |height| < 2^31 and row sizes < 2^38.
int64_t check_packed_buffer(const PackedFormat& format, int ndim, int64_t size, int width, int height, int row_bytes);

// The size of an encoder's result, height rows of row_bytes (0 when either
// is 0 or negative).
int64_t packed_result_bytes(int height, int64_t row_bytes);

}  // namespace framelane::convert
