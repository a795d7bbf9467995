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

}  // namespace DeckLink
