// R12L: eight pixels in a 36-byte block of nine little-endian words holding
// 24 codes of 12 bits, R'0 G'0 B'0 R'1 ... B'7; code i occupies bits 12i to
// 12i + 11 of the block (bit j of the block is bit j mod 8 of byte j div 8),
// so codes cross word boundaries. Positions beyond the width in a row's last
// block are written as codes 0.

#include <algorithm>

#include "convert/chunk.h"
#include "convert/kernels.h"

namespace framelane::convert {

namespace {

// Packs 24 codes into a block: every two codes make three bytes.
inline void pack_block(const uint32_t* codes, uint8_t* dst) {
    for (int i = 0; i < 12; ++i) {
        const uint32_t a = codes[2 * i], b = codes[2 * i + 1];
        dst[3 * i] = static_cast<uint8_t>(a);
        dst[3 * i + 1] = static_cast<uint8_t>((a >> 8) | (b << 4));
        dst[3 * i + 2] = static_cast<uint8_t>(b >> 4);
    }
}

inline void unpack_block(const uint8_t* src, uint32_t* codes) {
    for (int i = 0; i < 12; ++i) {
        const uint32_t b0 = src[3 * i], b1 = src[3 * i + 1], b2 = src[3 * i + 2];
        codes[2 * i] = b0 | ((b1 & 0x0f) << 8);
        codes[2 * i + 1] = (b1 >> 4) | (b2 << 4);
    }
}

template <class T, class Code>
FRAMELANE_KERNEL void encode_rows(const ImageIn<T>& img, const Code& code, uint8_t* out) {
    const int64_t row_bytes = rgb12_row_bytes(img.width);
    uint32_t codes[24];
    for (int y = 0; y < img.height; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 += 8, dst += 36) {
            const int n = std::min(8, img.width - x0);
            for (int k = 0; k < n; ++k) {
                const T* p = img.pixel(y, x0 + k);
                codes[3 * k] = code(p[0]);
                codes[3 * k + 1] = code(p[1]);
                codes[3 * k + 2] = code(p[2]);
            }
            for (int k = 3 * n; k < 24; ++k) codes[k] = 0;
            pack_block(codes, dst);
        }
    }
}

// Calls emit(x, r, g, b) for every pixel of every row; whole blocks are read,
// even where part of the last one lies beyond the width.
template <class Emit>
void read_rows(const PackedIn& in, Emit&& emit) {
    uint32_t codes[24];
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* src = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 += 8, src += 36) {
            unpack_block(src, codes);
            const int n = std::min(8, in.width - x0);
            for (int k = 0; k < n; ++k) emit(base + x0 + k, codes[3 * k], codes[3 * k + 1], codes[3 * k + 2]);
        }
    }
}

}  // namespace

FRAMELANE_KERNEL void encode_r12l(const ImageIn<uint16_t>& img, bool in_narrow, bool out_narrow, uint8_t* out) {
    const Uint16ToCode c(kRange12, 12, in_narrow, out_narrow);
    if (c.shift) {
        encode_rows(img, [](uint16_t x) { return static_cast<uint32_t>(x >> 4); }, out);
    } else {
        const double* norm = c.norm;
        const LumaQuantiser q = c.q;
        encode_rows(img, [norm, q](uint16_t x) { return static_cast<uint32_t>(q(norm[x])); }, out);
    }
}

FRAMELANE_KERNEL void encode_r12l(const ImageIn<float>& img, bool out_narrow, uint8_t* out) {
    const LumaQuantiser q(kRange12, out_narrow);
    encode_rows(img, [q](float f) { return static_cast<uint32_t>(q(static_cast<double>(f))); }, out);
}

FRAMELANE_KERNEL void decode_r12l(const PackedIn& in, bool in_narrow, bool out_narrow, uint16_t* out) {
    uint16_t table[4096];
    fill_code_to_uint16_table(table, 12, in_narrow, out_narrow);
    read_rows(in, [&](int64_t at, uint32_t r, uint32_t g, uint32_t b) {
        out[3 * at] = table[r];
        out[3 * at + 1] = table[g];
        out[3 * at + 2] = table[b];
    });
}

FRAMELANE_KERNEL void decode_r12l(const PackedIn& in, bool in_narrow, float* out) {
    float table[4096];
    fill_code_to_float_table(table, 12, in_narrow);
    read_rows(in, [&](int64_t at, uint32_t r, uint32_t g, uint32_t b) {
        out[3 * at] = table[r];
        out[3 * at + 1] = table[g];
        out[3 * at + 2] = table[b];
    });
}

void unpack_r12l(const PackedIn& in, uint16_t* r, uint16_t* g, uint16_t* b) {
    read_rows(in, [&](int64_t at, uint32_t rv, uint32_t gv, uint32_t bv) {
        r[at] = static_cast<uint16_t>(rv);
        g[at] = static_cast<uint16_t>(gv);
        b[at] = static_cast<uint16_t>(bv);
    });
}

}  // namespace framelane::convert
