// Writing a band of a result front to back, chunk by chunk.
//
// A kernel that makes its result a chunk at a time in a small buffer hands
// each chunk to a BandWriter, which copies it to the result. Results larger
// than the caches are written with non-temporal stores in whole 64-byte
// lines (the line is not read from memory first and does not push the input
// out of the caches): bytes are held back until a line is complete. The
// band's first and last partial lines, which may share a line with another
// band, are written with ordinary stores, so no byte outside the band is ever
// touched. Small results, and results the caller did not allocate, are
// copied with ordinary stores (see KernelOptions::may_stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/kernel_isa.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

// Results at least this large are streamed (where the build can).
constexpr int64_t kStreamResultBytes = int64_t{1} << 20;

class BandWriter {
public:
    // Writes from dst on; streams when allowed (may_stream) and result_bytes
    // (the whole result's size, all bands) is at least kStreamResultBytes.
    BandWriter(void* dst, int64_t result_bytes, bool may_stream)
        : at_(static_cast<uint8_t*>(dst)), stream_(can_stream() && may_stream && result_bytes >= kStreamResultBytes) {}
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;
    ~BandWriter() { finish(); }

    void put(const void* src, size_t n) {
        const uint8_t* s = static_cast<const uint8_t*>(src);
        if (!stream_) {
            std::memcpy(at_, s, n);
            at_ += n;
            return;
        }
        const size_t off = line_offset(at_);
        if (off != held_) {  // the band's first line, begun before the band: ordinary stores
            const size_t k = n < kLine - off ? n : kLine - off;
            std::memcpy(at_, s, k);
            at_ += k, s += k, n -= k;
            if (n == 0) return;
        }
        if (held_ != 0) {
            const size_t k = n < kLine - held_ ? n : kLine - held_;
            std::memcpy(line_ + held_, s, k);
            held_ += k, at_ += k, s += k, n -= k;
            if (held_ < kLine) return;
            stream_line(at_ - kLine, line_);
            held_ = 0;
        }
        for (; n >= kLine; n -= kLine, s += kLine, at_ += kLine) stream_line(at_, s);
        if (n != 0) {
            std::memcpy(line_, s, n);
            held_ = n;
            at_ += n;
        }
    }

    // Whether put streams; a caller that makes its chunks in place may write
    // them to the result directly when it does not.
    bool streams() const { return stream_; }

    // Writes what is held back and orders the streamed stores before any
    // later store (the band's completion). Called by the destructor.
    void finish() {
        if (held_ != 0) std::memcpy(at_ - held_, line_, held_);
        held_ = 0;
#if defined(__AVX2__)
        if (stream_) _mm_sfence();
#endif
    }

private:
    static constexpr size_t kLine = 64;

    static constexpr bool can_stream() {
#if defined(__AVX2__)
        return true;
#else
        return false;
#endif
    }

    static size_t line_offset(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) & (kLine - 1); }

    static void stream_line(uint8_t* dst, const uint8_t* src) {
#if defined(__AVX2__)
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 32), b);
#else
        std::memcpy(dst, src, kLine);
#endif
    }

    uint8_t* at_;  // where the next byte goes
    bool stream_;
    size_t held_ = 0;  // bytes of at_'s line held back in line_ (the line starts at at_ - held_)
    alignas(64) uint8_t line_[kLine];
};

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
