// PageAllocator: an allocator for picture buffers (frames of tens of
// megabytes at 4K and 8K) that takes every block straight from the system.
//
// Why not malloc: glibc raises its mmap threshold to the size of the last
// large block freed (up to 32 MiB), after which blocks just under that size --
// a 4K BGRA or R10l frame is 31.6 MiB -- come from the heaps of whichever
// threads freed them and stay resident there after they are freed. A stream of
// frames moving between a card's threads and Python's then leaves hundreds of
// megabytes behind; smaller frames freed into the heaps stay resident there
// too. A block taken here with mmap (VirtualAlloc on Windows) goes back to
// the system the moment it is freed.
//
// Mapped blocks are not offered to the kernel for transparent huge pages: where it
// compacts memory to find them on a fault, a fresh frame buffer then takes
// long enough to make a 60 Hz stream late.

#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace framelane::memory {

// Every block is mapped, whatever its size: a PAL 2vuy frame (810 KiB) from
// the heap would stay resident there after it is freed just as a 4K one would
// (a queue of fifty such frames let go left 40 MiB behind). A mapping costs a
// page at least, which is nothing beside a picture.

// A block of `bytes` bytes (zero-filled); throws std::bad_alloc when there is none.
inline void* allocate_block(size_t bytes) {
#if defined(_WIN32)
    void* p = VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
#else
    void* p = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#endif
    return p;
}

inline void free_block(void* p, size_t bytes) noexcept {
#if defined(_WIN32)
    (void)bytes;
    if (p) VirtualFree(p, 0, MEM_RELEASE);  // the whole reservation
#else
    if (p) munmap(p, bytes ? bytes : 1);
#endif
}

template <typename T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() noexcept = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_block(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { free_block(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const PageAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const PageAllocator<U>&) const noexcept {
        return false;
    }
};

// A picture's bytes.
using PictureBytes = std::vector<uint8_t, PageAllocator<uint8_t>>;

}  // namespace framelane::memory
