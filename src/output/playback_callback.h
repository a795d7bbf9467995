// DeckLinkPlaybackCallback: the object the card's driver calls, on its own
// threads, as each scheduled frame leaves the card (shown, shown late,
// dropped or flushed) and when scheduled playback has stopped. It only counts,
// in its PlaybackState; it never touches Python or the card.
//
// The back pointer to the state is not a reference. The output detaches it
// (detach_owner) before it lets go of the state: detaching clears the pointer
// under the callback's lock and then waits until no call is still inside the
// state, so a late call from the driver is dropped. Calls never wait for one
// another or for a detach in progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "devices/com_object.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

class PlaybackState;

// IUnknown (ComObject) answers IUnknown and IDeckLinkVideoOutputCallback.
class DeckLinkPlaybackCallback final : public ComObject<IDeckLinkVideoOutputCallback> {
public:
    // Starts with one reference, owned by the creator.
    explicit DeckLinkPlaybackCallback(PlaybackState* owner);

    HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completed_frame,
                                    BMDOutputFrameCompletionResult result) override;
    HRESULT ScheduledPlaybackHasStopped() override;

    // Clears the owner pointer; returns once no call is running inside the
    // owner. Must not be called from inside a call.
    void detach_owner();

private:
    ~DeckLinkPlaybackCallback() override = default;

    // Takes a use of the owner for the length of one call; null when detached.
    PlaybackState* enter();
    void leave();

    std::mutex owner_mutex_;
    std::condition_variable owner_idle_;
    PlaybackState* owner_;   // guarded by owner_mutex_
    int calls_inside_ = 0;   // guarded by owner_mutex_
};

}  // namespace DeckLink
