// Word access for the packed layouts, independent of the host's byte order
// and of alignment: on a little-endian host a little-endian word is copied as
// it is (one unaligned load or store) and a big-endian one is copied and
// byte-swapped, elsewhere words are put together byte by byte.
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

// The word whose most significant byte is p[0] (r210, R12B).
inline uint32_t load_be32(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(load_le32(p));
#else
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
#endif
}

}  // namespace framelane::convert::FRAMELANE_KERNEL_ISA
