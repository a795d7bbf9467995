// Little-endian word access for the packed layouts, independent of the host's
// byte order and of alignment: on a little-endian host a word is copied as it
// is (one unaligned load or store), elsewhere it is put together byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "convert/kernel_isa.h"

namespace framelane::convert::FRAMELANE_KERNEL_ISA {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

inline uint32_t load_le32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline void store_le32(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

#else

inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void store_le32(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

#endif

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
