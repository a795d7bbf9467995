// The input's frame memory allocator (input/capture_memory.h).
#include "input/capture_memory.h"

#include <algorithm>
#include <new>
#include <utility>

namespace DeckLink {

HRESULT CaptureMemory::QueryInterface(REFIID iid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDeckLinkMemoryAllocator) return E_NOINTERFACE;
    *ppv = static_cast<IDeckLinkMemoryAllocator*>(this);
    AddRef();
    return S_OK;
}

ULONG CaptureMemory::Release() {
    const ULONG left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT CaptureMemory::AllocateBuffer(uint32_t buffer_size, void** allocated_buffer) {
    if (!allocated_buffer) return E_POINTER;
    *allocated_buffer = nullptr;
    if (buffer_size == 0) return E_INVALIDARG;
    try {
        std::shared_ptr<FrameBytes> buffer = captured_frame_buffer(buffer_size);
        std::lock_guard<std::mutex> lock(mutex_);
        void* start = buffer->data();
        lent_.emplace(start, std::move(buffer));
        *allocated_buffer = start;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CaptureMemory::ReleaseBuffer(void* buffer) {
    std::shared_ptr<FrameBytes> returned;  // back to the pool after the lock is let go, unless a frame still shows it
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = lent_.find(buffer);
    if (it == lent_.end()) return E_INVALIDARG;
    returned = std::move(it->second);
    lent_.erase(it);
    return S_OK;
}

std::shared_ptr<const FrameBytes> CaptureMemory::share_picture(IDeckLinkVideoInputFrame* frame, const void* bytes,
                                                               size_t size) {
    if (!frame || !bytes) return nullptr;
    auto held = std::make_shared<HeldFrame>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = lent_.find(bytes);
        if (it == lent_.end() || it->second->size() != size) return nullptr;
        held->bytes = it->second;
    }
    // The caller holds the frame for the length of the call; its reference is
    // taken outside the lock, as the driver's frame calls are none of ours.
    frame->AddRef();
    held->frame = frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto gone = [](const std::weak_ptr<HeldFrame>& h) { return h.expired(); };
        held_.erase(std::remove_if(held_.begin(), held_.end(), gone), held_.end());
        held_.push_back(held);
    }
    // The bytes, owned with the frame that keeps the driver off them.
    return std::shared_ptr<const FrameBytes>(held, held->bytes.get());
}

void CaptureMemory::let_go_of_frames() {
    std::vector<std::shared_ptr<HeldFrame>> still_held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& h : held_)
            if (auto locked = h.lock()) still_held.push_back(std::move(locked));
        held_.clear();
    }
    for (const auto& held : still_held) held->let_go();
}  // a captured frame let go of meanwhile goes here, after the lock

size_t CaptureMemory::lent_buffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lent_.size();
}

void CaptureMemory::HeldFrame::let_go() {
    IDeckLinkVideoInputFrame* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = std::exchange(frame, nullptr);
    }
    if (released) released->Release();
}

}  // namespace DeckLink
