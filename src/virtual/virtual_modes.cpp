// The virtual cards' display-mode table and the loopback's pixel conversions.
//
// Each DisplayMode member's raster, rate and display name are derived from its
// enumerator name: the family prefix gives the raster and the label style, the
// digits after it the rate ("2997" is 30000/1001, "25" is 25000/1000).
// Interlaced names carry the field rate; the table holds the frame rate.
// Field order: NTSC and NTSC 23.98 lower field first, PAL and 1080i upper
// field first, every other mode progressive. Colour space (display-mode
// flags): standard definition (up to 576 lines) Rec. 601, high definition
// Rec. 709, UHD and 8K (2160 lines and more) Rec. 709 or Rec. 2020.

#include <cstring>
#include <string>

#include "sdk/DeckLinkAPI.h"
#include "virtual/virtual_driver.h"
#include "vocabulary/display_mode_codes.h"
#include "vocabulary/hdr_static_fields.h"

namespace framelane::virtual_driver {

#define FRAMELANE_HDR_FIELD_NAME(field, id, output_default, group, last) #field,
const char* const kHdrFloatNames[kHdrFloatCount] = {FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_NAME)};
#undef FRAMELANE_HDR_FIELD_NAME

#define FRAMELANE_HDR_FIELD_ID(field, id, output_default, group, last) id,
const uint32_t kHdrFloatIds[kHdrFloatCount] = {FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_ID)};
#undef FRAMELANE_HDR_FIELD_ID

namespace {

struct Rate {
    int64_t duration = 1000;
    int64_t scale = 25000;
    std::string label;
};

// "2398" → 24000/1001 "23.98"; "25" → 25000/1000 "25".
Rate parse_rate(const std::string& digits) {
    static const struct {
        const char* digits;
        int64_t scale;
        const char* label;
    } fractional[] = {
        {"2398", 24000, "23.98"}, {"2997", 30000, "29.97"}, {"4795", 48000, "47.95"},
        {"5994", 60000, "59.94"}, {"9590", 96000, "95.90"}, {"11988", 120000, "119.88"},
    };
    for (const auto& f : fractional)
        if (digits == f.digits) return Rate{1001, f.scale, f.label};
    Rate r;
    r.duration = 1000;
    r.scale = std::stoll(digits) * 1000;
    r.label = digits;
    return r;
}

bool starts_with(const std::string& s, const char* prefix, std::string& rest) {
    const size_t n = std::strlen(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    rest = s.substr(n);
    return true;
}

uint32_t colour_space_flags(int32_t height) {
    if (height <= 576) return bmdDisplayModeColorspaceRec601;
    if (height >= 2160) return bmdDisplayModeColorspaceRec709 | bmdDisplayModeColorspaceRec2020;
    return bmdDisplayModeColorspaceRec709;
}

ModeInfo derive(const std::string& enumerator, uint32_t code) {
    ModeInfo m;
    m.code = code;
    std::string rest;
    auto set = [&](int32_t w, int32_t h, const Rate& r, const std::string& name) {
        m.width = w;
        m.height = h;
        m.duration = r.duration;
        m.scale = r.scale;
        m.name = name;
    };
    const Rate ntsc{1001, 30000, ""};
    const Rate pal{1000, 25000, ""};
    if (enumerator == "NTSC") {
        set(720, 486, ntsc, "NTSC");
    } else if (enumerator == "NTSC2398") {
        set(720, 486, Rate{1001, 24000, ""}, "NTSC 23.98");
    } else if (enumerator == "NTSCp") {
        set(720, 486, ntsc, "NTSC Progressive");
    } else if (enumerator == "PAL") {
        set(720, 576, pal, "PAL");
    } else if (enumerator == "PALp") {
        set(720, 576, pal, "PAL Progressive");
    } else if (starts_with(enumerator, "HD1080p", rest)) {
        Rate r = parse_rate(rest);
        set(1920, 1080, r, "1080p" + r.label);
    } else if (starts_with(enumerator, "HD1080i", rest)) {
        Rate r = parse_rate(rest);  // field rate: the frame rate is half of it
        if (r.scale % 2 == 0)
            r.scale /= 2;
        else
            r.duration *= 2;
        set(1920, 1080, r, "1080i" + r.label);
    } else if (starts_with(enumerator, "HD720p", rest)) {
        Rate r = parse_rate(rest);
        set(1280, 720, r, "720p" + r.label);
    } else if (starts_with(enumerator, "Mode2kDCI", rest)) {
        Rate r = parse_rate(rest);
        set(2048, 1080, r, "2K DCI " + r.label);
    } else if (starts_with(enumerator, "Mode2k", rest)) {
        Rate r = parse_rate(rest);
        set(2048, 1556, r, "2K " + r.label);
    } else if (starts_with(enumerator, "Mode4K2160p", rest)) {
        Rate r = parse_rate(rest);
        set(3840, 2160, r, "2160p" + r.label);
    } else if (starts_with(enumerator, "Mode4kDCI", rest)) {
        Rate r = parse_rate(rest);
        set(4096, 2160, r, "4K DCI " + r.label);
    } else if (starts_with(enumerator, "Mode8K4320p", rest)) {
        Rate r = parse_rate(rest);
        set(7680, 4320, r, "4320p" + r.label);
    } else if (starts_with(enumerator, "Mode8kDCI", rest)) {
        Rate r = parse_rate(rest);
        set(8192, 4320, r, "8K DCI " + r.label);
    } else if (starts_with(enumerator, "Mode", rest)) {
        // PC modes: Mode{W}x{H}p{R}
        const size_t x = rest.find('x');
        const size_t p = rest.find('p', x);
        const int32_t w = static_cast<int32_t>(std::stol(rest.substr(0, x)));
        const int32_t h = static_cast<int32_t>(std::stol(rest.substr(x + 1, p - x - 1)));
        Rate r = parse_rate(rest.substr(p + 1));
        set(w, h, r, rest);
    } else {
        set(640, 480, pal, "");
    }
    if (enumerator == "NTSC" || enumerator == "NTSC2398")
        m.field_dominance = bmdLowerFieldFirst;
    else if (enumerator == "PAL" || starts_with(enumerator, "HD1080i", rest))
        m.field_dominance = bmdUpperFieldFirst;
    else
        m.field_dominance = bmdProgressiveFrame;
    m.flags = colour_space_flags(m.height);
    return m;
}

std::vector<ModeInfo> build_table() {
    std::vector<ModeInfo> table;
#define FRAMELANE_VIRTUAL_MODE(name, code) table.push_back(derive(#name, static_cast<uint32_t>(code)));
    FRAMELANE_DISPLAY_MODES(FRAMELANE_VIRTUAL_MODE)
#undef FRAMELANE_VIRTUAL_MODE
    return table;
}

}  // namespace

const std::vector<ModeInfo>& all_modes() {
    static const std::vector<ModeInfo> table = build_table();
    return table;
}

ModeInfo mode_info(uint32_t code) {
    for (const auto& m : all_modes())
        if (m.code == code) return m;
    ModeInfo made_up;
    made_up.code = code;
    made_up.width = 640;
    made_up.height = 480;
    made_up.duration = 1000;
    made_up.scale = 25000;
    made_up.field_dominance = bmdUnknownFieldDominance;
    made_up.flags = colour_space_flags(made_up.height);
    return made_up;
}

bool is_known_mode(uint32_t code) {
    for (const auto& m : all_modes())
        if (m.code == code) return true;
    return false;
}

// The loopback converts as a card's format converter does: an 8-bit code c
// becomes the 10-bit code (c << 2) | (c >> 6), which maps 0 to 0 and 255 to
// 1023; a 10-bit code becomes the 8-bit code c >> 2. An R10l pixel is one
// little-endian 32-bit word: R in bits 31–22, G in 21–12, B in 11–2, bits 1–0
// zero. A BGRA pixel is the bytes B, G, R, A; A is written as 255.
namespace {

uint32_t load_le32(const uint8_t* s) {
    return uint32_t(s[0]) | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16) | (uint32_t(s[3]) << 24);
}

void store_be32(uint8_t* d, uint32_t word) {
    d[0] = static_cast<uint8_t>(word >> 24);
    d[1] = static_cast<uint8_t>(word >> 16);
    d[2] = static_cast<uint8_t>(word >> 8);
    d[3] = static_cast<uint8_t>(word);
}

// The R10l word of one BGRA pixel: each 8-bit code widened to 10 bits.
uint32_t r10l_word_of_bgra(const uint8_t* s) {
    const uint32_t b = (uint32_t(s[0]) << 2) | (s[0] >> 6);
    const uint32_t g = (uint32_t(s[1]) << 2) | (s[1] >> 6);
    const uint32_t r = (uint32_t(s[2]) << 2) | (s[2] >> 6);
    return (r << 22) | (g << 12) | (b << 2);
}

}  // namespace

