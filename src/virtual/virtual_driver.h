// The virtual card driver: its entry points and its control surface.
//
// The driver implements the SDK interfaces of sdk/DeckLinkAPI.h, whole vendor
// tables, for a set of in-process cards. create_iterator() and
// create_api_information() are its two entry points, where the vendor's
// library has CreateDeckLinkIteratorInstance_0004 and
// CreateDeckLinkAPIInformationInstance_0001. The rest of this header is what
// the Python control submodule (module/bind_virtual.cpp) uses to configure the cards,
// inject faults, read the call log and drive the inputs.
// Plain C++: no Python types here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/page_allocator.h"

class IDeckLinkIterator;
class IDeckLinkAPIInformation;

namespace framelane::virtual_driver {

// A picture's bytes: memory that goes back to the system when freed.
using framelane::memory::PictureBytes;

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

// A new iterator over the current cards; one reference, owned by the caller.
// Logged as "CreateDeckLinkIteratorInstance" (no card); a fault injected under
// that name makes it return null.
IDeckLinkIterator* create_iterator();

// A new driver-information object (BMDDeckLinkAPIVersion: 0x0E020100,
// "14.2.1"); one reference, owned by the caller. Logged as
// "CreateDeckLinkAPIInformationInstance" (no card); a fault injected under
// that name makes it return null.
IDeckLinkAPIInformation* create_api_information();

// ---------------------------------------------------------------------------
// Display modes the cards know
// ---------------------------------------------------------------------------

struct ModeInfo {
    uint32_t code = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t duration = 0;          // frame duration in time-scale units
    int64_t scale = 0;             // time scale (units per second)
    std::string name;              // "1080p29.97", "PAL", "4K DCI 24", …
    uint32_t field_dominance = 0;  // 'prog', 'lowr' (NTSC family interlaced), 'uppr' (PAL, 1080i); 0 unknown
    uint32_t flags = 0;            // display-mode colour-space flags: SD Rec601, HD Rec709, UHD/8K Rec709|Rec2020
};

// Every DisplayMode member, in enum order.
const std::vector<ModeInfo>& all_modes();
// The member's entry, or a made-up 640×480 at 25 fps with an empty name.
ModeInfo mode_info(uint32_t code);
bool is_known_mode(uint32_t code);

// ---------------------------------------------------------------------------
// Values exchanged with the control surface
// ---------------------------------------------------------------------------

// One in-argument of a logged call.
struct Arg {
    enum Kind { Int, Float, Bool } kind = Int;
    int64_t i = 0;
    double f = 0.0;
    Arg(int64_t v) : kind(Int), i(v) {}
    Arg(uint32_t v) : kind(Int), i(v) {}
    Arg(int32_t v) : kind(Int), i(v) {}
    Arg(double v) : kind(Float), f(v) {}
    Arg(bool v) : kind(Bool), i(v ? 1 : 0) {}
};

struct CallRecord {
    int card = -1;  // -1: no card (iterator creation, an exhausted walk)
    std::string operation;
    std::vector<Arg> args;
};

// The twelve static values, in the order of HdrStaticMetadata's fields.
constexpr int kHdrFloatCount = 12;
extern const char* const kHdrFloatNames[kHdrFloatCount];
extern const uint32_t kHdrFloatIds[kHdrFloatCount];

// What a frame's metadata interface answers. `present` false: the frame has
// no metadata interface. A disengaged value: that query is refused.
struct Metadata {
    bool present = false;
    std::optional<int64_t> colorspace;
    std::optional<int64_t> eotf;
    std::optional<double> values[kHdrFloatCount];
};

struct Timecode {
    uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    uint32_t flags = 0;
    uint32_t user_bits = 0;
};

// What the card found when it examined a displayed frame.
struct Probe {
    struct Qi {
        int32_t hresult = 0;
        bool non_null = false;
        bool same_object = false;
    };
    Qi qi_iunknown, qi_frame, qi_metadata, qi_unknown;
    // Asked of every frame as newer drivers ask; same_object here means the
    // answer's IUnknown is the frame's.
    Qi qi_ancillary_packets, qi_ancillary;
    // Each way the frame's QueryInterface broke COM's rules, in words; empty
    // when it kept them all.
    std::vector<std::string> com_faults;
    uint64_t addref_count = 0, release_count = 0;
    bool has_metadata = false;  // the entries below are meaningful only then
    int32_t get_flag = 0;
    int32_t get_string = 0;
    int32_t get_bytes = 0;
    uint32_t get_bytes_size = 0;
    int32_t get_float_cspc = 0;
    int32_t get_int_hdrx = 0;
};

struct DisplayedFrame {
    int64_t width = 0, height = 0, row_bytes = 0;
    uint32_t pixel_format = 0;
    uint32_t flags = 0;
    uint32_t mode = 0;                         // the output's mode when it was displayed
    std::shared_ptr<const PictureBytes> data;  // null: GetBytes failed
    Metadata metadata;
    Probe probe;
    // When the card showed it: nanoseconds on the card's clock (the steady
    // clock that also stamps input frames' hardware reference timestamps).
    int64_t display_time = 0;
    // Scheduled frames only: the display time it was scheduled for, in its
    // time scale, and the frame period of the playback it was shown in.
    bool scheduled = false;
    int64_t stream_time = 0, time_scale = 0;
    uint64_t slot = 0;
};

// What became of one frame handed to ScheduleVideoFrame, in the order the
// card reported it back.
struct PlaybackRecord {
    int64_t stream_time = 0, duration = 0, time_scale = 0;  // as scheduled
    uint32_t result = 0;                                    // 0 completed, 1 displayed late, 2 dropped, 3 flushed
    bool shown = false;         // completed or displayed late: the entries below are meaningful
    int64_t display_time = 0;   // nanoseconds on the card's clock
    uint64_t slot = 0;          // frame periods since StartScheduledPlayback
    std::vector<uint8_t> head;  // the first 16 bytes of the picture as shown (fewer when unreadable)
};

// What the card found when it examined a completion callback it was given.
struct CallbackProbe {
    Probe::Qi qi_iunknown, qi_callback, qi_unknown;
    uint64_t addref_count = 0, release_count = 0;
};

struct PlaybackStatus {
    bool running = false;                         // between StartScheduledPlayback and the stop
    uint64_t buffered = 0;                        // scheduled frames not yet reported back
    bool callback = false;                        // a completion callback is registered
    uint64_t slots = 0;                           // frame periods since StartScheduledPlayback
    std::optional<CallbackProbe> callback_probe;  // of the last callback registered
    bool audio_enabled = false;                   // EnableAudioOutput until DisableAudioOutput
    uint32_t audio_sample_type = 0, audio_channels = 0, audio_stream_type = 0;
    bool audio_preroll = false;         // BeginAudioPreroll until EndAudioPreroll
    uint64_t audio_buffered = 0;        // sample frames scheduled and not yet played
    uint64_t audio_periods_silent = 0;  // played periods some of whose samples were never scheduled
};

struct OutputState {
    bool enabled = false;
    uint32_t mode = 0;
    uint32_t flags = 0;
};

struct InputState {
    bool enabled = false;
    uint32_t mode = 0;
    uint32_t pixel_format = 0;
    uint32_t flags = 0;
    bool streaming = false;
    bool callback = false;
    uint64_t missed_periods = 0;  // output periods a loopback input never delivered
    // The application's frame memory allocator: whether the stream delivers
    // into it, its buffers the card holds now, and those it took in all.
    bool memory_allocator = false;
    int64_t allocator_buffers = 0;
    int64_t allocator_allocations = 0;
    bool audio_enabled = false;
    uint32_t audio_sample_type = 0, audio_channels = 0;
};

struct EdidState {
    std::optional<int64_t> dynamic_range;
    int64_t writes = 0;
};

struct CardPatch {
    std::optional<std::string> name;
    std::optional<std::string> model_name;  // IDeckLink::GetModelName, attribute 'mdln'; "DeckLink Virtual"
    std::optional<int64_t> input_connections, output_connections, input_connection;
    std::optional<bool> has_output, has_input, has_configuration, has_attributes, has_hdmi_edid, loopback;
    std::optional<std::vector<uint32_t>> modes;
    std::optional<double> frame_interval;  // > 0 sets; < 0 restores the mode's period
    // The input: format detection ('infd'), capture in 'R10l'/'R12L' besides
    // 'r210'/'R12B', high-frame-rate timecode ('HFRT'); the sub-device's
    // duplex mode in the card's profile ('dupx'; 'dxin': inactive).
    std::optional<bool> format_detection, little_endian_rgb_capture, high_frame_rate_timecode;
    std::optional<int64_t> duplex;
    // The input's driver thread is not run for this many seconds before its
    // next loopback delivery (once).
    std::optional<double> stall_input;
    // False: the input ignores an application's frame memory allocator (it
    // accepts one and delivers into its own memory), as some drivers do.
    std::optional<bool> uses_memory_allocator;
    // Embedded audio: the channels the card carries ('mach'; 2, 8 or 16),
    // and the sample frames one ScheduleAudioSamples call takes at most (a
    // partial write; negative: no limit but the buffer's two seconds).
    std::optional<int64_t> max_audio_channels, audio_write_limit;
};

// A frame to deliver by hand.
struct EmittedFrame {
    std::vector<uint8_t> data;
    bool has_data = true;
    int64_t width = 0, height = 0, row_bytes = 0;
    uint32_t pixel_format = 0;
    uint32_t flags = 0;
    Metadata metadata;
    std::optional<Timecode> timecode;
    bool get_bytes_fails = false;
};

// ---------------------------------------------------------------------------
// Control operations. A card index out of range throws std::out_of_range.
// ---------------------------------------------------------------------------

void reset(int card_count);
void configure_card(int index, const CardPatch& patch);
int card_count();

void fail(const std::string& operation, int card, int32_t result, int64_t times, int64_t skip);
void clear_faults();

std::vector<CallRecord> calls(int card);
void clear_calls();

int64_t module_references();
std::map<std::string, int64_t> live_objects();
int64_t release_errors();

std::vector<DisplayedFrame> displayed_frames(int card);
// Every scheduled frame reported back since reset (the newest 100000), oldest first.
std::vector<PlaybackRecord> playback_log(int card);
PlaybackStatus playback_status(int card);
int64_t display_count(int card);
OutputState output_state(int card);
std::optional<bool> config_flag(int card, uint32_t item);
std::optional<int64_t> config_int(int card, uint32_t item);
EdidState edid_state(int card);
InputState input_state(int card);

// Hand-driven input events. Each is delivered on the card's driver thread and
// returns once the callback has returned: true when a callback received it,
// false when none was registered. Call without holding any lock the callback
// might need.
bool emit_format_change(int card, uint32_t mode, uint32_t detected_flags, uint32_t events);
bool emit_frame(int card, EmittedFrame frame);
bool emit_no_input_frame(int card);
// VideoInputFrameArrived with no video frame, as a card delivers audio alone
// (the cards make no audio, so the audio packet is null too).
bool emit_audio_only(int card);

// Stops every driver thread; the cards stay usable but deliver nothing more.
void shutdown();

// Input callbacks the driver still holds because the input object that had
// them was released without unregistering them (0 when nothing leaked).
int64_t kept_callbacks();

// 8-bit BGRA rows to R10l rows and back, as the loopback converts them; the
// destination rows are `width` x 4 bytes, or `dst_row_bytes` (at least that,
// the rest of each row left as it is).
void convert_bgra_to_r10l(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t width, int64_t height);
void convert_r10l_to_bgra(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t width, int64_t height);
void convert_bgra_to_r10l(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height);
void convert_r10l_to_bgra(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height);

// The card's own capture conversions into its big-endian R'G'B' formats:
// BGRA or R10l rows to 'r210' rows, R12L rows to 'R12B' rows. `dst_row_bytes`
// is at least the packed row ('r210' width x 4, 'R12B' ((width + 7) / 8) x 36);
// the rest of each row is left as it is.
void convert_bgra_to_r210(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height);
void convert_r10l_to_r210(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height);
void convert_r12l_to_r12b(const uint8_t* src, int64_t src_row_bytes, uint8_t* dst, int64_t dst_row_bytes, int64_t width,
                          int64_t height);

}  // namespace framelane::virtual_driver
