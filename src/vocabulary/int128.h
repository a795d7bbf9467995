// A signed 128-bit integer for exact time and sample arithmetic (products of
// 64-bit times and scales), with the operations of a built-in integer:
// + - * / % (division truncates toward zero), comparisons, conversions from
// the integer types and from double (truncating, saturated beyond 2^127), and
// explicit conversion to a narrower integer (its low bits). Arithmetic wraps
// modulo 2^128, as two's complement does.
//
// `Int128` is the compiler's own type where it has one (GCC and Clang:
// __int128) and `PortableInt128` elsewhere (MSVC); tests/cpp/int128.cpp checks
// the portable one against the compiler's.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace DeckLink {

class PortableInt128 {
public:
    constexpr PortableInt128() = default;

    // From any integer type, sign- or zero-extended as the type is.
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr PortableInt128(T value)  // NOLINT: converts implicitly, as a built-in integer does
        : low_(static_cast<uint64_t>(value)), high_(sign_extension(value)) {}

    // From a double, truncated toward zero; NaN gives 0, and values beyond
    // the range the largest or smallest value.
    explicit PortableInt128(double value) {
        if (!(value == value)) return;
        const bool negative = value < 0;
        const double magnitude = negative ? -value : value;
        constexpr double kTwo64 = 18446744073709551616.0;
        if (magnitude >= kTwo64 * 9223372036854775808.0) {  // 2^127
            *this = negative ? min() : max();
            return;
        }
        const double high = std::floor(magnitude / kTwo64);
        high_ = static_cast<uint64_t>(high);
        low_ = static_cast<uint64_t>(magnitude - high * kTwo64);
        if (negative) *this = -*this;
    }

    static constexpr PortableInt128 max() { return from_words(~uint64_t{0} >> 1, ~uint64_t{0}); }
    static constexpr PortableInt128 min() { return from_words(uint64_t{1} << 63, 0); }

    // The low bits, as a built-in integer's conversion gives them.
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    explicit constexpr operator T() const {
        return static_cast<T>(low_);
    }
    explicit constexpr operator bool() const { return (low_ | high_) != 0; }

    constexpr uint64_t high_word() const { return high_; }
    constexpr uint64_t low_word() const { return low_; }

    friend constexpr PortableInt128 operator+(PortableInt128 a, PortableInt128 b) {
        const uint64_t low = a.low_ + b.low_;
        return from_words(a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low);
    }
    friend constexpr PortableInt128 operator-(PortableInt128 a) { return ~a + PortableInt128(1); }
    friend constexpr PortableInt128 operator~(PortableInt128 a) { return from_words(~a.high_, ~a.low_); }
    friend constexpr PortableInt128 operator-(PortableInt128 a, PortableInt128 b) { return a + -b; }
    friend constexpr PortableInt128 operator*(PortableInt128 a, PortableInt128 b) {
        uint64_t high = 0;
        const uint64_t low = multiply_words(a.low_, b.low_, high);
        return from_words(high + a.high_ * b.low_ + a.low_ * b.high_, low);
    }
    friend constexpr PortableInt128 operator/(PortableInt128 a, PortableInt128 b) {
        PortableInt128 remainder;
        return divide(a, b, remainder);
    }
    friend constexpr PortableInt128 operator%(PortableInt128 a, PortableInt128 b) {
        PortableInt128 remainder;
        divide(a, b, remainder);
        return remainder;
    }

    constexpr PortableInt128& operator+=(PortableInt128 b) { return *this = *this + b; }
    constexpr PortableInt128& operator-=(PortableInt128 b) { return *this = *this - b; }
    constexpr PortableInt128& operator*=(PortableInt128 b) { return *this = *this * b; }
    constexpr PortableInt128& operator/=(PortableInt128 b) { return *this = *this / b; }
    constexpr PortableInt128& operator++() { return *this += 1; }
    constexpr PortableInt128& operator--() { return *this -= 1; }

    friend constexpr bool operator==(PortableInt128 a, PortableInt128 b) {
        return a.high_ == b.high_ && a.low_ == b.low_;
    }
    friend constexpr bool operator!=(PortableInt128 a, PortableInt128 b) { return !(a == b); }
    friend constexpr bool operator<(PortableInt128 a, PortableInt128 b) {
        const auto ah = static_cast<int64_t>(a.high_), bh = static_cast<int64_t>(b.high_);
        return ah != bh ? ah < bh : a.low_ < b.low_;
    }
    friend constexpr bool operator>(PortableInt128 a, PortableInt128 b) { return b < a; }
    friend constexpr bool operator<=(PortableInt128 a, PortableInt128 b) { return !(b < a); }
    friend constexpr bool operator>=(PortableInt128 a, PortableInt128 b) { return !(a < b); }

private:
    static constexpr PortableInt128 from_words(uint64_t high, uint64_t low) {
        PortableInt128 v;
        v.high_ = high;
        v.low_ = low;
        return v;
    }
    constexpr bool negative() const { return (high_ >> 63) != 0; }

    template <class T>
    static constexpr uint64_t sign_extension(T value) {
        if constexpr (std::is_signed_v<T>)
            return value < 0 ? ~uint64_t{0} : uint64_t{0};
        else
            return 0;
    }

    // a × b in full: the low word returned, the high word in `high`.
    static constexpr uint64_t multiply_words(uint64_t a, uint64_t b, uint64_t& high) {
        const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return (middle << 32) | (p00 & 0xFFFFFFFFu);
    }

    // Quotient truncated toward zero, remainder with the dividend's sign, as
    // the built-in division. Dividing by zero gives 0 (the built-in one is
    // undefined); the smallest value divided by -1 wraps to itself.
    static constexpr PortableInt128 divide(PortableInt128 a, PortableInt128 b, PortableInt128& remainder) {
        remainder = PortableInt128();
        if (!b) return PortableInt128();
        const bool a_negative = a.negative(), b_negative = b.negative();
        const PortableInt128 n = a_negative ? -a : a, d = b_negative ? -b : b;  // magnitudes, read unsigned
        PortableInt128 q, r;
        if (n.high_ == 0 && d.high_ == 0) {
            q.low_ = n.low_ / d.low_;
            r.low_ = n.low_ % d.low_;
        } else {
            for (int bit = 127; bit >= 0; --bit) {
                // r = r << 1 | bit of n; then subtract d where it fits (unsigned comparisons).
                r = from_words(r.high_ << 1 | r.low_ >> 63,
                               r.low_ << 1 | ((bit >= 64 ? n.high_ >> (bit - 64) : n.low_ >> bit) & 1));
                if (r.high_ > d.high_ || (r.high_ == d.high_ && r.low_ >= d.low_)) {
                    r = r - d;
                    if (bit >= 64)
                        q.high_ |= uint64_t{1} << (bit - 64);
                    else
                        q.low_ |= uint64_t{1} << bit;
                }
            }
        }
        remainder = a_negative ? -r : r;
        return a_negative != b_negative ? -q : q;
    }

    uint64_t low_ = 0;
    uint64_t high_ = 0;
};

// FRAMELANE_PORTABLE_INT128 makes a build with __int128 use the portable type
// (to run the whole suite over it where no MSVC is at hand).
#if defined(__SIZEOF_INT128__) && !defined(FRAMELANE_PORTABLE_INT128)
using Int128 = __int128;
#else
using Int128 = PortableInt128;
#endif

}  // namespace DeckLink
