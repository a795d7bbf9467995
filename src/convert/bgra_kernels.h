// R'G'B' uint8 to BGRA: the colour bytes are copied unchanged, alpha is 255.
#pragma once

#include "convert/kernel_table.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

FRAMELANE_KERNEL_ENTRY inline void rgb_to_bgra(const ImageIn<uint8_t>& img, const KernelOptions&, uint8_t* out,
                                                int y0, int y1) {
    const int w = img.width;
    for (int y = y0; y < y1; ++y) {
        uint8_t* dst = out + static_cast<int64_t>(y) * w * 4;
        if (img.pixel_stride == 3) {
            const uint8_t* src = img.pixel(y, 0);
            for (int x = 0; x < w; ++x) {
                dst[4 * x] = src[3 * x + 2];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x];
                dst[4 * x + 3] = 255;
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const uint8_t* src = img.pixel(y, x);
                dst[4 * x] = src[2];
                dst[4 * x + 1] = src[1];
                dst[4 * x + 2] = src[0];
                dst[4 * x + 3] = 255;
            }
        }
    }
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
