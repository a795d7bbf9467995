// Picture buffers, recycled. A card's frames and the copies it keeps of shown
// pictures are tens of megabytes each at 4K and 8K; memory fresh from the
// system costs a page fault for every 4 KiB on first touch, which at 60 frames
// a second is more work than the copies themselves. Buffers whose last user
// lets go wait here for the next picture of the same size, within a bound.

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "virtual/driver_internal.h"

namespace framelane_virtual {
namespace detail {

namespace {

// At most this many idle buffers, and this many bytes in them together.
constexpr size_t kIdleBuffers = 2;
constexpr size_t kIdleBytes = size_t{64} << 20;

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> idle;
    size_t idle_bytes = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed, like the globals: buffers may come back at exit
    return *p;
}

void give_back(std::vector<uint8_t>* buffer) {
    std::unique_ptr<std::vector<uint8_t>> owned(buffer);
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    const size_t size = owned->size();
    if (size == 0 || p.idle.size() >= kIdleBuffers || p.idle_bytes + size > kIdleBytes) return;  // freed here
    p.idle_bytes += size;
    p.idle.push_back(std::move(owned));
}

}  // namespace

std::shared_ptr<std::vector<uint8_t>> take_picture_buffer(size_t size) {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto it = std::find_if(p.idle.begin(), p.idle.end(), [&](const auto& b) { return b->size() == size; });
        if (it != p.idle.end()) {
            buffer = std::move(*it);
            p.idle.erase(it);
            p.idle_bytes -= size;
        }
    }
    if (!buffer) buffer = std::make_unique<std::vector<uint8_t>>(size);  // zero-filled; throws std::bad_alloc
    return std::shared_ptr<std::vector<uint8_t>>(buffer.release(), give_back);
}

void release_idle_picture_buffers() {
    std::vector<std::unique_ptr<std::vector<uint8_t>>> idle;
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        idle.swap(p.idle);
        p.idle_bytes = 0;
    }
}

}  // namespace detail
}  // namespace framelane_virtual
