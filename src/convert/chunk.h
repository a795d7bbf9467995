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
#include <type_traits>

#include "convert/band_writer.h"
#include "convert/colour_model.h"
#include "convert/convert_args.h"
#include "convert/kernel_isa.h"

// The AVX2 table's build (-mavx2) runs the stages below with explicit
// intrinsics where the compiler does not vectorise them well (table reads,
// channels three apart); the scalar loops then finish the chunk's tail.
#if defined(__AVX2__)
#include "convert/lanes_avx2.h"
#endif

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

constexpr int kChunk = 96;

// The first pixel of the chunk after the one starting at x0 in a row of w
// pixels: x0 + kChunk, or w after the row's last chunk. It never passes w, so
// a loop over chunks never steps beyond int however wide the row.
inline int next_chunk(int x0, int w) { return w - x0 > kChunk ? x0 + kChunk : w; }

// How an input sample becomes a normalised double.
struct NormaliseByTable {  // integer codes: one table read (or its quotient, below)
    const double* table;
    // The same values as quotients, which the AVX2 kernels compute rather
    // than read: a multiplication pair costs less than a gather, from the
    // table of 65536 doubles of 16-bit codes (which mostly misses the
    // first-level cache) and, measured on an AMD EPYC, from the 2 KiB one of
    // 8-bit codes too (rgb_uint8_to_yuv8 at 3840x2160: 11.4 rather than
    // 12.8 ms on one thread).
    CodeQuotient quotient;
    template <class T>
    double operator()(T x) const {
        return table[x];
    }
};
inline NormaliseByTable uint8_normaliser(bool narrow) {
    return {uint8_normalised_table(narrow), code_quotient(kRange8, narrow)};
}
inline NormaliseByTable uint16_normaliser(bool narrow) {
    return {uint16_normalised_table(narrow), code_quotient(kRange16, narrow)};
}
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

#if defined(__AVX2__)
// Eight adjacent pixels (24 samples at p) normalised: r[0] holds pixels 0-3,
// r[1] pixels 4-7, and so for g and b.
// With PixelOrder::kEvenOdd, r[0] holds pixels 0 2 4 6 and r[1] 1 3 5 7.
template <lanes::PixelOrder Order = lanes::PixelOrder::kInOrder, class T, class Norm>
inline void load8_normalised(const T* p, const Norm& norm, __m256d* r, __m256d* g, __m256d* b) {
    if constexpr (std::is_same_v<Norm, NormaliseFloat>) {
        __m256 R, G, B;
        lanes::load8<Order>(p, R, G, B);
        r[0] = lanes::lo4(R), r[1] = lanes::hi4(R);
        g[0] = lanes::lo4(G), g[1] = lanes::hi4(G);
        b[0] = lanes::lo4(B), b[1] = lanes::hi4(B);
    } else {
        __m256i R, G, B;
        lanes::load8<Order>(p, R, G, B);
        const lanes::Quotient q(norm.quotient);
        r[0] = q.lo4(R), r[1] = q.hi4(R);
        g[0] = q.lo4(G), g[1] = q.hi4(G);
        b[0] = q.lo4(B), b[1] = q.hi4(B);
    }
}

// Asks for the input lines a loop that reads eight pixels (24 samples at p)
// a step will read some steps later. On the development machine the
// hardware prefetchers did not keep the 4:2:2 encoders' input coming: without
// this those loops waited on their loads whenever the image was larger than
// the second-level cache (a uint16 image at 3840x2160 took 4.4 rather than
// 2.0 ns a pixel, measured).
template <class T>
inline void prefetch_input(const T* p) {
    constexpr int kAhead = 1024;  // bytes
    // The address may lie past the image: a prefetch never faults, and the
    // address is formed as an integer, not as a pointer past the array.
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) + kAhead;
    for (uintptr_t off = 0; off < 24 * sizeof(T); off += 64)
        _mm_prefetch(reinterpret_cast<const char*>(at + off), _MM_HINT_T0);
}
#endif

