// v210: six pixels in four little-endian words of three 10-bit codes each,
//   word 0: Cb0 Y0 Cr0, word 1: Y1 Cb1 Y2, word 2: Cr1 Y3 Cb2, word 3: Y4 Cr2 Y5
// (bits 0-9, 10-19, 20-29; bits 30-31 written 0, ignored on reading).

#pragma once

#include <algorithm>
#include <type_traits>

#include "convert/band_writer.h"
#include "convert/bytes.h"
#include "convert/chunk.h"
#include "convert/kernel_table.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

namespace v210 {

constexpr uint32_t kMask10 = 0x3ff;

inline uint32_t pack3(int32_t a, int32_t b, int32_t c) {
    return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 10) | (static_cast<uint32_t>(c) << 20);
}

template <class T, class Norm>
inline void encode_rows(const ImageIn<T>& img, const Matrix& m, bool out_narrow, [[maybe_unused]] bool may_stream,
                        const Norm& norm, uint8_t* out, int y0, int y1) {
    const LumaQuantiser lq(kRange10, out_narrow);
    const ChromaQuantiser cq(kRange10, out_narrow);
    const int64_t row_bytes = v210_packed_row_bytes(img.width);
    int32_t yc[kChunk], cb[kChunk / 2], cr[kChunk / 2];
#if defined(__AVX2__)
    // Each chunk's groups are made in a buffer and streamed in order, or made
    // in place.
    // Not streamed from float images: with their 12 bytes a pixel coming in,
    // non-temporal stores of the result made these encoders slower (measured).
    BandWriter writer(out + y0 * row_bytes, img.height * row_bytes, may_stream && !std::is_same_v<T, float>);
    uint8_t staged[kChunk / 6 * 16];
#endif
    for (int y = y0; y < y1; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 = next_chunk(x0, img.width)) {
            const int n = std::min(kChunk, img.width - x0);
            const int padded = (n + 5) / 6 * 6;
            // The tail of the last group holds neutral black, which takes part
            // in its pair's chroma average.
            ycbcr422_chunk(img, y, x0, n, padded, norm, m, lq, cq, yc, cb, cr);
#if defined(__AVX2__)
            uint8_t* gdst = writer.streams() ? staged : dst + static_cast<int64_t>(x0 / 6) * 16;
#else
            uint8_t* gdst = dst + static_cast<int64_t>(x0 / 6) * 16;
#endif
            const int groups = padded / 6;
            int grp = 0;
#if defined(__AVX2__)
            // Four groups at a time. A group's twelve codes in word order are
            // its pairs' cells (Cb, Y'first, Cr, Y'second); three registers of
            // cells are split into every word's three fields.
            for (; grp + 4 <= groups; grp += 4) {
                __m256i cells[6];
                for (int q = 0; q < 3; ++q) {
                    const int p0 = 3 * grp + 4 * q;  // four pairs
                    const auto at4 = [](const int32_t* v) {
                        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
                    };
                    const __m128i cb4 = at4(cb + p0), cr4 = at4(cr + p0);
                    const __m256i c = _mm256_set_m128i(_mm_unpackhi_epi32(cb4, cr4), _mm_unpacklo_epi32(cb4, cr4));
                    const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yc + 2 * p0));
                    const __m256i lo = _mm256_unpacklo_epi32(c, yv), hi = _mm256_unpackhi_epi32(c, yv);
                    cells[2 * q] = _mm256_permute2x128_si256(lo, hi, 0x20);
                    cells[2 * q + 1] = _mm256_permute2x128_si256(lo, hi, 0x31);
                }
                for (int h = 0; h < 2; ++h) {
                    __m256i f0, f1, f2;
                    lanes::deinterleave3(cells[3 * h], cells[3 * h + 1], cells[3 * h + 2], f0, f1, f2);
                    const __m256i w =
                        _mm256_or_si256(_mm256_or_si256(f0, _mm256_slli_epi32(f1, 10)), _mm256_slli_epi32(f2, 20));
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gdst + 16 * grp + 32 * h), w);
                }
            }
#endif
            for (; grp < groups; ++grp) {
                const int32_t* Y = yc + 6 * grp;
                const int32_t* CB = cb + 3 * grp;
                const int32_t* CR = cr + 3 * grp;
                store_le32(gdst + 16 * grp, pack3(CB[0], Y[0], CR[0]));
                store_le32(gdst + 16 * grp + 4, pack3(Y[1], CB[1], Y[2]));
                store_le32(gdst + 16 * grp + 8, pack3(CR[1], Y[3], CB[2]));
                store_le32(gdst + 16 * grp + 12, pack3(Y[4], CR[2], Y[5]));
            }
#if defined(__AVX2__)
            if (writer.streams()) writer.put(staged, 16 * static_cast<size_t>(groups));
#endif
        }
    }
}

