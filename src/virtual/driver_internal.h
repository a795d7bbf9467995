// The virtual card driver's private header: what its files share.
//
// Object model. Every COM object derives from Counted, which keeps two atomic
// counts: all references, and the share held outside the driver ("external":
// the module's). The sum of external shares over all objects is
// module_references(). A Release from outside when the object's external
// share is already zero is a release below zero: it is counted, the object is
// left alone and module_references() goes negative. Objects whose count
// reaches zero free their payload and wait in a bounded graveyard before
// their memory goes, so a late extra Release is detected instead of touching
// freed memory.
//
// Cards. A Card holds one card's configuration and its output and input
// state behind one mutex. COM objects hold a shared_ptr to their Card. reset()
// detaches the current cards (their threads stop, they log nothing and take
// no faults, old objects stay valid) and makes new ones.
//
// Threads. Each attached card input gets one driver thread, started by the
// first StartStreams or hand-driven event and kept until the card is
// detached. It delivers hand-driven events and, while the input streams, one
// loopback frame per frame period. It never holds the card's mutex while it
// calls the module's callback, so the callback may call back into the input
// (the re-arm sequence). StopStreams, DisableVideoInput and the input's final
// release wait for a callback in flight, except on the driver thread itself.
//
// Scheduled playback has a second driver thread per card, the output's
// (scheduled_playback.cpp), started by the first scheduled frame or
// StartScheduledPlayback and kept until the card is detached. It is the
// card's clock: once playback starts it shows, one frame period after the
// other, the frame scheduled for each period, reports each frame back to the
// completion callback, and hands each period's picture to a loopback input,
// which then delivers one frame per output period instead of keeping its own
// time. It works outside the card's mutex while it reads a frame or calls the
// callback ("out_busy"); StopScheduledPlayback, DisableVideoOutput,
// SetScheduledFrameCompletionCallback and the output's final release wait for
// that, except on the output thread itself.
//
// Every call an object answers goes through Card::enter (or enter_global for
// objects without a card): it is logged under "Interface::Method" with its
// in-arguments and may be made to fail. Methods of the vendor's tables that
// the cards do not offer answer E_NOTIMPL, with interface out-parameters set
// to null.
//
// Files: reference_counting.cpp, call_log.cpp, virtual_card.cpp (the card and
// its delivery thread), scheduled_playback.cpp (the output's clock and
// playback buffer), picture_buffers.cpp, display_mode_objects.cpp, frame_objects.cpp,
// card_settings.cpp (attributes, configuration, EDID), audio.cpp (embedded
// audio out and in), output_object.cpp,
// input_object.cpp, device_objects.cpp (card and iterator),
// api_information.cpp, control.cpp, virtual_modes.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/DeckLinkAPI.h"
#include "sdk/sdk_strings.h"
#include "virtual/virtual_driver.h"

namespace framelane::virtual_driver {
namespace detail {

using Clock = std::chrono::steady_clock;

constexpr size_t kGraveyardSize = 4096;
constexpr size_t kCallLogLimit = 200000;
constexpr size_t kDisplayedKept = 16;
// The displayed records keep at most this many picture bytes together (always
// the newest record), so a card showing 4K or 8K frames holds a few, not 16.
constexpr size_t kDisplayedBytesKept = size_t{32} << 20;
constexpr size_t kPlaybackLogLimit = 100000;
// Output frame periods a loopback input may fall behind before it misses one,
// and the picture bytes those periods may hold together (at least one period
// always waits): at 1080p twelve periods (0.2 s at 60p: a driver thread the
// system did not run for that long catches up), at 4K two or three, at 8K
// one. A period missed beyond that shows as a gap in the input's stream times
// and in its count of missed periods, as on a card whose frames were not
// taken in time.
constexpr size_t kLoopQueueLimit = 12;
constexpr size_t kLoopQueueBytes = size_t{96} << 20;

// Embedded audio: one rate, and what an output buffers at most (two seconds;
// a write beyond it is partial, as the vendor's driver may write part of a
// buffer and report how much it took).
constexpr int64_t kAudioRate = 48000;
constexpr int64_t kAudioBufferFrames = 2 * kAudioRate;
// The channels a card carries unless configured otherwise ('mach').
constexpr int64_t kDefaultMaxAudioChannels = 16;

constexpr uint32_t kVicn = 0x7669636E;
constexpr uint32_t kVocn = 0x766F636E;
constexpr uint32_t k444o = 0x3434346F;
constexpr uint32_t kHIDy = 0x48494479;
constexpr uint32_t kCspc = 0x63737063;
constexpr uint32_t kEotf = 0x656F7466;
constexpr uint32_t kHdrx = 0x68647278;

// The model every virtual card reports unless configured otherwise.
extern const char* const kDefaultModelName;

// The driver interface version the cards follow, as IDeckLinkAPIInformation
// reports it.
constexpr int64_t kApiVersion = 0x0E020100;
extern const char* const kApiVersionText;

// ---------------------------------------------------------------------------
// Reference counting (reference_counting.cpp)
// ---------------------------------------------------------------------------

class Counted;
struct Card;

struct Fault {
    std::string operation;
    int card = -1;
    HRESULT result = E_FAIL;
    int64_t times = -1;
    int64_t skip = 0;
};

// The call log, kept compact: a driver answers dozens of calls a frame, and a
// log of full records (a string and a vector each) took a fresh page of
// memory every few frames until it reached its bound. Each record is laid
// end to end in 8-byte words: a header (card, the operation's number in
// `names`, the argument count, the first four arguments' kinds), a word of
// kinds for every further 32 arguments, and one word per argument's value.
struct CallLog {
    std::deque<uint64_t> words;
    size_t records = 0;
    std::map<std::string, uint32_t, std::less<>> numbers;  // operation -> its index in names
    std::vector<std::string> names;
};

struct Globals {
    std::atomic<int64_t> external{0};
    std::atomic<int64_t> release_errors{0};

