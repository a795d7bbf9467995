// DeckLinkInput: opening and closing a card's input, and the capture calls.
#include "input/decklink_input.h"

#include <string>
#include <utility>

#include "devices/card_walk.h"
#include "devices/diagnostics.h"
#include "devices/display_mode_catalogue.h"
#include "input/capture_wait.h"

namespace DeckLink {

DeckLinkInput::DeckLinkInput() : state_(std::make_shared<CaptureState>()) {}

DeckLinkInput::~DeckLinkInput() { cleanup(); }

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

bool DeckLinkInput::initialize(int32_t device_index, std::optional<InputConnection> input_connection) {
    // An object that is already open lets go of its old card first.
    cleanup();

    ComRef<IDeckLink> card;
    if (!open_card(device_index, card)) return false;
    device_ = std::move(card);

    configuration_ = query<IDeckLinkConfiguration>(device_.get(), IID_IDeckLinkConfiguration);
    if (!configuration_) {
        report("Could not get IDeckLinkConfiguration interface");
        return false;
    }

    if (input_connection) {
        const auto connection = static_cast<int64_t>(*input_connection);
        if (configuration_->SetInt(bmdDeckLinkConfigVideoInputConnection, connection) != S_OK) {
            report("Could not set input connection");
            return false;
        }
    }

    check_hdmi_and_apply_edid();

    input_ = query<IDeckLinkInput>(device_.get(), IID_IDeckLinkInput);
    if (!input_) {
        report("Could not get IDeckLinkInput interface");
        return false;
    }

    callback_ = ComRef<DeckLinkInputCallback>(new DeckLinkInputCallback(this));
    if (input_->SetCallback(callback_.get()) != S_OK) {
        report("Could not set input callback");
        return false;
    }
    return true;
}

void DeckLinkInput::cleanup() {
    stop_capture();
    // The driver holds a reference to the callback until it is unregistered:
    // stop, disable, unregister, then release.
    if (input_ && callback_) input_->SetCallback(nullptr);
    // From here no event reaches this object, even one the driver is still
    // delivering on another thread; then the interfaces can go.
    if (callback_) {
        callback_->detach_owner();
        callback_.reset();
    }
    input_.reset();
    configuration_.reset();
    hdmi_edid_.reset();
    device_.reset();
}

std::vector<InputConnection> DeckLinkInput::get_available_input_connections(int32_t device_index) {
    std::vector<InputConnection> connections;
    if (device_index < 0) return connections;
    ComRef<IDeckLink> card;
    if (find_card(device_index, card) != CardLookup::Found) return connections;

    const auto attributes = query<IDeckLinkProfileAttributes>(card.get(), IID_IDeckLinkProfileAttributes);
    if (!attributes) return connections;
    int64_t bits = 0;
    if (attributes->GetInt(BMDDeckLinkVideoInputConnections, &bits) != S_OK) return connections;
    static constexpr InputConnection order[] = {
        InputConnection::SDI,       InputConnection::HDMI,      InputConnection::OpticalSDI,
        InputConnection::Component, InputConnection::Composite, InputConnection::SVideo,
    };
    for (InputConnection connection : order) {
        if (bits & static_cast<int64_t>(connection)) connections.push_back(connection);
    }
    return connections;
}

// ---------------------------------------------------------------------------
// Capture calls
// ---------------------------------------------------------------------------

namespace {

// The SDK pixel format the input is enabled with for a requested format;
// 0 when the request cannot be captured. The R'G'B' requests are enabled in
// the card's big-endian capture formats.
BMDPixelFormat capture_enable_code(PixelFormat format) {
    switch (format) {
        case PixelFormat::YUV8: return bmdFormat8BitYUV;
        case PixelFormat::BGRA: return bmdFormat8BitBGRA;
        case PixelFormat::RGB10: return bmdFormat10BitRGB;  // 'r210'
        case PixelFormat::RGB12: return bmdFormat12BitRGB;  // 'R12B'
        case PixelFormat::YUV10: return bmdFormat10BitYUV;
    }
    return 0;
}

}  // namespace

bool DeckLinkInput::card_detects_input_format() {
    const auto attributes = query<IDeckLinkProfileAttributes>(device_.get(), IID_IDeckLinkProfileAttributes);
    DeckLinkBool detects = true;
    if (!attributes || attributes->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &detects) != S_OK) return true;
    return detects;
}

