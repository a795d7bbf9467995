// PlaybackState: one hardware-paced playback of a DeckLinkOutput, from
// start_scheduled_playback to its stop. It counts what the card was given and
// what the card reported back, and lets a caller wait for room in the card's
// buffer or for the card to finish.
//
// Shared (shared_ptr) by the output object and by a schedule_frame or
// stop_scheduled_playback that waits with the interpreter lock released, so a
// cleanup on another thread cannot pull it away from under a waiter. The
// card's completion callback reaches it only through DeckLinkPlaybackCallback,
// whose owner pointer the output clears before it lets go of the state. One
// mutex guards every count; nothing here touches Python.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

struct PlaybackStatistics {
    uint64_t scheduled = 0;  // frames the card accepted
    uint64_t displayed = 0;  // shown, on time or late
    uint64_t late = 0;       // shown after their time (also counted in displayed): the
                             // card said so, or the frame came after its time and was
                             // re-timed to the card's clock
    uint64_t dropped = 0;    // never shown: a later frame was already due
    uint64_t flushed = 0;    // discarded when playback stopped
    uint64_t buffered = 0;   // with the card now: scheduled - displayed - dropped - flushed
    // Playback with audio (`audio`): sample frames the card accepted, sample
    // frames it holds now, and frames whose audio found the card's audio
    // buffer empty.
    bool audio = false;
    uint64_t audio_samples_scheduled = 0;
    uint64_t audio_samples_buffered = 0;
    uint64_t audio_underruns = 0;
};

class PlaybackState {
public:
    // Frames wait in the card's buffer up to the preroll depth plus this many.
    static constexpr int64_t kBufferMargin = 2;

    enum class Wait { Ready, Closed, TimedOut };

    PlaybackState(int32_t preroll, BMDTimeValue frame_duration, BMDTimeScale time_scale)
        : preroll(preroll), frame_duration(frame_duration), time_scale(time_scale) {}
    PlaybackState(const PlaybackState&) = delete;
    PlaybackState& operator=(const PlaybackState&) = delete;

    const int32_t preroll;
    const BMDTimeValue frame_duration;  // of the output's mode, in time_scale units
    const BMDTimeScale time_scale;
    // The audio beside the pictures: channels (0: none) and bytes a sample.
    // Set before the state is shared.
    uint32_t audio_channels = 0;
    uint32_t audio_sample_bytes = 0;

    void count_audio_scheduled(uint64_t sample_frames);
    void count_audio_underrun();

    // The seconds one frame lasts.
    double frame_seconds() const { return static_cast<double>(frame_duration) / static_cast<double>(time_scale); }
    // How many frames may wait in the card before schedule_frame waits.
    int64_t buffer_limit() const { return static_cast<int64_t>(preroll) + kBufferMargin; }

    // --- From the completion callback, on a driver thread -------------------
    // `frame` is the frame as it was scheduled; a re-timed frame the card
    // shows on its new time was still shown after its own, and counts late.
    void frame_completed(IDeckLinkVideoFrame* frame, BMDOutputFrameCompletionResult result);
    void playback_stopped();

    // --- From the output object ------------------------------------------------
    // Open: frames may be scheduled. stop_accepting ends that (a draining
    // stop); close also wakes every waiter for good (the playback has ended).
    bool accepting() const;
    bool closed() const;
    void stop_accepting();
    void close();

    bool started() const;
    void mark_started();

    // The display-time index of the next frame; frame n is shown at
    // n x frame_duration.
    uint64_t next_index() const;
    // After a stall: the next frame (`frame`) goes to display-time index
    // `index` instead, later than its own, and what follows it after it.
    // The frames of the stall are lost, not the ones after it. A frame so
    // re-timed counts as late once the card has shown it.
    void retime(uint64_t index, IDeckLinkVideoFrame* frame);
    // Counted as scheduled before the card is asked, so a completion that
    // comes back at once never finds more frames done than given; taken back
    // when the card refuses `frame`.
    void schedule_begun();
    void schedule_refused(const IDeckLinkVideoFrame* frame);
    void schedule_accepted();

    // Waits until fewer than buffer_limit() frames are with the card, or no
    // more frames are accepted (a stop has begun: Closed).
    Wait wait_for_room(std::chrono::duration<double> timeout);
    // Waits until no frame is with the card (a drain before a stop).
    Wait wait_until_empty(std::chrono::duration<double> timeout);
    // Waits until the card has reported the stop: ScheduledPlaybackHasStopped
    // once playback had started, or every frame back before it had.
    Wait wait_until_stopped(std::chrono::duration<double> timeout);

    // Frames the card never reported back once it stopped were discarded with it.
    void count_unreported_as_flushed();

    int64_t buffered() const;
    PlaybackStatistics statistics() const;

private:
    int64_t buffered_locked() const;
    template <class Predicate>
    Wait wait(std::chrono::duration<double> timeout, Predicate done);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PlaybackStatistics counts_;  // `buffered` is computed, not stored
    uint64_t next_index_ = 0;
    // Re-timed frames the card has not reported back yet.
    std::unordered_set<const IDeckLinkVideoFrame*> retimed_;
    bool accepting_ = true;
    bool closed_ = false;
    bool started_ = false;
    bool stopped_reported_ = false;
};

}  // namespace DeckLink
