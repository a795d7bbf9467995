// R12L: eight pixels in a 36-byte block of nine little-endian words holding
// 24 codes of 12 bits, R'0 G'0 B'0 R'1 ... B'7; code i occupies bits 12i to
// 12i + 11 of the block (bit j of the block is bit j mod 8 of byte j div 8),
// so codes cross word boundaries. Positions beyond the width in a row's last
// block are written as codes 0. The readers here also read R12B's blocks
// (r12b_kernels.h), the same nine words stored big-endian.

#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "convert/band_writer.h"
#include "convert/bytes.h"
#include "convert/chunk.h"
#include "convert/kernel_table.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

namespace r12l {

constexpr int kBlocks = kChunk / 8;  // blocks per chunk

// How the readers' blocks store their nine words: little-endian (R12L) or
// big-endian (R12B). Byte j of an R12L block is byte j ^ 3 of the R12B block
// of the same codes: the words lie on multiples of 4 bytes.
enum class Words { kR12L, kR12B };

// Turns nwords big-endian words at p into little-endian ones, in place.
inline void words_to_little_endian(uint8_t* p, int nwords) {
    for (int i = 0; i < nwords; ++i) store_le32(p + 4 * i, load_be32(p + 4 * i));
}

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
inline void encode_rows(const ImageIn<T>& img, [[maybe_unused]] bool may_stream, const Codes& codes, uint8_t* out,
                        int y0, int y1) {
    const int64_t row_bytes = rgb12_row_bytes(img.width);
    T buf[3 * kChunk];
    uint32_t c[3 * kChunk];
    uint8_t bytes[36 * kBlocks + 4];
#if defined(__AVX2__)
    // Not streamed from float images (measured slower, as for the 4:2:2 encoders).
    BandWriter writer(out + y0 * row_bytes, img.height * row_bytes, may_stream && !std::is_same_v<T, float>);
#endif
    for (int y = y0; y < y1; ++y) {
        [[maybe_unused]] uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 = next_chunk(x0, img.width)) {
            const int n = std::min(kChunk, img.width - x0);
            const int nblocks = (n + 7) / 8;
            codes(row_samples(img, y, x0, n, buf), 3 * n, c);
            for (int k = 3 * n; k < 24 * nblocks; ++k) c[k] = 0;
            pack_blocks(c, nblocks, bytes);
#if defined(__AVX2__)
            writer.put(bytes, 36 * static_cast<size_t>(nblocks));
#else
            std::memcpy(dst + static_cast<int64_t>(x0 / 8) * 36, bytes, 36 * static_cast<size_t>(nblocks));
#endif
        }
    }
}

// Calls emit(at, bytes, n) for each chunk of n pixels of every row, with the
// chunk's whole blocks copied to bytes (which holds one readable byte more)
// as R12L blocks and at the index of its first pixel in the image; whole
// blocks are read, even where part of the last one lies beyond the width.
template <Words kWords, class Emit>
inline void read_rows(const PackedIn& in, int y0, int y1, Emit&& emit) {
    uint8_t bytes[36 * kBlocks + 4] = {};
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            const int nblocks = (n + 7) / 8;
            std::memcpy(bytes, src + static_cast<int64_t>(x0 / 8) * 36, 36 * static_cast<size_t>(nblocks));
            if constexpr (kWords == Words::kR12B) words_to_little_endian(bytes, 9 * nblocks);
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

#if defined(__AVX2__)
// The 24 codes of the 36-byte block at p, in sample order, as three
// registers of eight: register k holds codes 8k..8k+7, the pairs of bytes
// 12k..12k+11. Each 16-byte load lies inside the block (the last starts at
// byte 20, four bytes early); a byte shuffle gives each code the two bytes
// that hold it, and odd codes are shifted down by 4. Each load starts on a
// word, so an R12B block's shuffle picks byte k ^ 3 where R12L's picks k.
template <Words kWords>
inline void codes_of_block(const uint8_t* p, __m256i& a, __m256i& b, __m256i& c) {
    const auto part = [](const uint8_t* at, int skip) {
        const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        const auto pick = [skip](int pair, int odd) {  // the low byte of a code: 3 x pair + odd
            const int k = skip + 3 * pair + odd;
            return static_cast<char>(kWords == Words::kR12B ? k ^ 3 : k);
        };
        const __m256i order =
            _mm256_setr_epi8(pick(0, 0), pick(0, 1), -1, -1, pick(0, 1), pick(0, 2), -1, -1, pick(1, 0), pick(1, 1), -1,
                             -1, pick(1, 1), pick(1, 2), -1, -1, pick(2, 0), pick(2, 1), -1, -1, pick(2, 1), pick(2, 2),
                             -1, -1, pick(3, 0), pick(3, 1), -1, -1, pick(3, 1), pick(3, 2), -1, -1);
        const __m256i v =
            _mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, order), _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
        return _mm256_and_si256(v, _mm256_set1_epi32(0xfff));
    };
    a = part(p, 0);
    b = part(p + 12, 0);
    c = part(p + 20, 4);
}