// Gathers n pixels of row y from x0 on into r, g, b.
template <class T, class Norm>
inline void load_rgb_chunk(const ImageIn<T>& img, int y, int x0, int n, const Norm& norm, double* r, double* g,
                           double* b) {
    if (img.pixel_stride == static_cast<int64_t>(3 * sizeof(T))) {
        const T* p = img.pixel(y, x0);
        int i = 0;
#if defined(__AVX2__)
        for (; i + 8 <= n; i += 8) {
            __m256d R[2], G[2], B[2];
            load8_normalised(p + 3 * i, norm, R, G, B);
            for (int h = 0; h < 2; ++h) {
                _mm256_storeu_pd(r + i + 4 * h, R[h]);
                _mm256_storeu_pd(g + i + 4 * h, G[h]);
                _mm256_storeu_pd(b + i + 4 * h, B[h]);
            }
        }
#endif
        for (; i < n; ++i) {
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

// The normalised values of n uint16 samples (n / 3 interleaved pixels), by
// the loads of the 4:2:2 encoders (KernelTable::normalise_uint16_codes).
FRAMELANE_KERNEL_ENTRY inline void normalise_uint16_codes(const uint16_t* codes, int64_t n, bool narrow, double* out) {
    const NormaliseByTable norm = uint16_normaliser(narrow);
    int64_t i = 0;
#if defined(__AVX2__)
    for (; i + 24 <= n; i += 24) {
        __m256d R[2], G[2], B[2];
        load8_normalised(codes + i, norm, R, G, B);
        alignas(32) double r[8], g[8], b[8];
        for (int h = 0; h < 2; ++h) {
            _mm256_store_pd(r + 4 * h, R[h]);
            _mm256_store_pd(g + 4 * h, G[h]);
            _mm256_store_pd(b + 4 * h, B[h]);
        }
        for (int p = 0; p < 8; ++p) {
            out[i + 3 * p] = r[p];
            out[i + 3 * p + 1] = g[p];
            out[i + 3 * p + 2] = b[p];
        }
    }
#endif
    for (; i < n; ++i) out[i] = norm(codes[i]);
}

// Forward transform of n pixels: Y' codes into yc, Pb', Pr' kept as doubles.
// The model's structs are copied to locals so the compiler knows the output
// arrays cannot alias them.
inline void forward_chunk(const Matrix& matrix, const LumaQuantiser& quantiser, int n, const double* r, const double* g,
                          const double* b, int32_t* yc, double* pb, double* pr) {
    const Matrix m = matrix;
    const LumaQuantiser q = quantiser;
    int i = 0;
#if defined(__AVX2__)
    const lanes::Transform t(m);
    const lanes::Luma lq(q);
    for (; i + 4 <= n; i += 4) {
        __m256d yv, pbv, prv;
        t.forward(_mm256_loadu_pd(r + i), _mm256_loadu_pd(g + i), _mm256_loadu_pd(b + i), yv, pbv, prv);
        _mm256_storeu_pd(pb + i, pbv);
        _mm256_storeu_pd(pr + i, prv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yc + i), lq(yv));
    }
#endif
    for (; i < n; ++i) {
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
inline void pair_chroma_chunk(const ChromaQuantiser& quantiser, int npairs, const double* pb, const double* pr,
                              int32_t* cb, int32_t* cr) {
    const ChromaQuantiser q = quantiser;
    int p = 0;
#if defined(__AVX2__)
    // hadd gives [a0+a1, b0+b1, a2+a3, b2+b3]; the permute puts the four
    // pair sums in order. Each sum is the same double as the scalar one.
    const lanes::Chroma cq(q);
    const __m256d half = _mm256_set1_pd(0.5);
    for (; p + 4 <= npairs; p += 4) {
        const __m256d sb = _mm256_hadd_pd(_mm256_loadu_pd(pb + 2 * p), _mm256_loadu_pd(pb + 2 * p + 4));
        const __m256d sr = _mm256_hadd_pd(_mm256_loadu_pd(pr + 2 * p), _mm256_loadu_pd(pr + 2 * p + 4));
        const __m256d cbv = _mm256_mul_pd(_mm256_permute4x64_pd(sb, _MM_SHUFFLE(3, 1, 2, 0)), half);
        const __m256d crv = _mm256_mul_pd(_mm256_permute4x64_pd(sr, _MM_SHUFFLE(3, 1, 2, 0)), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + p), cq(cbv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + p), cq(crv));
    }
#endif
    for (; p < npairs; ++p) {
        cb[p] = q((pb[2 * p] + pb[2 * p + 1]) * 0.5);
        cr[p] = q((pr[2 * p] + pr[2 * p + 1]) * 0.5);
    }
}

// The 4:2:2 codes of pixels [x0, x0 + n) of row y: each pixel's Y' code in
// yc and, with the chunk padded to `padded` pixels (a whole number of pairs)
// by neutral black, each pair's Cb and Cr codes in cb and cr.
template <class T, class Norm>
inline void ycbcr422_chunk(const ImageIn<T>& img, int y, int x0, int n, int padded, const Norm& norm, const Matrix& m,
                           const LumaQuantiser& lq, const ChromaQuantiser& cq, int32_t* yc, int32_t* cb, int32_t* cr) {
    double r[kChunk], g[kChunk], b[kChunk], pb[kChunk], pr[kChunk];
    int done = 0;  // pixels finished, whole pairs
#if defined(__AVX2__)
    // Eight pixels at a time, every stage in registers. The pixels are loaded
    // even ones first, so the four pairs' first and second pixels sit in the
    // same lanes of two registers: a pair's sum is one lane-wise addition,
    // pb[2p] + pb[2p+1] as pair_chroma_chunk forms it.
    if (img.pixel_stride == static_cast<int64_t>(3 * sizeof(T))) {
        const T* s = img.pixel(y, x0);
        const lanes::Transform t(m);
        const lanes::Luma luma(lq);
        const lanes::Chroma chroma(cq);
        const __m256d half = _mm256_set1_pd(0.5);
        // The quantisers' choices made once, outside the loop.
        const auto run = [&](auto add_offset, auto by_half) {
            for (; done + 8 <= n; done += 8) {
                __m256d R[2], G[2], B[2], Yv[2], PB[2], PR[2];
                prefetch_input(s + 3 * done);
                load8_normalised<lanes::PixelOrder::kEvenOdd>(s + 3 * done, norm, R, G, B);
                t.forward(R[0], G[0], B[0], Yv[0], PB[0], PR[0]);
                t.forward(R[1], G[1], B[1], Yv[1], PB[1], PR[1]);
                const __m128i even = luma.quantise<add_offset()>(Yv[0]), odd = luma.quantise<add_offset()>(Yv[1]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(yc + done), _mm_unpacklo_epi32(even, odd));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(yc + done + 4), _mm_unpackhi_epi32(even, odd));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + done / 2),
                                 chroma.quantise<by_half()>(_mm256_mul_pd(_mm256_add_pd(PB[0], PB[1]), half)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + done / 2),
                                 chroma.quantise<by_half()>(_mm256_mul_pd(_mm256_add_pd(PR[0], PR[1]), half)));
            }
        };
        using yes = std::true_type;
        using no = std::false_type;
        if (luma.add_offset) {
            chroma.by_half ? run(yes{}, yes{}) : run(yes{}, no{});
        } else {
            chroma.by_half ? run(no{}, yes{}) : run(no{}, no{});
        }
    }
#endif
    load_rgb_chunk(img, y, x0 + done, n - done, norm, r + done, g + done, b + done);
    forward_chunk(m, lq, n - done, r + done, g + done, b + done, yc + done, pb + done, pr + done);
    pad_neutral(n, padded, lq.black_code, yc, pb, pr);
    pair_chroma_chunk(cq, (padded - done) / 2, pb + done, pr + done, cb + done / 2, cr + done / 2);
}

