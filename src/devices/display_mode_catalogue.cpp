// The display-mode queries of both device classes and the frame-size rule.

#include "devices/display_mode_catalogue.h"

#include <cstdlib>
#include <string>

#include "devices/card_walk.h"
#include "devices/com_ref.h"
#include "devices/diagnostics.h"

namespace DeckLink {

// The pixel-format table's codes are the SDK's own: a PixelFormat passes to
// the SDK unchanged, and captured frames carry the big-endian codes.
static_assert(static_cast<BMDPixelFormat>(PixelFormat::BGRA) == bmdFormat8BitBGRA &&
              static_cast<BMDPixelFormat>(PixelFormat::YUV8) == bmdFormat8BitYUV &&
              static_cast<BMDPixelFormat>(PixelFormat::YUV10) == bmdFormat10BitYUV &&
              static_cast<BMDPixelFormat>(PixelFormat::RGB10) == bmdFormat10BitRGBXLE &&
              static_cast<BMDPixelFormat>(PixelFormat::RGB12) == bmdFormat12BitRGBLE &&
              static_cast<BMDPixelFormat>(kBigEndianRgb10) == bmdFormat10BitRGB &&
              static_cast<BMDPixelFormat>(kBigEndianRgb12) == bmdFormat12BitRGB);

namespace {

// The lines each class writes; the steps are the same for both.
struct CatalogueMessages {
    const char* settings_not_initialized;
    const char* mode_unknown_prefix;  // followed by the mode's code when the suffix is set
    const char* mode_unknown_suffix;  // null: the message carries no code
    const char* list_not_initialized;
};

constexpr CatalogueMessages kOutputMessages = {
    "Warning: DeckLink output not initialized, using default settings",
    "Warning: Could not get display mode information for mode ",
    ", using defaults",
    "DeckLink output not initialized",
};

constexpr CatalogueMessages kInputMessages = {
    "Warning: DeckLink input not initialized, using defaults",
    "Warning: Could not get display mode information, using defaults",
    nullptr,
    "DeckLink input not initialized",
};

// time scale / frame duration; false (and `rate` untouched) when the mode
// cannot say or its duration is 0.
bool read_frame_rate(IDeckLinkDisplayMode* mode, double& rate) {
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    if (mode->GetFrameRate(&duration, &scale) != S_OK || duration == 0) return false;
    rate = static_cast<double>(scale) / static_cast<double>(duration);
    return true;
}

// A mode's name as UTF-8; empty when it cannot be read or is not UTF-8.
std::string read_mode_name(IDeckLinkDisplayMode* mode) {
    DeckLinkString raw = nullptr;
    if (mode->GetName(&raw) != S_OK) return std::string();
    std::string name = sdk_string_text(raw, SdkStringEncoding::utf8);
    free_sdk_string(raw);
    if (!is_valid_utf8(name.c_str())) name.clear();
    return name;
}

template <class Interface>
VideoSettings video_settings(Interface* sdk, DisplayMode mode, const CatalogueMessages& messages) {
    VideoSettings settings;
    settings.mode = mode;
    settings.format = PixelFormat::BGRA;
    settings.width = 1920;
    settings.height = 1080;
    settings.framerate = 25.0;
    settings.colorimetry = Gamut::Rec709;
    settings.eotf = Eotf::SDR;

    if (!sdk) {
        report(messages.settings_not_initialized);
        return settings;
    }
    IDeckLinkDisplayMode* raw = nullptr;
    if (sdk->GetDisplayMode(static_cast<BMDDisplayMode>(mode), &raw) != S_OK || !raw) {
        if (messages.mode_unknown_suffix)
            report(messages.mode_unknown_prefix + std::to_string(static_cast<int32_t>(mode)) +
                   messages.mode_unknown_suffix);
        else
            report(messages.mode_unknown_prefix);
        return settings;
    }
    ComRef<IDeckLinkDisplayMode> display_mode(raw);
    settings.width = static_cast<int32_t>(display_mode->GetWidth());
    settings.height = static_cast<int32_t>(display_mode->GetHeight());
    read_frame_rate(display_mode.get(), settings.framerate);
    return settings;
}

template <class Interface>
std::vector<DisplayModeInfo> display_modes(Interface* sdk, const CatalogueMessages& messages) {
    std::vector<DisplayModeInfo> modes;
    if (!sdk) {
        report(messages.list_not_initialized);
        return modes;
    }
    const bool walked = for_each_display_mode(sdk, [&modes](IDeckLinkDisplayMode& mode) {
        DisplayModeInfo info;
        info.display_mode = static_cast<DisplayMode>(static_cast<int32_t>(mode.GetDisplayMode()));
        info.width = static_cast<int32_t>(mode.GetWidth());
        info.height = static_cast<int32_t>(mode.GetHeight());
        read_frame_rate(&mode, info.framerate);
        info.name = read_mode_name(&mode);  // unreadable or not UTF-8: listed with an empty name
        modes.push_back(std::move(info));
        return true;
    });
    if (!walked) report("Could not get display mode iterator");
    return modes;
}

}  // namespace

VideoSettings get_video_settings(IDeckLinkOutput* output, DisplayMode mode) {
    return video_settings(output, mode, kOutputMessages);
}

VideoSettings get_video_settings(IDeckLinkInput* input, DisplayMode mode) {
    return video_settings(input, mode, kInputMessages);
}

std::vector<DisplayModeInfo> get_supported_display_modes(IDeckLinkOutput* output) {
    return display_modes(output, kOutputMessages);
}

std::vector<DisplayModeInfo> get_supported_display_modes(IDeckLinkInput* input) {
    return display_modes(input, kInputMessages);
}

double display_mode_frame_rate(IDeckLinkDisplayMode* mode) {
    double rate = 0.0;
    if (mode) read_frame_rate(mode, rate);
    return rate;
}

int32_t frame_row_bytes(RowLayout layout, PixelFormat format, int32_t width) {
    if (width < 0) return -1;
    const int64_t row = row_bytes(layout, format, width);
    return row > INT32_MAX ? -1 : static_cast<int32_t>(row);
}

int64_t frame_size_bytes(RowLayout layout, PixelFormat format, int32_t width, int32_t height) {
    if (height < 0) return -1;
    const int32_t row = frame_row_bytes(layout, format, width);
    if (row < 0) return -1;
    const int64_t size = static_cast<int64_t>(row) * height;  // at most (2^31 - 1)^2: fits
    return size > INT32_MAX ? -1 : size;
}

}  // namespace DeckLink
