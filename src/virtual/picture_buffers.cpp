// The cards' picture buffers: their frames and the copies they keep of shown
// pictures come from one recycling pool (memory/picture_pool.h).

#include "memory/picture_pool.h"
#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

framelane::memory::PicturePool& pool() {
    // At most two idle buffers and 40 MiB in them (one at 4K); never destroyed, like the
    // globals: buffers may come back at exit.
    static auto* p = new framelane::memory::PicturePool(2, size_t{40} << 20);
    return *p;
}

}  // namespace

std::shared_ptr<PictureBytes> take_picture_buffer(size_t size) { return pool().take(size); }

void release_idle_picture_buffers() { pool().release_idle(); }

}  // namespace detail
}  // namespace framelane::virtual_driver
