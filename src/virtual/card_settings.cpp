// A card's settings interfaces: its profile attributes (what the card is and
// offers), its configuration, and the EDID its HDMI input advertises.

#include <utility>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

// A card's persistent ID: stable for a card index, distinct between cards.
constexpr int64_t kPersistentIdBase = 0x464C0000;  // 'FL\0\0'

// A read-only view of the card: each answer is read from the shared Card under its mutex at the
// time of the call, so nothing is cached here. The shared_ptr keeps the card alive as long as this
// object exists. An id that a getter does not know gives E_INVALIDARG.
class AttributesObj final : public IDeckLinkProfileAttributes, public Counted {
public:
    explicit AttributesObj(std::shared_ptr<Card> card)
        : Counted("IDeckLinkProfileAttributes", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkProfileAttributes",
                            static_cast<IDeckLinkProfileAttributes*>(this), {IID_IDeckLinkProfileAttributes}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    // Format detection comes with an input that has it; every card carries
    // HDR metadata.
    HRESULT GetFlag(BMDDeckLinkAttributeID id, DeckLinkBool* value) override {
        // Entering the call comes before the pointer check, so a null `value` is still subject to
        // an injected result, which then wins over E_POINTER.
        if (HRESULT hr = card_->enter("IDeckLinkProfileAttributes::GetFlag", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        switch (id) {
            // Both conditions count: a card without an input answers false even when its
            // format_detection is set.
            case BMDDeckLinkSupportsInputFormatDetection:
                *value = card_->has_input && card_->format_detection;
                return S_OK;
            case BMDDeckLinkSupportsHDRMetadata: *value = true; return S_OK;
            case BMDDeckLinkSupportsHighFrameRateTimecode: *value = card_->high_frame_rate_timecode; return S_OK;
            default: return E_INVALIDARG;
        }
    }
    HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkProfileAttributes::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        switch (id) {
            case BMDDeckLinkVideoInputConnections: *value = card_->input_connections; return S_OK;
            case BMDDeckLinkVideoOutputConnections: *value = card_->output_connections; return S_OK;
            // The card with index 2 answers 0x464C0002.
            case BMDDeckLinkPersistentID: *value = kPersistentIdBase + card_->index; return S_OK;
            case BMDDeckLinkSubDeviceIndex: *value = 0; return S_OK;  // each card is one device
            case BMDDeckLinkDuplex: *value = card_->duplex; return S_OK;
            case BMDDeckLinkMaximumAudioChannels: *value = card_->max_audio_channels; return S_OK;
            // One bit per direction: a card with only an input reports just the capture bit, one
            // with both reports the two combined, and one with neither reports 0.
            case BMDDeckLinkVideoIOSupport:
                *value = (card_->has_input ? uint32_t{bmdDeviceSupportsCapture} : 0u) |
                         (card_->has_output ? uint32_t{bmdDeviceSupportsPlayback} : 0u);
                return S_OK;
            default: return E_INVALIDARG;
        }
    }
    HRESULT GetFloat(BMDDeckLinkAttributeID id, double* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkProfileAttributes::GetFloat", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        return E_INVALIDARG;  // the cards have no attribute of this kind
    }
    HRESULT GetString(BMDDeckLinkAttributeID id, DeckLinkString* value) override {
        // Unlike the other getters, this one checks the pointer first, so that it can clear the
        // output before an injected failure returns. The caller then finds null after any error.
        if (!value) return E_POINTER;
        *value = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkProfileAttributes::GetString", {id}); hr != S_OK) return hr;
        std::string text;
        {
            // The lock covers only the copy of the name; the SDK string is allocated after it is
            // released. The early return for an unknown id releases it as well and leaves the
            // output null.
            std::lock_guard<std::mutex> lock(card_->m);
            if (id == BMDDeckLinkModelName)
                text = card_->model_name;
            else if (id == BMDDeckLinkDisplayName)
                text = card_->name;
            else
                return E_INVALIDARG;
        }
        // The caller owns the string it receives and frees it with free_sdk_string.
        return hand_out_string(text, value);
    }

private:
    std::shared_ptr<Card> card_;
};

// Settings are stored in the Card, not here, so all configuration objects of one card see the same
// values, and a value outlives the object that set it. Flags and integers live in separate maps,
// so the same id can hold one of each. Floats, strings and writing to preferences are answered by
// not_offered.
class ConfigurationObj final : public IDeckLinkConfiguration, public Counted {
public:
    explicit ConfigurationObj(std::shared_ptr<Card> card)
        : Counted("IDeckLinkConfiguration", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkConfiguration", static_cast<IDeckLinkConfiguration*>(this),
                            {IID_IDeckLinkConfiguration}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT SetFlag(BMDDeckLinkConfigurationID id, DeckLinkBool value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::SetFlag", {id, value}); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // Any id is accepted and simply remembered; setting it again replaces the earlier value.
        card_->cfg_flags[id] = value;
        return S_OK;
    }
    HRESULT GetFlag(BMDDeckLinkConfigurationID id, DeckLinkBool* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::GetFlag", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        auto it = card_->cfg_flags.find(id);
        // An id with no stored value is an error, not false, so callers can tell an unset flag
        // from one that is off.
        if (it == card_->cfg_flags.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    HRESULT SetInt(BMDDeckLinkConfigurationID id, int64_t value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::SetInt", {id, value}); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // This is the one integer setting that is checked; other ids are stored with whatever
        // value comes. A refused value leaves the earlier setting in place.
        if (id == kVicn) {
            // One connection, and one the card has.
            const bool single = value > 0 && (value & (value - 1)) == 0;
            // With input_connections 5 (bits 1 and 4), 4 passes: 4 & 3 is 0 and 4 & 5 is not. 6
            // fails as two bits, since 6 & 5 is 4, and 2 fails as a connection the card lacks.
            // Zero would pass the bit test, hence the check for a positive value.
            if (!single || (value & card_->input_connections) == 0) return E_INVALIDARG;
        }
        card_->cfg_ints[id] = value;
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkConfigurationID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        auto it = card_->cfg_ints.find(id);
        // As with flags, an id without a stored value gives E_INVALIDARG and leaves `*value`
        // untouched.
        if (it == card_->cfg_ints.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    HRESULT SetFloat(BMDDeckLinkConfigurationID id, double value) override {
        return not_offered(*card_, "IDeckLinkConfiguration::SetFloat", {id, value});
    }
    HRESULT GetFloat(BMDDeckLinkConfigurationID id, double*) override {
        return not_offered(*card_, "IDeckLinkConfiguration::GetFloat", {id});
    }
    HRESULT SetString(BMDDeckLinkConfigurationID id, DeckLinkString value) override {
        // Only whether a string was given is passed on as an argument, not its text.
        return not_offered(*card_, "IDeckLinkConfiguration::SetString", {id, value != nullptr});
    }
    HRESULT GetString(BMDDeckLinkConfigurationID id, DeckLinkString* value) override {
        // not_offered does not receive the pointer, so the output is cleared here; a caller that
        // frees the string regardless of the result then frees null.
        if (value) *value = nullptr;
        return not_offered(*card_, "IDeckLinkConfiguration::GetString", {id});
    }
    HRESULT WriteConfigurationToPreferences() override {
        return not_offered(*card_, "IDeckLinkConfiguration::WriteConfigurationToPreferences");
    }

private:
    std::shared_ptr<Card> card_;
};

// SetInt keeps the dynamic range in the Card, where GetInt finds it at once, without a WriteToEDID
// in between. Since the state belongs to the card, a second EDID object for the same card reads
// the same value.
class EdidObj final : public IDeckLinkHDMIInputEDID, public Counted {
public:
    explicit EdidObj(std::shared_ptr<Card> card) : Counted("IDeckLinkHDMIInputEDID", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkHDMIInputEDID", static_cast<IDeckLinkHDMIInputEDID*>(this),
                            {IID_IDeckLinkHDMIInputEDID}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID id, int64_t value) override {
        if (HRESULT hr = card_->enter("IDeckLinkHDMIInputEDID::SetInt", {id, value}); hr != S_OK) return hr;
        // Checked after entering, so an unsupported id is still subject to fault injection before
        // it is refused.
        if (id != kHIDy) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(card_->m);
        card_->edid_dynamic_range = value;
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkHDMIInputEDID::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        // The stored range is optional: while it is empty, even the supported id gives
        // E_INVALIDARG, so the dereference below needs this check.
        if (id != kHIDy || !card_->edid_dynamic_range) return E_INVALIDARG;
        *value = *card_->edid_dynamic_range;
        return S_OK;
    }
    HRESULT WriteToEDID() override {
        if (HRESULT hr = card_->enter("IDeckLinkHDMIInputEDID::WriteToEDID"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // Writing only counts the call; the stored range is not changed, and the count goes up
        // even when no range has been set.
        ++card_->edid_writes;
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
};

}  // namespace

// Each call makes a new object that holds its own share of the card. Objects made for the same
// card work on the same state through it, guarded by the card's mutex.
IDeckLinkProfileAttributes* new_attributes(const std::shared_ptr<Card>& card) { return new AttributesObj(card); }

IDeckLinkConfiguration* new_configuration(const std::shared_ptr<Card>& card) { return new ConfigurationObj(card); }

IDeckLinkHDMIInputEDID* new_hdmi_input_edid(const std::shared_ptr<Card>& card) { return new EdidObj(card); }

}  // namespace detail
}  // namespace framelane::virtual_driver