// Inverse transform of n pixels written interleaved as uint16 R', G', B'.
inline void inverse_chunk_u16(const Matrix& matrix, const Uint16Writer& writer, int n, const double* yv,
                              const double* pb, const double* pr, uint16_t* out) {
    const Matrix m = matrix;
    const Uint16Writer w = writer;
    int i = 0;
#if defined(__AVX2__)
    const lanes::Transform t(m);
    const lanes::Uint16 lw(w);
    for (; i + 8 <= n; i += 8) {
        __m256d r0, g0, b0, r1, g1, b1;
        t.inverse(_mm256_loadu_pd(yv + i), _mm256_loadu_pd(pb + i), _mm256_loadu_pd(pr + i), r0, g0, b0);
        t.inverse(_mm256_loadu_pd(yv + i + 4), _mm256_loadu_pd(pb + i + 4), _mm256_loadu_pd(pr + i + 4), r1, g1, b1);
        __m256i a, b, c;  // 24 codes in 0..65535, pixel order
        lanes::interleave3(lanes::join(lw(r0), lw(r1)), lanes::join(lw(g0), lw(g1)), lanes::join(lw(b0), lw(b1)), a, b,
                           c);
        const __m256i ab = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i cc = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * i), ab);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 16), _mm256_castsi256_si128(cc));
    }
#endif
    for (; i < n; ++i) {
        double r, g, b;
        inverse(m, yv[i], pb[i], pr[i], r, g, b);
        out[3 * i] = w(r);
        out[3 * i + 1] = w(g);
        out[3 * i + 2] = w(b);
    }
}

