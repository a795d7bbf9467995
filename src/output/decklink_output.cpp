#include "output/decklink_output.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "devices/card_walk.h"
#include "devices/diagnostics.h"
#include "devices/display_mode_catalogue.h"
#include "output/hdr_video_frame.h"

namespace DeckLink {

namespace {

bool is_rgb444_format(PixelFormat format) { return format == PixelFormat::RGB10 || format == PixelFormat::RGB12; }

const char* pixel_format_name(PixelFormat format) {
    const PixelFormatFacts* facts = find_pixel_format(format);
    return facts ? facts->description : "Unknown format";
}

}  // namespace

DeckLinkOutput::~DeckLinkOutput() { cleanup(); }

bool DeckLinkOutput::initialize(int32_t device_index) {
    // Opening again lets go of the card held so far, exactly as cleanup does.
    cleanup();

    ComRef<IDeckLink> card;
    if (!open_card(device_index, card)) return false;
    device_ = std::move(card);

    output_ = query<IDeckLinkOutput>(device_.get(), IID_IDeckLinkOutput);
    if (!output_) {
        report("Could not get IDeckLinkOutput interface");
        return false;
    }
    // Kept even when the configuration is missing: every operation works without it.
    configuration_ = query<IDeckLinkConfiguration>(device_.get(), IID_IDeckLinkConfiguration);
    if (!configuration_) {
        report("Could not get IDeckLinkConfiguration interface");
        return false;
    }
    return true;
}

bool DeckLinkOutput::setup_output(const VideoSettings& settings) {
    if (!output_) {
        report("DeckLink output not initialized");
        return false;
    }

    // The search is by code only; the raster in `settings` is not compared.
    bool found = false;
    const bool walked = for_each_display_mode(output_.get(), [&](IDeckLinkDisplayMode& mode) {
        found = static_cast<int32_t>(mode.GetDisplayMode()) == static_cast<int32_t>(settings.mode);
        return !found;
    });
    if (!walked) {
        report("Could not get display mode iterator");
        return false;
    }
    if (!found) {
        report("Could not find display mode");
        return false;
    }

    // Width and height come from Python as they are: refuse a frame that
    // cannot be sized before anything on the card changes.
    const int64_t frame_size = frame_size_bytes(RowLayout::Packed, settings.format, settings.width, settings.height);
    if (frame_size < 0 || frame_size_bytes(RowLayout::Card, settings.format, settings.width, settings.height) < 0) {
        report("Invalid frame size");
        return false;
    }

    // Frames already with the card were made for the settings being replaced.
    if (scheduled_playback_running()) end_scheduled_playback({});

    if (configuration_) configuration_->SetFlag(bmdDeckLinkConfig444SDIVideoOutput, is_rgb444_format(settings.format));

    // A new mode needs the output disabled first; the same mode stays enabled.
    if (output_enabled_.load() && current_settings_.mode != settings.mode) {
        output_->DisableVideoOutput();
        output_enabled_.store(false);
    }

    current_settings_ = settings;

    if (!output_enabled_.load()) {
        if (output_->EnableVideoOutput(static_cast<BMDDisplayMode>(settings.mode), bmdVideoOutputFlagDefault) != S_OK) {
            report("Could not enable video output");
            return false;
        }
        output_enabled_.store(true);
    }

    std::lock_guard<std::mutex> lock(frame_mutex_);
    if (frame_buffer_.size() != static_cast<size_t>(frame_size)) {
        // Keeps what fits and zero-fills the rest; a buffer never written has
        // nothing to keep, and copying its zeros would only take memory.
        framelane::memory::ZeroedBuffer resized(static_cast<size_t>(frame_size));
        const size_t kept = std::min(resized.size(), frame_buffer_.size());  // an empty buffer has no data()
        if (frame_buffer_written_ && kept > 0) std::memcpy(resized.data(), frame_buffer_.data(), kept);
        frame_buffer_ = std::move(resized);
    }
    return true;
}

bool DeckLinkOutput::set_frame_data(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(frame_mutex_);
        if (size <= frame_buffer_.size()) {
            if (size > 0) {
                std::memcpy(frame_buffer_.data(), data, size);
                frame_buffer_written_ = true;
            }
            return true;
        }
    }
    report("Frame data too large");
    return false;
}

ComRef<IDeckLinkMutableVideoFrame> DeckLinkOutput::create_filled_frame(IDeckLinkOutput* output,
                                                                       const VideoSettings& settings,
                                                                       const uint8_t* data, size_t size) {
    uint8_t* bytes = nullptr;
    long frame_row = 0;
    ComRef<IDeckLinkMutableVideoFrame> frame = create_card_frame(output, settings, bytes, frame_row);
    if (!frame) return {};
    copy_rows(bytes, static_cast<size_t>(frame_row), data, size,
              static_cast<size_t>(frame_row_bytes(RowLayout::Packed, settings.format, settings.width)),
              static_cast<size_t>(settings.height));
    return frame;
}

