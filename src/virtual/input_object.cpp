// A card's input. Each card object (IDeckLink) hands out its own input object,
// shared while anyone holds it; the card's input itself is one resource: the
// object that enabled it owns it until it disables it, and another object's
// enable is refused. Enabling, streams and the callback; the card's driver
// thread delivers the events (virtual_card.cpp).

#include <utility>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

class InputObj final : public IDeckLinkInput, public Counted {
public:
    InputObj(std::shared_ptr<Card> card, uint64_t device_id)
        : Counted("IDeckLinkInput", true), card_(std::move(card)), device_id_(device_id) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkInput", static_cast<IDeckLinkInput*>(this),
                            {IID_IDeckLinkInput}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoInputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                 BMDDisplayMode* actualMode, DeckLinkBool* supported) override {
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
        IDeckLinkInputCallback* replaced = nullptr;
        IDeckLinkMemoryAllocator* committed = nullptr;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            // The input is another object's while that object has it enabled.
            if (held_by_other_locked()) return E_ACCESSDENIED;
            if (!card_->knows_mode_locked(displayMode) || !card_->captures_format_locked(pixelFormat))
                return E_INVALIDARG;
            // A card without format detection cannot be asked for it.
            if ((flags & bmdVideoInputEnableFormatDetection) && !card_->format_detection) return E_INVALIDARG;
            // A fresh enable, or one for another mode, lets the card report the
            // signal's format again; a re-arm for the reported mode does not.
            if (!card_->in_enabled || (card_->reported && card_->reported->mode != displayMode))
                card_->reported.reset();
            // A fresh enable takes the allocator given to this object, which
            // the stream then delivers into until the input is disabled.
            if (!card_->in_enabled && allocator_ && card_->uses_memory_allocator) {
                allocator_->AddRef();
                committed = allocator_;
                card_->in_allocator = allocator_;
            }
            card_->in_enabled = true;
            card_->in_owner = as_counted();
            card_->in_mode = displayMode;
            card_->in_format = pixelFormat;
            card_->in_flags = flags;
            // From now on the card delivers to this object's callback.
            replaced = card_->take_delivery_locked(callback_);
        }
        if (replaced) replaced->Release();
        if (committed) committed->Commit();  // before the first frame is delivered into it
        return S_OK;
    }
    HRESULT DisableVideoInput() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::DisableVideoInput"); hr != S_OK) return hr;
        std::unique_lock<std::mutex> lk(card_->m);
        if (held_by_other_locked()) return E_ACCESSDENIED;
        card_->in_enabled = false;
        card_->in_owner = nullptr;
        card_->streaming = false;
        card_->reported.reset();
        card_->loop_queue.clear();
        card_->wait_idle_locked(lk);
        IDeckLinkMemoryAllocator* allocator = std::exchange(card_->in_allocator, nullptr);
        lk.unlock();
        // No delivery is under way: frames still held keep their buffers
        // until they are released.
        if (allocator) {
            allocator->Decommit();
            allocator->Release();
        }
        release_idle_picture_buffers();  // the stream's recycled buffers go back to the system
        return S_OK;
    }
    HRESULT GetAvailableVideoFrameCount(uint32_t*) override {
        return not_offered(*card_, "IDeckLinkInput::GetAvailableVideoFrameCount");
    }
    // Taken for the stream at the next fresh EnableVideoInput: not while this
    // object has the input enabled. The object keeps one reference until
    // another allocator (or null) replaces it or the object goes.
    HRESULT SetVideoInputFrameMemoryAllocator(IDeckLinkMemoryAllocator* allocator) override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::SetVideoInputFrameMemoryAllocator", {allocator != nullptr});
            hr != S_OK)
            return hr;
        IDeckLinkMemoryAllocator* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            if (card_->in_enabled && card_->in_owner == as_counted()) return E_ACCESSDENIED;
            if (allocator) allocator->AddRef();
            old = std::exchange(allocator_, allocator);
        }
        if (old) old->Release();
        return S_OK;
    }

    // Embedded audio (audio.cpp), set by the object that holds the input.
    HRESULT EnableAudioInput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                             uint32_t channelCount) override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::EnableAudioInput", {sampleRate, sampleType, channelCount});
            hr != S_OK)
            return hr;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            if (held_by_other_locked()) return E_ACCESSDENIED;
        }
        return enable_audio_input(*card_, sampleRate, sampleType, channelCount);
    }
    HRESULT DisableAudioInput() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::DisableAudioInput"); hr != S_OK) return hr;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            if (held_by_other_locked()) return E_ACCESSDENIED;
        }
        return disable_audio_input(*card_);
    }
    HRESULT GetAvailableAudioSampleFrameCount(uint32_t*) override {
        return not_offered(*card_, "IDeckLinkInput::GetAvailableAudioSampleFrameCount");
    }

    HRESULT StartStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::StartStreams"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        if (!card_->in_enabled || card_->in_owner != as_counted()) return E_ACCESSDENIED;
        card_->streaming = true;
        card_->stream_frame = 0;
        card_->hand_frame = 0;
        card_->last_period.reset();
        card_->audio_in_clock = 0;
        card_->audio_in_looped_end.reset();
        card_->next_tick = Clock::now();
        card_->ensure_worker_locked();
        card_->cv.notify_all();
        return S_OK;
    }
    HRESULT StopStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::StopStreams"); hr != S_OK) return hr;
        std::unique_lock<std::mutex> lk(card_->m);
        if (held_by_other_locked()) return E_ACCESSDENIED;
        card_->streaming = false;
        card_->loop_queue.clear();
        card_->wait_idle_locked(lk);
        return S_OK;
    }
    HRESULT PauseStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::PauseStreams"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        if (held_by_other_locked()) return E_ACCESSDENIED;
        card_->streaming = false;
        return S_OK;
    }
    HRESULT FlushStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::FlushStreams"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        if (held_by_other_locked()) return E_ACCESSDENIED;
        return S_OK;  // nothing is queued: frames are delivered as they are made
    }
    // The object keeps one reference to its callback until another callback
    // (or null) replaces it; the card delivers to the callback of the object
    // that holds the input, or, while nobody does, of the one that registered
    // last. Like the vendor's driver, the object does not give its callback
    // back when it is released: an application unregisters it first.
    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::SetCallback", {callback != nullptr}); hr != S_OK) return hr;
        if (callback) callback->AddRef();
        IDeckLinkInputCallback* old = nullptr;
        IDeckLinkInputCallback* replaced = nullptr;
        {
            std::unique_lock<std::mutex> lk(card_->m);
            old = std::exchange(callback_, callback);
            if (!held_by_other_locked()) {
                replaced = card_->take_delivery_locked(callback);
                // A callback let go of is not in a delivery when this returns.
                if (replaced) card_->wait_idle_locked(lk);
            }
        }
        if (replaced) replaced->Release();
        if (old) old->Release();
        return S_OK;
    }

    HRESULT GetHardwareReferenceClock(BMDTimeScale desiredTimeScale, BMDTimeValue*, BMDTimeValue*,
                                      BMDTimeValue*) override {
        return not_offered(*card_, "IDeckLinkInput::GetHardwareReferenceClock", {desiredTimeScale});
    }

protected:
    void on_last_release() override {
        card_->input_released(this, device_id_, std::exchange(callback_, nullptr));
        IDeckLinkMemoryAllocator* allocator = nullptr;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            allocator = std::exchange(allocator_, nullptr);
        }
        if (allocator) allocator->Release();
    }

private:
    const Counted* as_counted() const { return this; }
    // Called with the card's mutex held.
    bool held_by_other_locked() const { return card_->in_owner && card_->in_owner != as_counted(); }

    std::shared_ptr<Card> card_;
    const uint64_t device_id_;
    IDeckLinkInputCallback* callback_ = nullptr;     // one reference; guarded by the card's mutex
    IDeckLinkMemoryAllocator* allocator_ = nullptr;  // one reference; guarded by the card's mutex
};

}  // namespace

IDeckLinkInput* share_input(const std::shared_ptr<Card>& card, uint64_t device_id) {
    std::lock_guard<std::mutex> lock(card->m);
    auto it = card->input_objs.find(device_id);
    if (it != card->input_objs.end() && it->second->try_share()) return static_cast<InputObj*>(it->second);
    auto* obj = new InputObj(card, device_id);
    card->input_objs[device_id] = obj;
    return obj;
}

}  // namespace detail
}  // namespace framelane::virtual_driver
