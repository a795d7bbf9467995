#include "output/playback_callback.h"

#include "output/playback_state.h"

namespace DeckLink {

HRESULT DeckLinkPlaybackCallback::ScheduledFrameCompleted(IDeckLinkVideoFrame* completed_frame,
                                                          BMDOutputFrameCompletionResult result) {
    // The frame stays the driver's: it releases its own reference after this
    // returns. Only its address is compared, it is not called.
    owner_.with_owner(
        [completed_frame, result](PlaybackState& owner) { owner.frame_completed(completed_frame, result); });
    return S_OK;
}

HRESULT DeckLinkPlaybackCallback::ScheduledPlaybackHasStopped() {
    owner_.with_owner([](PlaybackState& owner) { owner.playback_stopped(); });
    return S_OK;
}

}  // namespace DeckLink
