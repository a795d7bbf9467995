// A card's input: one object per card while anyone holds it. Enabling,
// streams and the callback; the card's driver thread delivers the events
// (virtual_card.cpp).

#include <utility>

#include "virtual/driver_internal.h"

namespace framelane_virtual {
namespace detail {

namespace {

class InputObj final : public IDeckLinkInput, public Counted {
public:
    explicit InputObj(std::shared_ptr<Card> card) : Counted("IDeckLinkInput", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkInput", static_cast<IDeckLinkInput*>(this),
                            {IID_IDeckLinkInput}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoInputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                 BMDDisplayMode* actualMode, bool* supported) override {
        return does_support_video_mode(*card_, Side::Input, connection, mode, format, conversion, flags, actualMode,
                                       supported);
    }
    HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** result) override {
        return get_display_mode(card_, "IDeckLinkInput", displayMode, result);
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        return get_display_mode_iterator(card_, "IDeckLinkInput", iterator);
    }
    HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) override {
        return not_offered(*card_, "IDeckLinkInput::SetScreenPreviewCallback", {previewCallback != nullptr});
    }

    HRESULT EnableVideoInput(BMDDisplayMode displayMode, BMDPixelFormat pixelFormat,
                             BMDVideoInputFlags flags) override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::EnableVideoInput", {displayMode, pixelFormat, flags});
            hr != S_OK)
            return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        if (!card_->knows_mode_locked(displayMode) || !is_input_format(pixelFormat)) return E_INVALIDARG;
        // A fresh enable, or one for another mode, lets the card report the
        // signal's format again; a re-arm for the reported mode does not.
        if (!card_->in_enabled || (card_->reported && card_->reported->mode != displayMode)) card_->reported.reset();
        card_->in_enabled = true;
        card_->in_mode = displayMode;
        card_->in_format = pixelFormat;
        card_->in_flags = flags;
        return S_OK;
    }
    HRESULT DisableVideoInput() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::DisableVideoInput"); hr != S_OK) return hr;
        std::unique_lock<std::mutex> lk(card_->m);
        card_->in_enabled = false;
        card_->streaming = false;
        card_->reported.reset();
        card_->loop_queue.clear();
        card_->wait_idle_locked(lk);
        return S_OK;
    }
    HRESULT GetAvailableVideoFrameCount(uint32_t*) override {
        return not_offered(*card_, "IDeckLinkInput::GetAvailableVideoFrameCount");
    }
    HRESULT SetVideoInputFrameMemoryAllocator(IDeckLinkMemoryAllocator* allocator) override {
        return not_offered(*card_, "IDeckLinkInput::SetVideoInputFrameMemoryAllocator", {allocator != nullptr});
    }

    // Audio is not offered.
    HRESULT EnableAudioInput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                             uint32_t channelCount) override {
        return not_offered(*card_, "IDeckLinkInput::EnableAudioInput", {sampleRate, sampleType, channelCount});
    }
    HRESULT DisableAudioInput() override { return not_offered(*card_, "IDeckLinkInput::DisableAudioInput"); }
    HRESULT GetAvailableAudioSampleFrameCount(uint32_t*) override {
        return not_offered(*card_, "IDeckLinkInput::GetAvailableAudioSampleFrameCount");
    }

    HRESULT StartStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::StartStreams"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        if (!card_->in_enabled) return E_ACCESSDENIED;
        card_->streaming = true;
        card_->stream_frame = 0;
        card_->hand_frame = 0;
        card_->next_tick = Clock::now();
        card_->ensure_worker_locked();
        card_->cv.notify_all();
        return S_OK;
    }
    HRESULT StopStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::StopStreams"); hr != S_OK) return hr;
        std::unique_lock<std::mutex> lk(card_->m);
        card_->streaming = false;
        card_->loop_queue.clear();
        card_->wait_idle_locked(lk);
        return S_OK;
    }
    HRESULT PauseStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::PauseStreams"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        card_->streaming = false;
        return S_OK;
    }
    HRESULT FlushStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::FlushStreams"); hr != S_OK) return hr;
        return S_OK;  // nothing is queued: frames are delivered as they are made
    }
    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::SetCallback", {callback != nullptr}); hr != S_OK) return hr;
        if (callback) callback->AddRef();
        IDeckLinkInputCallback* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            old = std::exchange(card_->callback, callback);
        }
        if (old) old->Release();
        return S_OK;
    }

    HRESULT GetHardwareReferenceClock(BMDTimeScale desiredTimeScale, BMDTimeValue*, BMDTimeValue*,
                                      BMDTimeValue*) override {
        return not_offered(*card_, "IDeckLinkInput::GetHardwareReferenceClock", {desiredTimeScale});
    }

protected:
    void on_last_release() override { card_->input_released(this); }

private:
    std::shared_ptr<Card> card_;
};

}  // namespace

IDeckLinkInput* share_input(const std::shared_ptr<Card>& card) {
    std::lock_guard<std::mutex> lock(card->m);
    if (card->input_obj && card->input_obj->try_share()) return static_cast<InputObj*>(card->input_obj);
    auto* obj = new InputObj(card);
    card->input_obj = obj;
    return obj;
}

}  // namespace detail
}  // namespace framelane_virtual
