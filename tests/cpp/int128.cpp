// The portable 128-bit integer (vocabulary/int128.h), which MSVC builds use
// for the exact time and sample arithmetic, against the compiler's own
// __int128 where there is one (GCC, Clang): every operation on a table of
// edge values and on seeded random ones, from small to full width. Without
// __int128 it checks the identities division must keep. Prints each failed
// check; exits non-zero when there is one.

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "checks.h"
#include "vocabulary/int128.h"

namespace {

using DeckLink::PortableInt128;

using test_checks::check;

std::string text(PortableInt128 v) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%016llx%016llx", static_cast<unsigned long long>(v.high_word()),
                  static_cast<unsigned long long>(v.low_word()));
    return buffer;
}

PortableInt128 from_words(uint64_t high, uint64_t low) {
    return PortableInt128(high) * (PortableInt128(1) + PortableInt128(UINT64_MAX)) + PortableInt128(low);
}

// Values at the edges of each width, and random ones of every bit length.
std::vector<PortableInt128> values() {
    std::vector<PortableInt128> v;
    const int64_t edges[] = {0,
                             1,
                             -1,
                             2,
                             -2,
                             3,
                             7,
                             10,
                             -10,
                             48000,
                             1001,
                             30000,
                             INT32_MAX,
                             INT32_MIN,
                             INT64_MAX,
                             INT64_MIN,
                             INT64_MAX - 1,
                             INT64_MIN + 1};
    for (int64_t e : edges) v.emplace_back(e);
    v.emplace_back(UINT64_MAX);
    v.push_back(PortableInt128::max());
    v.push_back(PortableInt128::min());
    v.push_back(PortableInt128::max() - 1);
    v.push_back(PortableInt128::min() + 1);
    v.push_back(from_words(1, 0));
    v.push_back(from_words(0x7FFFFFFFFFFFFFFFull, 0));
    std::mt19937_64 random(20270104);
    for (int bits = 1; bits <= 128; ++bits) {
        for (int i = 0; i < 6; ++i) {
            PortableInt128 x = from_words(random(), random());
            // Keep `bits` bits, then give it a random sign.
            for (int shift = 128; shift > bits; --shift) x = x / 2;
            if (random() & 1) x = -x;
            v.push_back(x);
        }
    }
    return v;
}

#if defined(__SIZEOF_INT128__)

__int128 native(PortableInt128 v) {
    return static_cast<__int128>((static_cast<unsigned __int128>(v.high_word()) << 64) | v.low_word());
}

bool same(PortableInt128 a, __int128 b) { return native(a) == b; }

void against_the_compiler(const std::vector<PortableInt128>& vs) {
    const __int128 min = native(PortableInt128::min());
    for (PortableInt128 a : vs) {
        const __int128 na = native(a);
        check(same(-a, static_cast<__int128>(-static_cast<unsigned __int128>(na))), "-" + text(a));
        check(static_cast<int64_t>(a) == static_cast<int64_t>(na), "int64 of " + text(a));
        for (PortableInt128 b : vs) {
            const __int128 nb = native(b);
            const std::string pair = text(a) + ", " + text(b);
            const auto ua = static_cast<unsigned __int128>(na), ub = static_cast<unsigned __int128>(nb);
            check(same(a + b, static_cast<__int128>(ua + ub)), "+ " + pair);
            check(same(a - b, static_cast<__int128>(ua - ub)), "- " + pair);
            check(same(a * b, static_cast<__int128>(ua * ub)), "* " + pair);
            check((a < b) == (na < nb) && (a == b) == (na == nb) && (a >= b) == (na >= nb), "compare " + pair);
            if (nb != 0 && !(na == min && nb == -1)) {
                check(same(a / b, na / nb), "/ " + pair);
                check(same(a % b, na % nb), "% " + pair);
            }
        }
    }
    const double doubles[] = {0.0,    0.5,     -0.5,   1.0,  -1.9,  1e15 + 0.5, -1e15,
                              9.3e18, -9.3e18, 1.8e19, 1e30, -1e30, 1.7e38};
    for (double d : doubles)
        check(same(PortableInt128(d), static_cast<__int128>(d)), "from double " + std::to_string(d));
    check(PortableInt128(1e40) == PortableInt128::max() && PortableInt128(-1e40) == PortableInt128::min(),
          "doubles beyond the range saturate");
    check(PortableInt128(std::numeric_limits<double>::quiet_NaN()) == 0, "NaN gives 0");
}

#endif

// What division keeps with any compiler: a = (a / b) × b + a % b, the
// remainder smaller than the divisor and with the dividend's sign.
void division_identities(const std::vector<PortableInt128>& vs) {
    for (PortableInt128 a : vs) {
        for (PortableInt128 b : vs) {
            if (b == 0 || (a == PortableInt128::min() && b == -1)) continue;
            const PortableInt128 q = a / b, r = a % b;
            const PortableInt128 magnitude_r = r < 0 ? -r : r;
            const bool smaller =
                b == PortableInt128::min() ? magnitude_r != PortableInt128::min() : magnitude_r < (b < 0 ? -b : b);
            check(q * b + r == a && smaller && (r == 0 || (r < 0) == (a < 0)),
                  "division of " + text(a) + " by " + text(b));
        }
    }
}

}  // namespace

int main() {
    test_checks::printed_failures = 20;
    const std::vector<PortableInt128> vs = values();
#if defined(__SIZEOF_INT128__)
    against_the_compiler(vs);
#endif
    division_identities(vs);
    return test_checks::finish();
}
