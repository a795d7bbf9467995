/*
 * Keeps the books of one scheduled playback: how many frames went to the card, how they came back,
 * and which index comes next. The scheduling side raises the counts, the driver's callbacks settle
 * them, and waiting threads sleep on `changed_` until the difference between the two suits them.
 * `mutex_` guards this shared state. A playback first stops accepting frames and then closes; both
 * steps wake the waiters.
 */
#include "output/playback_state.h"

#include <algorithm>

namespace DeckLink {

void PlaybackState::frame_completed(IDeckLinkVideoFrame* frame, BMDOutputFrameCompletionResult result) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The mark is taken off whatever the result, since a later frame may reuse the same
        // address and would otherwise count as late.
        const bool retimed = !retimed_.empty() && retimed_.erase(frame) > 0;
        switch (result) {
            case bmdOutputFrameCompleted:
                ++counts_.displayed;
                // The card judges a retimed frame by its new time, so an on-time report still
                // means late by the original one. A retimed frame reported late counts once, in
                // the next case.
                if (retimed) ++counts_.late;
                break;
            case bmdOutputFrameDisplayedLate:
                ++counts_.displayed;
                ++counts_.late;
                break;
            case bmdOutputFrameFlushed: ++counts_.flushed; break;
            case bmdOutputFrameDropped:
            default:  // a result the SDK does not name: the frame left the card unseen
                ++counts_.dropped;
                break;
        }
    }
    changed_.notify_all();
}

void PlaybackState::playback_stopped() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_reported_ = true;
    }
    changed_.notify_all();
}

bool PlaybackState::accepting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepting_;
}

bool PlaybackState::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

// Ends wait_for_room but leaves `closed_` false, so wait_until_empty can go on until the queued
// frames are shown.
void PlaybackState::stop_accepting() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = false;
    }
    changed_.notify_all();
}

void PlaybackState::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = false;
        closed_ = true;
    }
    changed_.notify_all();
}

bool PlaybackState::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

void PlaybackState::mark_started() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
}

uint64_t PlaybackState::next_index() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_index_;
}

// Has to come before the card gets the frame: a completion arriving first would find `scheduled`
// one too low.
void PlaybackState::schedule_begun() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.scheduled;
}

// Undoes schedule_begun. `next_index_` has not moved yet, so the next attempt gets the same index.
void PlaybackState::schedule_refused(const IDeckLinkVideoFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    --counts_.scheduled;
    retimed_.erase(frame);
}

// Moves the index but does not consume it: after a retime to 14, schedule_accepted makes it 15.
void PlaybackState::retime(uint64_t index, IDeckLinkVideoFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_index_ = index;
    retimed_.insert(frame);
}

void PlaybackState::schedule_accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++next_index_;
}

// The caller holds `mutex_`. With 10 scheduled, 6 displayed, 1 dropped and 1 flushed, 2 are still
// with the card. `late` is left out because those frames are already in `displayed`.
int64_t PlaybackState::buffered_locked() const {
    const uint64_t back = counts_.displayed + counts_.dropped + counts_.flushed;
    // A driver that reports a frame twice must not make the count wrap.
    return counts_.scheduled > back ? static_cast<int64_t>(counts_.scheduled - back) : 0;
}

template <class Predicate>
PlaybackState::Wait PlaybackState::wait(std::chrono::duration<double> timeout, Predicate done) {
    std::unique_lock<std::mutex> lock(mutex_);
    // One fixed deadline for the whole loop, so wakeups that do not satisfy `done` cannot lengthen
    // the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    for (;;) {
        // `done` runs under the lock and is asked before `closed_`, so a condition already met
        // wins over a close.
        if (done()) return Wait::Ready;
        if (closed_) return Wait::Closed;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The state may have changed just as the time ran out, so it is looked at once more
            // before reporting a timeout.
            if (done()) return Wait::Ready;
            return closed_ ? Wait::Closed : Wait::TimedOut;
        }
    }
}

PlaybackState::Wait PlaybackState::wait_for_room(std::chrono::duration<double> timeout) {
    const int64_t limit = buffer_limit();
    // A draining stop stops accepting before it waits for the card: a frame
    // waiting for room would be refused after the wait, so the wait ends now.
    bool refused = false;
    const Wait outcome = wait(timeout, [&] {
        refused = !accepting_;
        return refused || buffered_locked() < limit;
    });
    // A refusal ends the inner wait as Ready, so it is turned into Closed here. With a limit of 5,
    // 4 buffered frames give Ready and 5 keep waiting.
    return refused ? Wait::Closed : outcome;
}

PlaybackState::Wait PlaybackState::wait_until_empty(std::chrono::duration<double> timeout) {
    return wait(timeout, [&] { return buffered_locked() == 0; });
}

PlaybackState::Wait PlaybackState::wait_until_stopped(std::chrono::duration<double> timeout) {
    // Used while closing: `closed_` must not end this wait, so it is checked here.
    std::unique_lock<std::mutex> lock(mutex_);
    // A playback that never started is done when its queued frames are back; only a started one
    // waits for the stop report.
    const auto done = [&] { return started_ ? stopped_reported_ : buffered_locked() == 0; };
    const bool ready = changed_.wait_for(lock, timeout, done);
    return ready ? Wait::Ready : Wait::TimedOut;
}

void PlaybackState::count_unreported_as_flushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    retimed_.clear();
    // With 10 scheduled and 7 reported, 3 are added to `flushed`, which brings the buffered count
    // to 0.
    counts_.flushed += static_cast<uint64_t>(buffered_locked());
}

int64_t PlaybackState::buffered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffered_locked();
}

// Does not notify: the waits here depend on frames and state flags, not on audio.
void PlaybackState::count_audio_scheduled(uint64_t sample_frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.audio_samples_scheduled += sample_frames;
}

void PlaybackState::count_audio_underrun() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.audio_underruns;
}

PlaybackStatistics PlaybackState::statistics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    PlaybackStatistics s = counts_;
    // `buffered` is worked out under the same lock as the copy, so it agrees with the other counts
    // returned.
    s.buffered = static_cast<uint64_t>(buffered_locked());
    return s;
}

}  // namespace DeckLink
