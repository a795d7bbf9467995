// DeckLinkOutput: plays pictures out of one card's video output. It opens the
// card by index, configures a display mode and pixel format, stages packed
// frames in its own buffer, displays them synchronously (wrapped with HDR
// metadata while HDR is on) and releases the card again.
//
// States: Closed (no output interface) -> Open (initialize) -> Enabled
// (setup_output); stop_output goes back to Open, cleanup (and destruction) to
// Closed. Failures write one line to standard error and return false.
//
// Beside the synchronous display, an Enabled output plays hardware-paced: the
// card's clock shows one scheduled frame per frame period
// (scheduled_playback.cpp). setup_output, stop_output, cleanup and
// destruction end a running scheduled playback first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "memory/zeroed_buffer.h"
#include "devices/com_ref.h"
#include "output/hdr_static_metadata.h"
#include "output/playback_callback.h"
#include "output/playback_state.h"
#include "sdk/DeckLinkAPI.h"
#include "vocabulary/video_vocabulary.h"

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
    // runs the call as it is. The playback waits run through it in short
    // slices; a runner that returns E_ABORT after a slice (a Ctrl-C is
    // pending) ends the wait at once.
    using BlockingCallRunner = std::function<HRESULT(const std::function<HRESULT()>& call)>;

    // One frame's audio for schedule_frame: `sample_frames` interleaved sample
    // frames of `channels` samples of `sample_bytes` bytes each.
    struct AudioBlock {
        const uint8_t* data = nullptr;
        size_t sample_frames = 0;
        uint32_t channels = 0;
        uint32_t sample_bytes = 0;
    };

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

    // Scheduled playback. start arms it; schedule_frame hands the card one
    // frame of exactly the current frame size for the next frame time, waiting
    // (through `run_blocking`) while the card holds preroll + 2 frames; the
    // card starts once `preroll_frames` are queued. stop shows what is queued,
    // then stops; statistics count what the card reported. A stop or cleanup
    // on another thread ends a schedule_frame's wait at once (false, "Scheduled
    // playback not running"). A wait the runner interrupts ends at once too:
    // schedule_frame returns false without a message and schedules nothing;
    // stop_scheduled_playback ends the playback at once, flushing what is
    // queued. The Python layer then raises the pending exception.
    //
    // With audio_channels 2, 8 or 16 the output also plays timestamped audio
    // at 48 kHz in audio_sample_bits 16 or 32: every frame then comes with its
    // audio_sample_count(n) sample frames, scheduled at the frame's own display
    // time (scheduled_audio.cpp); the audio preroll begins here and ends when
    // the card starts.
    bool start_scheduled_playback(int32_t preroll_frames, int32_t audio_channels = 0, int32_t audio_sample_bits = 32);
    bool schedule_frame(const uint8_t* data, size_t size, const BlockingCallRunner& run_blocking = {},
                        const AudioBlock* audio = nullptr);
    // The sample frames that go with frame `frame_number` of the running (or
    // last) scheduled playback, or of the enabled mode; -1 when unknown.
    int64_t audio_sample_count(uint64_t frame_number);

    // A card's frame to fill in place, for the current mode and format: its
    // `row_bytes` (the card's rows, padding included) × `height` bytes start
    // at `bytes` and are the frame's for as long as `frame` is held. Handed
    // to schedule_acquired_frame or display_acquired_frame, the frame goes
    // to the card as it is, without a copy.
    struct WritableFrame {
        ComRef<IDeckLinkMutableVideoFrame> frame;
        uint8_t* bytes = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        int32_t row_bytes = 0;
        PixelFormat format = static_cast<PixelFormat>(0);
    };
    bool acquire_frame(WritableFrame& writable);
    // `frame` is moved from only when it goes to the card: a call that fails
    // before that leaves it with the caller.
    bool schedule_acquired_frame(ComRef<IDeckLinkMutableVideoFrame>& frame, const BlockingCallRunner& run_blocking = {},
                                 const AudioBlock* audio = nullptr);
    bool display_acquired_frame(ComRef<IDeckLinkMutableVideoFrame>& frame, const BlockingCallRunner& run_blocking = {});
    bool stop_scheduled_playback(const BlockingCallRunner& run_blocking = {});
    PlaybackStatistics get_playback_statistics() const;

    void set_hdr_metadata(Gamut colorimetry, Eotf eotf);
    void set_hdr_static_metadata(Gamut colorimetry, Eotf eotf, const HdrStaticMetadata& static_metadata);
    void clear_hdr_metadata();

    // The output interface the display-mode queries run on (null when Closed).
    IDeckLinkOutput* output_interface() const { return output_.get(); }