// Like read_rows, reading the row in place (whole blocks; the row extent
// covers them): emit(at, src, n) for each chunk of n pixels starting at the
// block at src.
template <class Emit>
inline void read_rows_in_place(const PackedIn& in, int y0, int y1, Emit&& emit) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            emit(base + x0, src + static_cast<int64_t>(x0 / 8) * 36, std::min(kChunk, in.width - x0));
        }
    }
}

// A decoder's rows: every block of each chunk decoded by store24(dst, a, b,
// c) into a buffer, the chunk's 3n samples then written to the result.
template <Words kWords, class Out, class Store24>
inline void decode_rows_avx2(const PackedIn& in, bool may_stream, Out* out, int y0, int y1, Store24&& store24) {
    BandWriter writer(out + static_cast<int64_t>(y0) * in.width * 3,
                      static_cast<int64_t>(in.height) * in.width * 3 * static_cast<int64_t>(sizeof(Out)), may_stream);
    Out buf[3 * kChunk];  // kChunk is a whole number of blocks
    read_rows_in_place(in, y0, y1, [&](int64_t, const uint8_t* src, int n) {
        for (int blk = 0; 8 * blk < n; ++blk) {
            __m256i a, b, c;
            codes_of_block<kWords>(src + 36 * blk, a, b, c);
            store24(buf + 24 * blk, a, b, c);
        }
        writer.put(buf, 3 * static_cast<size_t>(n) * sizeof(Out));
    });
}
#endif

// The readers' rows, from either kind of block.
template <Words kWords>
inline void decode_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0, int y1) {
#if defined(__AVX2__)
    const lanes::CodesToUint16 convert(12, o.in_narrow, o.out_narrow);
    decode_rows_avx2<kWords>(in, o.may_stream, out, y0, y1,
                             [&](uint16_t* dst, __m256i a, __m256i b, __m256i c) { convert.store24(dst, a, b, c); });
#else
    const uint16_t* table = code_to_uint16_table(12, o.in_narrow, o.out_narrow);
    read_rows<kWords>(
        in, y0, y1, [&](int64_t at, const uint8_t* bytes, int n) { decode_codes(bytes, 3 * n, table, out + 3 * at); });
#endif
}

template <Words kWords>
inline void decode_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0, int y1) {
    const float* table = code_to_float_table(12, o.in_narrow);
#if defined(__AVX2__)
    decode_rows_avx2<kWords>(in, o.may_stream, out, y0, y1, [table](float* dst, __m256i a, __m256i b, __m256i c) {
        lanes::store24_from_table(dst, table, a, b, c);
    });
#else
    read_rows<kWords>(
        in, y0, y1, [&](int64_t at, const uint8_t* bytes, int n) { decode_codes(bytes, 3 * n, table, out + 3 * at); });
#endif
}

