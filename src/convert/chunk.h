// Row-chunk helpers shared by the format units.
//
// A row is processed in chunks of kChunk pixels: first the chunk's samples are
// gathered into stack arrays of doubles, then the colour arithmetic runs over
// those arrays with unit stride (loops the compiler vectorises; IEEE
// arithmetic with no contraction gives the same doubles in any lane), then the
// codes are packed. kChunk is a multiple of every group size (2, 6, 8).
#pragma once

#include <cstdint>
#include <cstring>

#include "convert/colour_model.h"
#include "convert/convert_args.h"
#include "convert/kernel_isa.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

constexpr int kChunk = 96;

// How an input sample becomes a normalised double.
struct NormaliseByTable {  // integer codes: one table read
    const double* table;
    template <class T>
    double operator()(T x) const { return table[x]; }
};
struct NormaliseFloat {  // float32 samples are normalised already
    double operator()(float x) const { return static_cast<double>(x); }
};

// The samples of pixels [x0, x0 + n) of row y as one run of 3n adjacent
// elements: the image's own memory when a row's pixels are adjacent,
// otherwise a copy in buf (3 * kChunk elements).
template <class T>
inline const T* row_samples(const ImageIn<T>& img, int y, int x0, int n, T* buf) {
    if (img.pixel_stride == static_cast<int64_t>(3 * sizeof(T))) return img.pixel(y, x0);
    for (int i = 0; i < n; ++i) {
        const T* p = img.pixel(y, x0 + i);
        buf[3 * i] = p[0];
        buf[3 * i + 1] = p[1];
        buf[3 * i + 2] = p[2];
    }
    return buf;
}

// Writes n 32-bit words to dst as little-endian bytes.
inline void store_words_le(uint8_t* dst, const uint32_t* words, int n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(dst, words, 4 * static_cast<size_t>(n));
#else
    for (int i = 0; i < n; ++i) {
        dst[4 * i] = static_cast<uint8_t>(words[i]);
        dst[4 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        dst[4 * i + 2] = static_cast<uint8_t>(words[i] >> 16);
        dst[4 * i + 3] = static_cast<uint8_t>(words[i] >> 24);
    }
#endif
}

// Gathers n pixels of row y from x0 on into r, g, b.
template <class T, class Norm>
inline void load_rgb_chunk(const ImageIn<T>& img, int y, int x0, int n, const Norm& norm,
                           double* r, double* g, double* b) {
    if (img.pixel_stride == static_cast<int64_t>(3 * sizeof(T))) {
        const T* p = img.pixel(y, x0);
        for (int i = 0; i < n; ++i) {
            r[i] = norm(p[3 * i]);
            g[i] = norm(p[3 * i + 1]);
            b[i] = norm(p[3 * i + 2]);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const T* p = img.pixel(y, x0 + i);
            r[i] = norm(p[0]);
            g[i] = norm(p[1]);
            b[i] = norm(p[2]);
        }
    }
}

// Forward transform of n pixels: Y' codes into yc, Pb', Pr' kept as doubles.
// The model's structs are copied to locals so the compiler knows the output
// arrays cannot alias them.
inline void forward_chunk(const Matrix& matrix, const LumaQuantiser& quantiser, int n,
                          const double* r, const double* g, const double* b, int32_t* yc,
                          double* pb, double* pr) {
    const Matrix m = matrix;
    const LumaQuantiser q = quantiser;
    for (int i = 0; i < n; ++i) {
        double yv, pbv, prv;
        forward(m, r[i], g[i], b[i], yv, pbv, prv);
        pb[i] = pbv;
        pr[i] = prv;
        yc[i] = q(yv);
    }
}

// Fills positions [from, to) with the neutral black pixel used to pad the
// last group of a row: the output range's black code and zero chroma.
inline void pad_neutral(int from, int to, int black_code, int32_t* yc, double* pb, double* pr) {
    for (int i = from; i < to; ++i) {
        yc[i] = black_code;
        pb[i] = 0.0;
        pr[i] = 0.0;
    }
}

// Chroma codes of npairs pixel pairs: the pair's average, then quantised.
inline void pair_chroma_chunk(const ChromaQuantiser& quantiser, int npairs, const double* pb,
                              const double* pr, int32_t* cb, int32_t* cr) {
    const ChromaQuantiser q = quantiser;
    for (int p = 0; p < npairs; ++p) {
        cb[p] = q((pb[2 * p] + pb[2 * p + 1]) * 0.5);
        cr[p] = q((pr[2 * p] + pr[2 * p + 1]) * 0.5);
    }
}

// Inverse transform of n pixels written interleaved as uint16 R', G', B'.
inline void inverse_chunk_u16(const Matrix& matrix, const Uint16Writer& writer, int n,
                              const double* yv, const double* pb, const double* pr,
                              uint16_t* out) {
    const Matrix m = matrix;
    const Uint16Writer w = writer;
    for (int i = 0; i < n; ++i) {
        double r, g, b;
        inverse(m, yv[i], pb[i], pr[i], r, g, b);
        out[3 * i] = w(r);
        out[3 * i + 1] = w(g);
        out[3 * i + 2] = w(b);
    }
}

// Inverse transform of n pixels written interleaved as float32, unclamped.
inline void inverse_chunk_float(const Matrix& matrix, int n, const double* yv, const double* pb,
                                const double* pr, float* out) {
    const Matrix m = matrix;
    for (int i = 0; i < n; ++i) {
        double r, g, b;
        inverse(m, yv[i], pb[i], pr[i], r, g, b);
        out[3 * i] = static_cast<float>(r);
        out[3 * i + 1] = static_cast<float>(g);
        out[3 * i + 2] = static_cast<float>(b);
    }
}

// Where a 4:2:2 decoder's rows go: each chunk of n decoded pixels at (y, x0)
// is inverse-transformed into the interleaved (height, width, 3) result.
struct Uint16RowSink {
    Matrix matrix;
    Uint16Writer writer;
    uint16_t* out;
    int width;
    void operator()(int y, int x0, int n, const double* yv, const double* pb, const double* pr) const {
        inverse_chunk_u16(matrix, writer, n, yv, pb, pr, out + (static_cast<int64_t>(y) * width + x0) * 3);
    }
};
struct FloatRowSink {
    Matrix matrix;
    float* out;
    int width;
    void operator()(int y, int x0, int n, const double* yv, const double* pb, const double* pr) const {
        inverse_chunk_float(matrix, n, yv, pb, pr, out + (static_cast<int64_t>(y) * width + x0) * 3);
    }
};

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
