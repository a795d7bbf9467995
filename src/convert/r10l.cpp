// R10l: one little-endian word per pixel, R' in bits 31-22, G' in 21-12,
// B' in 11-2, bits 1-0 written 0 and ignored on reading.

#include <algorithm>

#include "convert/bytes.h"
#include "convert/chunk.h"
#include "convert/kernels.h"

namespace framelane::convert {

namespace {

// Converts between interleaved RGB samples and R10l words. Encoding goes through encode_rows,
// which takes the sample-to-code step as a callable, so the shift, table and float variants share
// one packing loop. Decoding builds a 1024-entry table for the requested ranges and lets
// decode_rows look up each field, while unpacking writes the raw codes to three planes. Fields are
// not masked when packed, so codes must stay within 0..1023 or they would spill into the
// neighbouring channel.
inline uint32_t pack_word(uint32_t r, uint32_t g, uint32_t b) { return (r << 22) | (g << 12) | (b << 2); }

// Codes are made a chunk at a time over the chunk's 3n adjacent samples
// (codes(s, m, c) writes c[i] for s[i], i < m, in one unit-stride loop), then
// packed into words.
template <class T, class Codes>
FRAMELANE_KERNEL void encode_rows(const ImageIn<T>& img, const Codes& codes, uint8_t* out) {
    const int64_t row_bytes = rgb10_row_bytes(img.width);
    T buf[3 * kChunk];
    uint32_t c[3 * kChunk], words[kChunk];
    for (int y = 0; y < img.height; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 += kChunk) {
            // The last chunk takes what is left of the row: a width of kChunk + 5 gives n =
            // kChunk, then n = 5.
            const int n = std::min(kChunk, img.width - x0);
            codes(row_samples(img, y, x0, n, buf), 3 * n, c);
            for (int i = 0; i < n; ++i) words[i] = pack_word(c[3 * i], c[3 * i + 1], c[3 * i + 2]);
            store_words_le(dst + 4 * static_cast<int64_t>(x0), words, n);
        }
    }
}

// Source rows are located by in.row(y), but the result has no padding: each row starts width * 3
// samples after the one before.
template <class Out, class Table>
FRAMELANE_KERNEL void decode_rows(const PackedIn& in, const Table& table, Out* out) {
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* src = in.row(y);
        Out* dst = out + static_cast<int64_t>(y) * in.width * 3;
        for (int x = 0; x < in.width; ++x) {
            const uint32_t w = load_le32(src + 4 * static_cast<int64_t>(x));
            // The mask keeps every index below the table's 1024 entries. For the word 0x80040004
            // the three lookups use codes 512, 64 and 1.
            dst[3 * x] = table[(w >> 22) & 0x3ff];
            dst[3 * x + 1] = table[(w >> 12) & 0x3ff];
            dst[3 * x + 2] = table[(w >> 2) & 0x3ff];
        }
    }
}

}  // namespace

FRAMELANE_KERNEL void encode_r10l(const ImageIn<uint16_t>& img, bool in_narrow, bool out_narrow, uint8_t* out) {
    if (in_narrow == out_narrow) {  // equal ranges: a shift
        encode_rows(img, [](const uint16_t* s, int m, uint32_t* c) {
            // Drops the low six bits without rounding: 65535 gives 1023, and 127 gives 1.
            for (int i = 0; i < m; ++i) c[i] = static_cast<uint32_t>(s[i] >> 6);
        }, out);
    } else {
        const uint16_t* table = uint16_to_code_table(10, in_narrow, out_narrow);
        encode_rows(img, [table](const uint16_t* s, int m, uint32_t* c) {
            // The sample itself is the index, so the table needs an entry for all 65536 values.
            for (int i = 0; i < m; ++i) c[i] = table[s[i]];
        }, out);
    }
}

FRAMELANE_KERNEL void encode_r10l(const ImageIn<float>& img, bool out_narrow, uint8_t* out) {
    const LumaQuantiser q(kRange10, out_narrow);
    encode_rows(img, [q](const float* s, int m, uint32_t* c) {
        // A copy local to the call, which the writes through c cannot alter.
        const LumaQuantiser lq = q;
        for (int i = 0; i < m; ++i) c[i] = static_cast<uint32_t>(lq(static_cast<double>(s[i])));
    }, out);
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

// No range conversion here: the planes receive the 10-bit codes as stored, 0..1023, with rows
// packed width samples apart.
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
