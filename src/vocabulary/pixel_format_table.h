// Every fact about a pixel format that more than one layer needs, in one
// table: its code and the text of that code, the name the output reports,
// its bits per component, and how long its rows are, both as the module lays
// them out and as a card's driver makes them. The output, the display-mode
// catalogue, the converters and the Python module read them from here.
#pragma once

#include <cstdint>
#include <string>

#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

// The big-endian R'G'B' formats a card captures in when it is asked for
// R'G'B'. No PixelFormat member names them; a captured frame carries their
// codes in its PixelFormat field.
constexpr PixelFormat kBigEndianRgb10 = static_cast<PixelFormat>(0x72323130);  // 'r210'
constexpr PixelFormat kBigEndianRgb12 = static_cast<PixelFormat>(0x52313242);  // 'R12B'

// How long a row of `width` pixels is: whole groups of `group_pixels` pixels
// of `group_bytes` bytes each, a started group taking a whole one. In 64
// bits, so no 32-bit width overflows it; a negative width gives a result of
// no meaning, so callers check first.
struct RowRule {
    int32_t group_pixels;
    int32_t group_bytes;

    constexpr int64_t bytes(int64_t width) const { return (width + group_pixels - 1) / group_pixels * group_bytes; }
};

// The two rows a format has.
enum class RowLayout {
    // The module's own rows: what the encoders write, what the output takes
    // from Python and stages, and how far into a row a reader reads. Nothing
    // follows the last pixel's group.
    Packed,
    // The rows of the frames a card's driver makes and delivers, as the
    // driver documents them; never shorter than the packed rows. A 1280-wide
    // v210 row is 3456 bytes where its pixels take 3424, a 720-wide R10l row
    // 3072 where they take 2880.
    Card,
};

struct PixelFormatFacts {
    PixelFormat format;       // the SDK's code, passed to and from the SDK unchanged
    const char* member;       // the PixelFormat member that names it; null for a capture-only format
    const char* description;  // what the output reports as its pixel format's name
    int32_t bits;             // bits per component
    RowRule packed_row;
    RowRule card_row;
    RowLayout reader_default;  // the rows a converter reads when it is given no row size

    constexpr const RowRule& row(RowLayout layout) const { return layout == RowLayout::Card ? card_row : packed_row; }
};

// In the order the module registers PixelFormat's members, then the capture-only formats.
// v210 packs 6 pixels into 16 bytes, and its driver rows are whole blocks of
// 48 pixels (128 bytes); 10-bit R'G'B' driver rows are whole blocks of 64
// pixels (256 bytes), whatever the byte order; 12-bit R'G'B' packs 8 pixels
// into 36 bytes in both rows; BGRA and 2vuy rows are 4 and 2 bytes a pixel.
inline constexpr PixelFormatFacts kPixelFormatTable[] = {
    {PixelFormat::BGRA, "BGRA", "8-bit BGRA", 8, {1, 4}, {1, 4}, RowLayout::Packed},
    {PixelFormat::YUV8, "YUV8", "8-bit YUV (2vuy)", 8, {1, 2}, {1, 2}, RowLayout::Packed},
    {PixelFormat::YUV10, "YUV10", "10-bit YUV (v210)", 10, {6, 16}, {48, 128}, RowLayout::Card},
    {PixelFormat::RGB10, "RGB10", "10-bit RGB LE (R10l)", 10, {1, 4}, {64, 256}, RowLayout::Packed},
    {PixelFormat::RGB12, "RGB12", "12-bit RGB LE (R12L)", 12, {8, 36}, {8, 36}, RowLayout::Packed},
    {kBigEndianRgb10, nullptr, "10-bit RGB BE (r210)", 10, {1, 4}, {64, 256}, RowLayout::Card},
    {kBigEndianRgb12, nullptr, "12-bit RGB BE (R12B)", 12, {8, 36}, {8, 36}, RowLayout::Packed},
};

// The facts of a format; null for a code the table does not hold.
constexpr const PixelFormatFacts* find_pixel_format(PixelFormat format) {
    for (const PixelFormatFacts& facts : kPixelFormatTable)
        if (facts.format == format) return &facts;
    return nullptr;
}

// Bytes of a row of `width` pixels of `format` in `layout`. A code the table
// does not hold takes 2 bytes a pixel, as 2vuy does: the output sizes any
// such code so.
constexpr int64_t row_bytes(RowLayout layout, PixelFormat format, int64_t width) {
    const PixelFormatFacts* facts = find_pixel_format(format);
    return facts ? facts->row(layout).bytes(width) : width * 2;
}

constexpr int64_t packed_row_bytes(PixelFormat format, int64_t width) {
    return row_bytes(RowLayout::Packed, format, width);
}

constexpr int64_t card_row_bytes(PixelFormat format, int64_t width) {
    return row_bytes(RowLayout::Card, format, width);
}

// The rows a converter reads when it is given no row size.
constexpr int64_t reader_default_row_bytes(PixelFormat format, int64_t width) {
    const PixelFormatFacts* facts = find_pixel_format(format);
    return row_bytes(facts ? facts->reader_default : RowLayout::Packed, format, width);
}

// A four-character code's text, first character from the most significant byte.
inline std::string fourcc_text(PixelFormat format) {
    const auto code = static_cast<uint32_t>(format);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
    return text;
}

}  // namespace DeckLink
