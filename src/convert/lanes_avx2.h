// AVX2 building blocks of the chunk stages (chunk.h), for the AVX2 kernel
// table only: included when the translation unit is compiled with -mavx2.
//
// Every double is computed by the same operations, in the same order, as the
// scalar code beside it, four lanes at a time: IEEE arithmetic gives the same
// result in a lane as in a scalar register, and without FMA nothing is fused.
// The clamps use max/min in the operand order whose NaN rule matches the
// scalar comparisons (a NaN gives the second operand), so NaN still gives 0.
#pragma once

#if !defined(__AVX2__)
#error "lanes_avx2.h is for translation units compiled with -mavx2"
#endif

#include <immintrin.h>

#include <cstdint>

#include "convert/colour_model.h"
#include "convert/kernel_isa.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA::lanes {

// ---------------------------------------------------------------------------
// Three channels of eight pixels between interleaved (R0 G0 B0 R1 ... in
// three registers a, b, c) and one register per channel.

constexpr int kLanes036 = 0b01001001;
constexpr int kLanes147 = 0b10010010;
constexpr int kLanes25 = 0b00100100;

// The order of the eight pixels in a channel register: 0..7, or the even
// pixels then the odd ones (0 2 4 6 1 3 5 7), which puts the two pixels of
// each pair in the same lane of the low and high halves.
enum class PixelOrder { kInOrder, kEvenOdd };

template <PixelOrder Order = PixelOrder::kInOrder>
inline void deinterleave3(__m256i a, __m256i b, __m256i c, __m256i& r, __m256i& g, __m256i& bl) {
    const __m256i rr = _mm256_blend_epi32(_mm256_blend_epi32(a, b, kLanes147), c, kLanes25);
    const __m256i gg = _mm256_blend_epi32(_mm256_blend_epi32(a, b, kLanes25), c, kLanes036);
    const __m256i bb = _mm256_blend_epi32(_mm256_blend_epi32(a, b, kLanes036), c, kLanes147);
    if constexpr (Order == PixelOrder::kInOrder) {
        r = _mm256_permutevar8x32_epi32(rr, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
        g = _mm256_permutevar8x32_epi32(gg, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
        bl = _mm256_permutevar8x32_epi32(bb, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    } else {  // the same lanes taken in the order 0 2 4 6 1 3 5 7
        r = _mm256_permutevar8x32_epi32(rr, _mm256_setr_epi32(0, 6, 4, 2, 3, 1, 7, 5));
        g = _mm256_permutevar8x32_epi32(gg, _mm256_setr_epi32(1, 7, 5, 3, 4, 2, 0, 6));
        bl = _mm256_permutevar8x32_epi32(bb, _mm256_setr_epi32(2, 0, 6, 4, 5, 3, 1, 7));
    }
}

inline void interleave3(__m256i r, __m256i g, __m256i bl, __m256i& a, __m256i& b, __m256i& c) {
    const __m256i rr = _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256i gg = _mm256_permutevar8x32_epi32(g, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
    const __m256i bb = _mm256_permutevar8x32_epi32(bl, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    a = _mm256_blend_epi32(_mm256_blend_epi32(rr, gg, kLanes147), bb, kLanes25);
    b = _mm256_blend_epi32(_mm256_blend_epi32(rr, gg, kLanes25), bb, kLanes036);
    c = _mm256_blend_epi32(_mm256_blend_epi32(rr, gg, kLanes036), bb, kLanes147);
}

// ---------------------------------------------------------------------------
// Eight interleaved pixels as 32-bit lanes, one register per channel.

template <PixelOrder Order = PixelOrder::kInOrder>
inline void load8(const uint8_t* s, __m256i& r, __m256i& g, __m256i& b) {
    const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
    const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8)));
    const __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16)));
    deinterleave3<Order>(a, m, c, r, g, b);
}

template <PixelOrder Order = PixelOrder::kInOrder>
inline void load8(const uint16_t* s, __m256i& r, __m256i& g, __m256i& b) {
    const __m256i a = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const __m256i m = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)));
    const __m256i c = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
    deinterleave3<Order>(a, m, c, r, g, b);
}