void convert_bgra_to_r10l(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t width, int64_t height) {
    convert_bgra_to_r10l(src, src_row_bytes, dst, width * 4, width, height);
}

void convert_r10l_to_bgra(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t width, int64_t height) {
    convert_r10l_to_bgra(src, src_row_bytes, dst, width * 4, width, height);
}

void convert_bgra_to_r10l(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height) {
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * src_row_bytes;
        uint8_t* d = dst + y * dst_row_bytes;
        for (int64_t x = 0; x < width; ++x, s += 4, d += 4) {
            const uint32_t word = r10l_word_of_bgra(s);
            d[0] = static_cast<uint8_t>(word);
            d[1] = static_cast<uint8_t>(word >> 8);
            d[2] = static_cast<uint8_t>(word >> 16);
            d[3] = static_cast<uint8_t>(word >> 24);
        }
    }
}

void convert_r10l_to_bgra(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height) {
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * src_row_bytes;
        uint8_t* d = dst + y * dst_row_bytes;
        for (int64_t x = 0; x < width; ++x, s += 4, d += 4) {
            const uint32_t word = load_le32(s);
            d[0] = static_cast<uint8_t>(((word >> 2) & 0x3FF) >> 2);
            d[1] = static_cast<uint8_t>(((word >> 12) & 0x3FF) >> 2);
            d[2] = static_cast<uint8_t>(((word >> 22) & 0x3FF) >> 2);
            d[3] = 255;
        }
    }
}

void convert_bgra_to_r210(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height) {
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * src_row_bytes;
        uint8_t* d = dst + y * dst_row_bytes;
        // 'r210': one big-endian word a pixel, the R10l word shifted down by two.
        for (int64_t x = 0; x < width; ++x, s += 4, d += 4) store_be32(d, r10l_word_of_bgra(s) >> 2);
    }
}

void convert_r10l_to_r210(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height) {
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * src_row_bytes;
        uint8_t* d = dst + y * dst_row_bytes;
        for (int64_t x = 0; x < width; ++x, s += 4, d += 4) store_be32(d, load_le32(s) >> 2);
    }
}

// 'R12B' is R12L's block of nine 32-bit words with each word stored big-endian.
void convert_r12l_to_r12b(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height) {
    const int64_t words = ((width + 7) / 8) * 9;
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * src_row_bytes;
        uint8_t* d = dst + y * dst_row_bytes;
        for (int64_t i = 0; i < words; ++i, s += 4, d += 4) store_be32(d, load_le32(s));
    }
}

}  // namespace framelane::virtual_driver