int64_t DeckLinkInput::card_audio_channels() {
    const auto attributes = query<IDeckLinkProfileAttributes>(device_.get(), IID_IDeckLinkProfileAttributes);
    int64_t channels = 0;
    if (!attributes || attributes->GetInt(BMDDeckLinkMaximumAudioChannels, &channels) != S_OK) return -1;
    return channels;
}

bool DeckLinkInput::start_capture(PixelFormat format, int32_t queue_frames, std::optional<DisplayMode> mode,
                                  int32_t audio_channels, int32_t audio_sample_bits) {
    if (queue_frames < 0) {
        report("Capture queue length must not be negative: ", queue_frames);
        return false;
    }
    if (audio_channels != 0 && audio_channels != 2 && audio_channels != 8 && audio_channels != 16) {
        report("audio_channels must be 0 (no audio), 2, 8 or 16, not " + std::to_string(audio_channels));
        return false;
    }
    if (audio_sample_bits != 16 && audio_sample_bits != 32) {
        report("audio_sample_bits must be 16 or 32, not " + std::to_string(audio_sample_bits));
        return false;
    }
    if (!input_) {
        report("DeckLink input not initialized");
        return false;
    }
    if (audio_channels > 0) {
        const int64_t most = card_audio_channels();
        if (most >= 0 && audio_channels > most) {
            report("This card carries at most " + std::to_string(most) + " audio channels, not " +
                   std::to_string(audio_channels));
            return false;
        }
    }
    // Asked before anything is stopped: a capture that cannot start leaves
    // a running one as it is.
    const bool detection = card_detects_input_format();
    if (!detection && !mode) {
        report("This card cannot detect its input's format: pass the signal's display mode to start_capture");
        return false;
    }
    const DisplayMode enabled_mode = mode.value_or(DisplayMode::HD1080p2997);
    CaptureState& state = *state_;
    if (state.input_enabled.load()) {
        // The run this call replaces stops here: a format change in flight
        // must not re-arm it meanwhile (see stop_capture).
        std::lock_guard<std::mutex> streams(streams_mutex_);
        input_->DisableVideoInput();
        if (audio_enabled_) input_->DisableAudioInput();
        audio_enabled_ = false;
        state.input_enabled.store(false);
        end_capture_memory();
        // Its iterations end with it, as at a stop.
        state.end_run();
    }
    // What the input is enabled with: frames that come before any format
    // change (a signal that already matches) are in this mode and format.
    // The card is asked for the mode's raster and rate only for a format it
    // can be enabled with.
    const BMDPixelFormat code = capture_enable_code(format);
    VideoSettings enabled;
    enabled.mode = enabled_mode;
    enabled.format = format;
    BMDTimeScale enabled_time_scale = 0;
    if (code != 0) {
        ComRef<IDeckLinkDisplayMode> display_mode;
        if (input_->GetDisplayMode(static_cast<BMDDisplayMode>(enabled_mode), display_mode.put()) == S_OK &&
            display_mode) {
            enabled.width = static_cast<int32_t>(display_mode->GetWidth());
            enabled.height = static_cast<int32_t>(display_mode->GetHeight());
            BMDTimeValue frame_duration = 0;
            if (display_mode->GetFrameRate(&frame_duration, &enabled_time_scale) == S_OK && frame_duration > 0 &&
                enabled_time_scale > 0) {
                enabled.framerate = static_cast<double>(enabled_time_scale) / static_cast<double>(frame_duration);
            } else {
                enabled_time_scale = 0;
            }
        }
    }
    state.format_detected.store(false);
    // The input is disabled: nothing of the run this call replaces can arrive
    // after its frames and counts are let go.
    state.restart(static_cast<std::size_t>(queue_frames));
    {
        std::lock_guard<std::mutex> lock(state.format_mutex);
        state.current_settings.format = format;
        state.current_settings.mode = enabled_mode;
        state.enabled_settings = enabled;
        if (enabled_time_scale > 0) {
            state.time_scale_mode = static_cast<BMDDisplayMode>(enabled_mode);
            state.time_scale = enabled_time_scale;
        }
        state.audio_channels = static_cast<uint32_t>(audio_channels);
        state.audio_sample_bytes = audio_channels > 0 ? static_cast<uint32_t>(audio_sample_bits / 8) : 0;
    }

    // A request that leaves the input disabled ends any capture still
    // waiting on the run this call replaced.
    if (code == 0) {
        state.end_capture();
        report("Unsupported pixel format for capture");
        return false;
    }
    const BMDVideoInputFlags flags = detection ? bmdVideoInputEnableFormatDetection : bmdVideoInputFlagDefault;
    give_capture_memory();
    if (input_->EnableVideoInput(static_cast<BMDDisplayMode>(enabled_mode), code, flags) != S_OK) {
        end_capture_memory();
        state.end_capture();
        report(detection ? "Could not enable video input with format detection" : "Could not enable video input");
        return false;
    }
    if (audio_channels > 0) {
        // Before the streams start: the card chooses its audio format then.
        const HRESULT hr = input_->EnableAudioInput(
            bmdAudioSampleRate48kHz,
            audio_sample_bits == 16 ? bmdAudioSampleType16bitInteger : bmdAudioSampleType32bitInteger,
            static_cast<uint32_t>(audio_channels));
        if (hr != S_OK) {
            input_->DisableVideoInput();
            state.end_capture();
            report("Could not enable audio input (" + std::to_string(audio_channels) + " channels of " +
                   std::to_string(audio_sample_bits) + "-bit samples at 48 kHz)");
            return false;
        }
        audio_enabled_ = true;
    }
    state.input_enabled.store(true);
    if (input_->StartStreams() != S_OK) {
        report("Could not start input streams");
        return false;
    }
    return true;
}

