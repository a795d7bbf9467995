// R'G'B' uint8 to BGRA: the colour bytes are copied unchanged, alpha is 255.
#pragma once

#include "convert/kernel_table.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

FRAMELANE_KERNEL_ENTRY inline void rgb_to_bgra(const ImageIn<uint8_t>& img, const KernelOptions&, uint8_t* out, int y0,
                                               int y1) {
    // Pixel indices are 64-bit: 4 * x passes int from 2^29 pixels on.
    const int64_t w = img.width;
    for (int y = y0; y < y1; ++y) {
        uint8_t* dst = out + y * w * 4;
        if (img.pixel_stride == 3) {
            const uint8_t* src = img.pixel(y, 0);
            int64_t x = 0;
#if defined(__AVX2__)
            // Eight pixels at a time: two 16-byte loads of which 12 bytes each
            // are used (so the last two pixels of a row go the scalar way),
            // bytes reordered within each half, alpha set.
            const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5,
                                                   4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
            const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
            for (; x + 10 <= w; x += 8) {
                const __m256i px = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 3 * x + 12),
                                                       reinterpret_cast<const __m128i*>(src + 3 * x));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x),
                                    _mm256_or_si256(_mm256_shuffle_epi8(px, order), alpha));
            }
#endif
            for (; x < w; ++x) {
                dst[4 * x] = src[3 * x + 2];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x];
                dst[4 * x + 3] = 255;
            }
        } else {
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t* src = img.pixel(y, static_cast<int>(x));
                dst[4 * x] = src[2];
                dst[4 * x + 1] = src[1];
                dst[4 * x + 2] = src[0];
                dst[4 * x + 3] = 255;
            }
        }
    }
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
