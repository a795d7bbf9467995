// v210: six pixels in four little-endian words of three 10-bit codes each,
//   word 0: Cb0 Y0 Cr0, word 1: Y1 Cb1 Y2, word 2: Cr1 Y3 Cb2, word 3: Y4 Cr2 Y5
// (bits 0-9, 10-19, 20-29; bits 30-31 written 0, ignored on reading).

#pragma once

#include <algorithm>

#include "convert/bytes.h"
#include "convert/chunk.h"
#include "convert/kernel_table.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

namespace v210 {

constexpr uint32_t kMask10 = 0x3ff;

inline uint32_t pack3(int32_t a, int32_t b, int32_t c) {
    return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 10) |
           (static_cast<uint32_t>(c) << 20);
}

template <class T, class Norm>
inline void encode_rows(const ImageIn<T>& img, const Matrix& m, bool out_narrow, const Norm& norm, uint8_t* out,
                        int y0, int y1) {
    const LumaQuantiser lq(kRange10, out_narrow);
    const ChromaQuantiser cq(kRange10, out_narrow);
    const int64_t row_bytes = v210_packed_row_bytes(img.width);
    int32_t yc[kChunk], cb[kChunk / 2], cr[kChunk / 2];
    for (int y = y0; y < y1; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 += kChunk) {
            const int n = std::min(kChunk, img.width - x0);
            const int padded = (n + 5) / 6 * 6;
            // The tail of the last group holds neutral black, which takes part
            // in its pair's chroma average.
            ycbcr422_chunk(img, y, x0, n, padded, norm, m, lq, cq, yc, cb, cr);
            uint8_t* gdst = dst + static_cast<int64_t>(x0 / 6) * 16;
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
                    const auto at4 = [](const int32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); };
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
                    const __m256i w = _mm256_or_si256(_mm256_or_si256(f0, _mm256_slli_epi32(f1, 10)),
                                                      _mm256_slli_epi32(f2, 20));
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
        for (int x0 = 0; x0 < in.width; x0 += kChunk) {
            const int n = std::min(kChunk, in.width - x0);
            read_groups(row, x0, n,
                        [&](int i, const uint32_t* Y, const uint32_t* CB, const uint32_t* CR) {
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

}  // namespace v210

FRAMELANE_KERNEL_ENTRY inline void encode_v210_u16(const ImageIn<uint16_t>& img, const KernelOptions& o,
                                                    uint8_t* out, int y0, int y1) {
    v210::encode_rows(img, o.matrix, o.out_narrow, NormaliseByTable{uint16_normalised_table(o.in_narrow)}, out,
                      y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void encode_v210_f32(const ImageIn<float>& img, const KernelOptions& o, uint8_t* out,
                                                    int y0, int y1) {
    v210::encode_rows(img, o.matrix, o.out_narrow, NormaliseFloat{}, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_v210_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out,
                                                    int y0, int y1) {
    v210::decode_rows(in, o.in_narrow, y0, y1, Uint16RowSink{o.matrix, Uint16Writer(o.out_narrow), out, in.width});
}

FRAMELANE_KERNEL_ENTRY inline void decode_v210_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                    int y1) {
    v210::decode_rows(in, o.in_narrow, y0, y1, FloatRowSink{o.matrix, out, in.width});
}

FRAMELANE_KERNEL_ENTRY inline void unpack_v210(const PackedIn& in, uint16_t* yp, uint16_t* cbp, uint16_t* crp,
                                                int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 += kChunk) {
            const int n = std::min(kChunk, in.width - x0);
            v210::read_groups(row, x0, n,
                        [&](int i, const uint32_t* Y, const uint32_t* CB, const uint32_t* CR) {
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
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
