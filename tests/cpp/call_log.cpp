// The virtual driver's call log, checked directly: every record comes back
// as it was logged (card, operation, each argument's kind and value), past
// the bound only the newest are kept, and clearing empties it. Prints one
// line per check; exits 1 on a failure.

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "virtual/driver_internal.h"

namespace vd = framelane::virtual_driver;
using vd::Arg;

namespace {

// Counts failed checks; a failure doesn't stop the run, so the later checks still print their
// lines, and main turns the total into the exit status.
int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failures;
}

// Compares the kind first, because it decides which member holds the value: f for Float, i for
// every other kind. An integer 1 and a bool true therefore differ even when their i is equal.
// Floats are compared with ==, so a NaN argument would never match.
bool same_args(const std::vector<Arg>& got, const std::vector<Arg>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].kind != want[i].kind) return false;
        if (got[i].kind == Arg::Float ? got[i].f != want[i].f : got[i].i != want[i].i) return false;
    }
    return true;
}

}  // namespace

int main() {
    // The counts below are exact, so the log must start empty.
    vd::clear_calls();
    // Every kind, the extremes of each, and an argument list past the kinds
    // the count word holds (16).
    const double values[] = {0.0, -0.0, 1.5e300, -2.25, std::numeric_limits<double>::denorm_min()};
    std::vector<Arg> mixed;
    // The remainder of i by 3 picks the kind: integer, float, bool in turn. Odd integer turns give
    // the smallest int64, even ones -i: i = 3 gives the minimum, i = 6 gives -6. The float turns
    // 1, 4, 7, 10, 13 and 16 reach all five entries of values, and the seventeenth argument (i =
    // 16) is a float.
    for (int i = 0; i < 17; ++i) {
        if (i % 3 == 0) mixed.emplace_back(static_cast<int64_t>(i % 2 ? std::numeric_limits<int64_t>::min() : -i));
        if (i % 3 == 1) mixed.emplace_back(values[i % 5]);
        if (i % 3 == 2) mixed.emplace_back(i % 2 == 0);
    }
    vd::detail::log_call(-1, "CreateDeckLinkIteratorInstance", {});
    vd::detail::log_call(3, "IDeckLinkOutput::CreateVideoFrame",
                         {int32_t{1920}, int32_t{1080}, int32_t{5120}, uint32_t{0x76323130}, uint32_t{0}});
    vd::detail::log_call(1, "IDeckLinkVideoFrameMetadataExtensions::GetFloat", {uint32_t{0x6d647278}, 0.708, true});
    vd::detail::log_call(std::numeric_limits<int>::max(), "IDeckLinkOutput::CreateVideoFrame",
                         {std::numeric_limits<int64_t>::max()});
    // Seventeen arguments: the last one's kind in a word of its own.
    vd::detail::log_call(2, "many",
                         {mixed[0], mixed[1], mixed[2], mixed[3], mixed[4], mixed[5], mixed[6], mixed[7], mixed[8],
                          mixed[9], mixed[10], mixed[11], mixed[12], mixed[13], mixed[14], mixed[15], mixed[16]});
    auto all = vd::calls(-1);
    check(all.size() == 5, "five records logged, five read back");
    // Guards the indexing below: a wrong count has already been reported and must not become an
    // out-of-range read.
    if (all.size() == 5) {
        check(all[0].card == -1 && all[0].operation == "CreateDeckLinkIteratorInstance" && all[0].args.empty(),
              "a call of no card and no arguments");
        check(all[1].card == 3 && all[1].operation == "IDeckLinkOutput::CreateVideoFrame" &&
                  same_args(all[1].args,
                            {int32_t{1920}, int32_t{1080}, int32_t{5120}, uint32_t{0x76323130}, uint32_t{0}}),
              "integer arguments");
        check(all[2].card == 1 && same_args(all[2].args, {uint32_t{0x6d647278}, 0.708, true}),
              "integer, float and bool arguments keep their kinds");
        check(all[3].card == std::numeric_limits<int>::max() &&
                  same_args(all[3].args, {std::numeric_limits<int64_t>::max()}),
              "the largest card number and integer");
        check(all[4].operation == "many" && same_args(all[4].args, std::vector<Arg>(mixed.begin(), mixed.begin() + 17)),
              "seventeen arguments: kinds beyond the count word's");
    }
    // Card 3 and the largest card number logged the same operation, so a single result shows that
    // the selection goes by card and not by name.
    auto card3 = vd::calls(3);
    check(card3.size() == 1 && card3[0].operation == "IDeckLinkOutput::CreateVideoFrame", "one card's calls alone");

    // Past the bound, the newest are kept, in order, with their arguments.
    vd::clear_calls();
    check(vd::calls(-1).empty(), "cleared: empty");
    const size_t total = vd::detail::kCallLogLimit + 1000;
    // Odd and even records differ in card, name and argument count (one against three), so a
    // mix-up between neighbours shows. Record 6, for example, holds 6, 1.5 and false.
    for (size_t n = 0; n < total; ++n) {
        if (n % 2)
            vd::detail::log_call(0, "odd", {static_cast<int64_t>(n)});
        else
            vd::detail::log_call(1, "even", {static_cast<int64_t>(n), static_cast<double>(n) / 4, n % 4 == 0});
    }
    all = vd::calls(-1);
    check(all.size() == vd::detail::kCallLogLimit, "the bound's number of records kept");
    // Starts false for an empty log, which would otherwise pass without a single comparison.
    bool newest = !all.empty();
    for (size_t k = 0; newest && k < all.size(); ++k) {
        // Maps a position to the number logged there: with the log at its bound, k = 0 is n =
        // 1000, the oldest record kept.
        const size_t n = total - all.size() + k;
        const bool odd = n % 2 != 0;
        newest = all[k].card == (odd ? 0 : 1) && all[k].operation == (odd ? "odd" : "even") &&
                 (odd ? same_args(all[k].args, {static_cast<int64_t>(n)})
                      : same_args(all[k].args, {static_cast<int64_t>(n), static_cast<double>(n) / 4, n % 4 == 0}));
    }
    check(newest, "the newest records, oldest first, each as logged");
    vd::clear_calls();
    vd::detail::log_call(5, "after", {int32_t{-7}});
    all = vd::calls(-1);
    check(all.size() == 1 && all[0].card == 5 && same_args(all[0].args, {int32_t{-7}}), "logging after a clear");
    vd::clear_calls();
    // Any number of failures becomes 1, since a raw count could be cut to its low bits and read as
    // success.
    return failures ? 1 : 0;
}
