// The card object (IDeckLink), which hands out the card's other interfaces,
// and the iterator over the cards.

#include <utility>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

// Card objects are numbered so that each can find its own input object.
std::atomic<uint64_t> g_next_device_id{1};

// Shares ownership of the card, so an application can go on calling this object after reset() has
// dropped the card from the set. Two objects for one card have different ids, and thus separate
// keys for their inputs, while the output is looked up by card alone.
class DeckLinkObj final : public IDeckLink, public Counted {
public:
    explicit DeckLinkObj(std::shared_ptr<Card> card)
        : Counted("IDeckLink", true), card_(std::move(card)), id_(g_next_device_id.fetch_add(1)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Asked before the interface is examined, so a failure from enter() takes precedence over
        // E_NOINTERFACE.
        if (HRESULT hr = card_->enter(std::string("IDeckLink::QueryInterface(") + iid_name(iid) + ")"); hr != S_OK)
            return hr;
        // Copied under the lock and used after it is released, so the helpers below run without
        // card_->m held. An inactive duplex state hides only output and input; configuration,
        // attributes and EDID stay available.
        bool has_output, has_input, has_configuration, has_attributes, has_edid;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            // A sub-device that the card's profile leaves inactive has no
            // streams to offer.
            const bool active = card_->duplex != bmdDuplexInactive;
            has_output = card_->has_output && active;
            has_input = card_->has_input && active;
            has_configuration = card_->has_configuration;
            has_attributes = card_->has_attributes;
            has_edid = card_->has_hdmi_edid;
        }
        if (iid == IID_IUnknown || iid == IID_IDeckLink) {
            *ppv = static_cast<IDeckLink*>(this);
            // This branch returns the object itself and must add the caller's reference. The
            // others add none here, so the share_ and new_ helpers have to return a pointer that
            // already carries one.
            com_add_ref();
        } else if (iid == IID_IDeckLinkOutput && has_output) {
            *ppv = share_output(card_);
        } else if (iid == IID_IDeckLinkInput && has_input) {
            *ppv = share_input(card_, id_);
        } else if (iid == IID_IDeckLinkConfiguration && has_configuration) {
            *ppv = new_configuration(card_);
        } else if (iid == IID_IDeckLinkProfileAttributes && has_attributes) {
            *ppv = new_attributes(card_);
        } else if (iid == IID_IDeckLinkHDMIInputEDID && has_edid) {
            *ppv = new_hdmi_input_edid(card_);
        } else {
            // Reached for an unknown interface and also for a known one that the card has switched
            // off.
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetModelName(DeckLinkString* modelName) override {
        if (!modelName) return E_POINTER;
        *modelName = nullptr;
        if (HRESULT hr = card_->enter("IDeckLink::GetModelName"); hr != S_OK) return hr;
        std::string name;
        {
            // The name is copied so that the lock isn't held while the string is handed out.
            // configure_card() may rename the card at any time, and the next call then returns the
            // new name.
            std::lock_guard<std::mutex> lock(card_->m);
            name = card_->model_name;
        }
        return hand_out_string(name, modelName);
    }
    HRESULT GetDisplayName(DeckLinkString* displayName) override {
        if (!displayName) return E_POINTER;
        *displayName = nullptr;
        if (HRESULT hr = card_->enter("IDeckLink::GetDisplayName"); hr != S_OK) return hr;
        std::string name;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            name = card_->name;
        }
        return hand_out_string(name, displayName);
    }

private:
    std::shared_ptr<Card> card_;
    const uint64_t id_;
};

// Walks the list it was given at creation. A later reset() neither changes that list nor destroys
// its cards.
class IteratorObj final : public IDeckLinkIterator, public Counted {
public:
    explicit IteratorObj(std::vector<std::shared_ptr<Card>> cards)
        : Counted("IDeckLinkIterator", true), cards_(std::move(cards)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(nullptr, *this, "IDeckLinkIterator", static_cast<IDeckLinkIterator*>(this),
                            {IID_IDeckLinkIterator}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT Next(IDeckLink** deckLinkInstance) override {
        if (!deckLinkInstance) return E_POINTER;
        *deckLinkInstance = nullptr;
        // Claims a position atomically, so two threads calling Next don't receive the same slot.
        // With two cards the calls claim 0, 1 and then 2, which is past the end.
        const size_t at = position_.fetch_add(1);
        if (at >= cards_.size()) {
            // Pulls the position back to the end, so repeated calls there don't run it up. No card
            // is involved, so the call is entered globally, and a failure there replaces S_FALSE.
            position_.store(cards_.size());
            if (HRESULT hr = enter_global("IDeckLinkIterator::Next"); hr != S_OK) return hr;
            return S_FALSE;
        }
        const auto& card = cards_[at];
        if (HRESULT hr = card->enter("IDeckLinkIterator::Next"); hr != S_OK) {
            position_.fetch_sub(1);  // the same card is offered again
            return hr;
        }
        *deckLinkInstance = new DeckLinkObj(card);
        return S_OK;
    }

private:
    const std::vector<std::shared_ptr<Card>> cards_;
    std::atomic<size_t> position_{0};
};

}  // namespace

}  // namespace detail

// Returns null when the global entry check fails; the COM class factory turns that into
// E_OUTOFMEMORY.
IDeckLinkIterator* create_iterator() {
    using namespace detail;
    if (enter_global("CreateDeckLinkIteratorInstance") != S_OK) return nullptr;
    std::vector<std::shared_ptr<Card>> cards;
    // Cards not attached at this moment are left out, so a card's place in the iterator can differ
    // from its index in the control functions: if card 0 is detached, card 1 comes first.
    for (auto& c : current_cards())
        if (c->attached.load()) cards.push_back(c);
    return new IteratorObj(std::move(cards));
}

}  // namespace framelane::virtual_driver