    std::mutex live_mutex;
    std::map<std::string, int64_t> live;

    std::mutex grave_mutex;
    std::deque<Counted*> graveyard;

    std::mutex fault_mutex;
    std::vector<Fault> faults;

    std::mutex log_mutex;
    CallLog log;

    std::mutex cards_mutex;
    std::vector<std::shared_ptr<Card>> cards;
    bool initialised = false;
};

// Never destroyed: objects the module still holds at exit stay valid.
Globals& globals();

// Makes fork() leave the cards usable in the child (fork_handling.cpp); run
// once, when the globals are made.
void register_fork_handlers();

// The driver's objects count their references here rather than through the
// module's ComObject (devices/com_object.h): the driver stands where the
// vendor's does and shares nothing with its client, and it counts more than a
// client's objects need to (the client's share apart from its own, live
// objects by kind, a Release below zero kept harmless and reported).
class Counted {
public:
    // `handed_out`: the first reference goes to the caller (an out-parameter);
    // otherwise the driver keeps it.
    Counted(const char* kind, bool handed_out);
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted() = default;

    // IUnknown's AddRef and Release, made from outside the driver.
    ULONG com_add_ref();
    ULONG com_release();

    // The driver's own references.
    void retain();
    void release_own();

    // An external reference to an object that may be on its way out: fails
    // when its count has already reached zero.
    bool try_share();

    // References held from outside the driver now.
    int64_t external_references() const { return external_.load(); }

protected:
    // Runs once, when the last reference goes: free the payload, detach.
    virtual void on_last_release() {}

private:
    void retire();

