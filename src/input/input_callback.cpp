#include "input/input_callback.h"

#include "input/decklink_input.h"

namespace DeckLink {

DeckLinkInputCallback::DeckLinkInputCallback(DeckLinkInput* owner) : owner_(owner) {}

DeckLinkInput* DeckLinkInputCallback::enter() {
    std::lock_guard<std::mutex> lock(owner_mutex_);
    if (owner_) ++events_inside_;
    return owner_;
}

void DeckLinkInputCallback::leave() {
    std::lock_guard<std::mutex> lock(owner_mutex_);
    if (--events_inside_ == 0) owner_idle_.notify_all();
}

void DeckLinkInputCallback::detach_owner() {
    std::unique_lock<std::mutex> lock(owner_mutex_);
    owner_ = nullptr;
    owner_idle_.wait(lock, [this] { return events_inside_ == 0; });
}

HRESULT DeckLinkInputCallback::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents /*events*/,
                                                       IDeckLinkDisplayMode* new_mode,
                                                       BMDDetectedVideoInputFormatFlags detected_flags) {
    if (!new_mode) return S_OK;
    if (DeckLinkInput* owner = enter()) {
        OwnerUse use(*this);
        try {
            owner->handle_format_changed(new_mode, detected_flags);
        } catch (...) {
            // Nothing may unwind into the driver's thread; the event is dropped.
        }
    }
    return S_OK;
}

HRESULT DeckLinkInputCallback::VideoInputFrameArrived(IDeckLinkVideoInputFrame* video_frame,
                                                      IDeckLinkAudioInputPacket* /*audio_packet*/) {
    // A delivery of audio alone has no video frame: nothing to hand off. A
    // frame may also come before any format change; the handler takes it as
    // it comes, in the mode the capture last set.
    if (!video_frame) return S_OK;
    if (DeckLinkInput* owner = enter()) {
        OwnerUse use(*this);
        try {
            owner->handle_frame_arrived(video_frame);
        } catch (...) {
            // An allocation that failed drops the frame; nothing may unwind into the driver.
        }
    }
    return S_OK;
}

}  // namespace DeckLink