// Inverse transform of n pixels written interleaved as float32, unclamped.
inline void inverse_chunk_float(const Matrix& matrix, int n, const double* yv, const double* pb, const double* pr,
                                float* out) {
    const Matrix m = matrix;
    int i = 0;
#if defined(__AVX2__)
    const lanes::Transform t(m);
    for (; i + 8 <= n; i += 8) {
        __m256d r0, g0, b0, r1, g1, b1;
        t.inverse(_mm256_loadu_pd(yv + i), _mm256_loadu_pd(pb + i), _mm256_loadu_pd(pr + i), r0, g0, b0);
        t.inverse(_mm256_loadu_pd(yv + i + 4), _mm256_loadu_pd(pb + i + 4), _mm256_loadu_pd(pr + i + 4), r1, g1, b1);
        const auto floats = [](__m256d lo, __m256d hi) {  // rounded to nearest, as static_cast<float>
            return _mm256_castps_si256(_mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
        };
        __m256i a, b, c;
        lanes::interleave3(floats(r0, r1), floats(g0, g1), floats(b0, b1), a, b, c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * i + 8), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * i + 16), c);
    }
#endif
    for (; i < n; ++i) {
        double r, g, b;
        inverse(m, yv[i], pb[i], pr[i], r, g, b);
        out[3 * i] = static_cast<float>(r);
        out[3 * i + 1] = static_cast<float>(g);
        out[3 * i + 2] = static_cast<float>(b);
    }
}

// Codes of m float32 samples quantised as luma-like values: c[i] = q(s[i]).
inline void quantise_samples(const LumaQuantiser& quantiser, const float* s, int m, uint32_t* c) {
    const LumaQuantiser q = quantiser;
    int i = 0;
#if defined(__AVX2__)
    const lanes::Luma lq(q);
    for (; i + 8 <= m; i += 8) {
        const __m256 v = _mm256_loadu_ps(s + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i), lanes::join(lq(lanes::lo4(v)), lq(lanes::hi4(v))));
    }
#endif
    for (; i < m; ++i) c[i] = static_cast<uint32_t>(q(static_cast<double>(s[i])));
}

// Where a 4:2:2 decoder's rows go: each chunk of n decoded pixels at (y, x0)
// is inverse-transformed into the interleaved (height, width, 3) result. A
// sink serves one band, rows [y0, ...) in order; when the AVX2 build streams
// the result, it makes each chunk in a buffer and writes it through a
// BandWriter, otherwise in place.
template <class Out, class Inverse>
class RowSink {
public:
    RowSink(const Inverse& inverse, Out* out, int width, [[maybe_unused]] int y0, [[maybe_unused]] int height,
            [[maybe_unused]] bool may_stream)
        : inverse_(inverse),
          out_(out),
          width_(width)
#if defined(__AVX2__)
          ,
          writer_(out + static_cast<int64_t>(y0) * width * 3,
                  static_cast<int64_t>(height) * width * 3 * static_cast<int64_t>(sizeof(Out)), may_stream)
#endif
    {
    }

    void operator()(int y, int x0, int n, const double* yv, const double* pb, const double* pr) {
#if defined(__AVX2__)
        if (writer_.streams()) {
            Out staged[3 * kChunk];
            inverse_(n, yv, pb, pr, staged);
            writer_.put(staged, 3 * static_cast<size_t>(n) * sizeof(Out));
            return;
        }
#endif
        inverse_(n, yv, pb, pr, out_ + (static_cast<int64_t>(y) * width_ + x0) * 3);
    }

private:
    Inverse inverse_;
    Out* out_;
    int width_;
#if defined(__AVX2__)
    BandWriter writer_;
#endif
};

struct InverseToUint16 {
    Matrix matrix;
    Uint16Writer writer;
    void operator()(int n, const double* yv, const double* pb, const double* pr, uint16_t* dst) const {
        inverse_chunk_u16(matrix, writer, n, yv, pb, pr, dst);
    }
};
struct InverseToFloat {
    Matrix matrix;
    void operator()(int n, const double* yv, const double* pb, const double* pr, float* dst) const {
        inverse_chunk_float(matrix, n, yv, pb, pr, dst);
    }
};
using Uint16RowSink = RowSink<uint16_t, InverseToUint16>;
using FloatRowSink = RowSink<float, InverseToFloat>;

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
