// Hardware-paced playback of a DeckLinkOutput: frames are handed to the card
// with ScheduleVideoFrame, frame n for the display time n x the mode's frame
// duration, and the card's own clock shows them once StartScheduledPlayback
// has run. The card reports each frame back through DeckLinkPlaybackCallback
// (shown, shown late, dropped or flushed), which only counts in the shared
// PlaybackState. schedule_frame keeps the card's buffer at the preroll depth
// plus a small margin by waiting, through the caller's runner (the Python
// layer lets go of the interpreter lock there), for the card to show a frame.
//
// After a stall (the caller fed the card too slowly, so the next frame's time
// has come and gone on the card's clock) the frames keep no times the card
// can no longer meet: the next frame is re-timed from the card's own stream
// time (GetScheduledStreamTime) and the ones after it follow it one frame
// period apart. A stall so costs the frame periods it lasted, in which the
// card shows its last picture again, and not the frames after it, which a
// card would otherwise drop or show late one after another until the caller
// had caught up with its clock. The re-timed frame counts as late.

#include <algorithm>
#include <string>

#include "devices/diagnostics.h"
#include "devices/display_mode_catalogue.h"
#include "output/decklink_output.h"

namespace DeckLink {

namespace {

// The longest a wait for the card may take when it shows `frames` frames of
// `state`: twice their time, and never less than two seconds (a loaded
// machine delays the driver's threads, a stalled card never answers).
std::chrono::duration<double> card_wait_limit(const PlaybackState& state, int64_t frames) {
    return std::chrono::duration<double>(std::max(2.0, 2.0 * static_cast<double>(frames) * state.frame_seconds()));
}

// A re-timed frame goes this many frame periods after the one the card is
// showing: the next period may begin before the frame reaches the card, the
// one after it leaves a whole period for that.
constexpr uint64_t kRetimeLead = 2;

// The time a stop may take to be reported back by the card.
constexpr std::chrono::duration<double> kStopReportLimit{2.0};

// How long one slice of a wait lasts: between slices the runner looks for
// Ctrl-C, so it interrupts a wait within about this time.
constexpr std::chrono::milliseconds kWaitSlice{20};

enum class WaitEnd { Ready, Closed, TimedOut, Interrupted };

// Runs wait_for(slice) through `run_blocking` (when one is given) in slices
// of kWaitSlice until it is no longer TimedOut or `limit` has passed. A
// runner that returns E_ABORT after a slice ends the wait: Interrupted, even
// when that slice's wait was satisfied.
WaitEnd run_wait(const DeckLinkOutput::BlockingCallRunner& run_blocking, std::chrono::duration<double> limit,
                 const std::function<PlaybackState::Wait(std::chrono::duration<double>)>& wait_for) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    for (;;) {
        const std::chrono::duration<double> left = std::max(Clock::duration::zero(), deadline - Clock::now());
        const std::chrono::duration<double> slice = std::min<std::chrono::duration<double>>(kWaitSlice, left);
        PlaybackState::Wait outcome = PlaybackState::Wait::TimedOut;
        const auto one_slice = [&] {
            outcome = wait_for(slice);
            return S_OK;
        };
        if ((run_blocking ? run_blocking(one_slice) : one_slice()) == E_ABORT) return WaitEnd::Interrupted;
        if (outcome == PlaybackState::Wait::Ready) return WaitEnd::Ready;
        if (outcome == PlaybackState::Wait::Closed) return WaitEnd::Closed;
        if (Clock::now() >= deadline) return WaitEnd::TimedOut;
    }
}

}  // namespace

