// R10l: one little-endian word per pixel, R' in bits 31-22, G' in 21-12,
// B' in 11-2, bits 1-0 written 0 and ignored on reading. The readers here
// also read r210's words (r210_kernels.h), which differ only in how a word is
// loaded.

#pragma once

#include <algorithm>
#include <type_traits>

#include "convert/band_writer.h"
#include "convert/bytes.h"
#include "convert/chunk.h"
#include "convert/kernel_table.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

namespace r10l {

inline uint32_t pack_word(uint32_t r, uint32_t g, uint32_t b) { return (r << 22) | (g << 12) | (b << 2); }

// Where the readers' pixel words come from: R10l's little-endian words, or
// r210's big-endian ones, whose fields lie two bits lower (R' in 29-20, G' in
// 19-10, B' in 9-0, bits 31-30 ignored). Shifted up by 2, an r210 word is the
// R10l word of the same pixel, its two top bits falling off.
enum class Words { kR10l, kR210 };

template <Words kWords>
inline uint32_t load_word(const uint8_t* p) {
    if constexpr (kWords == Words::kR210)
        return load_be32(p) << 2;
    else
        return load_le32(p);
}

// Codes are made a chunk at a time over the chunk's 3n adjacent samples
// (codes(s, m, c) writes c[i] for s[i], i < m, in one unit-stride loop), then
// packed into words.
template <class T, class Codes>
inline void encode_rows(const ImageIn<T>& img, [[maybe_unused]] bool may_stream, const Codes& codes, uint8_t* out,
                        int y0, int y1) {
    const int64_t row_bytes = rgb10_row_bytes(img.width);
    T buf[3 * kChunk];
    uint32_t c[3 * kChunk], words[kChunk];
#if defined(__AVX2__)
    // Not streamed from float images (measured slower, as for the 4:2:2 encoders).
    BandWriter writer(out + y0 * row_bytes, img.height * row_bytes, may_stream && !std::is_same_v<T, float>);
#endif
    for (int y = y0; y < y1; ++y) {
        [[maybe_unused]] uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 = next_chunk(x0, img.width)) {
            const int n = std::min(kChunk, img.width - x0);
            codes(row_samples(img, y, x0, n, buf), 3 * n, c);
            int i = 0;
#if defined(__AVX2__)
            for (; i + 8 <= n; i += 8) {
                __m256i r, g, b;
                lanes::deinterleave3(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 3 * i)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 3 * i + 8)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 3 * i + 16)), r, g, b);
                const __m256i w = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 22), _mm256_slli_epi32(g, 12)),
                                                  _mm256_slli_epi32(b, 2));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + i), w);
            }
#endif
            for (; i < n; ++i) words[i] = pack_word(c[3 * i], c[3 * i + 1], c[3 * i + 2]);
#if defined(__AVX2__)
            writer.put(words, 4 * static_cast<size_t>(n));  // x86-64: little-endian words as they are
#else
            store_words_le(dst + 4 * static_cast<int64_t>(x0), words, n);
#endif
        }
    }
}

template <Words kWords, class Out>
inline void decode_rows(const PackedIn& in, const Out* table, Out* out, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = in.row(y);
        Out* dst = out + static_cast<int64_t>(y) * in.width * 3;
        for (int64_t x = 0; x < in.width; ++x) {  // 64-bit: 3 * x passes int from 2^31 / 3 pixels on
            const uint32_t w = load_word<kWords>(src + 4 * x);
            dst[3 * x] = table[(w >> 22) & 0x3ff];
            dst[3 * x + 1] = table[(w >> 12) & 0x3ff];
            dst[3 * x + 2] = table[(w >> 2) & 0x3ff];
        }
    }
}

#if defined(__AVX2__)
// Eight pixel words as R10l holds them: r210's bytes reversed within each
// word, then shifted up by 2 (load_word).
template <Words kWords>
inline __m256i load_words8(const uint8_t* src) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    if constexpr (kWords == Words::kR210) {
        const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                                 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        return _mm256_slli_epi32(_mm256_shuffle_epi8(w, reverse), 2);
    } else {
        return w;
    }
}

// The 24 codes of eight words, in sample order (R'0 G'0 B'0 R'1 ...): each
// word repeated for its three samples and shifted by the sample's place.
template <Words kWords>
inline void codes8(const uint8_t* src, __m256i& a, __m256i& b, __m256i& c) {
    const __m256i w = load_words8<kWords>(src);
    const __m256i mask = _mm256_set1_epi32(0x3ff);
    const auto field = [&](__m256i words, __m256i shifts) {
        return _mm256_and_si256(_mm256_srlv_epi32(words, shifts), mask);
    };
    a = field(_mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2)),
              _mm256_setr_epi32(22, 12, 2, 22, 12, 2, 22, 12));
    b = field(_mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5)),
              _mm256_setr_epi32(2, 22, 12, 2, 22, 12, 2, 22));
    c = field(_mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)),
              _mm256_setr_epi32(12, 2, 22, 12, 2, 22, 12, 2));
}

