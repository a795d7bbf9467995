// The words shared by the device classes, the display-mode catalogue and the
// conversion library: five enums and three plain records.
//
// PixelFormat, DisplayMode and InputConnection carry the SDK's own codes, so a
// value passes between Python and the card unchanged. Gamut and Eotf are the
// module's own small numberings.
#pragma once

#include <cstdint>
#include <string>

#include "vocabulary/display_mode_codes.h"

namespace DeckLink {

enum class PixelFormat : int32_t {
    BGRA = 0x42475241,   // 'BGRA'
    YUV8 = 0x32767579,   // '2vuy'
    YUV10 = 0x76323130,  // 'v210'
    RGB10 = 0x5231306c,  // 'R10l'
    RGB12 = 0x5231324c,  // 'R12L'
};

// Several codes have the top bit set ('vga6' and friends do not, but the
// enum is 32-bit signed like the others), hence the casts.
enum class DisplayMode : int32_t {
#define FRAMELANE_DISPLAY_MODE_ENUMERATOR(name, code) name = static_cast<int32_t>(code),
    FRAMELANE_DISPLAY_MODES(FRAMELANE_DISPLAY_MODE_ENUMERATOR)
#undef FRAMELANE_DISPLAY_MODE_ENUMERATOR
};

enum class Gamut : int32_t {
    Rec601 = 0,
    Rec709 = 1,
    Rec2020 = 2,
};

// Values of the EOTF field of CEA-861.3 static metadata.
enum class Eotf : int32_t {
    SDR = 0,
    HDR_Traditional = 1,
    PQ = 2,
    HLG = 3,
};

// One bit each of the SDK's video-connection bit set.
enum class InputConnection : int32_t {
    SDI = 1,
    HDMI = 2,
    OpticalSDI = 4,
    Component = 8,
    Composite = 16,
    SVideo = 32,
};

struct VideoSettings {
    DisplayMode mode = DisplayMode::HD1080p25;
    PixelFormat format = PixelFormat::YUV10;
    int32_t width = 1920;
    int32_t height = 1080;
    double framerate = 25.0;
    Gamut colorimetry = Gamut::Rec709;
    Eotf eotf = Eotf::SDR;
};

struct DisplayModeInfo {
    DisplayMode display_mode = static_cast<DisplayMode>(0);  // no member has code 0
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    double framerate = 0.0;
};

struct DeviceCapabilities {
    std::string name;
    bool supports_input = false;
    bool supports_output = false;
};

}  // namespace DeckLink