bool DeckLinkOutput::start_scheduled_playback(int32_t preroll_frames, int32_t audio_channels,
                                              int32_t audio_sample_bits) {
    if (!output_) {
        report("DeckLink output not initialized");
        return false;
    }
    if (!output_enabled_.load()) {
        report("Video output not enabled");
        return false;
    }
    if (preroll_frames < 1) {
        report("Preroll must be at least one frame, not ", preroll_frames);
        return false;
    }
    if (scheduled_playback_running()) {
        report("Scheduled playback already running");
        return false;
    }

    // Display times are counted in the mode's own frame duration and scale.
    BMDTimeValue frame_duration = 0;
    BMDTimeScale time_scale = 0;
    {
        ComRef<IDeckLinkDisplayMode> mode;
        if (output_->GetDisplayMode(static_cast<BMDDisplayMode>(current_settings_.mode), mode.put()) != S_OK || !mode ||
            mode->GetFrameRate(&frame_duration, &time_scale) != S_OK || frame_duration <= 0 || time_scale <= 0) {
            report("Could not get the display mode's frame rate");
            return false;
        }
    }

    auto state = std::make_shared<PlaybackState>(preroll_frames, frame_duration, time_scale);
    if (audio_channels != 0) {
        if (!enable_playback_audio(audio_channels, audio_sample_bits)) return false;
        state->audio_channels = static_cast<uint32_t>(audio_channels);
        state->audio_sample_bytes = static_cast<uint32_t>(audio_sample_bits / 8);
    }
    ComRef<DeckLinkPlaybackCallback> callback(new DeckLinkPlaybackCallback(state.get()));
    if (output_->SetScheduledFrameCompletionCallback(callback.get()) != S_OK) {
        callback->detach_owner();
        if (state->audio_channels) output_->DisableAudioOutput();
        report("Could not set scheduled frame completion callback");
        return false;
    }
    playback_ = std::move(state);
    playback_callback_ = std::move(callback);
    return true;
}

bool DeckLinkOutput::start_card_playback(PlaybackState& state) {
    if (state.audio_channels && output_->EndAudioPreroll() != S_OK) {
        report("Could not end the audio preroll");
        return false;
    }
    if (output_->StartScheduledPlayback(0, state.time_scale, 1.0) != S_OK) {
        report("Could not start scheduled playback");
        return false;
    }
    state.mark_started();
    return true;
}

std::shared_ptr<PlaybackState> DeckLinkOutput::playback_taking_frames() {
    if (!output_) {
        report("DeckLink output not initialized");
        return nullptr;
    }
    std::shared_ptr<PlaybackState> state = playback_;
    if (!state || !state->accepting()) {
        report("Scheduled playback not running");
        return nullptr;
    }
    return state;
}

bool DeckLinkOutput::schedule_frame(const uint8_t* data, size_t size, const BlockingCallRunner& run_blocking,
                                    const AudioBlock* audio) {
    const std::shared_ptr<PlaybackState> state = playback_taking_frames();
    if (!state) return false;
    const int64_t frame_size = frame_size_bytes(RowLayout::Packed, current_settings_.format, current_settings_.width,
                                                current_settings_.height);
    if (frame_size < 0 || size != static_cast<size_t>(frame_size)) {
        report("Frame data size " + std::to_string(size) + " does not match the frame size " +
               std::to_string(frame_size));
        return false;
    }
    if (!audio_acceptable(*state, audio)) return false;
    return schedule_made_frame([&] { return create_filled_frame(output_.get(), current_settings_, data, size); },
                               run_blocking, audio);
}

bool DeckLinkOutput::schedule_acquired_frame(ComRef<IDeckLinkMutableVideoFrame>& frame,
                                             const BlockingCallRunner& run_blocking, const AudioBlock* audio) {
    const std::shared_ptr<PlaybackState> state = playback_taking_frames();
    if (!state) return false;
    if (!fits_current_settings(frame.get())) return false;
    if (!audio_acceptable(*state, audio)) return false;
    return schedule_made_frame([&frame] { return std::move(frame); }, run_blocking, audio);
}

bool DeckLinkOutput::schedule_made_frame(const std::function<ComRef<IDeckLinkMutableVideoFrame>()>& make,
                                         const BlockingCallRunner& run_blocking, const AudioBlock* audio) {
    std::shared_ptr<PlaybackState> state = playback_;
    if (!state || !state->accepting()) {
        report("Scheduled playback not running");
        return false;
    }

    if (!state->started() && state->buffered() >= state->buffer_limit()) {
        // Only after the card refused to start: try again before queuing more.
        if (!start_card_playback(*state)) return false;
    }
    if (state->started()) {
        // The only wait: the card shows a frame every frame period.
        const WaitEnd outcome =
            run_wait(run_blocking, card_wait_limit(*state, state->buffer_limit()),
                     [&state](std::chrono::duration<double> slice) { return state->wait_for_room(slice); });
        if (outcome == WaitEnd::Interrupted) return false;  // the caller raises the pending exception
        if (outcome == WaitEnd::TimedOut) {
            report("Timed out waiting for the card to take a frame");
            return false;
        }
        // Another thread may have stopped (or restarted) playback meanwhile.
        if (outcome == WaitEnd::Closed || playback_ != state || !state->accepting() || !output_) {
            report("Scheduled playback not running");
            return false;
        }
    }

    ComRef<IDeckLinkMutableVideoFrame> filled = make();
    if (!filled) return false;
    ComRef<IDeckLinkVideoFrame> frame = with_hdr_state(std::move(filled));

    if (state->started()) retime_after_stall(*state, frame.get());
    const BMDTimeValue display_time = static_cast<BMDTimeValue>(state->next_index()) * state->frame_duration;
    state->schedule_begun();
    if (output_->ScheduleVideoFrame(frame.get(), display_time, state->frame_duration, state->time_scale) != S_OK) {
        state->schedule_refused(frame.get());
        report("Could not schedule video frame");
        return false;
    }
    state->schedule_accepted();
    frame.reset();  // the card holds its own reference until it reports the frame back
    if (audio && !schedule_frame_audio(*state, display_time, *audio, run_blocking)) return false;

    if (!state->started() && state->statistics().scheduled >= static_cast<uint64_t>(state->preroll)) {
        if (!start_card_playback(*state)) return false;
    }
    return true;
}