    std::atomic<int64_t> total_;
    std::atomic<int64_t> external_;
    const char* kind_;
};

#define FRAMELANE_VIRTUAL_REFCOUNT                    \
    ULONG AddRef() override { return com_add_ref(); } \
    ULONG Release() override { return com_release(); }

// ---------------------------------------------------------------------------
// Call log and faults (call_log.cpp)
// ---------------------------------------------------------------------------

// Calls the driver makes on frames while it examines them are not logged.
extern thread_local int t_internal_depth;
struct InternalScope {
    InternalScope() { ++t_internal_depth; }
    ~InternalScope() { --t_internal_depth; }
    InternalScope(const InternalScope&) = delete;
    InternalScope& operator=(const InternalScope&) = delete;
};

void log_call(int card, const std::string& op, std::initializer_list<Arg> args);
HRESULT injected_result(int card, const std::string& op);
// Logs and fault-checks a call on an object that belongs to no card.
HRESULT enter_global(const std::string& op, std::initializer_list<Arg> args = {});

// The interface an ID names, for the log ("unknown" for any other).
const char* iid_name(const DeckLinkIID& iid);

// An interface nobody implements, for the probe's "unknown" query.
FRAMELANE_SDK_IID(kUnknownIid, 0x0B, 0xAD, 0xF0, 0x0D, 0x7E, 0x57, 0x4A, 0x11, 0x9C, 0x3E, 0x5A, 0x1D, 0x00, 0xC0, 0xFF,
                  0xEE);

// ---------------------------------------------------------------------------
// Pixel formats and row sizes (virtual_card.cpp)
// ---------------------------------------------------------------------------

bool is_output_format(uint32_t format);
bool is_input_format(uint32_t format);
// The row size of a card's frames, as the driver documents it: the frames
// the input hands out have it, and CreateVideoFrame and ScheduleVideoFrame
// refuse a frame with shorter rows.
int64_t driver_row_bytes(uint32_t format, int64_t width);
// Detected-signal flags for a displayed pixel format.
uint32_t detected_flags_for(uint32_t format);

// ---------------------------------------------------------------------------
// The card (virtual_card.cpp)
// ---------------------------------------------------------------------------

struct SignalKey {
    uint32_t mode = 0;
    uint32_t flags = 0;
    bool operator!=(const SignalKey& o) const { return mode != o.mode || flags != o.flags; }
};

// The samples one output frame period carried, as the output played them:
// `count` sample frames from sample `first` of the output's stream (48 kHz),
// interleaved, `channels` × `sample_bytes` a sample frame.
struct AudioPeriod {
    int64_t first = 0;
    uint32_t count = 0;
    uint32_t channels = 0, sample_bytes = 0;
    std::vector<uint8_t> bytes;
};

// The audio packet delivered with an input frame: `count` sample frames in the
// input's enabled type and channel count, starting at sample `time` of the
// input's stream.
struct AudioPacketData {
    int64_t time = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

// Audio handed to ScheduleAudioSamples, waiting to be played: sample frames
// from sample `first` of the output's stream.
struct ScheduledAudio {
    int64_t first = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

struct Event {
    enum Kind { FormatChange, Frame, AudioOnly } kind = Frame;
    // Format change
    uint32_t events = 0;
    uint32_t mode = 0;
    uint32_t detected = 0;
    // Frame
    int64_t width = 0, height = 0, row_bytes = 0;
    uint32_t pixel_format = 0;
    uint32_t flags = 0;
    std::shared_ptr<const PictureBytes> data;           // null: GetBytes fails
    std::shared_ptr<const DisplayedFrame> loop_source;  // loopback: picture still to be put in `pixel_format`
    Metadata metadata;
    std::optional<Timecode> timecode;      // RP 188, frame pairs counted above 30 fps
    std::optional<Timecode> hfr_timecode;  // high-frame-rate RP 188, on cards that carry it
    // Stream timing: the frame's place in the stream, the frame duration and
    // time scale of its mode, and when the card made it.
    uint64_t stream_index = 0;
    int64_t frame_duration = 0, time_scale = 0;
    Clock::time_point made{};
    // The audio packet that comes with the frame; null: none.
    std::shared_ptr<const AudioPacketData> audio;
    // Completion of a hand-driven event
    bool done = false;
    bool delivered = false;
};

// A frame waiting in the output's playback buffer, with the driver's
// reference to it: a COM reference, or for one of the driver's own frames a
// driver reference (so it does not count as the module's).
struct ScheduledFrame {
    IDeckLinkVideoFrame* frame = nullptr;
    Counted* own = nullptr;
    int64_t time = 0, duration = 0, scale = 0;  // as scheduled
    Clock::time_point arrived{};                // when the card took it
};

// One output frame period as a loopback input sees it: the picture on the
// output then, and when the period began.
struct SlotSignal {
    std::shared_ptr<const DisplayedFrame> picture;
    Clock::time_point time{};
    uint64_t period = 0;                       // the card's output periods before this one, since the card was made
    std::shared_ptr<const AudioPeriod> audio;  // null: the output's audio is not enabled
};

struct Card : std::enable_shared_from_this<Card> {
    explicit Card(int idx);
    ~Card();

    const int index;
    std::atomic<bool> attached{true};

    std::mutex m;
    std::condition_variable cv;

    // Configuration
    std::string name;
    std::string model_name;
    int64_t input_connections = bmdVideoConnectionSDI | bmdVideoConnectionHDMI;
    int64_t output_connections = bmdVideoConnectionSDI | bmdVideoConnectionHDMI;
    bool has_output = true, has_input = true, has_configuration = true, has_attributes = true, has_hdmi_edid = true,
         loopback = true;
    std::vector<uint32_t> modes;
    double frame_interval = -1.0;
    std::map<uint32_t, bool> cfg_flags;
    std::map<uint32_t, int64_t> cfg_ints;

