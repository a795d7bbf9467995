// Display-mode objects and the display-mode iterator, shared by the output and
// the input.

#include <utility>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

// One mode's description, copied from mode_info when the object is made, so the getters read it
// without the card's mutex. The shared_ptr keeps the card alive for logging even after reset() has
// detached it. `handed_out` decides whether the first reference counts as the module's or the
// driver's.
class DisplayModeObj final : public IDeckLinkDisplayMode, public Counted {
public:
    DisplayModeObj(std::shared_ptr<Card> card, uint32_t code, bool handed_out)
        : Counted("IDeckLinkDisplayMode", handed_out), card_(std::move(card)), info_(mode_info(code)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        // IUnknown and the interface's own ID both get this one pointer, with an external
        // reference added.
        return answer_query(card_.get(), *this, "IDeckLinkDisplayMode", static_cast<IDeckLinkDisplayMode*>(this),
                            {IID_IDeckLinkDisplayMode}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetName(DeckLinkString* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        // The out-parameter is already null here, so an injected failure never leaves a stale
        // string pointer behind.
        if (HRESULT hr = card_->enter("IDeckLinkDisplayMode::GetName"); hr != S_OK) return hr;
        return hand_out_string(info_.name, name);
    }
    BMDDisplayMode GetDisplayMode() override {
        // The return type has no room for an HRESULT, so the call is logged but an injected
        // failure is dropped; the other getters that return plain values do the same.
        card_->enter("IDeckLinkDisplayMode::GetDisplayMode");
        return info_.code;
    }
    long GetWidth() override {
        card_->enter("IDeckLinkDisplayMode::GetWidth");
        return info_.width;
    }
    long GetHeight() override {
        card_->enter("IDeckLinkDisplayMode::GetHeight");
        return info_.height;
    }
    HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) override {
        // Logged before the pointers are checked, so an injected failure takes precedence over
        // E_POINTER. Neither value is written on failure.
        if (HRESULT hr = card_->enter("IDeckLinkDisplayMode::GetFrameRate"); hr != S_OK) return hr;
        if (!frameDuration || !timeScale) return E_POINTER;
        *frameDuration = info_.duration;
        *timeScale = info_.scale;
        return S_OK;
    }
    BMDFieldDominance GetFieldDominance() override {
        card_->enter("IDeckLinkDisplayMode::GetFieldDominance");
        return info_.field_dominance;
    }
    BMDDisplayModeFlags GetFlags() override {
        card_->enter("IDeckLinkDisplayMode::GetFlags");
        return info_.flags;
    }

private:
    std::shared_ptr<Card> card_;
    const ModeInfo info_;
};

// Walks a private copy of the card's mode list, so a later change to the card's modes does not
// disturb an iteration under way.
class ModeIteratorObj final : public IDeckLinkDisplayModeIterator, public Counted {
public:
    ModeIteratorObj(std::shared_ptr<Card> card, std::vector<uint32_t> modes)
        : Counted("IDeckLinkDisplayModeIterator", true), card_(std::move(card)), modes_(std::move(modes)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkDisplayModeIterator",
                            static_cast<IDeckLinkDisplayModeIterator*>(this), {IID_IDeckLinkDisplayModeIterator}, iid,
                            ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT Next(IDeckLinkDisplayMode** mode) override {
        if (!mode) return E_POINTER;
        *mode = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkDisplayModeIterator::Next"); hr != S_OK) return hr;
        // The atomic increment gives concurrent callers different entries. It comes after the
        // fault check, so an injected failure skips no mode.
        const size_t at = position_.fetch_add(1);
        if (at >= modes_.size()) {
            // Pulls the position back to the end so that repeated calls cannot run it up. With
            // three modes, the fourth call reads 3, leaves 4, and this sets 3 again; the answer
            // stays S_FALSE with a null mode.
            position_.store(modes_.size());
            return S_FALSE;
        }
        *mode = new DisplayModeObj(card_, modes_[at], true);
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
    const std::vector<uint32_t> modes_;
    std::atomic<size_t> position_{0};
};

}  // namespace

// `conversion` and `flags` are logged but do not affect the answer. An unsupported combination is
// still S_OK, with `supported` false; `actual_mode` may be null.
HRESULT does_support_video_mode(Card& card, Side side, BMDVideoConnection connection, BMDDisplayMode mode,
                                BMDPixelFormat format, uint32_t conversion, BMDSupportedVideoModeFlags flags,
                                BMDDisplayMode* actual_mode, DeckLinkBool* supported) {
    // Cleared before anything can fail, so an error return never leaves old answers in place.
    if (supported) *supported = false;
    if (actual_mode) *actual_mode = 0;
    const char* operation =
        side == Side::Input ? "IDeckLinkInput::DoesSupportVideoMode" : "IDeckLinkOutput::DoesSupportVideoMode";
    if (HRESULT hr = card.enter(operation, {connection, mode, format, conversion, flags}); hr != S_OK) return hr;
    if (!supported) return E_POINTER;
    std::lock_guard<std::mutex> lock(card.m);
    const int64_t connections = side == Side::Input ? card.input_connections : card.output_connections;
    // Every requested connection bit must be in the side's set: with SDI and HDMI configured, SDI
    // alone passes, but SDI together with a connection outside the set fails.
    const bool connection_ok =
        connection == bmdVideoConnectionUnspecified || (static_cast<int64_t>(connection) & ~connections) == 0;
    const bool format_ok = side == Side::Input ? card.captures_format_locked(format) : is_output_format(format);
    const bool ok = connection_ok && card.knows_mode_locked(mode) && format_ok;
    *supported = ok;
    if (actual_mode && ok) *actual_mode = mode;
    return S_OK;
}

// `iface` only names the calling interface in the log, as input and output share this code. An
// unknown mode gives E_INVALIDARG and a null `out`.
HRESULT get_display_mode(const std::shared_ptr<Card>& card, const char* iface, BMDDisplayMode code,
                         IDeckLinkDisplayMode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = card->enter(std::string(iface) + "::GetDisplayMode", {code}); hr != S_OK) return hr;
    {
        std::lock_guard<std::mutex> lock(card->m);
        if (!card->knows_mode_locked(code)) return E_INVALIDARG;
    }
    *out = new DisplayModeObj(card, code, true);
    return S_OK;
}

HRESULT get_display_mode_iterator(const std::shared_ptr<Card>& card, const char* iface,
                                  IDeckLinkDisplayModeIterator** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = card->enter(std::string(iface) + "::GetDisplayModeIterator"); hr != S_OK) return hr;
    std::vector<uint32_t> modes;
    {
        // The list is copied under the mutex; the iterator then reads its copy without locking.
        std::lock_guard<std::mutex> lock(card->m);
        modes = card->modes;
    }
    *out = new ModeIteratorObj(card, std::move(modes));
    return S_OK;
}

void with_driver_display_mode(const std::shared_ptr<Card>& card, uint32_t code,
                              const std::function<void(IDeckLinkDisplayMode*)>& use) {
    auto* mode = new DisplayModeObj(card, code, false);
    // Gives back the driver's reference when the scope ends, even if `use` throws. A callee that
    // wants the mode after the call must AddRef it.
    struct Drop {
        DisplayModeObj* mode;
        ~Drop() { mode->release_own(); }
    } drop{mode};
    use(mode);
}

}  // namespace detail
}  // namespace framelane::virtual_driver