// Eight pixels a step into a chunk buffer by store24(dst, a, b, c), which
// writes the samples of 24 codes; then the chunk to the result.
template <Words kWords, class Out, class Store24>
inline void decode_rows_avx2(const PackedIn& in, const Out* table, bool may_stream, Out* out, int y0, int y1,
                             Store24&& store24) {
    BandWriter writer(out + static_cast<int64_t>(y0) * in.width * 3,
                      static_cast<int64_t>(in.height) * in.width * 3 * static_cast<int64_t>(sizeof(Out)), may_stream);
    Out buf[3 * kChunk];
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            const uint8_t* src = row + 4 * static_cast<int64_t>(x0);
            int x = 0;
            for (; x + 8 <= n; x += 8) {
                __m256i a, b, c;
                codes8<kWords>(src + 4 * x, a, b, c);
                store24(buf + 3 * x, a, b, c);
            }
            for (; x < n; ++x) {
                const uint32_t w = load_word<kWords>(src + 4 * x);
                buf[3 * x] = table[(w >> 22) & 0x3ff];
                buf[3 * x + 1] = table[(w >> 12) & 0x3ff];
                buf[3 * x + 2] = table[(w >> 2) & 0x3ff];
            }
            writer.put(buf, 3 * static_cast<size_t>(n) * sizeof(Out));
        }
    }
}
#endif

// The readers' rows, from either kind of word.
template <Words kWords>
inline void decode_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0, int y1) {
    const uint16_t* table = code_to_uint16_table(10, o.in_narrow, o.out_narrow);
#if defined(__AVX2__)
    const lanes::CodesToUint16 convert(10, o.in_narrow, o.out_narrow);
    if (!convert.by_table) {  // a table read per code is as quick in the scalar loop
        decode_rows_avx2<kWords>(
            in, table, o.may_stream, out, y0, y1,
            [&](uint16_t* dst, __m256i a, __m256i b, __m256i c) { convert.store24(dst, a, b, c); });
        return;
    }
#endif
    decode_rows<kWords>(in, table, out, y0, y1);
}

template <Words kWords>
inline void decode_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0, int y1) {
    const float* table = code_to_float_table(10, o.in_narrow);
#if defined(__AVX2__)
    decode_rows_avx2<kWords>(
        in, table, o.may_stream, out, y0, y1,
        [table](float* dst, __m256i a, __m256i b, __m256i c) { lanes::store24_from_table(dst, table, a, b, c); });
#else
    decode_rows<kWords>(in, table, out, y0, y1);
#endif
}

template <Words kWords>
inline void unpack_rows(const PackedIn& in, uint16_t* r, uint16_t* g, uint16_t* b, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x = 0; x < in.width; ++x) {
            const uint32_t w = load_word<kWords>(src + 4 * static_cast<int64_t>(x));
            r[base + x] = static_cast<uint16_t>((w >> 22) & 0x3ff);
            g[base + x] = static_cast<uint16_t>((w >> 12) & 0x3ff);
            b[base + x] = static_cast<uint16_t>((w >> 2) & 0x3ff);
        }
    }
}

}  // namespace r10l

FRAMELANE_KERNEL_ENTRY inline void encode_r10l_u16(const ImageIn<uint16_t>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    if (o.in_narrow == o.out_narrow) {  // equal ranges: a shift
        r10l::encode_rows(
            img, o.may_stream,
            [](const uint16_t* s, int m, uint32_t* c) {
                for (int i = 0; i < m; ++i) c[i] = static_cast<uint32_t>(s[i] >> 6);
            },
            out, y0, y1);
    } else {
        const uint16_t* table = uint16_to_code_table(10, o.in_narrow);
        r10l::encode_rows(
            img, o.may_stream,
            [table](const uint16_t* s, int m, uint32_t* c) {
                for (int i = 0; i < m; ++i) c[i] = table[s[i]];
            },
            out, y0, y1);
    }
}

FRAMELANE_KERNEL_ENTRY inline void encode_r10l_f32(const ImageIn<float>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    const LumaQuantiser q(kRange10, o.out_narrow);
    r10l::encode_rows(
        img, o.may_stream, [&q](const float* s, int m, uint32_t* c) { quantise_samples(q, s, m, c); }, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_r10l_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0,
                                                   int y1) {
    r10l::decode_u16<r10l::Words::kR10l>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_r10l_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                   int y1) {
    r10l::decode_f32<r10l::Words::kR10l>(in, o, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void unpack_r10l(const PackedIn& in, const KernelOptions&, uint16_t* r, uint16_t* g,
                                               uint16_t* b, int y0, int y1) {
    r10l::unpack_rows<r10l::Words::kR10l>(in, r, g, b, y0, y1);
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