    // EDID
    std::optional<int64_t> edid_dynamic_range;
    int64_t edid_writes = 0;

    // Output
    Counted* output_obj = nullptr;  // not a reference: the live shared output object
    bool out_enabled = false;
    uint32_t out_mode = 0, out_flags = 0;
    int64_t display_count = 0;
    std::deque<std::shared_ptr<const DisplayedFrame>> displayed;
    std::shared_ptr<const DisplayedFrame> signal;  // what the output shows now

    // Scheduled playback (scheduled_playback.cpp)
    IDeckLinkVideoOutputCallback* out_callback = nullptr;  // one reference
    std::optional<CallbackProbe> callback_probe;
    std::vector<ScheduledFrame> out_buffer;          // by display time, then in scheduling order
    bool playback = false;                           // StartScheduledPlayback until the stop
    int64_t playback_start = 0, playback_scale = 1;  // StartScheduledPlayback's start time and scale
    int64_t slot_duration = 1, slot_scale = 1;       // the mode's frame duration when playback started
    uint64_t playback_slot = 0;                      // frame periods shown since the start
    uint64_t periods_shown = 0;                      // frame periods shown since the card was made
    Clock::time_point next_slot{}, last_slot{};
    std::optional<std::pair<int64_t, int64_t>> stop_at;  // a stop at a later stream time (value, scale)
    bool stop_pending = false;                           // a stop the output thread has still to carry out
    std::deque<PlaybackRecord> playback_log;
    std::deque<SlotSignal> loop_queue;  // output periods a loopback input has still to deliver
    std::thread out_worker;
    std::thread::id out_worker_id;
    bool out_busy = false;  // the output thread reads a frame or calls the callback

    // Audio output (audio.cpp). Samples wait in `audio_out` by their first
    // sample on the stream, without overlaps.
    bool audio_out_enabled = false;
    uint32_t audio_out_type = 0, audio_out_channels = 0, audio_out_stream = 0;
    bool audio_preroll = false;
    std::map<int64_t, ScheduledAudio> audio_out;
    int64_t audio_out_buffered = 0;  // sample frames in audio_out
    int64_t audio_write_limit = -1;  // configure_card: sample frames one ScheduleAudioSamples takes at most
    int64_t max_audio_channels = kDefaultMaxAudioChannels;
    uint64_t audio_periods_silent = 0;  // played periods some of whose samples were never scheduled

    // Audio input (audio.cpp): the next sample of the input's stream, and the
    // output sample after the last period looped back (none while the input
    // is not locked to playback).
    bool audio_in_enabled = false;
    uint32_t audio_in_type = 0, audio_in_channels = 0;
    int64_t audio_in_clock = 0;
    std::optional<int64_t> audio_in_looped_end;

    // What the card's input can do.
    bool format_detection = true;           // attribute 'infd'; enabling with detection is refused without it
    bool little_endian_rgb_capture = true;  // captures 'R10l' and 'R12L' besides 'r210' and 'R12B'
    bool high_frame_rate_timecode = false;  // attribute 'HFRT': 'rphr' timecodes count 0-59 above 30 fps
    int64_t duplex = bmdDuplexFull;         // attribute 'dupx'; an inactive sub-device offers no input or output

    // Input. Each card object has its own input object (by the card object's
    // id); the one that enabled the input owns it until it disables it.
    std::map<uint64_t, Counted*> input_objs;  // not references: the live input objects
    const Counted* in_owner = nullptr;
    bool in_enabled = false;
    uint32_t in_mode = 0, in_format = 0, in_flags = 0;
    bool streaming = false;
    IDeckLinkInputCallback* callback = nullptr;  // one reference: the callback deliveries go to
    // The application's frame memory allocator the enabled input delivers
    // into (one reference, taken from the input object at a fresh
    // EnableVideoInput, given back at DisableVideoInput), or null: the card's
    // own memory. A card that ignores allocators never takes one.
    IDeckLinkMemoryAllocator* in_allocator = nullptr;
    bool uses_memory_allocator = true;
    // Buffers taken from an application's allocator: not yet given back, and in all.
    std::atomic<int64_t> allocator_buffers{0};
    std::atomic<int64_t> allocator_allocations{0};
    // Callbacks of input objects released without unregistering them: held,
    // as the vendor's driver holds them, until the card is detached.
    std::vector<IDeckLinkInputCallback*> kept_callbacks;
    std::optional<SignalKey> reported;
    uint64_t stream_frame = 0;  // loopback frames since StartStreams
    uint64_t hand_frame = 0;    // hand-driven frames since StartStreams
    // The output period the input last delivered while locked to playback
    // (none since StartStreams when unset), and the periods it missed.
    std::optional<uint64_t> last_period;
    uint64_t missed_periods = 0;
    // A stall of the input's driver thread still to happen (seconds), as when
    // the system does not run it: set by the control surface.
    double input_stall = 0.0;
    Clock::time_point next_tick{};