template <PixelOrder Order = PixelOrder::kInOrder>
inline void load8(const float* s, __m256& r, __m256& g, __m256& b) {
    __m256i ri, gi, bi;
    deinterleave3<Order>(_mm256_castps_si256(_mm256_loadu_ps(s)), _mm256_castps_si256(_mm256_loadu_ps(s + 8)),
                         _mm256_castps_si256(_mm256_loadu_ps(s + 16)), ri, gi, bi);
    r = _mm256_castsi256_ps(ri);
    g = _mm256_castsi256_ps(gi);
    b = _mm256_castsi256_ps(bi);
}

// (code - offset) / divisor for four codes, by the split reciprocal
// (colour_model.h): the same doubles as the division, with no table read.
struct Quotient {
    __m128i offset;
    __m256d hi, lo;
    explicit Quotient(const CodeQuotient& q)
        : offset(_mm_set1_epi32(q.offset)), hi(_mm256_set1_pd(q.divisor.hi)), lo(_mm256_set1_pd(q.divisor.lo)) {}
    __m256d operator()(__m128i codes) const {
        const __m256d k = _mm256_cvtepi32_pd(_mm_sub_epi32(codes, offset));
        return _mm256_add_pd(_mm256_mul_pd(k, hi), _mm256_mul_pd(k, lo));
    }
    __m256d lo4(__m256i codes) const { return (*this)(_mm256_castsi256_si128(codes)); }
    __m256d hi4(__m256i codes) const { return (*this)(_mm256_extracti128_si256(codes, 1)); }
};
inline __m256d lo4(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d hi4(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }

// ---------------------------------------------------------------------------
// Quantising: t clamped to 0..top (t > 0 ? t : 0, then t < top ? t : top) and
// truncated toward zero.

inline __m128i clamp_truncate(__m256d t, __m256d top) {
    t = _mm256_max_pd(t, _mm256_setzero_pd());
    t = _mm256_min_pd(t, top);
    return _mm256_cvttpd_epi32(t);
}

// (v * scale + offset) + 0.5, as LumaQuantiser. A zero offset (full range)
// is not added: x + 0.0 differs from x only for x = -0.0, and both give 0.5
// when 0.5 is added next.
struct Luma {
    __m256d scale, offset, half, top;
    bool add_offset;
    explicit Luma(const LumaQuantiser& q)
        : scale(_mm256_set1_pd(q.scale)),
          offset(_mm256_set1_pd(q.offset)),
          half(_mm256_set1_pd(0.5)),
          top(_mm256_set1_pd(q.top)),
          add_offset(q.offset != 0.0) {}
    template <bool AddOffset>
    __m128i quantise(__m256d v) const {
        __m256d t = _mm256_mul_pd(v, scale);
        if constexpr (AddOffset) t = _mm256_add_pd(t, offset);
        return clamp_truncate(_mm256_add_pd(t, half), top);
    }
    __m128i operator()(__m256d v) const { return add_offset ? quantise<true>(v) : quantise<false>(v); }
};

// ((c * scale) * half + centre) + 0.5, as ChromaQuantiser. A half of 1.0
// (narrow range) is not multiplied: x * 1.0 is x for every x.
struct Chroma {
    __m256d scale, half, centre, point5, top;
    bool by_half;
    explicit Chroma(const ChromaQuantiser& q)
        : scale(_mm256_set1_pd(q.scale)),
          half(_mm256_set1_pd(q.half)),
          centre(_mm256_set1_pd(q.centre)),
          point5(_mm256_set1_pd(0.5)),
          top(_mm256_set1_pd(q.top)),
          by_half(q.half != 1.0) {}
    template <bool ByHalf>
    __m128i quantise(__m256d c) const {
        __m256d t = _mm256_mul_pd(c, scale);
        if constexpr (ByHalf) t = _mm256_mul_pd(t, half);
        return clamp_truncate(_mm256_add_pd(_mm256_add_pd(t, centre), point5), top);
    }
    __m128i operator()(__m256d c) const { return by_half ? quantise<true>(c) : quantise<false>(c); }
};

struct Uint16 {  // v * scale + offset, clamped and truncated, as Uint16Writer
    __m256d scale, offset, top;
    explicit Uint16(const Uint16Writer& w)
        : scale(_mm256_set1_pd(w.scale)), offset(_mm256_set1_pd(w.offset)), top(_mm256_set1_pd(65535.0)) {}
    __m128i operator()(__m256d v) const { return clamp_truncate(_mm256_add_pd(_mm256_mul_pd(v, scale), offset), top); }
};

inline __m256i join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// ---------------------------------------------------------------------------
// The colour transforms, in the written order of colour_model.h.

struct Transform {
    __m256d kr, kb, kg, one_minus_kr, one_minus_kb, g_from_pr, g_from_pb;
    explicit Transform(const Matrix& m)
        : kr(_mm256_set1_pd(m.kr)),
          kb(_mm256_set1_pd(m.kb)),
          kg(_mm256_set1_pd(m.kg)),
          one_minus_kr(_mm256_set1_pd(m.one_minus_kr)),
          one_minus_kb(_mm256_set1_pd(m.one_minus_kb)),
          g_from_pr(_mm256_set1_pd(m.g_from_pr)),
          g_from_pb(_mm256_set1_pd(m.g_from_pb)) {}

    // y = (kg g + kr r) + kb b; pb = (b - y) / (1 - kb); pr = (r - y) / (1 - kr)
    void forward(__m256d r, __m256d g, __m256d b, __m256d& y, __m256d& pb, __m256d& pr) const {
        y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(kg, g), _mm256_mul_pd(kr, r)), _mm256_mul_pd(kb, b));
        pb = _mm256_div_pd(_mm256_sub_pd(b, y), one_minus_kb);
        pr = _mm256_div_pd(_mm256_sub_pd(r, y), one_minus_kr);
    }

    // r = y + (1 - kr) pr; b = y + (1 - kb) pb; g = (y - g_from_pr pr) - g_from_pb pb
    void inverse(__m256d y, __m256d pb, __m256d pr, __m256d& r, __m256d& g, __m256d& b) const {
        r = _mm256_add_pd(y, _mm256_mul_pd(one_minus_kr, pr));
        b = _mm256_add_pd(y, _mm256_mul_pd(one_minus_kb, pb));
        g = _mm256_sub_pd(_mm256_sub_pd(y, _mm256_mul_pd(g_from_pr, pr)), _mm256_mul_pd(g_from_pb, pb));
    }
};

