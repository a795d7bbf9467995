// ComRef<T>: owns exactly one COM reference to an SDK interface and releases
// it once. Every interface the module obtains lives in one of these (or is
// released on the spot), so no path can leak a card or release it twice.
#pragma once

#include <utility>

#include "sdk/DeckLinkAPI.h"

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

    // A second owned reference to the same object (AddRef).
    ComRef share() const {
        if (ptr_) ptr_->AddRef();
        return ComRef(ptr_);
    }

    void reset() {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }

    // For SDK out-parameters: releases what is held, then hands out the slot.
    T** put() {
        reset();
        return &ptr_;
    }
    // For QueryInterface's void** out-parameter.
    void** put_void() { return reinterpret_cast<void**>(put()); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* detach() { return std::exchange(ptr_, nullptr); }

private:
    T* ptr_ = nullptr;
};