    // Driver thread
    std::thread worker;
    std::thread::id worker_id;
    bool quit = false;
    bool in_callback = false;
    uint64_t deliveries_finished = 0;  // callbacks that have returned, ever
    std::deque<std::shared_ptr<Event>> events;

    // Driver-thread-only cache of the last loopback picture laid out for the input.
    std::shared_ptr<const DisplayedFrame> cache_source;
    uint32_t cache_format = 0;
    int64_t cache_row_bytes = 0;
    std::shared_ptr<const PictureBytes> cache_data;

    bool knows_mode_locked(uint32_t code) const;
    // A pixel format the input can be enabled with.
    bool captures_format_locked(uint32_t format) const;
    // Deliveries go to `cb` from now on (one reference taken); returns the
    // callback they went to, whose reference the caller releases, or null.
    IDeckLinkInputCallback* take_delivery_locked(IDeckLinkInputCallback* cb);

    // Log the call and return an injected failure, if any. Detached cards
    // neither log nor fail.
    HRESULT enter(const std::string& op, std::initializer_list<Arg> args = {});

    void wait_idle_locked(std::unique_lock<std::mutex>& lk);
    void ensure_worker_locked();
    double period_seconds_locked(uint32_t mode) const;

    void run();
    bool deliver(std::unique_lock<std::mutex>& lk, Event& ev);
    // `slot`: the output period a playback-locked input delivers; null: the
    // output's picture now, on the input's own time.
    Event loopback_event_locked(Clock::time_point now, const SlotSignal* slot = nullptr);
    void prepare_loopback_bytes(Event& ev);
    bool post(const std::shared_ptr<Event>& ev);
    void detach();
    // The last reference to input object `obj` of card object `device_id` is
    // gone; `own` is the callback it still held (one reference), or null.
    void input_released(Counted* obj, uint64_t device_id, IDeckLinkInputCallback* own);
    void output_released(Counted* obj);

    // A displayed frame joins the records the control surface reads.
    void record_display_locked(const std::shared_ptr<DisplayedFrame>& rec);
    // Picture bytes waiting in loop_queue.
    size_t loop_queue_bytes_locked() const;

