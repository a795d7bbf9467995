// DeckLinkInput: drives the video input of one card. It opens the card by its
// index, optionally chooses the input connection, advertises the dynamic
// ranges in the HDMI EDID, registers its callback, starts capture with format
// detection and hands out one frame at a time.
//
// Threads: Python calls come in one at a time except capture_frame, whose
// waits run with the interpreter lock released on the shared CaptureState
// only. The card's callback threads reach the object through
// DeckLinkInputCallback, which cleanup detaches before any interface is
// released. Plain C++: the binding layer decides where the interpreter lock is
// released.
//
// Its methods are defined in decklink_input.cpp (lifecycle, capture calls,
// display-mode queries), hdmi_edid.cpp (the HDMI EDID dynamic ranges) and
// frame_handoff.cpp (the driver's events: format changes, arriving frames).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "devices/com_ref.h"
#include "input/capture_state.h"
#include "input/capture_statistics.h"
#include "input/capture_wait.h"
#include "input/capture_memory.h"
#include "input/captured_frame.h"
#include "input/input_callback.h"
#include "sdk/DeckLinkAPI.h"
#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

// Lets go of the idle buffers captured frames are recycled in (input/frame_handoff.cpp),
// at the end of a stream.
void release_idle_captured_frame_buffers();
// Driver thread: the frame's audio packet (may be null) into `audio`
// (input/audio_packet.cpp).
void read_audio_packet(IDeckLinkAudioInputPacket* packet, uint32_t channels, uint32_t sample_bytes,
                       CapturedAudio& audio);

class DeckLinkInput {
public:
    using CapturedFrame = DeckLink::CapturedFrame;

    // SDR | HDR Static PQ | HDR Static HLG.
    static constexpr int64_t default_dynamic_range_mask = 0x60000000;

    DeckLinkInput();
    ~DeckLinkInput();
    DeckLinkInput(const DeckLinkInput&) = delete;
    DeckLinkInput& operator=(const DeckLinkInput&) = delete;

    // Lifecycle.
    bool initialize(int32_t device_index, std::optional<InputConnection> input_connection);
    void cleanup();
    std::vector<InputConnection> get_available_input_connections(int32_t device_index);

    // Capture calls.
    // queue_frames 0 keeps only the latest frame; N > 0 lets up to N frames
    // wait, oldest first. A negative length is refused before anything is
    // touched.
    //
    // The input is enabled in `mode`, or HD1080p2997 when none is given, with
    // format detection when the card has it; a card without it needs the
    // signal's mode.
    // audio_channels 2, 8 or 16 (no more than the card carries) enables the
    // embedded audio at 48 kHz in audio_sample_bits 16 or 32; 0 captures no
    // audio.
    bool start_capture(PixelFormat format, int32_t queue_frames = 0, std::optional<DisplayMode> mode = std::nullopt,
                       int32_t audio_channels = 0, int32_t audio_sample_bits = 32);
    // Blocks up to timeout_ms; on success moves a frame (the oldest queued, or
    // the newest arrived during the call) into `frame`, which is otherwise
    // left untouched; a failure writes its line and returns false. Safe to
    // run on another thread than the object's other calls: it uses only the
    // shared state it is given (shared_state()). A stop_capture or cleanup
    // while it waits ends it at once, as a call on a stopped input ("Input
    // not enabled"). The wait runs in slices through `host` (capture_wait.h).
    static bool capture_frame(CaptureState& state, CapturedFrame& frame, int32_t timeout_ms, CaptureWaitHost& host);
    bool stop_capture();
    VideoSettings get_detected_format();
    PixelFormat get_detected_pixel_format();
    CaptureStatistics get_capture_statistics() { return state_->statistics_now(); }

    // Display-mode queries on the input interface.
    VideoSettings get_video_settings(DisplayMode mode);
    std::vector<DisplayModeInfo> get_supported_display_modes();

    // HDMI EDID dynamic ranges (hdmi_edid.cpp).
    bool set_hdmi_input_dynamic_ranges(int64_t dynamic_range_mask);

    // What a waiting capture holds on to.
    std::shared_ptr<CaptureState> shared_state() const { return state_; }

    // Called only by DeckLinkInputCallback, on the driver's threads (frame_handoff.cpp).
    void handle_format_changed(IDeckLinkDisplayMode* new_mode, BMDDetectedVideoInputFormatFlags detected_flags);
    void handle_frame_arrived(IDeckLinkVideoInputFrame* video_frame, IDeckLinkAudioInputPacket* audio_packet = nullptr);

private:
    // hdmi_edid.cpp. When the configured input connection reads back as HDMI, write the EDID.
    void check_hdmi_and_apply_edid();
    bool input_is_on_hdmi();
    bool apply_hdmi_edid();
    // frame_handoff.cpp. Callback side: the time scale of a mode no format change has reported,
    // asked of the card once and kept; 0 when the card cannot say.
    BMDTimeScale look_up_time_scale(BMDDisplayMode mode_code);
    // Callback side: the pixel format to re-arm the input with for a detected
    // signal, among those the input says it can capture in `mode_code`.
    BMDPixelFormat rearm_format(BMDDisplayMode mode_code, PixelFormat detected);
    // Whether the card detects its input's format: false only when it says so (decklink_input.cpp).
    bool card_detects_input_format();
    // The audio channels the card carries ('mach'), or -1 when it cannot say.
    int64_t card_audio_channels();

    ComRef<IDeckLink> device_;
    ComRef<IDeckLinkInput> input_;
    ComRef<IDeckLinkConfiguration> configuration_;
    ComRef<IDeckLinkHDMIInputEDID> hdmi_edid_;
    ComRef<DeckLinkInputCallback> callback_;
    int64_t dynamic_range_mask_ = default_dynamic_range_mask;
    std::shared_ptr<CaptureState> state_;
    bool audio_enabled_ = false;  // the input's audio is enabled by start_capture
    // Held while capture is stopped: by stop_capture, and by start_capture
    // while it disables the run it replaces. A format change's re-arm, on a
    // driver thread, only tries it: while a stop is under way, or once
    // capture is off, the re-arm is left out, so it can neither start the
    // streams again behind the stop nor wait for a stop that waits for it.
    std::mutex streams_mutex_;

    // The frame memory of the stream running now, when the card took it
    // (input/capture_memory.h): each stream has its own.
    ComRef<CaptureMemory> capture_memory();
    // Gives the card a new allocator for the stream about to be enabled.
    void give_capture_memory();
    // The end of a stream: its frames let go of, its allocator taken back.
    void end_capture_memory();
    std::mutex memory_mutex_;
    ComRef<CaptureMemory> memory_;  // guarded by memory_mutex_
};

}  // namespace DeckLink
