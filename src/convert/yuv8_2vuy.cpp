// 2vuy: each pixel pair (0, 1), (2, 3), ... shares the four bytes
// Cb, Y'first, Cr, Y'second. A row is 2 x width bytes, so with an odd width
// the last pair is cut after its Y'first: its Cr byte is the first byte past
// the row.

#include <algorithm>

#include "convert/chunk.h"
#include "convert/kernels.h"

namespace framelane::convert {

namespace {

constexpr int kNeutralChroma8 = 128;

template <class T, class Norm>
FRAMELANE_KERNEL void encode_rows(const ImageIn<T>& img, const Matrix& m, bool out_narrow, const Norm& norm,
                 uint8_t* out) {
    const LumaQuantiser lq(kRange8, out_narrow);
    const ChromaQuantiser cq(kRange8, out_narrow);
    const int64_t row_bytes = yuv8_row_bytes(img.width);
    double r[kChunk], g[kChunk], b[kChunk], pb[kChunk], pr[kChunk];
    int32_t yc[kChunk], cb[kChunk / 2], cr[kChunk / 2];
    for (int y = 0; y < img.height; ++y) {
        uint8_t* dst = out + y * row_bytes;
        for (int x0 = 0; x0 < img.width; x0 += kChunk) {
            const int n = std::min(kChunk, img.width - x0);
            const int padded = (n + 1) / 2 * 2;
            load_rgb_chunk(img, y, x0, n, norm, r, g, b);
            forward_chunk(m, lq, n, r, g, b, yc, pb, pr);
            pad_neutral(n, padded, lq.black_code, yc, pb, pr);
            pair_chroma_chunk(cq, padded / 2, pb, pr, cb, cr);
            uint8_t* pdst = dst + 2 * static_cast<int64_t>(x0);
            const int whole = n / 2;
            for (int p = 0; p < whole; ++p) {
                pdst[4 * p] = static_cast<uint8_t>(cb[p]);
                pdst[4 * p + 1] = static_cast<uint8_t>(yc[2 * p]);
                pdst[4 * p + 2] = static_cast<uint8_t>(cr[p]);
                pdst[4 * p + 3] = static_cast<uint8_t>(yc[2 * p + 1]);
            }
            if (n & 1) {  // the cut pair: its Cr and second Y' lie outside the row
                pdst[4 * whole] = static_cast<uint8_t>(cb[whole]);
                pdst[4 * whole + 1] = static_cast<uint8_t>(yc[2 * whole]);
            }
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
FRAMELANE_KERNEL void decode_rows(const PackedIn& in, bool in_narrow, Write&& write) {
    CodeTable<256> ytab, ctab;
    fill_luma_table(ytab, kRange8, in_narrow);
    fill_chroma_table(ctab, kRange8, in_narrow);
    double yv[kChunk], pb[kChunk], pr[kChunk];
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* row = in.row(y);
        for (int x0 = 0; x0 < in.width; x0 += kChunk) {
            const int n = std::min(kChunk, in.width - x0);
            read_pairs(in, row, x0, n, [&](int i, uint8_t cbv, uint8_t y0, uint8_t crv, uint8_t y1) {
                yv[i] = ytab.v[y0];
                yv[i + 1] = ytab.v[y1];
                pb[i] = pb[i + 1] = ctab.v[cbv];
                pr[i] = pr[i + 1] = ctab.v[crv];
            });
            write(y, x0, n, yv, pb, pr);
        }
    }
}

}  // namespace

FRAMELANE_KERNEL void encode_2vuy(const ImageIn<uint8_t>& img, DeckLink::Gamut matrix, bool in_narrow,
                 bool out_narrow, uint8_t* out) {
    encode_rows(img, make_matrix(matrix), out_narrow,
                NormaliseByTable{uint8_normalised_table(in_narrow)}, out);
}

FRAMELANE_KERNEL void encode_2vuy(const ImageIn<uint16_t>& img, DeckLink::Gamut matrix, bool in_narrow,
                 bool out_narrow, uint8_t* out) {
    encode_rows(img, make_matrix(matrix), out_narrow,
                NormaliseByTable{uint16_normalised_table(in_narrow)}, out);
}

FRAMELANE_KERNEL void encode_2vuy(const ImageIn<float>& img, DeckLink::Gamut matrix, bool out_narrow,
                 uint8_t* out) {
    encode_rows(img, make_matrix(matrix), out_narrow, NormaliseFloat{}, out);
}

FRAMELANE_KERNEL void decode_2vuy(const PackedIn& in, DeckLink::Gamut matrix, bool in_narrow, bool out_narrow,
                 uint16_t* out) {
    decode_rows(in, in_narrow, Uint16RowSink{make_matrix(matrix), Uint16Writer(out_narrow), out, in.width});
}

FRAMELANE_KERNEL void decode_2vuy(const PackedIn& in, DeckLink::Gamut matrix, bool in_narrow, float* out) {
    decode_rows(in, in_narrow, FloatRowSink{make_matrix(matrix), out, in.width});
}

void unpack_2vuy(const PackedIn& in, uint8_t* yp, uint8_t* cbp, uint8_t* crp) {
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* row = in.row(y);
        const int64_t base = static_cast<int64_t>(y) * in.width;
        for (int x0 = 0; x0 < in.width; x0 += kChunk) {
            const int n = std::min(kChunk, in.width - x0);
            read_pairs(in, row, x0, n, [&](int i, uint8_t cbv, uint8_t y0, uint8_t crv, uint8_t y1) {
                const int64_t at = base + x0 + i;
                yp[at] = y0;
                cbp[at] = cbv;
                crp[at] = crv;
                if (i + 1 < n) {
                    yp[at + 1] = y1;
                    cbp[at + 1] = cbv;
                    crp[at + 1] = crv;
                }
            });
        }
    }
}

}  // namespace framelane::convert
