// PicturePool: picture buffers, recycled. Frames are tens of megabytes each at
// 4K and 8K; memory fresh from the system costs a page fault and the zeroing
// of every page on first touch, which at 60 frames a second is more work than
// the copies themselves. Buffers whose last user lets go wait here for the
// next picture of the same size, within a bound; beyond it they go back to the
// system (memory/page_allocator.h).
//
// A pool must outlive every buffer it handed out (their deleters return them
// to it): make it once and never destroy it.

#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "memory/page_allocator.h"

namespace framelane::memory {

class PicturePool {
public:
    // At most `idle_buffers` idle buffers, and `idle_bytes` bytes in them together.
    PicturePool(size_t idle_buffers, size_t idle_bytes) : idle_buffers_(idle_buffers), idle_bytes_limit_(idle_bytes) {}
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // A buffer of `size` bytes: zeros when new, else an earlier picture of the
    // same size. Throws std::bad_alloc.
    std::shared_ptr<PictureBytes> take(size_t size) {
        std::unique_ptr<PictureBytes> buffer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find_if(idle_.begin(), idle_.end(), [&](const auto& b) { return b->size() == size; });
            if (it != idle_.end()) {
                buffer = std::move(*it);
                idle_.erase(it);
                idle_bytes_ -= size;
            }
        }
        if (!buffer) buffer = std::make_unique<PictureBytes>(size);
        return std::shared_ptr<PictureBytes>(buffer.release(), [this](PictureBytes* b) { give_back(b); });
    }

    // Lets go of every idle buffer.
    void release_idle() {
        std::vector<std::unique_ptr<PictureBytes>> idle;
        std::lock_guard<std::mutex> lock(mutex_);
        idle.swap(idle_);
        idle_bytes_ = 0;
    }

private:
    // The buffer just let go of is the likeliest to fit the next picture: it
    // stays, and the longest idle ones go to make room for it (a stream whose
    // frame size changed leaves none of the old size behind for long).
    void give_back(PictureBytes* buffer) {
        std::unique_ptr<PictureBytes> owned(buffer);
        std::vector<std::unique_ptr<PictureBytes>> evicted;  // freed after the lock is let go
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t size = owned->size();
        if (size == 0 || idle_buffers_ == 0 || size > idle_bytes_limit_) return;  // freed
        while (!idle_.empty() && (idle_.size() >= idle_buffers_ || idle_bytes_ + size > idle_bytes_limit_)) {
            idle_bytes_ -= idle_.front()->size();
            evicted.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
        }
        idle_bytes_ += size;
        idle_.push_back(std::move(owned));
    }

    const size_t idle_buffers_, idle_bytes_limit_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PictureBytes>> idle_;  // guarded by mutex_
    size_t idle_bytes_ = 0;                            // guarded by mutex_
};

}  // namespace framelane::memory