private:
    // A new SDK frame for `settings` with the driver's row size and its bytes
    // (the row size it reports in `frame_row`); null after reporting why not.
    static ComRef<IDeckLinkMutableVideoFrame> create_card_frame(IDeckLinkOutput* output, const VideoSettings& settings,
                                                                uint8_t*& bytes, long& frame_row);
    // The running playback when it takes frames, else null after saying why
    // (no output, or no playback accepting frames).
    std::shared_ptr<PlaybackState> playback_taking_frames();
    // Whether an acquired frame is one for the current mode and format; says why not.
    bool fits_current_settings(IDeckLinkMutableVideoFrame* frame);
    // The scheduling of schedule_frame once the frame's size is checked:
    // `make` gives the frame when there is room for it.
    bool schedule_made_frame(const std::function<ComRef<IDeckLinkMutableVideoFrame>()>& make,
                             const BlockingCallRunner& run_blocking, const AudioBlock* audio);
    bool display_made_frame(ComRef<IDeckLinkOutput> output, ComRef<IDeckLinkMutableVideoFrame> frame,
                            const BlockingCallRunner& run_blocking);
    // A new SDK frame for `settings`, made with the driver's row size, holding
    // the first `size` bytes of `data` (packed rows, never more than the
    // frame holds) row by row; null after reporting why not.
    static ComRef<IDeckLinkMutableVideoFrame> create_filled_frame(IDeckLinkOutput* output,
                                                                  const VideoSettings& settings, const uint8_t* data,
                                                                  size_t size);
    // Copies `height` packed rows of `row` bytes from the first `size` bytes
    // of `data` into a frame whose rows are `frame_row` (>= `row`) bytes long,
    // zeroing what the picture leaves of each row.
    static void copy_rows(uint8_t* frame, size_t frame_row, const uint8_t* data, size_t size, size_t row,
                          size_t height);
    // The frame to hand to the card: `frame` itself, or while HDR is on a
    // DeckLinkHdrVideoFrame around it holding the only module reference.
    ComRef<IDeckLinkVideoFrame> with_hdr_state(ComRef<IDeckLinkMutableVideoFrame> frame) const;
    // When the next frame's display time has passed on the card's clock
    // (the caller stalled), moves it and the frames after it to the card's
    // next period but one; `frame` is the frame about to be scheduled.
    void retime_after_stall(PlaybackState& state, IDeckLinkVideoFrame* frame);
    bool scheduled_playback_running() const { return playback_ && !playback_->closed(); }
    // Stops the card's scheduled playback at once (queued frames are flushed),
    // waits for its callbacks in flight (unless `wait_for_report` is false: a
    // Ctrl-C is pending, and what the card has not reported counts as flushed)
    // and lets go of the callback. Returns false when the card refused the stop.
    bool end_scheduled_playback(const BlockingCallRunner& run_blocking, bool wait_for_report = true);
    // Starts the card's clock, ending the audio preroll first when the
    // playback carries audio.
    bool start_card_playback(PlaybackState& state);
    // Audio (scheduled_audio.cpp): the checks made before anything is
    // scheduled (false after reporting why not), and the scheduling of a
    // frame's samples at its display time, a partial write finished.
    bool audio_acceptable(const PlaybackState& state, const AudioBlock* audio);
    bool schedule_frame_audio(PlaybackState& state, BMDTimeValue display_time, const AudioBlock& audio,
                              const BlockingCallRunner& run_blocking);
    bool enable_playback_audio(int32_t audio_channels, int32_t audio_sample_bits);

    ComRef<IDeckLink> device_;
    ComRef<IDeckLinkOutput> output_;
    ComRef<IDeckLinkConfiguration> configuration_;
    VideoSettings current_settings_;
    // The frame display_frame shows. Sized by setup_output, written by
    // set_frame_data; until then its pages are zeros that take no memory.
    framelane::memory::ZeroedBuffer frame_buffer_;
    bool frame_buffer_written_ = false;  // guarded by frame_mutex_
    std::mutex frame_mutex_;
    std::atomic<bool> output_enabled_{false};
    bool hdr_enabled_ = false;
    Gamut hdr_colorimetry_ = Gamut::Rec709;
    Eotf hdr_eotf_ = Eotf::SDR;
    HdrStaticMetadata hdr_metadata_;
    // The running or the last scheduled playback (its counts stay readable
    // after the stop); null before the first.
    std::shared_ptr<PlaybackState> playback_;
    // Registered with the card while a scheduled playback runs.
    ComRef<DeckLinkPlaybackCallback> playback_callback_;
};

}  // namespace DeckLink
