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
    double r[kChunk], g[kChunk], b[kChunk], pb[kChunk], pr[kChunk];
    int32_t yc[kChunk], cb[kChunk / 2], cr[kChunk / 2];
    for (int y = y0; y < y1; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 += kChunk) {
            const int n = std::min(kChunk, img.width - x0);
            const int padded = (n + 5) / 6 * 6;
            load_rgb_chunk(img, y, x0, n, norm, r, g, b);
            forward_chunk(m, lq, n, r, g, b, yc, pb, pr);
            // The tail of the last group holds neutral black, which takes part
            // in its pair's chroma average.
            pad_neutral(n, padded, lq.black_code, yc, pb, pr);
            pair_chroma_chunk(cq, padded / 2, pb, pr, cb, cr);
            uint8_t* gdst = dst + static_cast<int64_t>(x0 / 6) * 16;
            for (int grp = 0; grp < padded / 6; ++grp) {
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