// Reads the groups covering pixels [x0, x0 + n) of a row (whole groups, even
// where part of one lies beyond the width: the row extent covers them) and
// hands each group's twelve codes, as Y0..Y5, Cb0..Cb2, Cr0..Cr2, to emit.
template <class Emit>
inline void read_groups(const uint8_t* row, int x0, int n, Emit&& emit) {
    const uint8_t* src = row + static_cast<int64_t>(x0 / 6) * 16;
    const int groups = (n + 5) / 6;
    for (int grp = 0; grp < groups; ++grp, src += 16) {
        const uint32_t w0 = load_le32(src), w1 = load_le32(src + 4);
        const uint32_t w2 = load_le32(src + 8), w3 = load_le32(src + 12);
        const uint32_t Y[6] = {(w0 >> 10) & kMask10, w1 & kMask10, (w1 >> 20) & kMask10,
                               (w2 >> 10) & kMask10, w3 & kMask10, (w3 >> 20) & kMask10};
        const uint32_t CB[3] = {w0 & kMask10, (w1 >> 10) & kMask10, (w2 >> 20) & kMask10};
        const uint32_t CR[3] = {(w0 >> 20) & kMask10, w2 & kMask10, (w3 >> 10) & kMask10};
        emit(6 * grp, Y, CB, CR);
    }
}

template <class Write>
inline void decode_rows(const PackedIn& in, bool in_narrow, int y0, int y1, Write&& write) {
    const double* ytab = luma_code_table(10, in_narrow);
    const double* ctab = chroma_code_table(10, in_narrow);
    double yv[kChunk], pb[kChunk], pr[kChunk];
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            read_groups(row, x0, n, [&](int i, const uint32_t* Y, const uint32_t* CB, const uint32_t* CR) {
                for (int k = 0; k < 6; ++k) {
                    yv[i + k] = ytab[Y[k]];
                    pb[i + k] = ctab[CB[k / 2]];
                    pr[i + k] = ctab[CR[k / 2]];
                }
            });
            write(y, x0, n, yv, pb, pr);
        }
    }
}

#if defined(__AVX2__)
// Eight groups (48 pixels, 128 bytes at src) into 48 Y', Cb and Cr samples
// each, chroma given to both pixels of its pair. Two groups per register:
// each word's three fields narrowed to 16 bits (fields 0 and 1 of the four
// words in one register, field 2 in another), a byte shuffle puts a group's
// six samples of each plane in the low twelve bytes of its lane, and the
// four registers' 24 dwords of each plane are closed up into three.
inline void unpack8_groups(const uint8_t* src, uint16_t* yp, uint16_t* cbp, uint16_t* crp) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(kMask10));
    // 16-bit element e of the shuffled register is element e of `from`
    // (0..7, or -1 for zero); two bytes each.
    const auto elems = [](int e0, int e1, int e2, int e3, int e4, int e5) {
        const auto lo = [](int e) { return static_cast<char>(e < 0 ? -1 : 2 * e); };
        const auto hi = [](int e) { return static_cast<char>(e < 0 ? -1 : 2 * e + 1); };
        return _mm256_setr_epi8(lo(e0), hi(e0), lo(e1), hi(e1), lo(e2), hi(e2), lo(e3), hi(e3), lo(e4), hi(e4), lo(e5),
                                hi(e5), -1, -1, -1, -1, lo(e0), hi(e0), lo(e1), hi(e1), lo(e2), hi(e2), lo(e3), hi(e3),
                                lo(e4), hi(e4), lo(e5), hi(e5), -1, -1, -1, -1);
    };
    // In f01 field 0 of word i is element i, field 1 element 4 + i; in f2
    // field 2 of word i is element i.
    const __m256i y01 = elems(4, 1, -1, 6, 3, -1), y2 = elems(-1, -1, 1, -1, -1, 3);
    const __m256i cb01 = elems(0, 0, 5, 5, -1, -1), cb2 = elems(-1, -1, -1, -1, 2, 2);
    const __m256i cr01 = elems(-1, -1, 2, 2, 7, 7), cr2 = elems(0, 0, -1, -1, -1, -1);
    __m256i Y[4], CB[4], CR[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * k));
        const __m256i f01 =
            _mm256_packus_epi32(_mm256_and_si256(w, mask), _mm256_and_si256(_mm256_srli_epi32(w, 10), mask));
        const __m256i f2 = _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(w, 20), mask), mask);
        Y[k] = _mm256_or_si256(_mm256_shuffle_epi8(f01, y01), _mm256_shuffle_epi8(f2, y2));
        CB[k] = _mm256_or_si256(_mm256_shuffle_epi8(f01, cb01), _mm256_shuffle_epi8(f2, cb2));
        CR[k] = _mm256_or_si256(_mm256_shuffle_epi8(f01, cr01), _mm256_shuffle_epi8(f2, cr2));
    }
    // Dwords 0-2 and 4-6 of each register hold samples; 3 and 7 are zero.
    const auto close_up = [](const __m256i* v, uint16_t* dst) {
        const auto perm = [](__m256i x, int a, int b, int c, int d, int e, int f, int g, int h) {
            return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(a, b, c, d, e, f, g, h));
        };
        const __m256i o0 =
            _mm256_blend_epi32(perm(v[0], 0, 1, 2, 4, 5, 6, 0, 0), perm(v[1], 0, 0, 0, 0, 0, 0, 0, 1), 0xc0);
        const __m256i o1 =
            _mm256_blend_epi32(perm(v[1], 2, 4, 5, 6, 0, 0, 0, 0), perm(v[2], 0, 0, 0, 0, 0, 1, 2, 4), 0xf0);
        const __m256i o2 =
            _mm256_blend_epi32(perm(v[2], 5, 6, 0, 0, 0, 0, 0, 0), perm(v[3], 0, 0, 0, 1, 2, 4, 5, 6), 0xfc);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), o0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16), o1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), o2);
    };
    close_up(Y, yp);
    close_up(CB, cbp);
    close_up(CR, crp);
}
#endif

}  // namespace v210

