// The pixel loops of every converter: pure C++ over raw pointers and strides.
//
// Callers have checked the arguments (convert_args.h) and allocated the
// results: `out` arrays are C-contiguous, encoders' results are height rows of
// the format's packed row size, decoders' results (height, width, 3), planes
// (height, width). Kernels touch nothing else and may run without the Python
// interpreter lock.
#pragma once

#include <cstdint>

#include "convert/convert_args.h"
#include "devices/video_vocabulary.h"

namespace framelane::convert {

// BGRA
void rgb_to_bgra(const ImageIn<uint8_t>& img, uint8_t* out);

// v210 (10-bit Y'CbCr 4:2:2)
void encode_v210(const ImageIn<uint16_t>& img, DeckLink::Gamut matrix, bool in_narrow,
                 bool out_narrow, uint8_t* out);
void encode_v210(const ImageIn<float>& img, DeckLink::Gamut matrix, bool out_narrow, uint8_t* out);
void decode_v210(const PackedIn& in, DeckLink::Gamut matrix, bool in_narrow, bool out_narrow,
                 uint16_t* out);
void decode_v210(const PackedIn& in, DeckLink::Gamut matrix, bool in_narrow, float* out);
void unpack_v210(const PackedIn& in, uint16_t* y, uint16_t* cb, uint16_t* cr);

// 2vuy (8-bit Y'CbCr 4:2:2)
void encode_2vuy(const ImageIn<uint8_t>& img, DeckLink::Gamut matrix, bool in_narrow,
                 bool out_narrow, uint8_t* out);
void encode_2vuy(const ImageIn<uint16_t>& img, DeckLink::Gamut matrix, bool in_narrow,
                 bool out_narrow, uint8_t* out);
void encode_2vuy(const ImageIn<float>& img, DeckLink::Gamut matrix, bool out_narrow, uint8_t* out);
void decode_2vuy(const PackedIn& in, DeckLink::Gamut matrix, bool in_narrow, bool out_narrow,
                 uint16_t* out);
void decode_2vuy(const PackedIn& in, DeckLink::Gamut matrix, bool in_narrow, float* out);
void unpack_2vuy(const PackedIn& in, uint8_t* y, uint8_t* cb, uint8_t* cr);

// R10l (10-bit R'G'B', one little-endian word per pixel)
void encode_r10l(const ImageIn<uint16_t>& img, bool in_narrow, bool out_narrow, uint8_t* out);
void encode_r10l(const ImageIn<float>& img, bool out_narrow, uint8_t* out);
void decode_r10l(const PackedIn& in, bool in_narrow, bool out_narrow, uint16_t* out);
void decode_r10l(const PackedIn& in, bool in_narrow, float* out);
void unpack_r10l(const PackedIn& in, uint16_t* r, uint16_t* g, uint16_t* b);

// R12L (12-bit R'G'B', eight pixels in nine little-endian words)
void encode_r12l(const ImageIn<uint16_t>& img, bool in_narrow, bool out_narrow, uint8_t* out);
void encode_r12l(const ImageIn<float>& img, bool out_narrow, uint8_t* out);
void decode_r12l(const PackedIn& in, bool in_narrow, bool out_narrow, uint16_t* out);
void decode_r12l(const PackedIn& in, bool in_narrow, float* out);
void unpack_r12l(const PackedIn& in, uint16_t* r, uint16_t* g, uint16_t* b);

// How far into a row each decoder reads (bytes from the row start), for the
// extent check of convert_args.h.
inline int64_t v210_row_extent(int width) { return v210_packed_row_bytes(width); }
inline int64_t yuv8_row_extent(int width) { return 2 * static_cast<int64_t>(width); }
inline int64_t r10l_row_extent(int width) { return 4 * static_cast<int64_t>(width); }
inline int64_t r12l_row_extent(int width) { return rgb12_row_bytes(width); }

}  // namespace framelane::convert
