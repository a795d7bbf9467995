// R10l: one little-endian word per pixel, R' in bits 31-22, G' in 21-12,
// B' in 11-2, bits 1-0 written 0 and ignored on reading.

#include "convert/bytes.h"
#include "convert/chunk.h"
#include "convert/kernels.h"

namespace framelane::convert {

namespace {

inline uint32_t pack_word(uint32_t r, uint32_t g, uint32_t b) { return (r << 22) | (g << 12) | (b << 2); }

template <class T, class Code>
FRAMELANE_KERNEL void encode_rows(const ImageIn<T>& img, const Code& code, uint8_t* out) {
    const int64_t row_bytes = rgb10_row_bytes(img.width);
    for (int y = 0; y < img.height; ++y) {
        uint8_t* dst = out + y * row_bytes;
        if (img.pixel_stride == static_cast<int64_t>(3 * sizeof(T))) {  // adjacent pixels
            const T* p = img.pixel(y, 0);
            for (int x = 0; x < img.width; ++x)
                store_le32(dst + 4 * static_cast<int64_t>(x),
                           pack_word(code(p[3 * x]), code(p[3 * x + 1]), code(p[3 * x + 2])));
        } else {
            for (int x = 0; x < img.width; ++x) {
                const T* p = img.pixel(y, x);
                store_le32(dst + 4 * static_cast<int64_t>(x), pack_word(code(p[0]), code(p[1]), code(p[2])));
            }
        }
    }
}

template <class Out, class Table>
FRAMELANE_KERNEL void decode_rows(const PackedIn& in, const Table& table, Out* out) {
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* src = in.row(y);
        Out* dst = out + static_cast<int64_t>(y) * in.width * 3;
        for (int x = 0; x < in.width; ++x) {
            const uint32_t w = load_le32(src + 4 * static_cast<int64_t>(x));
            dst[3 * x] = table[(w >> 22) & 0x3ff];
            dst[3 * x + 1] = table[(w >> 12) & 0x3ff];
            dst[3 * x + 2] = table[(w >> 2) & 0x3ff];
        }
    }
}

}  // namespace

FRAMELANE_KERNEL void encode_r10l(const ImageIn<uint16_t>& img, bool in_narrow, bool out_narrow, uint8_t* out) {
    const Uint16ToCode c(kRange10, 10, in_narrow, out_narrow);
    if (c.shift) {
        encode_rows(img, [](uint16_t x) { return static_cast<uint32_t>(x >> 6); }, out);
    } else {
        const double* norm = c.norm;
        const LumaQuantiser q = c.q;
        encode_rows(img, [norm, q](uint16_t x) { return static_cast<uint32_t>(q(norm[x])); }, out);
    }
}

FRAMELANE_KERNEL void encode_r10l(const ImageIn<float>& img, bool out_narrow, uint8_t* out) {
    const LumaQuantiser q(kRange10, out_narrow);
    encode_rows(img, [q](float f) { return static_cast<uint32_t>(q(static_cast<double>(f))); }, out);
}

FRAMELANE_KERNEL void decode_r10l(const PackedIn& in, bool in_narrow, bool out_narrow, uint16_t* out) {
    uint16_t table[1024];
    fill_code_to_uint16_table(table, 10, in_narrow, out_narrow);
    decode_rows(in, table, out);
}

FRAMELANE_KERNEL void decode_r10l(const PackedIn& in, bool in_narrow, float* out) {
    float table[1024];
    fill_code_to_float_table(table, 10, in_narrow);
    decode_rows(in, table, out);
}

void unpack_r10l(const PackedIn& in, uint16_t* r, uint16_t* g, uint16_t* b) {
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* src = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x = 0; x < in.width; ++x) {
            const uint32_t w = load_le32(src + 4 * static_cast<int64_t>(x));
            r[base + x] = static_cast<uint16_t>((w >> 22) & 0x3ff);
            g[base + x] = static_cast<uint16_t>((w >> 12) & 0x3ff);
            b[base + x] = static_cast<uint16_t>((w >> 2) & 0x3ff);
        }
    }
}

}  // namespace framelane::convert
