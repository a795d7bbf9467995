// The driver's information object: which version of the driver interface the
// virtual cards follow. It belongs to no card; its calls are logged on none.

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

// GetString hands out this text while GetInt answers with kApiVersion, so the two have to change
// together. In GetInt's layout 14.2.1 reads 0x0E020100.
const char* const kApiVersionText = "14.2.1";

namespace {

// Holds no state of its own. With no card to ask, answer_query gets null for it, and the methods
// go through enter_global, where only faults set for card -1 can match.
class ApiInformationObj final : public IDeckLinkAPIInformation, public Counted {
public:
    ApiInformationObj() : Counted("IDeckLinkAPIInformation", true) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(nullptr, *this, "IDeckLinkAPIInformation", static_cast<IDeckLinkAPIInformation*>(this),
                            {IID_IDeckLinkAPIInformation}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetFlag(BMDDeckLinkAPIInformationID id, DeckLinkBool* value) override {
        // Runs before the pointer check, so a call with a null `value` is still logged and can
        // still use up an injected fault.
        if (HRESULT hr = enter_global("IDeckLinkAPIInformation::GetFlag", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        return E_INVALIDARG;
    }
    // The version as 0xMMmmpp00.
    HRESULT GetInt(BMDDeckLinkAPIInformationID id, int64_t* value) override {
        if (HRESULT hr = enter_global("IDeckLinkAPIInformation::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        *value = kApiVersion;
        return S_OK;
    }
    HRESULT GetFloat(BMDDeckLinkAPIInformationID id, double* value) override {
        if (HRESULT hr = enter_global("IDeckLinkAPIInformation::GetFloat", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        return E_INVALIDARG;
    }
    HRESULT GetString(BMDDeckLinkAPIInformationID id, DeckLinkString* value) override {
        // Here the null check comes first, so such a call is neither logged nor counted against a
        // fault. Clearing the output before enter_global means an injected failure leaves null
        // behind, not a stale pointer.
        if (!value) return E_POINTER;
        *value = nullptr;
        if (HRESULT hr = enter_global("IDeckLinkAPIInformation::GetString", {id}); hr != S_OK) return hr;
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        return hand_out_string(kApiVersionText, value);
    }
};

}  // namespace

}  // namespace detail

IDeckLinkAPIInformation* create_api_information() {
    using namespace detail;
    // There is no HRESULT to return here, so an injected failure shows up as a null object.
    if (enter_global("CreateDeckLinkAPIInformationInstance") != S_OK) return nullptr;
    return new ApiInformationObj();
}

}  // namespace framelane::virtual_driver
