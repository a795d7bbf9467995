// R12L: eight pixels in a 36-byte block of nine little-endian words holding
// 24 codes of 12 bits, R'0 G'0 B'0 R'1 ... B'7; code i occupies bits 12i to
// 12i + 11 of the block (bit j of the block is bit j mod 8 of byte j div 8),
// so codes cross word boundaries. Positions beyond the width in a row's last
// block are written as codes 0.

#pragma once

#include <algorithm>
#include <cstring>

#include "convert/bytes.h"
#include "convert/chunk.h"
#include "convert/kernel_table.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

namespace r12l {

constexpr int kBlocks = kChunk / 8;  // blocks per chunk

// Packs 24 * nblocks codes into 36 * nblocks bytes: every two codes a, b make
// the three bytes of the 24-bit value a | b << 12. Each pair is stored as a
// 4-byte little-endian word whose top byte the next pair overwrites, so buf
// has room for one byte more.
inline void pack_blocks(const uint32_t* codes, int nblocks, uint8_t* buf) {
    for (int i = 0; i < 12 * nblocks; ++i) {
        const uint32_t v = codes[2 * i] | (codes[2 * i + 1] << 12);
        store_le32(buf + 3 * i, v);
    }
}

// The inverse: 24 * nblocks codes from 36 * nblocks bytes of buf, which holds
// one readable byte more.
inline void unpack_blocks(const uint8_t* buf, int nblocks, uint32_t* codes) {
    for (int i = 0; i < 12 * nblocks; ++i) {
        const uint32_t v = load_le32(buf + 3 * i);
        codes[2 * i] = v & 0xfff;
        codes[2 * i + 1] = (v >> 12) & 0xfff;
    }
}

// Codes are made a chunk at a time over the chunk's 3n adjacent samples
// (codes(s, m, c) writes c[i] for s[i], i < m), positions beyond the width in
// the last block get code 0, then the chunk's blocks are packed.
template <class T, class Codes>
inline void encode_rows(const ImageIn<T>& img, const Codes& codes, uint8_t* out, int y0, int y1) {
    const int64_t row_bytes = rgb12_row_bytes(img.width);
    T buf[3 * kChunk];
    uint32_t c[3 * kChunk];
    uint8_t bytes[36 * kBlocks + 4];
    for (int y = y0; y < y1; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 += kChunk) {
            const int n = std::min(kChunk, img.width - x0);
            const int nblocks = (n + 7) / 8;
            codes(row_samples(img, y, x0, n, buf), 3 * n, c);
            for (int k = 3 * n; k < 24 * nblocks; ++k) c[k] = 0;
            pack_blocks(c, nblocks, bytes);
            std::memcpy(dst + static_cast<int64_t>(x0 / 8) * 36, bytes, 36 * static_cast<size_t>(nblocks));
        }
    }
}

// Calls emit(at, bytes, n) for each chunk of n pixels of every row, with the
// chunk's whole blocks copied to bytes (which holds one readable byte more)
// and at the index of its first pixel in the image; whole blocks are read,
// even where part of the last one lies beyond the width.
template <class Emit>
inline void read_rows(const PackedIn& in, int y0, int y1, Emit&& emit) {
    uint8_t bytes[36 * kBlocks + 4] = {};
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 += kChunk) {
            const int n = std::min(kChunk, in.width - x0);
            const int nblocks = (n + 7) / 8;
            std::memcpy(bytes, src + static_cast<int64_t>(x0 / 8) * 36, 36 * static_cast<size_t>(nblocks));
            emit(base + x0, static_cast<const uint8_t*>(bytes), n);
        }
    }
}

// Writes table[code] for the first m codes of bytes (see read_rows) to dst.
template <class Out>
inline void decode_codes(const uint8_t* bytes, int m, const Out* table, Out* dst) {
    const int pairs = m / 2;
    for (int i = 0; i < pairs; ++i) {
        const uint32_t v = load_le32(bytes + 3 * i);
        dst[2 * i] = table[v & 0xfff];
        dst[2 * i + 1] = table[(v >> 12) & 0xfff];
    }
    if (m & 1) dst[m - 1] = table[load_le32(bytes + 3 * pairs) & 0xfff];
}

}  // namespace r12l

FRAMELANE_KERNEL_ENTRY inline void encode_r12l_u16(const ImageIn<uint16_t>& img, const KernelOptions& o,
                                                    uint8_t* out, int y0, int y1) {
    if (o.in_narrow == o.out_narrow) {  // equal ranges: a shift
        r12l::encode_rows(img, [](const uint16_t* s, int m, uint32_t* c) {
            for (int i = 0; i < m; ++i) c[i] = static_cast<uint32_t>(s[i] >> 4);
        }, out, y0, y1);
    } else {
        const uint16_t* table = uint16_to_code_table(12, o.in_narrow);
        r12l::encode_rows(img, [table](const uint16_t* s, int m, uint32_t* c) {
            for (int i = 0; i < m; ++i) c[i] = table[s[i]];
        }, out, y0, y1);
    }
}

FRAMELANE_KERNEL_ENTRY inline void encode_r12l_f32(const ImageIn<float>& img, const KernelOptions& o, uint8_t* out,
                                                    int y0, int y1) {
    const LumaQuantiser q(kRange12, o.out_narrow);
    r12l::encode_rows(img, [&q](const float* s, int m, uint32_t* c) { quantise_samples(q, s, m, c); }, out, y0,
                      y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_r12l_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out,
                                                    int y0, int y1) {
    const uint16_t* table = code_to_uint16_table(12, o.in_narrow, o.out_narrow);
    r12l::read_rows(in, y0, y1, [&](int64_t at, const uint8_t* bytes, int n) {
        r12l::decode_codes(bytes, 3 * n, table, out + 3 * at);
    });
}

FRAMELANE_KERNEL_ENTRY inline void decode_r12l_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                    int y1) {
    const float* table = code_to_float_table(12, o.in_narrow);
    r12l::read_rows(in, y0, y1, [&](int64_t at, const uint8_t* bytes, int n) {
        r12l::decode_codes(bytes, 3 * n, table, out + 3 * at);
    });
}

FRAMELANE_KERNEL_ENTRY inline void unpack_r12l(const PackedIn& in, uint16_t* r, uint16_t* g, uint16_t* b, int y0,
                                                int y1) {
    uint32_t codes[3 * kChunk];
    r12l::read_rows(in, y0, y1, [&](int64_t at, const uint8_t* bytes, int n) {
        r12l::unpack_blocks(bytes, (n + 7) / 8, codes);
        for (int i = 0; i < n; ++i) {
            r[at + i] = static_cast<uint16_t>(codes[3 * i]);
            g[at + i] = static_cast<uint16_t>(codes[3 * i + 1]);
            b[at + i] = static_cast<uint16_t>(codes[3 * i + 2]);
        }
    });
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