ComRef<IDeckLinkMutableVideoFrame> DeckLinkOutput::create_card_frame(IDeckLinkOutput* output,
                                                                     const VideoSettings& settings, uint8_t*& bytes,
                                                                     long& frame_row) {
    const int32_t row_bytes = frame_row_bytes(RowLayout::Packed, settings.format, settings.width);
    const int32_t card_row = frame_row_bytes(RowLayout::Card, settings.format, settings.width);
    if (row_bytes < 0 || card_row < 0 ||
        frame_size_bytes(RowLayout::Card, settings.format, settings.width, settings.height) < 0) {
        report("Invalid frame size");  // setup_output never accepts such settings
        return {};
    }
    // The driver's frames have the driver's rows: asked for shorter ones, a
    // card refuses the frame or shows it sheared.
    IDeckLinkMutableVideoFrame* raw_frame = nullptr;
    if (output->CreateVideoFrame(settings.width, settings.height, card_row,
                                 static_cast<BMDPixelFormat>(settings.format), bmdFrameFlagDefault,
                                 &raw_frame) != S_OK ||
        !raw_frame) {
        report("Could not create frame");
        return {};
    }
    ComRef<IDeckLinkMutableVideoFrame> frame(raw_frame);
    // The frame says how long its rows are; that is the layout it is read in.
    frame_row = frame->GetRowBytes();
    if (frame_row < row_bytes || frame_row > INT32_MAX) {
        report("Could not create frame: its rows are " + std::to_string(frame_row) + " bytes, the picture's " +
               std::to_string(row_bytes));
        return {};
    }
    void* start = nullptr;
    if (frame->GetBytes(&start) != S_OK || !start) {
        // Showing a frame without its picture would be a failure reported as success.
        report("Could not get frame buffer");
        return {};  // `frame` releases the SDK frame
    }
    bytes = static_cast<uint8_t*>(start);
    return frame;
}

bool DeckLinkOutput::acquire_frame(WritableFrame& writable) {
    if (!output_) {
        report("DeckLink output not initialized");
        return false;
    }
    if (!output_enabled_.load()) {
        report("Video output not enabled");
        return false;
    }
    uint8_t* bytes = nullptr;
    long frame_row = 0;
    ComRef<IDeckLinkMutableVideoFrame> frame = create_card_frame(output_.get(), current_settings_, bytes, frame_row);
    if (!frame) return false;
    writable.frame = std::move(frame);
    writable.bytes = bytes;
    writable.width = current_settings_.width;
    writable.height = current_settings_.height;
    writable.row_bytes = static_cast<int32_t>(frame_row);
    writable.format = current_settings_.format;
    return true;
}

bool DeckLinkOutput::fits_current_settings(IDeckLinkMutableVideoFrame* frame) {
    if (!frame) {
        report("No frame to hand to the card");
        return false;
    }
    if (frame->GetWidth() != current_settings_.width || frame->GetHeight() != current_settings_.height ||
        frame->GetPixelFormat() != static_cast<BMDPixelFormat>(current_settings_.format)) {
        report("The frame was acquired for another mode or pixel format than the output's current one");
        return false;
    }
    return true;
}

bool DeckLinkOutput::display_acquired_frame(ComRef<IDeckLinkMutableVideoFrame>& frame,
                                            const BlockingCallRunner& run_blocking) {
    if (!output_) {
        report("DeckLink output not initialized");
        return false;
    }
    if (!fits_current_settings(frame.get())) return false;
    return display_made_frame(output_.share(), std::move(frame), run_blocking);
}

void DeckLinkOutput::copy_rows(uint8_t* frame, size_t frame_row, const uint8_t* data, size_t size, size_t row,
                               size_t height) {
    const size_t picture = std::min(size, row * height);
    if (frame_row == row) {
        if (picture > 0) std::memcpy(frame, data, picture);
        return;
    }
    // Row by row; the padding at each row's end is zeros, so nothing of an
    // earlier picture in the driver's buffer goes out with this one.
    for (size_t y = 0; y < height; ++y) {
        uint8_t* to = frame + y * frame_row;
        const size_t offset = y * row;
        const size_t count = offset < picture ? std::min(row, picture - offset) : 0;
        if (count > 0) std::memcpy(to, data + offset, count);
        std::memset(to + count, 0, frame_row - count);
    }
}

ComRef<IDeckLinkVideoFrame> DeckLinkOutput::with_hdr_state(ComRef<IDeckLinkMutableVideoFrame> frame) const {
    if (!hdr_enabled_) return ComRef<IDeckLinkVideoFrame>(frame.detach());
    // The wrapper takes its own reference; ours goes, so it holds the only one.
    return ComRef<IDeckLinkVideoFrame>(
        new DeckLinkHdrVideoFrame(frame.get(), hdr_metadata_, hdr_eotf_, hdr_colorimetry_));
}

