// The arithmetic every converter shares: luma coefficients per Gamut, the
// R'G'B' <-> Y'(Pb')(Pr') transforms, quantising normalised values to codes
// and back, and the 16-bit <-> n-bit R'G'B' code rules.
//
// Every result must be the same bit for bit on every machine and every code
// path, so:
//  - all sample arithmetic is double precision, written in one fixed order
//    (this file is compiled with -ffp-contract=off: a fused multiply-add
//    would move codes that sit on a rounding boundary);
//  - a value is clamped in floating point before it becomes an integer, so
//    no out-of-range float-to-int conversion (undefined behaviour) happens,
//    and NaN falls to code 0;
//  - divisions by a constant are never replaced by a multiplication with its
//    reciprocal. Where the dividend is an integer code the quotient comes from
//    a table filled with the very same division, or from a split reciprocal
//    that is proven to give the same double for every code (below).
#pragma once

#include <cstdint>

#include "convert/kernel_isa.h"
#include "vocabulary/video_vocabulary.h"

namespace framelane::convert {

// ---------------------------------------------------------------------------
// Coefficient table (kept apart from the maths that uses it).

struct LumaPair {
    double kr;
    double kb;
};

inline LumaPair luma_pair(DeckLink::Gamut gamut) {
    switch (gamut) {
        case DeckLink::Gamut::Rec601: return {0.299, 0.114};
        case DeckLink::Gamut::Rec2020: return {0.2627, 0.0593};
        case DeckLink::Gamut::Rec709:
        default: return {0.2126, 0.0722};  // any other value falls back to BT.709
    }
}

// The constants of both transforms for one matrix, derived once per call.
struct Matrix {
    double kr, kb, kg;
    double one_minus_kr, one_minus_kb;
    double g_from_pr, g_from_pb;  // Kr(1-Kr)/Kg and Kb(1-Kb)/Kg
};

Matrix make_matrix(DeckLink::Gamut gamut);

// ---------------------------------------------------------------------------
// Code ranges.

struct CodeRange {
    int black;       // narrow black code
    int excursion;   // narrow luma excursion
    int centre;      // chroma centre
    int chroma_exc;  // narrow chroma excursion
    int top;         // 2^n - 1
};

constexpr CodeRange kRange8{16, 219, 128, 112, 255};
constexpr CodeRange kRange10{64, 876, 512, 448, 1023};
constexpr CodeRange kRange12{256, 3504, 2048, 0, 4095};
constexpr CodeRange kRange16{4096, 56064, 32768, 0, 65535};

// ---------------------------------------------------------------------------
// Tables: a division whose dividend is an integer code, done once per code.
// Each is built on first use with the arithmetic below (thread-safe static
// initialisation), shared by all threads and read-only afterwards.

// Normalised values of all 65536 uint16 codes in one range.
const double* uint16_normalised_table(bool narrow);
// ... and of all 256 uint8 codes.
const double* uint8_normalised_table(bool narrow);
// Normalised Y' and chroma of every n-bit Y'CbCr code (bits 8 or 10).
const double* luma_code_table(int bits, bool narrow);
const double* chroma_code_table(int bits, bool narrow);

// ---------------------------------------------------------------------------
// Quotients of small integers without a division.
//
// k / d for integers |k| < 2^16 and 0 < d < 2^16, correctly rounded (what
// the IEEE division gives), computed as (k * hi) + (k * lo), where hi is 1/d
// cut to 27 significant bits and lo = (1 - d * hi) / d:
//  - d * hi and k * hi are exact (at most 16 + 27 significant bits), and so
//    is 1 - d * hi (d * hi lies within 2^-25 of 1); lo is therefore
//    1/d - hi with one rounding, and |1/d - hi| < 2^-25 / d;
//  - k * lo adds a second rounding, so the sum before its own rounding is
//    k/d within |k/d| * 2^-76;
//  - write d = odd * 2^j. If odd divides k, k/d is a double, and the sum,
//    within 2^-76 of it, rounds to it. Otherwise k/d is more than
//    |k/d| * 2^-54 / odd from every point halfway between two doubles: such
//    a point near k/d (|k/d| < 2^16) is M * 2^-e with e >= 37, and
//    |k 2^e - M d| = 2^j |k 2^(e-j) - M odd| >= 2^j;
//  - odd < 2^16, so that distance exceeds |k/d| * 2^-70 > |k/d| * 2^-76: the
//    sum and k/d lie between the same two halfway points, and the sum's
//    rounding gives the double nearest k/d.
// The 8- and 16-bit code ranges divide by 255, 219, 65535 and 56064 (219 * 2^8).
struct SplitReciprocal {
    double hi;
    double lo;
};
SplitReciprocal split_reciprocal(int d);

// The normalised value of an integer code (normalise_code) as the quotient
// (code - offset) / divisor, for kernels that compute rather than read it.
struct CodeQuotient {
    int offset;
    SplitReciprocal divisor;
};
CodeQuotient code_quotient(const CodeRange& r, bool narrow);
// ... and of a chroma code (normalise_chroma): narrow (C - centre) / chroma
// excursion; full ((C - centre) + (C - centre)) / top, carried as
// (C - centre) times the split reciprocal of top doubled. Doubling hi and lo
// is exact, and so is doubling a rounded sum (no overflow or underflow
// here), so the result is twice the correctly rounded (C - centre) / top,
// which is the correctly rounded 2 (C - centre) / top.
CodeQuotient chroma_code_quotient(const CodeRange& r, bool narrow);

// The n-bit code (bits 10 or 12) of every uint16 value when the ranges
// differ: normalised by the input range, quantised in the other.
const uint16_t* uint16_to_code_table(int bits, bool in_narrow);

// Every n-bit code (bits 10 or 12) as uint16: both narrow c << (16 - n);
// both full (c << (16 - n)) | (c >> (2n - 16)); differing ranges normalise
// by the input range and write by the output range (clamped, truncated).
const uint16_t* code_to_uint16_table(int bits, bool in_narrow, bool out_narrow);

// Every n-bit code (bits 10 or 12) as float32: the normalised value by the
// input range, unclamped.
const float* code_to_float_table(int bits, bool in_narrow);

}  // namespace framelane::convert

