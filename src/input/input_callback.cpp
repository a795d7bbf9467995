#include "input/input_callback.h"

#include "input/decklink_input.h"

namespace DeckLink {

HRESULT DeckLinkInputCallback::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents /*events*/,
                                                       IDeckLinkDisplayMode* new_mode,
                                                       BMDDetectedVideoInputFormatFlags detected_flags) {
    if (!new_mode) return S_OK;
    owner_.with_owner([&](DeckLinkInput& owner) {
        try {
            owner.handle_format_changed(new_mode, detected_flags);
        } catch (...) {
            // Nothing may unwind into the driver's thread; the event is dropped.
        }
    });
    return S_OK;
}

HRESULT DeckLinkInputCallback::VideoInputFrameArrived(IDeckLinkVideoInputFrame* video_frame,
                                                      IDeckLinkAudioInputPacket* audio_packet) {
    // A delivery of audio alone has no video frame: nothing to hand off. A
    // frame may also come before any format change; the handler takes it as
    // it comes, in the mode the capture last set.
    if (!video_frame) return S_OK;
    owner_.with_owner([&](DeckLinkInput& owner) {
        try {
            owner.handle_frame_arrived(video_frame, audio_packet);
        } catch (...) {
            // An allocation that failed drops the frame; nothing may unwind into the driver.
        }
    });
    return S_OK;
}

}  // namespace DeckLink
