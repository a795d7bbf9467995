// DeckLinkInput: opening and closing a card's input, and the capture calls.
#include "input/decklink_input.h"

#include <chrono>
#include <utility>

#include "devices/card_walk.h"
#include "devices/diagnostics.h"
#include "devices/display_mode_catalogue.h"

using namespace DeckLink;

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

    if (device_->QueryInterface(IID_IDeckLinkConfiguration, configuration_.put_void()) != S_OK ||
        !configuration_) {
        configuration_.reset();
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

    if (device_->QueryInterface(IID_IDeckLinkInput, input_.put_void()) != S_OK || !input_) {
        input_.reset();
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

    ComRef<IDeckLinkProfileAttributes> attributes;
    if (card->QueryInterface(IID_IDeckLinkProfileAttributes, attributes.put_void()) != S_OK || !attributes) {
        return connections;
    }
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

bool DeckLinkInput::start_capture(PixelFormat format) {
    if (!input_) {
        report("DeckLink input not initialized");
        return false;
    }
    CaptureState& state = *state_;
    if (state.input_enabled.load()) {
        input_->DisableVideoInput();
        state.input_enabled.store(false);
    }
    {
        std::lock_guard<std::mutex> lock(state.format_mutex);
        state.current_settings.format = format;
    }
    state.format_detected.store(false);

    // A request that leaves the input disabled ends any capture still
    // waiting on the run this call replaced.
    const BMDPixelFormat code = capture_enable_code(format);
    if (code == 0) {
        state.end_capture();
        report("Unsupported pixel format for capture");
        return false;
    }
    if (input_->EnableVideoInput(static_cast<BMDDisplayMode>(DisplayMode::HD1080p2997), code,
                                 bmdVideoInputEnableFormatDetection) != S_OK) {
        state.end_capture();
        report("Could not enable video input with format detection");
        return false;
    }
    state.input_enabled.store(true);
    if (input_->StartStreams() != S_OK) {
        report("Could not start input streams");
        return false;
    }
    return true;
}

namespace {

// How a capture call ended; every outcome but Captured has its message.
enum class CaptureOutcome { Captured, NotEnabled, FormatTimeout, FrameTimeout, Invalid };

const char* capture_failure_message(CaptureOutcome outcome) {
    switch (outcome) {
        case CaptureOutcome::NotEnabled: return "Input not enabled";
        case CaptureOutcome::FormatTimeout: return "Timeout waiting for format detection";
        case CaptureOutcome::FrameTimeout: return "Timeout waiting for frame";
        case CaptureOutcome::Invalid: return "Invalid frame received";
        case CaptureOutcome::Captured: break;
    }
    return "";
}

// The waits of one capture call, under frame_mutex (held on entry and on
// return). A stop of capture while it waits ends it as if it had found the
// input stopped on entry.
CaptureOutcome wait_and_take(CaptureState& state, std::unique_lock<std::mutex>& lock, CapturedFrame& taken,
                             int32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const uint64_t stops_on_entry = state.stops;
    if (!state.input_enabled.load()) return CaptureOutcome::NotEnabled;
    const auto stopped = [&state, stops_on_entry] { return state.stops != stops_on_entry; };

    const Clock::time_point deadline =
        Clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(timeout_ms) * 1000000);

    // The format handler raises the flag without a notification: test it
    // every 10 ms; only a stop wakes this wait early.
    while (!state.format_detected.load()) {
        if (Clock::now() >= deadline) return CaptureOutcome::FormatTimeout;
        state.stop_cv.wait_for(lock, std::chrono::milliseconds(10), stopped);
        if (stopped()) return CaptureOutcome::NotEnabled;
    }

    // Only a frame stored from here on satisfies this call.
    state.frame_ready.store(false);

    const int64_t remaining_ms =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count() / 1000000;
    if (remaining_ms > 0) {
        state.frame_cv.wait_for(lock, std::chrono::milliseconds(remaining_ms),
                                [&state, &stopped] { return state.frame_ready.load() || stopped(); });
    }
    if (stopped()) return CaptureOutcome::NotEnabled;
    if (remaining_ms <= 0 || !state.frame_ready.load()) return CaptureOutcome::FrameTimeout;
    if (!state.latest_frame.valid) return CaptureOutcome::Invalid;

    // The bytes change owner; the slot keeps its other fields and no bytes.
    // The frame is spent: a second capture waiting at the same time waits for
    // the next one instead of taking the emptied slot as a frame.
    taken = state.latest_frame;
    state.latest_frame.data.reset();
    state.frame_ready.store(false);
    return CaptureOutcome::Captured;
}

}  // namespace

bool DeckLinkInput::capture_frame(CaptureState& state, CapturedFrame& frame, int32_t timeout_ms) {
    CapturedFrame taken;
    CaptureOutcome outcome;
    {
        std::unique_lock<std::mutex> lock(state.frame_mutex);
        outcome = wait_and_take(state, lock, taken, timeout_ms);
    }
    // Reported with no lock held: the driver's threads never wait on a message.
    if (outcome != CaptureOutcome::Captured) {
        report(capture_failure_message(outcome));
        return false;
    }
    frame = std::move(taken);
    return true;
}

bool DeckLinkInput::stop_capture() {
    if (state_->input_enabled.load() && input_) {
        input_->StopStreams();
        input_->DisableVideoInput();
        state_->end_capture();
    }
    return true;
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
