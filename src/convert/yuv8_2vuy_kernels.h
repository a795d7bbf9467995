// 2vuy: each pixel pair (0, 1), (2, 3), ... shares the four bytes
// Cb, Y'first, Cr, Y'second. A row is 2 x width bytes, so with an odd width
// the last pair is cut after its Y'first: its Cr byte is the first byte past
// the row.

#pragma once

#include <algorithm>
#include <type_traits>

#include "convert/band_writer.h"
#include "convert/chunk.h"
#include "convert/kernel_table.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

namespace yuv8 {

constexpr int kNeutralChroma8 = 128;

template <class T, class Norm>
inline void encode_rows(const ImageIn<T>& img, const Matrix& m, bool out_narrow, [[maybe_unused]] bool may_stream,
                        const Norm& norm, uint8_t* out, int y0, int y1) {
    const LumaQuantiser lq(kRange8, out_narrow);
    const ChromaQuantiser cq(kRange8, out_narrow);
    const int64_t row_bytes = yuv8_row_bytes(img.width);
    int32_t yc[kChunk], cb[kChunk / 2], cr[kChunk / 2];
#if defined(__AVX2__)
    // Each chunk's bytes are made in a buffer and streamed in order, or made
    // in place.
    // Not streamed from float images: with their 12 bytes a pixel coming in,
    // non-temporal stores of the result made these encoders slower (measured).
    BandWriter writer(out + y0 * row_bytes, img.height * row_bytes, may_stream && !std::is_same_v<T, float>);
    uint8_t staged[2 * kChunk];
#endif
    for (int y = y0; y < y1; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 = next_chunk(x0, img.width)) {
            const int n = std::min(kChunk, img.width - x0);
            const int padded = (n + 1) / 2 * 2;
            ycbcr422_chunk(img, y, x0, n, padded, norm, m, lq, cq, yc, cb, cr);
#if defined(__AVX2__)
            uint8_t* pdst = writer.streams() ? staged : dst + 2 * static_cast<int64_t>(x0);
#else
            uint8_t* pdst = dst + 2 * static_cast<int64_t>(x0);
#endif
            const int whole = n / 2;
            int p = 0;
#if defined(__AVX2__)
            // Four pairs at a time: the codes (0..255) narrowed to bytes
            // y0..y7 cb0..cb3 cr0..cr3, then put in 2vuy order.
            const __m128i order = _mm_setr_epi8(8, 0, 12, 1, 9, 2, 13, 3, 10, 4, 14, 5, 11, 6, 15, 7);
            for (; p + 4 <= whole; p += 4) {
                const auto at = [](const int32_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); };
                const __m128i y16 = _mm_packus_epi32(at(yc + 2 * p), at(yc + 2 * p + 4));
                const __m128i c16 = _mm_packus_epi32(at(cb + p), at(cr + p));
                const __m128i cells = _mm_shuffle_epi8(_mm_packus_epi16(y16, c16), order);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pdst + 4 * p), cells);
            }
#endif
            for (; p < whole; ++p) {
                pdst[4 * p] = static_cast<uint8_t>(cb[p]);
                pdst[4 * p + 1] = static_cast<uint8_t>(yc[2 * p]);
                pdst[4 * p + 2] = static_cast<uint8_t>(cr[p]);
                pdst[4 * p + 3] = static_cast<uint8_t>(yc[2 * p + 1]);
            }
            if (n & 1) {  // the cut pair: its Cr and second Y' lie outside the row
                pdst[4 * whole] = static_cast<uint8_t>(cb[whole]);
                pdst[4 * whole + 1] = static_cast<uint8_t>(yc[2 * whole]);
            }
#if defined(__AVX2__)
            if (writer.streams()) writer.put(staged, 2 * static_cast<size_t>(n));
#endif
        }
    }
}