    // Scheduled playback (scheduled_playback.cpp).
    bool on_output_thread() const { return std::this_thread::get_id() == out_worker_id; }
    void ensure_output_worker_locked();
    void wait_output_idle_locked(std::unique_lock<std::mutex>& lk);
    // Asks the output thread to stop playback and flush the buffer; waits
    // until it has, unless called on the output thread itself.
    void stop_playback_locked(std::unique_lock<std::mutex>& lk);
    // The stream time now, in `scale` units.
    int64_t stream_time_locked(int64_t scale, Clock::time_point now) const;
    void run_output();
    // Shows frame period `playback_slot`, which begins at `next_slot`.
    void show_slot(std::unique_lock<std::mutex>& lk);
    void finish_stop(std::unique_lock<std::mutex>& lk);
    // Reports `frames` back (each with its result) on the output thread, then
    // lets go of them; called and returns with `lk` held.
    void complete_frames(std::unique_lock<std::mutex>& lk, std::vector<std::pair<ScheduledFrame, uint32_t>> frames,
                         bool stopped);
};

// Embedded audio (audio.cpp): the output's and the input's audio methods,
// after logging and fault checks; the audio a playback period carries; the
// packet an input frame brings.
HRESULT enable_audio_output(Card& c, uint32_t rate, uint32_t type, uint32_t channels, uint32_t stream);
HRESULT disable_audio_output(Card& c);
HRESULT begin_audio_preroll(Card& c);
HRESULT end_audio_preroll(Card& c);
HRESULT schedule_audio_samples(Card& c, const void* buffer, uint32_t count, int64_t time, int64_t scale,
                               uint32_t* written);
HRESULT buffered_audio_sample_frames(Card& c, uint32_t* count);
HRESULT flush_buffered_audio(Card& c);
HRESULT enable_audio_input(Card& c, uint32_t rate, uint32_t type, uint32_t channels);
HRESULT disable_audio_input(Card& c);
// Output thread, card mutex held: takes the samples of output stream samples
// [first, end) out of the buffer, silence where none was scheduled.
std::shared_ptr<const AudioPeriod> take_period_audio_locked(Card& c, int64_t first, int64_t end);
// Input, card mutex held: the packet for input frame `stream_index` (timing
// `duration`/`scale`), with the samples of `period` (null: the frame's period
// carried none, or the input is not locked to playback: silence).
std::shared_ptr<const AudioPacketData> make_input_packet_locked(Card& c, uint64_t stream_index, int64_t duration,
                                                                int64_t scale, const AudioPeriod* period);
// Runs `use` with a packet object for `data` the driver holds only for the
// call (null `data`: a null packet).
void with_driver_audio_packet(const std::shared_ptr<Card>& card, const std::shared_ptr<const AudioPacketData>& data,
                              const std::function<void(IDeckLinkAudioInputPacket*)>& use);
// The samples before frame `index` of a stream with frames of
// `duration`/`scale` seconds: the sample nearest the frame's start time,
// floor((2 × index × duration × 48000 + scale) / (2 × scale)). The nearest
// sample, halves up, is also where a playback period begins and where samples
// scheduled for a stream time go.
int64_t samples_before_frame(uint64_t index, int64_t duration, int64_t scale);

// The output interface's scheduled-playback methods, after logging and fault
// checks (scheduled_playback.cpp).
HRESULT schedule_video_frame(Card& c, IDeckLinkVideoFrame* frame, int64_t time, int64_t duration, int64_t scale);
HRESULT set_completion_callback(Card& c, IDeckLinkVideoOutputCallback* callback);
HRESULT buffered_video_frame_count(Card& c, uint32_t* count);
HRESULT start_scheduled_playback(Card& c, int64_t start, int64_t scale, double speed);
HRESULT stop_scheduled_playback(Card& c, int64_t stop_time, int64_t* actual, int64_t scale);
HRESULT is_scheduled_playback_running(Card& c, DeckLinkBool* active);
HRESULT scheduled_stream_time(Card& c, int64_t scale, int64_t* time, double* speed);

// The driver's reference to a frame handed to ScheduleVideoFrame, and its release.
ScheduledFrame hold_scheduled_frame(IDeckLinkVideoFrame* frame, int64_t time, int64_t duration, int64_t scale);
void release_scheduled_frame(ScheduledFrame& f);

// What the card reads from a frame it shows, and the probe of the frame's COM
// behaviour (output_object.cpp). `own`: the driver's frame behind `frame`, when
// it is one; `card_holds`: the card holds a reference to `frame` (a scheduled
// frame), so that a client's frame no one else holds may have its picture
// shared. Throws std::bad_alloc.
std::shared_ptr<DisplayedFrame> examine_frame(IDeckLinkVideoFrame* frame, Counted* own = nullptr,
                                              bool card_holds = false);

// The picture of the driver's frame `own` whose bytes start at `bytes`, shared
// rather than copied, when nobody outside the driver holds the frame any more
// (so nobody can write to it); null otherwise (frame_objects.cpp). The frame
// copies its buffer before it hands it out again (GetBytes) while it is shared.
std::shared_ptr<const PictureBytes> share_unheld_picture(Counted* own, const void* bytes);

// The picture of the driver's frame whose bytes start at `bytes`, shared, when
// a client's frame that wraps it (to carry metadata, say) holds the only
// reference to it, and the card the only reference to that wrapper: nobody
// can write to it either. Null otherwise (frame_objects.cpp).
std::shared_ptr<const PictureBytes> share_wrapped_picture(IDeckLinkVideoFrame* wrapper, const void* bytes);

// The driver's own frame behind `frame` with one more driver reference, or
// null when `frame` is not one of the driver's frames (frame_objects.cpp).
Counted* retain_driver_frame(IDeckLinkVideoFrame* frame);

// QueryInterface of a driver object that answers IUnknown and its own
// interfaces only: logged and faultable as "<interface>::QueryInterface(<asked>)"
// on `card`, or on no card when it is null.
template <class Interface>
HRESULT answer_query(Card* card, Counted& object, const char* interface_name, Interface* as,
                     std::initializer_list<DeckLinkIID> own_iids, REFIID iid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const std::string op = std::string(interface_name) + "::QueryInterface(" + iid_name(iid) + ")";
    if (HRESULT hr = card ? card->enter(op) : enter_global(op); hr != S_OK) return hr;
    bool answered = iid == IID_IUnknown;
    for (const DeckLinkIID& own : own_iids) answered = answered || iid == own;
    if (!answered) return E_NOINTERFACE;
    *ppv = as;
    object.com_add_ref();
    return S_OK;
}

// A method of the vendor's table the cards do not offer: logged and faultable
// like any other, then E_NOTIMPL.
inline HRESULT not_offered(Card& card, const std::string& op, std::initializer_list<Arg> args = {}) {
    if (HRESULT hr = card.enter(op, args); hr != S_OK) return hr;
    return E_NOTIMPL;
}

// A copy of `text` for a string out-parameter, released by the caller with
// free_sdk_string (free() on Linux, SysFreeString on Windows).
HRESULT hand_out_string(const std::string& text, DeckLinkString* out);

// ---------------------------------------------------------------------------
// Objects, made by one file and handed out by another
// ---------------------------------------------------------------------------

// display_mode_objects.cpp
// DoesSupportVideoMode of either side: a mode the card knows, a format the side
// takes, and a connection within the side's set (or unspecified).
enum class Side { Input, Output };
HRESULT does_support_video_mode(Card& card, Side side, BMDVideoConnection connection, BMDDisplayMode mode,
                                BMDPixelFormat format, uint32_t conversion, BMDSupportedVideoModeFlags flags,
                                BMDDisplayMode* actual_mode, DeckLinkBool* supported);
HRESULT get_display_mode(const std::shared_ptr<Card>& card, const char* iface, BMDDisplayMode code,
                         IDeckLinkDisplayMode** out);
HRESULT get_display_mode_iterator(const std::shared_ptr<Card>& card, const char* iface,
                                  IDeckLinkDisplayModeIterator** out);
// Runs `use` with a mode object the driver holds only for the call.
void with_driver_display_mode(const std::shared_ptr<Card>& card, uint32_t code,
                              const std::function<void(IDeckLinkDisplayMode*)>& use);

// frame_objects.cpp. The new frame's one reference goes to the caller; throws
// std::bad_alloc when its buffer cannot be had.
IDeckLinkMutableVideoFrame* new_mutable_frame(const std::shared_ptr<Card>& card, int32_t width, int32_t height,
                                              int32_t row_bytes, uint32_t format, uint32_t flags);
// Runs `use` with an input frame for `ev` the driver holds only for the call.
// With `allocator` (the application's), the picture is delivered into a
// buffer taken from it, which the frame keeps until its last reference goes.
void with_driver_input_frame(const std::shared_ptr<Card>& card, const Event& ev, IDeckLinkMemoryAllocator* allocator,
                             const std::function<void(IDeckLinkVideoInputFrame*)>& use);

// card_settings.cpp: new objects, one reference each for the caller.
IDeckLinkProfileAttributes* new_attributes(const std::shared_ptr<Card>& card);
IDeckLinkConfiguration* new_configuration(const std::shared_ptr<Card>& card);
IDeckLinkHDMIInputEDID* new_hdmi_input_edid(const std::shared_ptr<Card>& card);

// output_object.cpp: the card's one live output object, and input_object.cpp:
// the live input object of card object `device_id`; each shared while anyone
// holds it; one new reference for the caller.
IDeckLinkOutput* share_output(const std::shared_ptr<Card>& card);
IDeckLinkInput* share_input(const std::shared_ptr<Card>& card, uint64_t device_id);

// control.cpp
std::vector<std::shared_ptr<Card>> current_cards();

// picture_buffers.cpp: a buffer of `size` bytes, recycled for the next picture
// of its size once its last shared_ptr goes. A new buffer holds zeros, a
// recycled one the picture it held before. Throws std::bad_alloc.
std::shared_ptr<PictureBytes> take_picture_buffer(size_t size);
// Frees the buffers waiting to be used again (reset).
void release_idle_picture_buffers();

}  // namespace detail
}  // namespace framelane::virtual_driver
