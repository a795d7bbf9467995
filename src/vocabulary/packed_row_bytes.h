// How many bytes one row of a packed picture takes.
#pragma once

#include <cstdint>

#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

// Bytes that hold `width` pixels of `format` and nothing after them. v210
// packs 6 pixels into 16 bytes and R12L 8 pixels into 36, a started group
// taking a whole one; BGRA and R10l take 4 bytes a pixel; 2vuy (and any code
// that is no PixelFormat member) 2. In 64 bits, so no 32-bit width overflows
// it; a negative width gives a result of no meaning, so callers check first.
constexpr int64_t packed_row_bytes(PixelFormat format, int64_t width) {
    switch (format) {
        case PixelFormat::YUV10: return (width + 5) / 6 * 16;
        case PixelFormat::RGB12: return (width + 7) / 8 * 36;
        case PixelFormat::BGRA:
        case PixelFormat::RGB10: return width * 4;
        case PixelFormat::YUV8: break;
    }
    return width * 2;
}

// Bytes of one row of a frame the driver makes, as the driver documents its
// rows: v210 in whole blocks of 48 pixels (128 bytes), 10-bit R'G'B' in whole
// blocks of 64 pixels (256 bytes), 12-bit R'G'B' 36 bytes per 8 pixels, BGRA
// 4 and 2vuy 2 bytes a pixel. Never shorter than packed_row_bytes: a 1280-wide
// v210 row is 3456 bytes where its pixels take 3424, a 720-wide R10l row 3072
// where they take 2880. Same conventions as packed_row_bytes.
constexpr int64_t card_row_bytes(PixelFormat format, int64_t width) {
    switch (format) {
        case PixelFormat::YUV10: return (width + 47) / 48 * 128;
        case PixelFormat::RGB10: return (width + 63) / 64 * 256;
        case PixelFormat::RGB12:
        case PixelFormat::BGRA:
        case PixelFormat::YUV8: break;
    }
    return packed_row_bytes(format, width);
}

}  // namespace DeckLink
