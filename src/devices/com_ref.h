// ComRef<T>: owns exactly one COM reference to an SDK interface and releases
// it once. Every interface the module obtains lives in one of these (or is
// released on the spot), so no path can leak a card or release it twice.
#pragma once

#include <utility>

#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already owns (an out-parameter of an SDK call).
    explicit ComRef(T* owned) : ptr_(owned) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~ComRef() { reset(); }

    // A new reference of its own to an object the caller holds (AddRef).
    static ComRef share(T* borrowed) {
        if (borrowed) borrowed->AddRef();
        return ComRef(borrowed);
    }
    // A second owned reference to the same object (AddRef).
    ComRef share() const { return share(ptr_); }

    void reset() {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }

    // For SDK out-parameters: releases what is held, then hands out the slot.
    T** put() {
        reset();
        return &ptr_;
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* detach() { return std::exchange(ptr_, nullptr); }

private:
    T* ptr_ = nullptr;
};

// The interface `iid` of `object` as an owned reference, or an empty one.
// Only S_OK with a pointer counts: a pointer that comes with a failure code is
// not a reference the caller owns and is left alone.
template <class T>
ComRef<T> query(IUnknown* object, REFIID iid) {
    void* raw = nullptr;
    if (!object || object->QueryInterface(iid, &raw) != S_OK || !raw) return {};
    return ComRef<T>(static_cast<T*>(raw));
}

}  // namespace DeckLink
