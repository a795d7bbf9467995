// CaptureMemory: the frame memory an input captures into, given to the
// driver with SetVideoInputFrameMemoryAllocator. Its buffers come from the
// captured frames' recycling pool, so a frame the card delivered into one
// becomes a CapturedFrame's bytes as it is, without a copy.
//
// A buffer stays the driver's frame's until the driver gives it back with
// ReleaseBuffer; a driver may also keep a buffer across frames and write the
// next picture into it once the frame is released. So a captured frame
// whose bytes are such a buffer holds a reference to the driver's frame for
// as long as Python holds the bytes, and the buffer itself by its shared
// pointer. At the end of a stream (let_go_of_frames) the frames are let go of
// and the pictures stay: nothing writes into a stopped stream's buffers, and
// every stream has an allocator of its own, so the next stream's pictures
// never land in memory a frame of an earlier one still shows.
//
// The driver calls the allocator on its own threads; one mutex guards the
// buffers lent out and the frames held. No driver frame is released with it
// held (a release may call ReleaseBuffer).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "input/captured_frame.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

// A buffer for a captured picture of `size` bytes from the captured frames'
// recycling pool, its contents undefined (input/frame_handoff.cpp).
std::shared_ptr<FrameBytes> captured_frame_buffer(size_t size);

class CaptureMemory final : public IDeckLinkMemoryAllocator {
public:
    // A new allocator with one reference, the caller's.
    static CaptureMemory* create() { return new CaptureMemory(); }

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override;
    ULONG AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG Release() override;

    // Driver threads.
    HRESULT AllocateBuffer(uint32_t buffer_size, void** allocated_buffer) override;
    HRESULT ReleaseBuffer(void* buffer) override;
    HRESULT Commit() override { return S_OK; }
    HRESULT Decommit() override { return S_OK; }

    // The picture of `frame`, whose bytes start at `bytes`, as a captured
    // frame's bytes of `size` bytes: shared, holding `frame` until they are
    // let go. Null when `bytes` is not the start of a buffer lent out here of
    // exactly `size` bytes (a driver that ignores the allocator, or a buffer
    // larger than the picture): the caller copies.
    std::shared_ptr<const FrameBytes> share_picture(IDeckLinkVideoInputFrame* frame, const void* bytes, size_t size);

    // The end of the stream: every driver frame a captured frame still holds
    // is let go of; the captured frames keep their bytes.
    void let_go_of_frames();

    // Buffers lent to the driver and not given back.
    size_t lent_buffers();

private:
    // A driver frame held for a captured frame's bytes.
    struct HeldFrame {
        std::shared_ptr<FrameBytes> bytes;
        std::mutex mutex;
        IDeckLinkVideoInputFrame* frame = nullptr;  // one reference, or null once let go of; guarded by mutex
        void let_go();
        ~HeldFrame() { let_go(); }
    };

    CaptureMemory() = default;
    ~CaptureMemory() = default;

    std::atomic<ULONG> references_{1};
    std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<FrameBytes>> lent_;  // guarded by mutex_
    std::vector<std::weak_ptr<HeldFrame>> held_;                         // guarded by mutex_
};

}  // namespace DeckLink
