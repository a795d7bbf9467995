// PicturePool: picture buffers, recycled. Frames are tens of megabytes each at
// 4K and 8K; memory fresh from the system costs a page fault and the zeroing
// of every page on first touch, which at 60 frames a second is more work than
// the copies themselves (a 4K R12L frame is 8,700 pages).
//
// Buffers are kept by count, not by bytes: every buffer of a size in use that
// comes back waits for the next picture of that size, so a stream keeps as
// many as it has had in flight at once (its queue, its preroll, the card's
// own), whatever their size, and in steady state no picture is new memory.
// Memory goes back to the system (memory/page_allocator.h) when a stream ends
// (release_idle) and when sizes change: the pool keeps the few sizes taken
// most recently, and a size that drops out of them frees its idle buffers at
// once and each of its others as it comes back.
//
// A pool must outlive every buffer it handed out (their deleters return them
// to it): make it once and never destroy it.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "memory/page_allocator.h"

namespace framelane::memory {

class PicturePool {
public:
    // What the pool holds, for checks and benchmarks.
    struct Counts {
        size_t idle_buffers = 0;  // waiting for a picture
        size_t idle_bytes = 0;
        size_t out_buffers = 0;  // handed out and not yet back, of sizes kept
        size_t sizes = 0;        // sizes kept
    };

    // Keeps buffers of the `sizes_kept` sizes taken most recently (at least one).
    explicit PicturePool(size_t sizes_kept) : sizes_kept_(std::max<size_t>(sizes_kept, 1)) {}
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // A buffer of `size` bytes: zeros when new, else an earlier picture of the
    // same size. Throws std::bad_alloc.
    std::shared_ptr<PictureBytes> take(size_t size) {
        std::unique_ptr<PictureBytes> buffer;
        uint64_t generation = 0;
        std::vector<std::unique_ptr<PictureBytes>> dropped;  // freed after the lock is let go
        {
            std::lock_guard<std::mutex> lock(mutex_);
            SizeClass& kept = class_for(size, dropped);
            if (!kept.idle.empty()) {
                buffer = std::move(kept.idle.back());
                kept.idle.pop_back();
            }
            ++kept.out;
            generation = kept.generation;
        }
        try {
            if (!buffer) buffer = std::make_unique<PictureBytes>(size);
        } catch (...) {
            forget_one(size, generation);
            throw;
        }
        return std::shared_ptr<PictureBytes>(buffer.release(),
                                             [this, generation](PictureBytes* b) { give_back(b, generation); });
    }

    // The end of a stream: lets go of every idle buffer and forgets every size;
    // buffers still out are freed as they come back.
    void release_idle() {
        std::vector<SizeClass> forgotten;  // freed after the lock is let go
        std::lock_guard<std::mutex> lock(mutex_);
        forgotten.swap(classes_);
    }

    Counts counts() const {
        Counts c;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const SizeClass& kept : classes_) {
            c.idle_buffers += kept.idle.size();
            c.idle_bytes += kept.idle.size() * kept.size;
            c.out_buffers += kept.out;
        }
        c.sizes = classes_.size();
        return c;
    }

private:
    // The buffers of one size: those waiting, and how many are out. A
    // buffer comes back into its class only if the class it left is still
    // kept (the generation tells a class made again after it was dropped).
    struct SizeClass {
        size_t size = 0;
        uint64_t generation = 0;
        size_t out = 0;
        std::vector<std::unique_ptr<PictureBytes>> idle;
    };

    // The class of `size`, made the most recent; a new one may push the
    // oldest out, whose idle buffers go into `dropped`. Called with the lock.
    SizeClass& class_for(size_t size, std::vector<std::unique_ptr<PictureBytes>>& dropped) {
        auto it = std::find_if(classes_.begin(), classes_.end(), [&](const SizeClass& c) { return c.size == size; });
        if (it == classes_.end()) {
            while (classes_.size() >= sizes_kept_) {
                for (auto& b : classes_.front().idle) dropped.push_back(std::move(b));
                classes_.erase(classes_.begin());
            }
            SizeClass made;
            made.size = size;
            made.generation = ++generations_;
            classes_.push_back(std::move(made));
            return classes_.back();
        }
        if (it + 1 != classes_.end()) std::rotate(it, it + 1, classes_.end());
        return classes_.back();
    }

    SizeClass* live_class(size_t size, uint64_t generation) {
        for (SizeClass& c : classes_)
            if (c.size == size && c.generation == generation) return &c;
        return nullptr;
    }

    void forget_one(size_t size, uint64_t generation) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (SizeClass* kept = live_class(size, generation)) --kept->out;
    }

    void give_back(PictureBytes* buffer, uint64_t generation) {
        std::unique_ptr<PictureBytes> owned(buffer);
        std::lock_guard<std::mutex> lock(mutex_);
        SizeClass* kept = live_class(owned->size(), generation);
        if (!kept) return;  // its size is no longer kept: freed
        --kept->out;
        if (owned->size() != 0) kept->idle.push_back(std::move(owned));
    }  // a buffer not kept is freed here, after the lock is let go

    const size_t sizes_kept_;
    mutable std::mutex mutex_;
    std::vector<SizeClass> classes_;  // guarded by mutex_; the most recently taken last
    uint64_t generations_ = 0;        // guarded by mutex_
};

}  // namespace framelane::memory
