// The two events of a running input, as DeckLinkInput handles them on the
// driver's threads: a new signal format (record it, re-arm the input for it)
// and a new frame (copy it with its HDR metadata, timecode and stream times,
// and hand it to the capture state, which keeps it for a capture and wakes
// one). Nothing here touches Python.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "devices/com_ref.h"
#include "devices/diagnostics.h"
#include "input/capture_memory.h"
#include "input/decklink_input.h"
#include "memory/picture_pool.h"

namespace DeckLink {

namespace {

// Captured frames' buffers are recycled: a stream of 4K frames would
// otherwise fault in and zero tens of megabytes of fresh memory per frame.
// Two sizes, for an input whose signal changed and one more. Never destroyed,
// since a Python object may hold a frame's bytes until the interpreter's very end.
framelane::memory::PicturePool& captured_frame_pool() {
    static auto* pool = new framelane::memory::PicturePool(2);
    return *pool;
}

// The capture format for a detected signal. Only the R'G'B', 12-bit and
// 8-bit bits are looked at: an 8-bit R'G'B' signal is captured as 10-bit
// R'G'B', and BGRA is never chosen.
PixelFormat format_for_detected_signal(BMDDetectedVideoInputFormatFlags flags) {
    if (flags & bmdDetectedVideoInputRGB444) {
        return (flags & bmdDetectedVideoInput12BitDepth) ? PixelFormat::RGB12 : PixelFormat::RGB10;
    }
    return (flags & bmdDetectedVideoInput8BitDepth) ? PixelFormat::YUV8 : PixelFormat::YUV10;
}

// A four-character code as its characters, for messages.
std::string fourcc(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return "'" + text + "'";
}

Gamut gamut_for_colorspace(int64_t code, Gamut otherwise) {
    switch (code) {
        case bmdColorspaceRec601: return Gamut::Rec601;
        case bmdColorspaceRec709: return Gamut::Rec709;
        case bmdColorspaceRec2020: return Gamut::Rec2020;
        default: return otherwise;
    }
}

Eotf eotf_for_code(int64_t code, Eotf otherwise) {
    switch (code) {
        case 0: return Eotf::SDR;
        case 1: return Eotf::HDR_Traditional;
        case 2: return Eotf::PQ;
        case 3: return Eotf::HLG;
        default: return otherwise;
    }
}

// Reads the frame's static HDR metadata into `frame`. A value whose read
// succeeded is kept even when its group is incomplete; unread values stay 0.
void read_hdr_metadata(IDeckLinkVideoFrameMetadataExtensions& metadata, CapturedFrame& frame) {
    int64_t code = 0;
    if (metadata.GetInt(bmdDeckLinkFrameMetadataColorspace, &code) == S_OK) {
        frame.has_metadata = true;
        frame.colorspace = gamut_for_colorspace(code, frame.colorspace);
    }
    if (metadata.GetInt(bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc, &code) == S_OK) {
        frame.has_metadata = true;
        frame.eotf = eotf_for_code(code, frame.eotf);
    }

    // The values are read in order; within a group the first refusal ends
    // the group's reads and leaves its flag false.
#define FRAMELANE_HDR_GROUP_START(field, id, output_default, group, last) frame.group = true;
#define FRAMELANE_HDR_FIELD_READ(field, id, output_default, group, last) \
    if (frame.group) {                                                   \
        double value = 0.0;                                              \
        if (metadata.GetFloat(id, &value) == S_OK)                       \
            frame.field = value;                                         \
        else                                                             \
            frame.group = false;                                         \
    }
    FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_GROUP_START)
    FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_READ)
#undef FRAMELANE_HDR_FIELD_READ
#undef FRAMELANE_HDR_GROUP_START
}

// The byte count of a delivered picture, height × row bytes as the card
// reports them, or nothing when the card's sizes describe no picture the
// frame record can hold: a negative size, one past its 32-bit fields, or a
// product past 2^31 - 1 bytes (the SDK's frame sizes are 32-bit, as on the
// output side). Such a frame is stored as invalid, never with a wrapped size.
std::optional<int64_t> picture_size(int64_t width, int64_t height, int64_t row_bytes) {
    constexpr int64_t largest = std::numeric_limits<int32_t>::max();
    for (const int64_t size : {width, height, row_bytes}) {
        if (size < 0 || size > largest) return std::nullopt;
    }
    // Both factors are below 2^31, so the 64-bit product cannot overflow.
    const int64_t bytes = height * row_bytes;
    if (bytes > largest) return std::nullopt;
    return bytes;
}

