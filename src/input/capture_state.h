// The part of a DeckLinkInput that the card's callback threads and a waiting
// capture share: the latest-frame slot with its condition variable, the
// detected format, the three state flags, and the count of stops that wakes
// a waiting capture when capture ends under it.
//
// It is held by shared pointer. A capture that waits with the interpreter lock
// released keeps its own share, so a cleanup or the destruction of the input
// object from another thread never pulls the mutex or the condition variable
// from under the wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "devices/video_vocabulary.h"
#include "input/captured_frame.h"

namespace DeckLink {

struct CaptureState {
    // True from a successful enable of the video input until it is stopped.
    std::atomic<bool> input_enabled{false};

    // Guards latest_frame and pairs with frame_cv.
    std::mutex frame_mutex;
    std::condition_variable frame_cv;
    CapturedFrame latest_frame = initial_latest_frame();
    // A frame was stored since the last capture call began waiting.
    std::atomic<bool> frame_ready{false};

    // How many times capture has been stopped (guarded by frame_mutex). A
    // waiting capture notes it when it starts; a change means the input was
    // stopped under it, and it returns at once instead of waiting out its
    // time-out. stop_cv wakes the captures still waiting for a format;
    // frame_cv those waiting for a frame.
    uint64_t stops = 0;
    std::condition_variable stop_cv;

    // Capture has ended (the input is disabled): clears input_enabled and
    // wakes every waiting capture.
    void end_capture() {
        input_enabled.store(false);
        {
            std::lock_guard<std::mutex> lock(frame_mutex);
            ++stops;
        }
        stop_cv.notify_all();
        frame_cv.notify_all();
    }

    // Guards detected_settings and the mode and format of current_settings.
    std::mutex format_mutex;
    // A signal format has been seen since capture was last started.
    std::atomic<bool> format_detected{false};
    VideoSettings current_settings;   // mode stamped on frames; format last asked for or detected
    VideoSettings detected_settings;  // the format the card last reported

private:
    static CapturedFrame initial_latest_frame() {
        CapturedFrame frame;
        frame.colorspace = Gamut::Rec709;
        return frame;
    }
};

}  // namespace DeckLink
