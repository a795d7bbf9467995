// The waits of one capture call on a CaptureState: first for a signal format,
// then for a frame, both within one time-out; a stop of capture ends them at
// once. The caller may wait in slices (`until`) to do something between them,
// such as looking for a pending Ctrl-C with the interpreter lock held, without
// changing what the call as a whole returns.
//
// Plain C++ with no Python in it: the binding layer lets go of the
// interpreter lock around run().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "input/capture_state.h"
#include "input/captured_frame.h"

namespace DeckLink {

enum class CaptureOutcome {
    Captured,
    NotEnabled,     // capture was not running, or was stopped during the wait
    FormatTimeout,  // no signal format by the deadline
    FrameTimeout,   // no frame by the deadline
    Invalid,        // the frame taken has no picture bytes
    Waiting,        // only run()'s `until` was reached: call run() again
};

// The line a failed capture writes; empty for Captured and Waiting.
const char* capture_failure_message(CaptureOutcome outcome);

// What ends a wait besides its own outcome: a stop of capture (a single
// capture call), or also a restart that replaces the run (a step of an
// iteration, which belongs to one run).
enum class WaitEndsOn { Stop, StopOrRestart };

class CaptureWait {
public:
    using Clock = std::chrono::steady_clock;

    // One capture call with its time-out counted from now. `stops_seen`: the
    // count the call started from (CaptureState::stops, or runs_ended with
    // StopOrRestart); a change after it ends the wait. Without one, the count
    // when run() first looks.
    CaptureWait(CaptureState& state, int32_t timeout_ms, std::optional<uint64_t> stops_seen = std::nullopt,
                WaitEndsOn ends_on = WaitEndsOn::Stop);

    // Waits until a frame is taken into `taken`, capture is stopped, the
    // time-out is spent, or `until` comes, whichever is first. `taken` is
    // written only on Captured. After an Invalid frame, run() may be called
    // again to wait, within what is left of the time-out, for the next one.
    CaptureOutcome run(CapturedFrame& taken, Clock::time_point until = Clock::time_point::max());

private:
    CaptureOutcome take(CapturedFrame& taken);
    uint64_t ends_now() const { return ends_on_ == WaitEndsOn::Stop ? state_.stops : state_.runs_ended; }
    bool stopped() const { return ends_now() != *stops_seen_; }
    bool frame_waiting() const;

    CaptureState& state_;
    const Clock::time_point deadline_;
    std::optional<uint64_t> stops_seen_;
    const WaitEndsOn ends_on_;
    bool entered_ = false;
    bool frame_wait_started_ = false;
    // The end of the frame wait: the deadline, in whole milliseconds from the
    // moment the format was known; no_time_left_ when that was under 1 ms.
    Clock::time_point frame_deadline_{};
    bool no_time_left_ = false;
};

// What a capture call does around and between the slices of its wait. The
// binding lets go of the interpreter lock for each slice and looks for a
// pending Ctrl-C between them (an exception thrown there ends the call);
// a caller without Python needs neither, and uses this class as it is.
class CaptureWaitHost {
public:
    virtual ~CaptureWaitHost() = default;
    // Runs `slice` (one CaptureWait::run) and returns its outcome.
    virtual CaptureOutcome run_slice(const std::function<CaptureOutcome()>& slice) { return slice(); }
    // Called after a slice that left the wait on.
    virtual void between_slices() {}
};

// The longest slice of a capture call's wait: how often the call comes back
// to its host (the binding looks for Ctrl-C every 20 ms).
constexpr std::chrono::milliseconds kCaptureWaitSlice{20};

// Runs `wait` to its end in slices of at most kCaptureWaitSlice; never
// returns Waiting. `taken` as CaptureWait::run.
CaptureOutcome wait_in_slices(CaptureWait& wait, CapturedFrame& taken, CaptureWaitHost& host);

}  // namespace DeckLink