// The frame's place in the stream, in `time_scale` (0: not known, nothing
// read), and when the card made it, in nanoseconds on the card's clock.
// A value the frame cannot give stays 0.
void read_stream_times(IDeckLinkVideoInputFrame& video_frame, BMDTimeScale time_scale, CapturedFrame& frame) {
    if (time_scale > 0) {
        BMDTimeValue stream_time = 0, frame_duration = 0;
        if (video_frame.GetStreamTime(&stream_time, &frame_duration, time_scale) == S_OK) {
            frame.stream_time = stream_time;
            frame.frame_duration = frame_duration;
        }
    }
    constexpr BMDTimeScale nanoseconds = 1000000000;
    BMDTimeValue hardware_time = 0, hardware_duration = 0;
    if (video_frame.GetHardwareReferenceTimestamp(nanoseconds, &hardware_time, &hardware_duration) == S_OK) {
        frame.hardware_time = hardware_time;
    }
}

}  // namespace

std::shared_ptr<FrameBytes> captured_frame_buffer(size_t size) { return captured_frame_pool().take(size); }

void release_idle_captured_frame_buffers() { captured_frame_pool().release_idle(); }

void DeckLinkInput::handle_format_changed(IDeckLinkDisplayMode* new_mode,
                                          BMDDetectedVideoInputFormatFlags detected_flags) {
    const PixelFormat format = format_for_detected_signal(detected_flags);
    const BMDDisplayMode mode_code = new_mode->GetDisplayMode();
    const auto mode = static_cast<DisplayMode>(mode_code);
    const long width = new_mode->GetWidth();
    const long height = new_mode->GetHeight();
    // One reading gives the rate and the time scale frames of this mode give
    // their stream times in.
    BMDTimeValue frame_duration = 0;
    BMDTimeScale time_scale = 0;
    const bool timed = new_mode->GetFrameRate(&frame_duration, &time_scale) == S_OK;
    const double framerate =
        (timed && frame_duration != 0) ? static_cast<double>(time_scale) / static_cast<double>(frame_duration) : 0.0;

    CaptureState& state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.format_mutex);
        state.detected_settings.format = format;
        state.detected_settings.mode = mode;
        state.detected_settings.width = static_cast<int32_t>(width);
        state.detected_settings.height = static_cast<int32_t>(height);
        state.detected_settings.framerate = framerate;
        state.format_detected.store(true);
        state.current_settings.format = format;
        state.current_settings.mode = mode;
        if (timed && time_scale > 0) {
            state.time_scale_mode = mode_code;
            state.time_scale = time_scale;
        }
    }
    state.count_format_change();

    // Re-arm the input for the detected signal, keeping format detection on.
    // The results are not looked at: the next event tells what the card did.
    // Not while capture is being stopped, nor after it stopped: a format
    // reported then must not set the streams going again.
    std::unique_lock<std::mutex> streams(streams_mutex_, std::try_to_lock);
    if (!streams.owns_lock() || !state.input_enabled.load()) return;
    if (IDeckLinkInput* input = input_.get()) {
        const BMDPixelFormat code = rearm_format(mode_code, format);
        input->PauseStreams();
        const HRESULT enabled = input->EnableVideoInput(mode_code, code, bmdVideoInputEnableFormatDetection);
        input->FlushStreams();
        input->StartStreams();
        // The card goes on in what it had before, or not at all: say so once
        // per refused signal rather than leave a capture waiting in silence.
        if (enabled != S_OK)
            report("Could not re-enable the input for the detected signal (mode " + fourcc(mode_code) + ", format " +
                   fourcc(code) + ")");
    }
}

BMDPixelFormat DeckLinkInput::rearm_format(BMDDisplayMode mode_code, PixelFormat detected) {
    // R'G'B' signals can also be captured in the card's big-endian formats,
    // which cards that have no little-endian R'G'B' capture offer instead.
    const BMDPixelFormat preferred = static_cast<BMDPixelFormat>(detected);
    BMDPixelFormat fallback = 0;
    if (detected == PixelFormat::RGB10) fallback = bmdFormat10BitRGB;
    if (detected == PixelFormat::RGB12) fallback = bmdFormat12BitRGB;
    IDeckLinkInput* input = input_.get();
    const auto supports = [&](BMDPixelFormat code) {
        DeckLinkBool supported = false;
        BMDDisplayMode actual = 0;
        const HRESULT hr =
            input->DoesSupportVideoMode(bmdVideoConnectionUnspecified, mode_code, code, bmdNoVideoInputConversion,
                                        bmdSupportedVideoModeDefault, &actual, &supported);
        // A card that cannot answer is asked for what the signal is.
        return hr != S_OK || supported;
    };
    if (!input || fallback == 0 || supports(preferred)) return preferred;
    return supports(fallback) ? fallback : preferred;
}

