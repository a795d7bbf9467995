// DeckLinkPlaybackCallback: the object the card's driver calls, on its own
// threads, as each scheduled frame leaves the card (shown, shown late,
// dropped or flushed) and when scheduled playback has stopped. It only counts,
// in its PlaybackState; it never touches Python or the card.
//
// The back pointer to the state is not a reference (DetachableOwner): the
// output detaches it (detach_owner) before it lets go of the state, and a
// late call from the driver is dropped.
#pragma once

#include "devices/com_object.h"
#include "devices/detachable_owner.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

class PlaybackState;

// IUnknown (ComObject) answers IUnknown and IDeckLinkVideoOutputCallback.
class DeckLinkPlaybackCallback final : public ComObject<IDeckLinkVideoOutputCallback> {
public:
    // Starts with one reference, owned by the creator.
    explicit DeckLinkPlaybackCallback(PlaybackState* owner) : owner_(owner) {}

    HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completed_frame,
                                    BMDOutputFrameCompletionResult result) override;
    HRESULT ScheduledPlaybackHasStopped() override;

    // Clears the owner pointer; returns once no call is running inside the
    // owner. Must not be called from inside a call.
    void detach_owner() { owner_.detach(); }

private:
    ~DeckLinkPlaybackCallback() override = default;

    DetachableOwner<PlaybackState> owner_;
};

}  // namespace DeckLink