// Reads the pairs covering pixels [x0, x0 + n) of a row and hands each pair's
// Cb, Y0, Cr, Y1 to emit (Y1 is 0 for a cut pair). The Cr byte of a cut pair
// is read only when it lies inside the row (row_bytes > 2 x width); otherwise
// the neutral code stands in for it.
template <class Emit>
inline void read_pairs(const PackedIn& in, const uint8_t* row, int x0, int n, Emit&& emit) {
    const uint8_t* src = row + 2 * static_cast<int64_t>(x0);
    const int whole = n / 2;
    for (int p = 0; p < whole; ++p) emit(2 * p, src[4 * p], src[4 * p + 1], src[4 * p + 2], src[4 * p + 3]);
    if (n & 1) {
        const bool cr_inside = in.row_bytes > yuv8_row_bytes(in.width);
        const uint8_t crv = cr_inside ? src[4 * whole + 2] : kNeutralChroma8;
        emit(2 * whole, src[4 * whole], src[4 * whole + 1], crv, 0);
    }
}

template <class Write>
inline void decode_rows(const PackedIn& in, bool in_narrow, int y0, int y1, Write&& write) {
    const double* ytab = luma_code_table(8, in_narrow);
    const double* ctab = chroma_code_table(8, in_narrow);
    double yv[kChunk], pb[kChunk], pr[kChunk];
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            int done = 0;  // pixels read so far, always whole pairs
#if defined(__AVX2__)
            // Eight pixels (four cells) at a time: Y' bytes 1, 3, ..., 15;
            // the four Cb and Cr bytes read once and given to both pixels.
            // The codes' normalised values are computed by their split
            // reciprocals, the tables' doubles: on the development machine
            // that costs less than gathering them (yuv8_to_rgb_uint16 at
            // 3840x2160 into out=: 8.7 rather than 11.1 ms on one thread).
            const __m128i y_bytes = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m128i c_bytes = _mm_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1);
            const lanes::Quotient yq(code_quotient(kRange8, in_narrow));
            const lanes::Quotient cq(chroma_code_quotient(kRange8, in_narrow));
            for (; done + 8 <= n; done += 8) {
                const __m128i cells =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * static_cast<int64_t>(x0 + done)));
                const __m256i yi = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(cells, y_bytes));
                const __m256i ci = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(cells, c_bytes));
                _mm256_storeu_pd(yv + done, yq.lo4(yi));
                _mm256_storeu_pd(yv + done + 4, yq.hi4(yi));
                const __m256d cbv = cq.lo4(ci), crv = cq.hi4(ci);
                _mm256_storeu_pd(pb + done, _mm256_permute4x64_pd(cbv, _MM_SHUFFLE(1, 1, 0, 0)));
                _mm256_storeu_pd(pb + done + 4, _mm256_permute4x64_pd(cbv, _MM_SHUFFLE(3, 3, 2, 2)));
                _mm256_storeu_pd(pr + done, _mm256_permute4x64_pd(crv, _MM_SHUFFLE(1, 1, 0, 0)));
                _mm256_storeu_pd(pr + done + 4, _mm256_permute4x64_pd(crv, _MM_SHUFFLE(3, 3, 2, 2)));
            }
#endif
            read_pairs(in, row, x0 + done, n - done, [&](int i, uint8_t cbv, uint8_t y0v, uint8_t crv, uint8_t y1v) {
                yv[done + i] = ytab[y0v];
                yv[done + i + 1] = ytab[y1v];
                pb[done + i] = pb[done + i + 1] = ctab[cbv];
                pr[done + i] = pr[done + i + 1] = ctab[crv];
            });
            write(y, x0, n, yv, pb, pr);
        }
    }
}

}  // namespace yuv8

