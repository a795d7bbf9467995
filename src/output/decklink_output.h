// DeckLinkOutput: plays pictures out of one card's video output. It opens the
// card by index, configures a display mode and pixel format, stages packed
// frames in its own buffer, displays them synchronously (wrapped with HDR
// metadata while HDR is on) and releases the card again.
//
// States: Closed (no output interface) -> Open (initialize) -> Enabled
// (setup_output); stop_output goes back to Open, cleanup (and destruction) to
// Closed. Failures write one line to standard error and return false.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devices/com_ref.h"
#include "devices/video_vocabulary.h"
#include "output/hdr_static_metadata.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

class DeckLinkOutput {
public:
    using HdrStaticMetadata = DeckLink::HdrStaticMetadata;

    // The configuration as get_current_output_info reports it.
    struct OutputInfo {
        DisplayMode display_mode = static_cast<DisplayMode>(0);
        PixelFormat pixel_format = static_cast<PixelFormat>(0);
        int32_t width = 0;
        int32_t height = 0;
        double framerate = 0.0;
        bool rgb444_mode_enabled = false;
        std::string display_mode_name;
        std::string pixel_format_name;
    };

    // Runs the blocking display call and returns its result. The Python layer
    // passes one that lets go of the interpreter lock around it; the default
    // runs the call as it is.
    using BlockingCallRunner = std::function<HRESULT(const std::function<HRESULT()>& call)>;

    DeckLinkOutput() = default;
    DeckLinkOutput(const DeckLinkOutput&) = delete;
    DeckLinkOutput& operator=(const DeckLinkOutput&) = delete;
    ~DeckLinkOutput();

    bool initialize(int32_t device_index);
    bool setup_output(const VideoSettings& settings);
    bool set_frame_data(const uint8_t* data, size_t size);
    bool display_frame(const BlockingCallRunner& run_blocking = {});
    bool stop_output();
    void cleanup();
    bool is_pixel_format_supported(DisplayMode mode, PixelFormat format);
    OutputInfo get_current_output_info();

    void set_hdr_metadata(Gamut colorimetry, Eotf eotf);
    void set_hdr_static_metadata(Gamut colorimetry, Eotf eotf, const HdrStaticMetadata& static_metadata);
    void clear_hdr_metadata();

    // The output interface the display-mode queries run on (null when Closed).
    IDeckLinkOutput* output_interface() const { return output_.get(); }

private:
    ComRef<IDeckLink> device_;
    ComRef<IDeckLinkOutput> output_;
    ComRef<IDeckLinkConfiguration> configuration_;
    VideoSettings current_settings_;
    std::vector<uint8_t> frame_buffer_;
    std::mutex frame_mutex_;
    std::atomic<bool> output_enabled_{false};
    bool hdr_enabled_ = false;
    Gamut hdr_colorimetry_ = Gamut::Rec709;
    Eotf hdr_eotf_ = Eotf::SDR;
    HdrStaticMetadata hdr_metadata_;
};

}  // namespace DeckLink