void DeckLinkInput::handle_frame_arrived(IDeckLinkVideoInputFrame* video_frame,
                                         IDeckLinkAudioInputPacket* audio_packet) {
    CaptureState& state = *state_;
    if (video_frame->GetFlags() & bmdFrameHasNoInputSource) {
        state.count_frame_without_signal();
        return;
    }
    {
        // A signal that already matched what the input was enabled with is
        // never reported: its first frame says that it is there.
        std::lock_guard<std::mutex> lock(state.format_mutex);
        if (!state.format_detected.load()) {
            state.detected_settings = state.enabled_settings;
            state.format_detected.store(true);
        }
    }

    CapturedFrame frame;
    const int64_t width = video_frame->GetWidth();
    const int64_t height = video_frame->GetHeight();
    const int64_t row_bytes = video_frame->GetRowBytes();
    const std::optional<int64_t> size = picture_size(width, height, row_bytes);
    if (size) {
        frame.width = static_cast<int32_t>(width);
        frame.height = static_cast<int32_t>(height);
        frame.row_bytes = static_cast<int32_t>(row_bytes);
    }
    frame.format = static_cast<PixelFormat>(video_frame->GetPixelFormat());
    double detected_rate = 0.0;
    BMDTimeScale time_scale = 0;
    {
        std::lock_guard<std::mutex> lock(state.format_mutex);
        frame.mode = state.current_settings.mode;
        if (state.time_scale_mode == static_cast<BMDDisplayMode>(frame.mode)) time_scale = state.time_scale;
    }
    if (time_scale == 0) time_scale = look_up_time_scale(static_cast<BMDDisplayMode>(frame.mode));
    read_stream_times(*video_frame, time_scale, frame);
    frame.colorspace = Gamut::Rec709;
    frame.eotf = Eotf::SDR;

    if (const auto metadata =
            query<IDeckLinkVideoFrameMetadataExtensions>(video_frame, IID_IDeckLinkVideoFrameMetadataExtensions)) {
        read_hdr_metadata(*metadata.get(), frame);
    }

    {
        // A high-frame-rate timecode counts every frame (0-59 at 60p) and is
        // taken as it is; asked first, since 'any' may also give it. Other RP
        // 188 timecodes count frame pairs above 30 frames a second.
        ComRef<IDeckLinkTimecode> timecode;
        bool counts_pairs = false;
        if (video_frame->GetTimecode(bmdTimecodeRP188HighFrameRate, timecode.put()) != S_OK || !timecode) {
            timecode.reset();
            counts_pairs = video_frame->GetTimecode(bmdTimecodeRP188Any, timecode.put()) == S_OK && timecode;
        }
        if (timecode) {
            const BMDTimecodeFlags tc_flags = timecode->GetFlags();
            uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
            if (timecode->GetComponents(&hours, &minutes, &seconds, &frames) == S_OK) {
                {
                    std::lock_guard<std::mutex> lock(state.format_mutex);
                    detected_rate = state.detected_settings.framerate;
                }
                // The field mark tells the second frame of a pair.
                if (counts_pairs && detected_rate > 30.0 && frames < 30) {
                    frames = static_cast<uint8_t>(frames * 2 + ((tc_flags & bmdTimecodeFieldMark) ? 1 : 0));
                }
                frame.has_timecode = true;
                frame.timecode_hours = hours;
                frame.timecode_minutes = minutes;
                frame.timecode_seconds = seconds;
                frame.timecode_frames = frames;
                frame.timecode_is_drop_frame = (tc_flags & bmdTimecodeIsDropFrame) != 0;
            }
        }
    }

    // The picture: in our own memory as the card delivered it when it used our
    // allocator, else copied out of the card's buffer into the frame's own.
    // A frame whose sizes are impossible stays invalid, its bytes unread.
    void* bytes = nullptr;
    if (size && video_frame->GetBytes(&bytes) == S_OK) {
        if (*size == 0) {
            frame.valid = true;
        } else if (bytes) {
            const ComRef<CaptureMemory> memory = capture_memory();
            if (memory) frame.data = memory->share_picture(video_frame, bytes, static_cast<size_t>(*size));
            if (!frame.data) {
                std::shared_ptr<FrameBytes> copy = captured_frame_buffer(static_cast<size_t>(*size));
                std::memcpy(copy->data(), bytes, copy->size());
                frame.data = std::move(copy);
            }
            frame.valid = true;
        }
    }

    uint32_t audio_channels = 0, audio_sample_bytes = 0;
    {
        std::lock_guard<std::mutex> lock(state.format_mutex);
        audio_channels = state.audio_channels;
        audio_sample_bytes = state.audio_sample_bytes;
    }
    read_audio_packet(audio_packet, audio_channels, audio_sample_bytes, frame.audio);

    state.store_frame(std::move(frame));
}

BMDTimeScale DeckLinkInput::look_up_time_scale(BMDDisplayMode mode_code) {
    IDeckLinkInput* input = input_.get();
    if (!input) return 0;
    ComRef<IDeckLinkDisplayMode> mode;
    if (input->GetDisplayMode(mode_code, mode.put()) != S_OK || !mode) return 0;
    BMDTimeValue frame_duration = 0;
    BMDTimeScale time_scale = 0;
    if (mode->GetFrameRate(&frame_duration, &time_scale) != S_OK || time_scale <= 0) return 0;
    std::lock_guard<std::mutex> lock(state_->format_mutex);
    state_->time_scale_mode = mode_code;
    state_->time_scale = time_scale;
    return time_scale;
}

}  // namespace DeckLink