FRAMELANE_KERNEL_ENTRY inline void encode_2vuy_u8(const ImageIn<uint8_t>& img, const KernelOptions& o, uint8_t* out,
                                                  int y0, int y1) {
    yuv8::encode_rows(img, o.matrix, o.out_narrow, o.may_stream, uint8_normaliser(o.in_narrow), out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void encode_2vuy_u16(const ImageIn<uint16_t>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    yuv8::encode_rows(img, o.matrix, o.out_narrow, o.may_stream, uint16_normaliser(o.in_narrow), out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void encode_2vuy_f32(const ImageIn<float>& img, const KernelOptions& o, uint8_t* out,
                                                   int y0, int y1) {
    yuv8::encode_rows(img, o.matrix, o.out_narrow, o.may_stream, NormaliseFloat{}, out, y0, y1);
}

FRAMELANE_KERNEL_ENTRY inline void decode_2vuy_u16(const PackedIn& in, const KernelOptions& o, uint16_t* out, int y0,
                                                   int y1) {
    yuv8::decode_rows(in, o.in_narrow, y0, y1,
                      Uint16RowSink(InverseToUint16{o.matrix, Uint16Writer(o.out_narrow)}, out, in.width, y0, in.height,
                                    o.may_stream));
}

FRAMELANE_KERNEL_ENTRY inline void decode_2vuy_f32(const PackedIn& in, const KernelOptions& o, float* out, int y0,
                                                   int y1) {
    yuv8::decode_rows(in, o.in_narrow, y0, y1,
                      FloatRowSink(InverseToFloat{o.matrix}, out, in.width, y0, in.height, o.may_stream));
}

FRAMELANE_KERNEL_ENTRY inline void unpack_2vuy(const PackedIn& in, [[maybe_unused]] const KernelOptions& o, uint8_t* yp,
                                               uint8_t* cbp, uint8_t* crp, int y0, int y1) {
#if defined(__AVX2__)
    // Sixteen pixels (32 bytes) a step into chunk buffers, then written: a
    // byte shuffle per 16-byte lane takes the eight Y' bytes (1, 3, ..., 15)
    // and gives each Cb (0, 4, 8, 12) and Cr (2, 6, ...) byte to both pixels
    // of its pair.
    const int64_t plane_bytes = static_cast<int64_t>(in.height) * in.width;
    const int64_t start = static_cast<int64_t>(y0) * in.width;
    BandWriter to_y(yp + start, 3 * plane_bytes, o.may_stream), to_cb(cbp + start, 3 * plane_bytes, o.may_stream),
        to_cr(crp + start, 3 * plane_bytes, o.may_stream);
    uint8_t yb[kChunk], cbb[kChunk], crb[kChunk];
    const __m256i y_bytes = _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i cb_bytes = _mm256_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i cr_bytes = _mm256_setr_epi8(2, 2, 6, 6, 10, 10, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              2, 2, 6, 6, 10, 10, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const auto store16 = [](uint8_t* dst, __m256i v) {  // the low eight bytes of each lane
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0))));
    };
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            int x = 0;
            for (; x + 16 <= n; x += 16) {
                const __m256i cells =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * static_cast<int64_t>(x0 + x)));
                store16(yb + x, _mm256_shuffle_epi8(cells, y_bytes));
                store16(cbb + x, _mm256_shuffle_epi8(cells, cb_bytes));
                store16(crb + x, _mm256_shuffle_epi8(cells, cr_bytes));
            }
            yuv8::read_pairs(in, row, x0 + x, n - x, [&](int i, uint8_t cbv, uint8_t y0v, uint8_t crv, uint8_t y1v) {
                yb[x + i] = y0v;
                cbb[x + i] = cbv;
                crb[x + i] = crv;
                if (x + i + 1 < n) {
                    yb[x + i + 1] = y1v;
                    cbb[x + i + 1] = cbv;
                    crb[x + i + 1] = crv;
                }
            });
            to_y.put(yb, static_cast<size_t>(n));
            to_cb.put(cbb, static_cast<size_t>(n));
            to_cr.put(crb, static_cast<size_t>(n));
        }
    }
#else
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 = next_chunk(x0, in.width)) {
            const int n = std::min(kChunk, in.width - x0);
            yuv8::read_pairs(in, row, x0, n, [&](int i, uint8_t cbv, uint8_t y0v, uint8_t crv, uint8_t y1v) {
                const int64_t at = base + x0 + i;
                yp[at] = y0v;
                cbp[at] = cbv;
                crp[at] = crv;
                if (i + 1 < n) {
                    yp[at + 1] = y1v;
                    cbp[at + 1] = cbv;
                    crp[at + 1] = crv;
                }
            });
        }
    }
#endif
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
