#include "output/playback_callback.h"

#include "output/playback_state.h"

namespace DeckLink {

DeckLinkPlaybackCallback::DeckLinkPlaybackCallback(PlaybackState* owner) : owner_(owner) {}

PlaybackState* DeckLinkPlaybackCallback::enter() {
    std::lock_guard<std::mutex> lock(owner_mutex_);
    if (owner_) ++calls_inside_;
    return owner_;
}

void DeckLinkPlaybackCallback::leave() {
    std::lock_guard<std::mutex> lock(owner_mutex_);
    if (--calls_inside_ == 0) owner_idle_.notify_all();
}

void DeckLinkPlaybackCallback::detach_owner() {
    std::unique_lock<std::mutex> lock(owner_mutex_);
    owner_ = nullptr;
    owner_idle_.wait(lock, [this] { return calls_inside_ == 0; });
}

HRESULT DeckLinkPlaybackCallback::ScheduledFrameCompleted(IDeckLinkVideoFrame* /*completed_frame*/,
                                                          BMDOutputFrameCompletionResult result) {
    // The frame stays the driver's: it releases its own reference after this returns.
    if (PlaybackState* owner = enter()) {
        owner->frame_completed(result);
        leave();
    }
    return S_OK;
}

HRESULT DeckLinkPlaybackCallback::ScheduledPlaybackHasStopped() {
    if (PlaybackState* owner = enter()) {
        owner->playback_stopped();
        leave();
    }
    return S_OK;
}

}  // namespace DeckLink
