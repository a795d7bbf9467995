// The shared tables of the colour model, and the matrix constants.
//
// Tables are filled with the baseline build of the sample arithmetic: IEEE
// double arithmetic without contraction gives the same values whatever
// instruction set runs it, so every kernel table reads the same codes.

#include "convert/colour_model.h"

#include <cstring>

namespace framelane::convert {

using namespace FRAMELANE_KERNEL_ISA;

Matrix make_matrix(DeckLink::Gamut gamut) {
    const LumaPair p = luma_pair(gamut);
    Matrix m{};
    m.kr = p.kr;
    m.kb = p.kb;
    m.kg = (1.0 - p.kr) - p.kb;
    m.one_minus_kr = 1.0 - p.kr;
    m.one_minus_kb = 1.0 - p.kb;
    m.g_from_pr = (m.kr * m.one_minus_kr) / m.kg;
    m.g_from_pb = (m.kb * m.one_minus_kb) / m.kg;
    return m;
}

SplitReciprocal split_reciprocal(int d) {
    const double inverse = 1.0 / d;
    uint64_t bits;
    std::memcpy(&bits, &inverse, sizeof bits);
    bits &= ~((uint64_t{1} << 26) - 1);  // 1 + 26 of the 52 stored bits kept
    SplitReciprocal s{};
    std::memcpy(&s.hi, &bits, sizeof bits);
    s.lo = (1.0 - d * s.hi) / d;
    return s;
}

CodeQuotient code_quotient(const CodeRange& r, bool narrow) {
    return narrow ? CodeQuotient{r.black, split_reciprocal(r.excursion)} : CodeQuotient{0, split_reciprocal(r.top)};
}

CodeQuotient chroma_code_quotient(const CodeRange& r, bool narrow) {
    if (narrow) return {r.centre, split_reciprocal(r.chroma_exc)};
    SplitReciprocal twice = split_reciprocal(r.top);
    twice.hi *= 2.0;
    twice.lo *= 2.0;
    return {r.centre, twice};
}

namespace {

const CodeRange& range_for_bits(int bits) {
    switch (bits) {
        case 8: return kRange8;
        case 12: return kRange12;
        case 16: return kRange16;
        default: return kRange10;
    }
}

// One table of N values for each range, narrow and full.
template <class T, int N>
struct RangePair {
    T narrow[N];
    T full[N];
    template <class Fill>
    explicit RangePair(Fill fill) {
        for (int c = 0; c < N; ++c) {
            narrow[c] = fill(c, true);
            full[c] = fill(c, false);
        }
    }
    const T* of(bool is_narrow) const { return is_narrow ? narrow : full; }
};

template <int Bits>
const RangePair<double, (1 << Bits)>& normalised_codes() {
    // Built on first use, never freed (the uint16 one is 1 MiB).
    static const auto* t = new RangePair<double, (1 << Bits)>(
        [](int c, bool narrow) { return normalise_code(c, range_for_bits(Bits), narrow); });
    return *t;
}

template <int Bits>
const RangePair<double, (1 << Bits)>& normalised_chroma_codes() {
    static const auto* t = new RangePair<double, (1 << Bits)>(
        [](int c, bool narrow) { return normalise_chroma(c, range_for_bits(Bits), narrow); });
    return *t;
}

// uint16 values to n-bit codes when the ranges differ: `narrow` here is the
// input range, the output range being the other one.
template <int Bits>
const RangePair<uint16_t, 65536>& uint16_codes() {
    static const auto* t = new RangePair<uint16_t, 65536>([](int x, bool in_narrow) {
        const LumaQuantiser q(range_for_bits(Bits), !in_narrow);
        return static_cast<uint16_t>(q(normalise_code(x, kRange16, in_narrow)));
    });
    return *t;
}

// n-bit codes to uint16, one table per combination of ranges.
template <int Bits>
struct CodeToUint16 {
    uint16_t table[2][2][1 << Bits];  // [in_narrow][out_narrow][code]
    CodeToUint16() {
        const int n = 1 << Bits;
        for (int in = 0; in < 2; ++in)
            for (int out = 0; out < 2; ++out)
                for (int c = 0; c < n; ++c) table[in][out][c] = convert(c, in != 0, out != 0);
    }
    static uint16_t convert(int c, bool in_narrow, bool out_narrow) {
        if (in_narrow && out_narrow) return static_cast<uint16_t>(c << (16 - Bits));
        if (!in_narrow && !out_narrow) return static_cast<uint16_t>((c << (16 - Bits)) | (c >> (2 * Bits - 16)));
        const Uint16Writer w(out_narrow);
        return w(normalise_code(c, range_for_bits(Bits), in_narrow));
    }
};

template <int Bits>
const CodeToUint16<Bits>& code_to_uint16() {
    static const auto* t = new CodeToUint16<Bits>();
    return *t;
}

template <int Bits>
const RangePair<float, (1 << Bits)>& code_to_float() {
    static const auto* t = new RangePair<float, (1 << Bits)>(
        [](int c, bool narrow) { return static_cast<float>(normalise_code(c, range_for_bits(Bits), narrow)); });
    return *t;
}

}  // namespace

const double* uint16_normalised_table(bool narrow) { return normalised_codes<16>().of(narrow); }

const double* uint8_normalised_table(bool narrow) { return normalised_codes<8>().of(narrow); }

const double* luma_code_table(int bits, bool narrow) {
    return bits == 8 ? normalised_codes<8>().of(narrow) : normalised_codes<10>().of(narrow);
}

const double* chroma_code_table(int bits, bool narrow) {
    return bits == 8 ? normalised_chroma_codes<8>().of(narrow) : normalised_chroma_codes<10>().of(narrow);
}

const uint16_t* uint16_to_code_table(int bits, bool in_narrow) {
    return bits == 12 ? uint16_codes<12>().of(in_narrow) : uint16_codes<10>().of(in_narrow);
}

const uint16_t* code_to_uint16_table(int bits, bool in_narrow, bool out_narrow) {
    return bits == 12 ? code_to_uint16<12>().table[in_narrow][out_narrow]
                      : code_to_uint16<10>().table[in_narrow][out_narrow];
}

const float* code_to_float_table(int bits, bool in_narrow) {
    return bits == 12 ? code_to_float<12>().of(in_narrow) : code_to_float<10>().of(in_narrow);
}

}  // namespace framelane::convert