template <Words kWords>
inline void unpack(const PackedIn& in, [[maybe_unused]] const KernelOptions& o, uint16_t* r, uint16_t* g, uint16_t* b,
                   int y0, int y1) {
#if defined(__AVX2__)
    // Each block's codes split into the three planes (eight samples each).
    const int64_t plane_bytes = static_cast<int64_t>(in.height) * in.width * 2;
    const int64_t start = static_cast<int64_t>(y0) * in.width;
    BandWriter to_r(r + start, 3 * plane_bytes, o.may_stream), to_g(g + start, 3 * plane_bytes, o.may_stream),
        to_b(b + start, 3 * plane_bytes, o.may_stream);
    uint16_t rb[kChunk], gb[kChunk], bb[kChunk];  // kChunk is a whole number of blocks
    read_rows_in_place(in, y0, y1, [&](int64_t, const uint8_t* src, int n) {
        for (int blk = 0; 8 * blk < n; ++blk) {
            __m256i c0, c1, c2, rv, gv, bv;
            codes_of_block<kWords>(src + 36 * blk, c0, c1, c2);
            lanes::deinterleave3(c0, c1, c2, rv, gv, bv);
            const __m256i rg = _mm256_permute4x64_epi64(_mm256_packus_epi32(rv, gv), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i bl = _mm256_permute4x64_epi64(_mm256_packus_epi32(bv, bv), _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rb + 8 * blk), _mm256_castsi256_si128(rg));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(gb + 8 * blk), _mm256_extracti128_si256(rg, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bb + 8 * blk), _mm256_castsi256_si128(bl));
        }
        to_r.put(rb, 2 * static_cast<size_t>(n));
        to_g.put(gb, 2 * static_cast<size_t>(n));
        to_b.put(bb, 2 * static_cast<size_t>(n));
    });
#else
    uint32_t codes[3 * kChunk];
    read_rows<kWords>(in, y0, y1, [&](int64_t at, const uint8_t* bytes, int n) {
        unpack_blocks(bytes, (n + 7) / 8, codes);
        for (int i = 0; i < n; ++i) {
            r[at + i] = static_cast<uint16_t>(codes[3 * i]);
            g[at + i] = static_cast<uint16_t>(codes[3 * i + 1]);
            b[at + i] = static_cast<uint16_t>(codes[3 * i + 2]);
        }
    });
#endif
}

}  // namespace r12l

FRAMELANE_KERNEL_ENTRY inline void encode_r12l_u16(const ImageIn<uint16_t>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    if (o.in_narrow == o.out_narrow) {  // equal ranges: a shift
        r12l::encode_rows(
            img, o.may_stream,
            [](const uint16_t* s, int m, uint32_t* c) {
                for (int i = 0; i < m; ++i) c[i] = static_cast<uint32_t>(s[i] >> 4);
            },
            out, y0, y1);
    } else {
        const uint16_t* table = uint16_to_code_table(12, o.in_narrow);
        r12l::encode_rows(
            img, o.may_stream,
            [table](const uint16_t* s, int m, uint32_t* c) {
                for (int i = 0; i < m; ++i) c[i] = table[s[i]];
            },
            out, y0, y1);
    }
}

FRAMELANE_KERNEL_ENTRY inline void encode_r12l_f32(const ImageIn<float>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    const LumaQuantiser q(kRange12, o.out_narrow);
    r12l::encode_rows(
        img, o.may_stream, [&q](const float* s, int m, uint32_t* c) { quantise_samples(q, s, m, c); }, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_r12l_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0,
                                                   int y1) {
    r12l::decode_u16<r12l::Words::kR12L>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_r12l_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                   int y1) {
    r12l::decode_f32<r12l::Words::kR12L>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void unpack_r12l(const PackedIn& in, const KernelOptions& o, uint16_t* r, uint16_t* g,
                                               uint16_t* b, int y0, int y1) {
    r12l::unpack<r12l::Words::kR12L>(in, o, r, g, b, y0, y1);
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
