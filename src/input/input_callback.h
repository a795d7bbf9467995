// DeckLinkInputCallback: the object the card's driver calls when it detects a
// new signal format or delivers a frame. It forwards both events to its
// DeckLinkInput and counts its own references.
//
// The back pointer to the owner is not a reference (DetachableOwner): the
// owner detaches itself (detach_owner) before it releases its interfaces or is
// destroyed, and a late event is dropped. An event that calls back into the
// driver (the re-arm of a format change) cannot deadlock with a driver that
// waits for callbacks in flight.
#pragma once

#include "devices/com_object.h"
#include "devices/detachable_owner.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

class DeckLinkInput;

// IUnknown (ComObject) answers IUnknown and IDeckLinkInputCallback.
class DeckLinkInputCallback final : public ComObject<IDeckLinkInputCallback> {
public:
    // Starts with one reference, owned by the creator.
    explicit DeckLinkInputCallback(DeckLinkInput* owner) : owner_(owner) {}

    HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* new_mode,
                                    BMDDetectedVideoInputFormatFlags detected_flags) override;
    // `video_frame` is null when the card delivers audio alone.
    HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* video_frame,
                                   IDeckLinkAudioInputPacket* audio_packet) override;

    // Clears the owner pointer; returns once no event is running inside the owner.
    // Must not be called from inside an event.
    void detach_owner() { owner_.detach(); }

private:
    ~DeckLinkInputCallback() override = default;

    DetachableOwner<DeckLinkInput> owner_;
};

}  // namespace DeckLink