bool DeckLinkOutput::display_frame(const BlockingCallRunner& run_blocking) {
    if (!output_) {
        report("DeckLink output not initialized");
        return false;
    }
    // Our own reference for the whole call: a cleanup on another thread while
    // the display call waits cannot pull the interface away from under it.
    ComRef<IDeckLinkOutput> output = output_.share();

    ComRef<IDeckLinkMutableVideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(frame_mutex_);
        frame = create_filled_frame(output.get(), current_settings_, frame_buffer_.data(), frame_buffer_.size());
    }
    if (!frame) return false;
    return display_made_frame(std::move(output), std::move(frame), run_blocking);
}

bool DeckLinkOutput::display_made_frame(ComRef<IDeckLinkOutput> output, ComRef<IDeckLinkMutableVideoFrame> frame,
                                        const BlockingCallRunner& run_blocking) {
    ComRef<IDeckLinkVideoFrame> to_display = with_hdr_state(std::move(frame));

    IDeckLinkVideoFrame* shown = to_display.get();
    IDeckLinkOutput* sdk = output.get();
    const std::function<HRESULT()> call = [sdk, shown] { return sdk->DisplayVideoFrameSync(shown); };
    const HRESULT result = run_blocking ? run_blocking(call) : call();
    to_display.reset();  // whatever the display call said

    if (result != S_OK) {
        report("Could not display video frame");
        return false;
    }
    return true;
}

bool DeckLinkOutput::stop_output() {
    if (scheduled_playback_running()) end_scheduled_playback({});
    if (output_enabled_.load() && output_) {
        output_->DisableVideoOutput();
        output_enabled_.store(false);
    }
    return true;
}

void DeckLinkOutput::cleanup() {
    stop_output();
    configuration_.reset();
    output_.reset();
    device_.reset();
}

bool DeckLinkOutput::is_pixel_format_supported(DisplayMode mode, PixelFormat format) {
    if (!output_) return false;
    BMDDisplayMode actual_mode = 0;
    DeckLinkBool supported = false;
    const HRESULT result = output_->DoesSupportVideoMode(
        bmdVideoConnectionUnspecified, static_cast<BMDDisplayMode>(mode), static_cast<BMDPixelFormat>(format),
        bmdNoVideoOutputConversion, bmdSupportedVideoModeDefault, &actual_mode, &supported);
    return result == S_OK && supported;
}

DeckLinkOutput::OutputInfo DeckLinkOutput::get_current_output_info() {
    OutputInfo info;
    info.display_mode = current_settings_.mode;
    info.pixel_format = current_settings_.format;
    info.width = current_settings_.width;
    info.height = current_settings_.height;
    info.framerate = current_settings_.framerate;

    if (configuration_) {
        DeckLinkBool enabled = false;
        if (configuration_->GetFlag(bmdDeckLinkConfig444SDIVideoOutput, &enabled) == S_OK)
            info.rgb444_mode_enabled = enabled;
    }

    if (output_) {
        for_each_display_mode(output_.get(), [&](IDeckLinkDisplayMode& mode) {
            if (static_cast<int32_t>(mode.GetDisplayMode()) != static_cast<int32_t>(current_settings_.mode))
                return true;
            // A name that is not UTF-8 fails the call (RuntimeError); an unreadable one is "Unknown mode".
            DeckLinkString name = nullptr;
            if (mode.GetName(&name) == S_OK) info.display_mode_name = take_sdk_string(name);
            return false;
        });
    }
    if (info.display_mode_name.empty()) info.display_mode_name = "Unknown mode";
    info.pixel_format_name = pixel_format_name(current_settings_.format);
    return info;
}

void DeckLinkOutput::set_hdr_metadata(Gamut colorimetry, Eotf eotf) {
    hdr_enabled_ = true;
    hdr_colorimetry_ = colorimetry;
    hdr_eotf_ = eotf;
    if (eotf != Eotf::PQ) {
        // SDR, traditional HDR and HLG frames carry the colour space and the
        // EOTF but no static values.
        hdr_metadata_ = HdrStaticMetadata::zeros();
        return;
    }
    HdrStaticMetadata m;  // Rec. 709 primaries, D65, 1000 / 0.0001, 1000, 50
    if (colorimetry == Gamut::Rec2020) {
        m.display_primaries_red_x = 0.708;
        m.display_primaries_red_y = 0.292;
        m.display_primaries_green_x = 0.170;
        m.display_primaries_green_y = 0.797;
        m.display_primaries_blue_x = 0.131;
        m.display_primaries_blue_y = 0.046;
    }
    hdr_metadata_ = m;
}

void DeckLinkOutput::set_hdr_static_metadata(Gamut colorimetry, Eotf eotf, const HdrStaticMetadata& static_metadata) {
    hdr_enabled_ = true;
    hdr_colorimetry_ = colorimetry;
    hdr_eotf_ = eotf;
    hdr_metadata_ = static_metadata;  // unchecked, whatever the EOTF
}

void DeckLinkOutput::clear_hdr_metadata() {
    hdr_enabled_ = false;
    hdr_metadata_ = HdrStaticMetadata::zeros();
    hdr_colorimetry_ = Gamut::Rec709;
    hdr_eotf_ = Eotf::SDR;
}

}  // namespace DeckLink
