// The part of a DeckLinkInput that the card's callback threads and a waiting
// capture share: where arriving frames wait (the latest-frame slot, or a queue
// of a chosen length), the counts of what became of them, the detected format,
// the three state flags, and the count of stops that wakes a waiting capture
// when capture ends under it.
//
// It is held by shared pointer. A capture that waits with the interpreter lock
// released keeps its own share, so a cleanup or the destruction of the input
// object from another thread never pulls the mutex or the condition variable
// from under the wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "input/capture_statistics.h"
#include "input/captured_frame.h"
#include "sdk/DeckLinkAPI.h"
#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

struct CaptureState {
    // True from a successful enable of the video input until it is stopped.
    std::atomic<bool> input_enabled{false};

    // Guards everything from here to format_mutex, and pairs with frame_cv.
    std::mutex frame_mutex;
    std::condition_variable frame_cv;

    // How many frames may wait for a capture; 0 keeps only the latest frame,
    // in latest_frame, and a capture takes only a frame newer than its call.
    std::size_t queue_frames = 0;
    CapturedFrame latest_frame = initial_latest_frame();
    // A frame was stored since the last capture call began waiting.
    std::atomic<bool> frame_ready{false};
    // With queue_frames > 0: the frames waiting, oldest first.
    std::deque<CapturedFrame> queue;
    CaptureStatistics statistics;

    // How many times capture has been stopped. A waiting capture notes it
    // when it starts; a change means the input was stopped under it, and it
    // returns at once instead of waiting out its time-out. stop_cv wakes the
    // captures still waiting for a format; frame_cv those waiting for a frame.
    uint64_t stops = 0;
    std::condition_variable stop_cv;
    // How many runs of capture have ended: every stop, and every start of
    // capture that replaced a running one. A frames() iteration belongs to
    // the run it began in and ends with it; a single capture call waiting
    // through a restart goes on to a frame of the new run.
    uint64_t runs_ended = 0;

    // Capture starts over with a queue of `frames` (0: the latest-frame
    // slot): the counts and frame numbers start from 0, and frames still
    // waiting from before are let go.
    void restart(std::size_t frames);

    // Capture has ended (the input is disabled): clears input_enabled, lets
    // go of the frames still queued (they stay counted as unread) and wakes
    // every waiting capture.
    void end_capture();

    // A running capture is being replaced by a new one (its input already
    // disabled): ends the run for the iterations that belong to it.
    void end_run();

    // Callback side. Numbers the frame, stores it where captures take it
    // (a full queue gives up its oldest frame, the slot its untaken one, both
    // counted as dropped) and wakes one waiting capture.
    void store_frame(CapturedFrame&& frame);
    void count_frame_without_signal();
    void count_format_change();

    CaptureStatistics statistics_now();

    // Guards detected_settings, the mode and format of current_settings and
    // the time scale below.
    std::mutex format_mutex;
    // A signal format has been seen since capture was last started.
    std::atomic<bool> format_detected{false};
    VideoSettings current_settings;   // mode stamped on frames; format last asked for or detected
    VideoSettings detected_settings;  // the format the card last reported
    // The mode and format the input was last enabled with by start_capture.
    // A card reports no format change when the signal already matches them,
    // so frames with a signal before any report are in these settings.
    VideoSettings enabled_settings;
    // The time scale of one display mode, as the card reported it; frames of
    // that mode give their stream time in it. 0: not known yet.
    BMDDisplayMode time_scale_mode = 0;
    BMDTimeScale time_scale = 0;
    // The audio capture enabled: channels (0: none) and bytes a sample.
    uint32_t audio_channels = 0;
    uint32_t audio_sample_bytes = 0;

private:
    static CapturedFrame initial_latest_frame() {
        CapturedFrame frame;
        frame.colorspace = Gamut::Rec709;
        return frame;
    }
};

}  // namespace DeckLink