// ---------------------------------------------------------------------------
// Decoded n-bit codes (32-bit lanes, in sample order) to result samples.

// 24 codes (three registers of eight 32-bit codes, in sample order) written
// as uint16 samples as code_to_uint16_table has them: both ranges narrow
// c << (16 - n); both full (c << (16 - n)) | (c >> (2n - 16)), computed in
// the registers; differing ranges read the table, one code at a time.
struct CodesToUint16 {
    bool by_table;
    __m128i left, right;
    const uint16_t* table;

    CodesToUint16(int bits, bool in_narrow, bool out_narrow)
        : by_table(in_narrow != out_narrow),
          left(_mm_cvtsi32_si128(in_narrow != out_narrow ? 0 : 16 - bits)),
          right(_mm_cvtsi32_si128(in_narrow ? 32 : 2 * bits - 16)),  // narrow: shifted out entirely
          table(code_to_uint16_table(bits, in_narrow, out_narrow)) {}

    void store24(uint16_t* dst, __m256i a, __m256i b, __m256i c) const {
        if (by_table) {
            alignas(32) uint32_t codes[24];
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes), a);
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes + 8), b);
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes + 16), c);
            for (int i = 0; i < 24; ++i) dst[i] = table[codes[i]];
            return;
        }
        const auto convert = [this](__m256i v) {
            return _mm256_or_si256(_mm256_sll_epi32(v, left), _mm256_srl_epi32(v, right));
        };
        a = convert(a), b = convert(b), c = convert(c);
        const __m256i ab = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i cc = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), ab);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(cc));
    }
};

// 24 codes (three registers in sample order) stored as table[code].
inline void store24_from_table(float* dst, const float* table, __m256i a, __m256i b, __m256i c) {
    _mm256_storeu_ps(dst, _mm256_i32gather_ps(table, a, 4));
    _mm256_storeu_ps(dst + 8, _mm256_i32gather_ps(table, b, 4));
    _mm256_storeu_ps(dst + 16, _mm256_i32gather_ps(table, c, 4));
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA::lanes
