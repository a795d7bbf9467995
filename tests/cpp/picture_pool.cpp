// The recycling pool's keeping rules, checked directly: buffers kept by
// count whatever their size, sizes let go when they change, everything let
// go at the end of a stream. Prints one line per check; exits 1 on a failure.

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "memory/picture_pool.h"

using framelane::memory::PictureBytes;
using framelane::memory::PicturePool;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

// A 4K R12L frame: past any byte bound a pool of two 4K frames would have had.
constexpr size_t kLarge = size_t{17280} * 2160;
constexpr size_t kSmall = size_t{5120} * 1080;

}  // namespace

int main() {
    {
        PicturePool pool(2);
        // A stream with six frames in flight, then in steady state.
        std::vector<std::shared_ptr<PictureBytes>> out;
        std::vector<const uint8_t*> first;
        for (int i = 0; i < 6; ++i) {
            out.push_back(pool.take(kLarge));
            first.push_back(out.back()->data());
            out.back()->at(0) = static_cast<uint8_t>(i + 1);
        }
        out.clear();
        check(pool.counts().idle_buffers == 6 && pool.counts().idle_bytes == 6 * kLarge,
              "every large buffer of a stream's six in flight is kept");
        bool recycled = true;
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 6; ++i) out.push_back(pool.take(kLarge));
            for (const auto& b : out)
                recycled = recycled && std::find(first.begin(), first.end(), b->data()) != first.end();
            out.clear();
        }
        check(recycled && pool.counts().idle_buffers == 6, "steady state takes only recycled buffers");
        auto again = pool.take(kLarge);
        check(again->at(0) != 0, "a recycled buffer holds an earlier picture");
        again.reset();

        // The frame size changes: the old size's buffers go, the new size's are kept.
        auto held = pool.take(kLarge);  // one still out across the change
        auto small_one = pool.take(kSmall);
        auto small_two = pool.take(kSmall);
        auto third = pool.take(kSmall + 1);  // a third size pushes the first out
        PicturePool::Counts c = pool.counts();
        check(c.sizes == 2 && c.idle_buffers == 0 && c.out_buffers == 3,
              "a size change lets the old size's idle buffers go");
        held.reset();
        check(pool.counts().idle_buffers == 0, "a buffer of a size no longer kept is freed when it comes back");
        small_one.reset();
        small_two.reset();
        third.reset();
        c = pool.counts();
        check(c.idle_buffers == 3 && c.idle_bytes == 3 * kSmall + 1, "the new sizes' buffers are kept");
        auto fresh = pool.take(kLarge);  // the first size again: a new buffer, zeros
        bool zeros = true;
        for (size_t i = 0; i < fresh->size(); i += 4096) zeros = zeros && (*fresh)[i] == 0;
        check(zeros && fresh->size() == kLarge, "a buffer of a size taken again is new, all zeros");

        // The stream ends with a frame still held.
        pool.release_idle();
        c = pool.counts();
        check(c.idle_buffers == 0 && c.idle_bytes == 0 && c.sizes == 0,
              "the end of a stream lets every idle buffer go");
        fresh.reset();
        check(pool.counts().idle_buffers == 0, "a frame held past the end of its stream is freed when let go");
        auto next = pool.take(kSmall);
        next.reset();
        check(pool.counts().idle_buffers == 1, "the next stream's buffers are kept again");
    }
    {
        PicturePool pool(1);
        auto empty = pool.take(0);
        check(empty->empty(), "an empty picture is a buffer of no bytes");
        empty.reset();
        check(pool.counts().idle_buffers == 0 && pool.counts().out_buffers == 0, "an empty buffer is not kept");
    }
    return failures ? 1 : 0;
}
