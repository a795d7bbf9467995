// The part of a DeckLinkInput that the card's callback threads and a waiting
// capture share: the latest-frame slot with its condition variable, the
// detected format, and the three state flags.
//
// It is held by shared pointer. A capture that waits with the interpreter lock
// released keeps its own share, so a cleanup or the destruction of the input
// object from another thread never pulls the mutex or the condition variable
// from under the wait.
#pragma once

#include <atomic>
#include <condition_variable>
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
