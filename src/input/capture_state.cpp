// Where arriving frames wait and how they are counted: the callback side of
// CaptureState (storing and counting) and the Python side's restart, stop
// and statistics. The capture calls' own waits are capture_wait.cpp.
//
// Frames only ever change place by move: the bytes a frame owns are copied
// once, out of the card's buffer, and then passed from record to record.
// Frames given up (dropped, or let go at a restart or stop) are released
// after frame_mutex is unlocked, so the lock is never held while freeing a
// picture.
#include "input/capture_state.h"

#include <utility>

namespace DeckLink {

void CaptureState::restart(std::size_t frames) {
    std::deque<CapturedFrame> let_go;
    CapturedFrame slot_let_go;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        let_go.swap(queue);
        slot_let_go.data = std::move(latest_frame.data);
        queue_frames = frames;
        frame_ready.store(false);
        statistics = CaptureStatistics();
    }
    std::lock_guard<std::mutex> lock(format_mutex);
    time_scale_mode = 0;
    time_scale = 0;
}

void CaptureState::end_capture() {
    input_enabled.store(false);
    std::deque<CapturedFrame> let_go;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        let_go.swap(queue);
        ++stops;
        ++runs_ended;
    }
    stop_cv.notify_all();
    frame_cv.notify_all();
}

void CaptureState::end_run() {
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        ++runs_ended;
    }
    stop_cv.notify_all();
    frame_cv.notify_all();
}

void CaptureState::store_frame(CapturedFrame&& frame) {
    CapturedFrame given_up;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        frame.frame_number = statistics.frames_arrived++;
        ++statistics.frames_unread;
        statistics.audio_samples_arrived += frame.audio.sample_frames;
        if (frame.audio.channels > 0 && !frame.audio.has_packet) ++statistics.audio_packets_missing;
        if (queue_frames == 0) {
            if (frame_ready.load()) {
                // The slot's frame was never taken and never will be.
                ++statistics.frames_dropped;
                --statistics.frames_unread;
                statistics.audio_samples_dropped += latest_frame.audio.sample_frames;
            }
            given_up = std::move(latest_frame);
            latest_frame = std::move(frame);
            frame_ready.store(true);
        } else {
            if (queue.size() >= queue_frames) {
                given_up = std::move(queue.front());
                queue.pop_front();
                ++statistics.frames_dropped;
                --statistics.frames_unread;
                statistics.audio_samples_dropped += given_up.audio.sample_frames;
            }
            queue.push_back(std::move(frame));
        }
    }
    frame_cv.notify_one();
}

void CaptureState::count_frame_without_signal() {
    std::lock_guard<std::mutex> lock(frame_mutex);
    ++statistics.frames_without_signal;
}

void CaptureState::count_format_change() {
    std::lock_guard<std::mutex> lock(frame_mutex);
    ++statistics.format_changes;
}

CaptureStatistics CaptureState::statistics_now() {
    CaptureStatistics counts;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        counts = statistics;
    }
    std::lock_guard<std::mutex> lock(format_mutex);
    counts.audio = audio_channels > 0;
    return counts;
}

}  // namespace DeckLink