// ---------------------------------------------------------------------------
// The sample arithmetic, built once per instruction set (kernel_isa.h).

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

// Forward transform; Y' is summed as (Kg G' + Kr R') + Kb B'.
inline void forward(const Matrix& m, double r, double g, double b, double& y, double& pb, double& pr) {
    y = (m.kg * g + m.kr * r) + m.kb * b;
    pb = (b - y) / m.one_minus_kb;
    pr = (r - y) / m.one_minus_kr;
}

inline void inverse(const Matrix& m, double y, double pb, double pr, double& r, double& g, double& b) {
    r = y + m.one_minus_kr * pr;
    b = y + m.one_minus_kb * pb;
    g = (y - m.g_from_pr * pr) - m.g_from_pb * pb;
}

// Clamp t to 0..top in floating point and truncate toward zero. NaN gives 0;
// anything at or above top (1e30, +inf) gives top.
inline int clamp_truncate(double t, double top) {
    t = t > 0.0 ? t : 0.0;  // also maps NaN to 0
    t = t < top ? t : top;
    return static_cast<int>(t);
}

// Quantising a luma-like value (Y' or an R'G'B' sample): narrow range is
// (v * excursion + black) + 0.5, full range v * top + 0.5. Full range is
// carried as (v * top + 0.0) + 0.5, which gives the same double for every v
// (adding 0.0 only turns -0.0 into +0.0), so one loop serves both ranges.
struct LumaQuantiser {
    double scale, offset, top;
    int black_code;  // the code of a normalised 0, used for padding pixels

    LumaQuantiser(const CodeRange& r, bool narrow)
        : scale(narrow ? r.excursion : r.top),
          offset(narrow ? r.black : 0),
          top(r.top),
          black_code(narrow ? r.black : 0) {}

    int operator()(double v) const { return clamp_truncate((v * scale + offset) + 0.5, top); }
};

// Quantising a chroma value c (a pair average on the -1..+1 scale): narrow
// (c * excursion + centre) + 0.5, full ((c * top) * 0.5 + centre) + 0.5.
// Narrow is carried as ((c * excursion) * 1.0 + centre) + 0.5; multiplying by
// 1.0 is exact, so both ranges share one expression.
struct ChromaQuantiser {
    double scale, half, centre, top;

    ChromaQuantiser(const CodeRange& r, bool narrow)
        : scale(narrow ? r.chroma_exc : r.top), half(narrow ? 1.0 : 0.5), centre(r.centre), top(r.top) {}

    int operator()(double c) const { return clamp_truncate(((c * scale) * half + centre) + 0.5, top); }
};

// Writing a normalised value to a uint16 result: narrow v * 56064 + 4096,
// full v * 65535 (+ 0.0, the same double); clamped, truncated, never rounded.
struct Uint16Writer {
    double scale, offset;

    explicit Uint16Writer(bool narrow)
        : scale(narrow ? kRange16.excursion : kRange16.top), offset(narrow ? kRange16.black : 0) {}

    uint16_t operator()(double v) const { return static_cast<uint16_t>(clamp_truncate(v * scale + offset, 65535.0)); }
};

// Normalised value of an integer code: narrow (c - black) / excursion, full
// c / top. The subtraction is signed: codes under black give negative values.
inline double normalise_code(int c, const CodeRange& r, bool narrow) {
    return narrow ? static_cast<double>(c - r.black) / r.excursion : static_cast<double>(c) / r.top;
}

// Normalised chroma of a code: narrow (C - centre) / chroma excursion, full
// ((C - centre) + (C - centre)) / top.
inline double normalise_chroma(int c, const CodeRange& r, bool narrow) {
    const int d = c - r.centre;
    return narrow ? static_cast<double>(d) / r.chroma_exc : static_cast<double>(d + d) / r.top;
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
