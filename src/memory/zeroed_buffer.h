// ZeroedBuffer: a fixed-size byte buffer that starts as zeros without writing
// them. Its memory comes from the system (memory/page_allocator.h), whose
// fresh pages read as zeros and take no room until first written, so a frame
// buffer that is sized but never filled -- an output driven by scheduled
// playback only -- costs nothing.

#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "memory/page_allocator.h"

namespace framelane::memory {

class ZeroedBuffer {
public:
    ZeroedBuffer() = default;
    // `size` zero bytes; throws std::bad_alloc.
    explicit ZeroedBuffer(size_t size)
        : data_(size ? static_cast<uint8_t*>(allocate_block(size)) : nullptr), size_(size) {}
    ZeroedBuffer(ZeroedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedBuffer& operator=(ZeroedBuffer&& other) noexcept {
        if (this != &other) {
            free_block(data_, size_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    ~ZeroedBuffer() { free_block(data_, size_); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace framelane::memory