bool DeckLinkInput::capture_frame(CaptureState& state, CapturedFrame& frame, int32_t timeout_ms,
                                  CaptureWaitHost& host) {
    CaptureWait wait(state, timeout_ms);
    CapturedFrame taken;
    const CaptureOutcome outcome = wait_in_slices(wait, taken, host);
    // Reported with no lock held: the driver's threads never wait on a message.
    if (outcome != CaptureOutcome::Captured) {
        report(capture_failure_message(outcome));
        return false;
    }
    frame = std::move(taken);
    return true;
}

bool DeckLinkInput::stop_capture() {
    std::lock_guard<std::mutex> streams(streams_mutex_);
    if (state_->input_enabled.load() && input_) {
        input_->StopStreams();
        input_->DisableVideoInput();
        if (audio_enabled_) input_->DisableAudioInput();
        audio_enabled_ = false;
        state_->end_capture();
        end_capture_memory();
        // The stream's recycled buffers go back to the system; frames Python
        // still holds free theirs as they are let go.
        release_idle_captured_frame_buffers();
    }
    return true;
}

ComRef<CaptureMemory> DeckLinkInput::capture_memory() {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    return memory_.share();
}

void DeckLinkInput::give_capture_memory() {
    ComRef<CaptureMemory> memory(CaptureMemory::create());
    // A driver that takes no allocator delivers into its own memory, and the
    // frames are copied out of it.
    if (input_->SetVideoInputFrameMemoryAllocator(memory.get()) != S_OK) memory.reset();
    ComRef<CaptureMemory> replaced;
    std::lock_guard<std::mutex> lock(memory_mutex_);
    replaced = std::exchange(memory_, std::move(memory));
}

void DeckLinkInput::end_capture_memory() {
    ComRef<CaptureMemory> ended;
    {
        std::lock_guard<std::mutex> lock(memory_mutex_);
        ended = std::exchange(memory_, ComRef<CaptureMemory>());
    }
    if (!ended) return;
    // The input is disabled: no frame arrives into this memory any more.
    input_->SetVideoInputFrameMemoryAllocator(nullptr);
    ended->let_go_of_frames();
}

VideoSettings DeckLinkInput::get_detected_format() {
    std::lock_guard<std::mutex> lock(state_->format_mutex);
    return state_->detected_settings;
}

PixelFormat DeckLinkInput::get_detected_pixel_format() {
    std::lock_guard<std::mutex> lock(state_->format_mutex);
    return state_->detected_settings.format;
}

// ---------------------------------------------------------------------------
// Display-mode queries
// ---------------------------------------------------------------------------

VideoSettings DeckLinkInput::get_video_settings(DisplayMode mode) {
    return DeckLink::get_video_settings(input_.get(), mode);
}

std::vector<DisplayModeInfo> DeckLinkInput::get_supported_display_modes() {
    return DeckLink::get_supported_display_modes(input_.get());
}

}  // namespace DeckLink
