#include "input/capture_wait.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace DeckLink {

const char* capture_failure_message(CaptureOutcome outcome) {
    switch (outcome) {
        case CaptureOutcome::NotEnabled: return "Input not enabled";
        case CaptureOutcome::FormatTimeout: return "Timeout waiting for format detection";
        case CaptureOutcome::FrameTimeout: return "Timeout waiting for frame";
        case CaptureOutcome::Invalid: return "Invalid frame received";
        case CaptureOutcome::Captured:
        case CaptureOutcome::Waiting: break;
    }
    return "";
}

CaptureWait::CaptureWait(CaptureState& state, int32_t timeout_ms, std::optional<uint64_t> stops_seen,
                         WaitEndsOn ends_on)
    : state_(state),
      deadline_(Clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(timeout_ms) * 1000000)),
      stops_seen_(stops_seen),
      ends_on_(ends_on) {}

// Under frame_mutex.
bool CaptureWait::frame_waiting() const {
    return state_.queue_frames > 0 ? !state_.queue.empty() : state_.frame_ready.load();
}

// Under frame_mutex, with a frame waiting. The frame is spent whatever it
// holds: a second capture waiting at the same time waits for the next one
// instead of being handed the same frame, or the emptied slot, again.
CaptureOutcome CaptureWait::take(CapturedFrame& taken) {
    CaptureStatistics& counts = state_.statistics;
    --counts.frames_unread;
    CapturedFrame frame;
    if (state_.queue_frames > 0) {
        frame = std::move(state_.queue.front());
        state_.queue.pop_front();
    } else {
        // The slot keeps its other fields and no bytes.
        frame = std::move(state_.latest_frame);
        state_.frame_ready.store(false);
    }
    if (!frame.valid) {
        ++counts.frames_invalid;
        return CaptureOutcome::Invalid;
    }
    ++counts.frames_captured;
    counts.audio_samples_captured += frame.audio.sample_frames;
    taken = std::move(frame);
    return CaptureOutcome::Captured;
}

CaptureOutcome CaptureWait::run(CapturedFrame& taken, Clock::time_point until) {
    std::unique_lock<std::mutex> lock(state_.frame_mutex);
    if (!entered_) {
        entered_ = true;
        if (!stops_seen_) stops_seen_ = ends_now();
        if (stopped() || !state_.input_enabled.load()) return CaptureOutcome::NotEnabled;
    }
    if (stopped()) return CaptureOutcome::NotEnabled;
    const auto stop_seen = [this] { return stopped(); };

    // The format handler raises the flag without a notification: test it
    // every 10 ms; only a stop wakes this wait early.
    while (!state_.format_detected.load()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline_) return CaptureOutcome::FormatTimeout;
        if (now >= until) return CaptureOutcome::Waiting;
        state_.stop_cv.wait_until(lock, std::min(now + std::chrono::milliseconds(10), until), stop_seen);
        if (stopped()) return CaptureOutcome::NotEnabled;
    }

    if (!frame_wait_started_) {
        frame_wait_started_ = true;
        // With the latest-frame slot only a frame stored from here on
        // satisfies the call: one already there is passed over for good.
        if (state_.queue_frames == 0 && state_.frame_ready.load()) {
            state_.frame_ready.store(false);
            ++state_.statistics.frames_dropped;
            --state_.statistics.frames_unread;
            state_.statistics.audio_samples_dropped += state_.latest_frame.audio.sample_frames;
        }
        const Clock::time_point now = Clock::now();
        const int64_t remaining_ms =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_ - now).count() / 1000000;
        no_time_left_ = remaining_ms <= 0;
        if (!no_time_left_) frame_deadline_ = now + std::chrono::milliseconds(remaining_ms);
    }

    // A queued frame is taken even with no time left: the call then only
    // looks, without waiting.
    for (;;) {
        if (stopped()) return CaptureOutcome::NotEnabled;
        if (frame_waiting()) return take(taken);
        if (no_time_left_) return CaptureOutcome::FrameTimeout;
        const Clock::time_point now = Clock::now();
        if (now >= frame_deadline_) return CaptureOutcome::FrameTimeout;
        if (now >= until) return CaptureOutcome::Waiting;
        state_.frame_cv.wait_until(lock, std::min(frame_deadline_, until),
                                   [this] { return frame_waiting() || stopped(); });
    }
}

CaptureOutcome wait_in_slices(CaptureWait& wait, CapturedFrame& taken, CaptureWaitHost& host) {
    for (;;) {
        const CaptureOutcome outcome =
            host.run_slice([&] { return wait.run(taken, CaptureWait::Clock::now() + kCaptureWaitSlice); });
        if (outcome != CaptureOutcome::Waiting) return outcome;
        host.between_slices();
    }
}

}  // namespace DeckLink
