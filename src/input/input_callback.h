// DeckLinkInputCallback: the object the card's driver calls when it detects a
// new signal format or delivers a frame. It forwards both events to its
// DeckLinkInput and counts its own references.
//
// The back pointer to the owner is not a reference. The owner detaches itself
// (detach_owner) before it releases its interfaces or is destroyed: detaching
// clears the pointer under the callback's lock and then waits until no event
// is still inside the owner, so a late event is dropped instead of reaching a
// released or destroyed object. Events never wait for one another or for a
// detach in progress, so an event that calls back into the driver (the re-arm
// of a format change) cannot deadlock with a driver that waits for callbacks
// in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "devices/com_object.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

class DeckLinkInput;

// IUnknown (ComObject) answers IUnknown and IDeckLinkInputCallback.
class DeckLinkInputCallback final : public ComObject<IDeckLinkInputCallback> {
public:
    // Starts with one reference, owned by the creator.
    explicit DeckLinkInputCallback(DeckLinkInput* owner);

    HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* new_mode,
                                    BMDDetectedVideoInputFormatFlags detected_flags) override;
    // `video_frame` is null when the card delivers audio alone.
    HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* video_frame,
                                   IDeckLinkAudioInputPacket* audio_packet) override;

    // Clears the owner pointer; returns once no event is running inside the owner.
    // Must not be called from inside an event.
    void detach_owner();

private:
    ~DeckLinkInputCallback() override = default;

    // Takes a use of the owner for the length of one event; null when detached.
    DeckLinkInput* enter();
    void leave();

    // Ends the use taken by enter() however the event leaves.
    struct OwnerUse {
        explicit OwnerUse(DeckLinkInputCallback& callback) : callback(callback) {}
        ~OwnerUse() { callback.leave(); }
        DeckLinkInputCallback& callback;
    };

    std::mutex owner_mutex_;
    std::condition_variable owner_idle_;
    DeckLinkInput* owner_;   // guarded by owner_mutex_
    int events_inside_ = 0;  // guarded by owner_mutex_
};

}  // namespace DeckLink