void DeckLinkOutput::retime_after_stall(PlaybackState& state, IDeckLinkVideoFrame* frame) {
    BMDTimeValue stream_time = 0;
    double speed = 0.0;
    // A card that cannot tell its time keeps the frames' own times.
    if (output_->GetScheduledStreamTime(state.time_scale, &stream_time, &speed) != S_OK || speed <= 0.0 ||
        stream_time < 0)
        return;
    // The period the card is showing; a frame for it or an earlier one comes too late to be shown on time.
    const uint64_t showing = static_cast<uint64_t>(stream_time / state.frame_duration);
    if (state.next_index() <= showing) state.retime(showing + kRetimeLead, frame);
}

bool DeckLinkOutput::stop_scheduled_playback(const BlockingCallRunner& run_blocking) {
    std::shared_ptr<PlaybackState> state = playback_;
    if (!state || state->closed()) return true;
    state->stop_accepting();

    bool ok = true;
    if (output_ && !state->started() && state->buffered() > 0) {
        // Fewer frames came than the preroll: they are shown all the same.
        if (!start_card_playback(*state)) ok = false;
    }
    bool interrupted = false;
    if (state->started()) {
        interrupted = run_wait(run_blocking, card_wait_limit(*state, state->buffered() + 2),
                               [&state](std::chrono::duration<double> slice) {
                                   return state->wait_until_empty(slice);
                               }) == WaitEnd::Interrupted;
    }
    // A cleanup on another thread may have ended it while we waited.
    if (playback_ != state || state->closed()) return ok;
    // Interrupted: what is still queued is flushed rather than shown.
    return end_scheduled_playback(run_blocking, !interrupted) && ok;
}

bool DeckLinkOutput::end_scheduled_playback(const BlockingCallRunner& run_blocking, bool wait_for_report) {
    std::shared_ptr<PlaybackState> state = playback_;
    if (!state) return true;
    // Everything this needs is taken before the wait below lets other Python
    // threads in: one of them may clean up, or even start a new playback.
    state->close();
    ComRef<DeckLinkPlaybackCallback> callback = std::move(playback_callback_);
    ComRef<IDeckLinkOutput> output = output_.share();

    bool ok = true;
    if (output) {
        BMDTimeValue stopped_at = 0;
        if (output->StopScheduledPlayback(0, &stopped_at, state->time_scale) != S_OK) {
            report("Could not stop scheduled playback");
            ok = false;
        } else if (wait_for_report) {
            // The card reports the flushed frames and the stop on its own
            // threads; count them before the callback goes.
            run_wait(run_blocking, kStopReportLimit,
                     [&state](std::chrono::duration<double> slice) { return state->wait_until_stopped(slice); });
        }
        // Unless a newer playback, started on another thread meanwhile, has its own callback there now.
        if (!playback_ || playback_ == state || playback_->closed()) {
            output->SetScheduledFrameCompletionCallback(nullptr);
            // The audio still buffered goes with the stop.
            if (state->audio_channels) output->DisableAudioOutput();
        }
    }
    // From here no call from the card reaches the state.
    if (callback) callback->detach_owner();
    state->count_unreported_as_flushed();
    return ok;
}

PlaybackStatistics DeckLinkOutput::get_playback_statistics() const {
    if (!playback_) return PlaybackStatistics{};
    PlaybackStatistics s = playback_->statistics();
    s.audio = playback_->audio_channels > 0;
    uint32_t buffered = 0;
    if (playback_->audio_channels && !playback_->closed() && output_ &&
        output_->GetBufferedAudioSampleFrameCount(&buffered) == S_OK)
        s.audio_samples_buffered = buffered;
    return s;
}

}  // namespace DeckLink
