// ComObject: IUnknown for the COM objects framelane makes itself (the frame
// it hands to the output, the callbacks it registers). One thread-safe count,
// starting at 1 for the creator; the last Release deletes the object.
// QueryInterface answers IUnknown and each listed interface with a new
// reference, the same object whichever interface it is reached through, and
// anything else with E_NOINTERFACE and a null pointer; it never asks an object
// the implementation wraps.
//
// The interfaces' tables are the vendor's (sdk/DeckLinkAPI.h): this class adds
// no virtual method of its own before the interfaces' ends: on Linux its
// destructor takes the slots the interfaces already reserve for theirs; on
// Windows, where the interfaces have none, it follows their last method.
#pragma once

#include <atomic>

#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

// The ID QueryInterface answers for each interface our own objects implement.
template <class Interface>
REFIID interface_id();
template <>
inline REFIID interface_id<IDeckLinkVideoFrame>() {
    return IID_IDeckLinkVideoFrame;
}
template <>
inline REFIID interface_id<IDeckLinkVideoFrameMetadataExtensions>() {
    return IID_IDeckLinkVideoFrameMetadataExtensions;
}
template <>
inline REFIID interface_id<IDeckLinkInputCallback>() {
    return IID_IDeckLinkInputCallback;
}
template <>
inline REFIID interface_id<IDeckLinkVideoOutputCallback>() {
    return IID_IDeckLinkVideoOutputCallback;
}

// `Primary` is the interface IUnknown is answered with.
template <class Primary, class... Others>
class ComObject : public Primary, public Others... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = find_interface(iid);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG Release() override {
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    // Only Release destroys.
    virtual ~ComObject() = default;

private:
    void* find_interface(REFIID iid) {
        if (iid == IID_IUnknown || iid == interface_id<Primary>()) return static_cast<Primary*>(this);
        void* found = nullptr;
        ((found = found ? found : iid == interface_id<Others>() ? static_cast<Others*>(this) : nullptr), ...);
        return found;
    }

    std::atomic<ULONG> references_{1};
};

}  // namespace DeckLink