FRAMELANE_KERNEL_ENTRY inline void encode_v210_u16(const ImageIn<uint16_t>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    v210::encode_rows(img, o.matrix, o.out_narrow, o.may_stream, uint16_normaliser(o.in_narrow), out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void encode_v210_f32(const ImageIn<float>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    v210::encode_rows(img, o.matrix, o.out_narrow, o.may_stream, NormaliseFloat{}, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_v210_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0,
                                                   int y1) {
    v210::decode_rows(in, o.in_narrow, y0, y1,
                      Uint16RowSink(InverseToUint16{o.matrix, Uint16Writer(o.out_narrow)}, out, in.width, y0, in.height,
                                    o.may_stream));
}

FRAMELANE_KERNEL_ENTRY inline void decode_v210_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                   int y1) {
    v210::decode_rows(in, o.in_narrow, y0, y1,
                      FloatRowSink(InverseToFloat{o.matrix}, out, in.width, y0, in.height, o.may_stream));
}

FRAMELANE_KERNEL_ENTRY inline void unpack_v210(const PackedIn& in, [[maybe_unused]] const KernelOptions& o,
                                               uint16_t* yp, uint16_t* cbp, uint16_t* crp, int y0, int y1) {
#if defined(__AVX2__)
    // Each chunk's planes made in buffers, eight groups a step, then written.
    const int64_t plane_bytes = static_cast<int64_t>(in.height) * in.width * 2;
    const int64_t start = static_cast<int64_t>(y0) * in.width;
    BandWriter to_y(yp + start, 3 * plane_bytes, o.may_stream), to_cb(cbp + start, 3 * plane_bytes, o.may_stream),
        to_cr(crp + start, 3 * plane_bytes, o.may_stream);
    uint16_t yb[kChunk], cbb[kChunk], crb[kChunk];  // kChunk is a multiple of 48
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            const int groups = (n + 5) / 6;  // whole groups are read (the row extent covers them)
            const uint8_t* src = row + static_cast<int64_t>(x0 / 6) * 16;
            int grp = 0;
            for (; grp + 8 <= groups; grp += 8)
                v210::unpack8_groups(src + 16 * grp, yb + 6 * grp, cbb + 6 * grp, crb + 6 * grp);
            v210::read_groups(row, x0 + 6 * grp, n - 6 * grp,
                              [&](int i, const uint32_t* Y, const uint32_t* CB, const uint32_t* CR) {
                                  for (int k = 0; k < 6 && 6 * grp + i + k < n; ++k) {
                                      yb[6 * grp + i + k] = static_cast<uint16_t>(Y[k]);
                                      cbb[6 * grp + i + k] = static_cast<uint16_t>(CB[k / 2]);
                                      crb[6 * grp + i + k] = static_cast<uint16_t>(CR[k / 2]);
                                  }
                              });
            to_y.put(yb, 2 * static_cast<size_t>(n));
            to_cb.put(cbb, 2 * static_cast<size_t>(n));
            to_cr.put(crb, 2 * static_cast<size_t>(n));
        }
    }
#else
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            v210::read_groups(row, x0, n, [&](int i, const uint32_t* Y, const uint32_t* CB, const uint32_t* CR) {
                const int64_t at0 = base + x0 + i;
                if (n - i >= 6) {  // a whole group: six fixed stores per plane
                    for (int k = 0; k < 6; ++k) {
                        yp[at0 + k] = static_cast<uint16_t>(Y[k]);
                        cbp[at0 + k] = static_cast<uint16_t>(CB[k / 2]);
                        crp[at0 + k] = static_cast<uint16_t>(CR[k / 2]);
                    }
                    return;
                }
                for (int k = 0; k < n - i; ++k) {
                    const int64_t at = base + x0 + i + k;
                    yp[at] = static_cast<uint16_t>(Y[k]);
                    cbp[at] = static_cast<uint16_t>(CB[k / 2]);
                    crp[at] = static_cast<uint16_t>(CR[k / 2]);
                }
            });
        }
    }
#endif
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
