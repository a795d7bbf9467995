// Frames: the output's mutable frames, the frames the input delivers with
// their metadata interface, and the timecodes those carry.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "virtual/driver_internal.h"
#include "vocabulary/int128.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

// value x to_scale / from_scale, rounded down, for a non-negative value and
// positive scales; exact, and saturated to the largest time value.
int64_t rescale(uint64_t value, int64_t to_scale, int64_t from_scale) {
    using Wide = DeckLink::Int128;  // every value below is non-negative and below 2^127
    const Wide kMax = static_cast<Wide>(std::numeric_limits<int64_t>::max());
    const Wide to = static_cast<Wide>(to_scale), from = static_cast<Wide>(from_scale);
    const Wide q = static_cast<Wide>(value) / from, r = static_cast<Wide>(value) % from;
    if (q > kMax) return std::numeric_limits<int64_t>::max();
    const Wide result = q * to + (r * to) / from;  // each term below 2^126
    return result > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(result);
}

// The driver's own output frames alive now, by their frame interface, so a
// frame handed back to the card (ScheduleVideoFrame) can be held with a
// driver reference rather than one that counts as the module's.
struct DriverFrames {
    std::mutex mutex;
    std::unordered_map<const IDeckLinkVideoFrame*, Counted*> live;
};

DriverFrames& driver_frames() {
    static DriverFrames* frames = new DriverFrames;  // never destroyed, like the globals
    return *frames;
}

uint32_t bcd_pair(uint8_t value) { return static_cast<uint32_t>((value / 10 % 10) << 4 | (value % 10)); }

// What every frame of the cards answers alike: its layout, and no ancillary
// data. Calls are logged and faultable under the frame interface's names.
template <class FrameInterface>
class FrameObject : public FrameInterface, public Counted {
public:
    FrameObject(const char* kind, bool handed_out, std::shared_ptr<Card> card, int64_t width, int64_t height,
                int64_t row_bytes, uint32_t format, uint32_t flags)
        : Counted(kind, handed_out),
          card_(std::move(card)),
          width_(width),
          height_(height),
          row_bytes_(row_bytes),
          format_(format),
          flags_(flags) {}

    long GetWidth() override {
        card_->enter("IDeckLinkVideoFrame::GetWidth");
        return static_cast<long>(width_);
    }
    long GetHeight() override {
        card_->enter("IDeckLinkVideoFrame::GetHeight");
        return static_cast<long>(height_);
    }
    long GetRowBytes() override {
        card_->enter("IDeckLinkVideoFrame::GetRowBytes");
        return static_cast<long>(row_bytes_);
    }
    BMDPixelFormat GetPixelFormat() override {
        card_->enter("IDeckLinkVideoFrame::GetPixelFormat");
        return format_;
    }
    BMDFrameFlags GetFlags() override {
        card_->enter("IDeckLinkVideoFrame::GetFlags");
        return flags_.load();
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override {
        if (!ancillary) return E_POINTER;
        *ancillary = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetAncillaryData"); hr != S_OK) return hr;
        return S_FALSE;
    }

protected:
    std::shared_ptr<Card> card_;
    const int64_t width_, height_, row_bytes_;
    const uint32_t format_;
    std::atomic<uint32_t> flags_;
};

// The packets a frame of the output carries, walked by a packet iterator: a
// snapshot, holding a reference to each packet until it is released.
class PacketIteratorObj final : public IDeckLinkAncillaryPacketIterator, public Counted {
public:
    PacketIteratorObj(std::shared_ptr<Card> card, std::vector<IDeckLinkAncillaryPacket*> packets)
        : Counted("IDeckLinkAncillaryPacketIterator", true), card_(std::move(card)), packets_(std::move(packets)) {
        for (IDeckLinkAncillaryPacket* p : packets_) p->AddRef();
    }

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkAncillaryPacketIterator",
                            static_cast<IDeckLinkAncillaryPacketIterator*>(this),
                            {IID_IDeckLinkAncillaryPacketIterator}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT Next(IDeckLinkAncillaryPacket** packet) override {
        if (!packet) return E_POINTER;
        *packet = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkAncillaryPacketIterator::Next"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= packets_.size()) return S_FALSE;
        *packet = packets_[next_++];
        (*packet)->AddRef();
        return S_OK;
    }

protected:
    void on_last_release() override {
        for (IDeckLinkAncillaryPacket* p : packets_) p->Release();
    }

private:
    std::shared_ptr<Card> card_;
    std::mutex mutex_;
    const std::vector<IDeckLinkAncillaryPacket*> packets_;
    size_t next_ = 0;
};

// A frame the output makes: its picture buffer and, as a card's frames do,
// the ancillary packets container (the same object, asked for with
// QueryInterface).
class MutableFrameObj final : public FrameObject<IDeckLinkMutableVideoFrame>,
                              public IDeckLinkVideoFrameAncillaryPackets {
public:
    // The buffer comes ready-made, so a failed allocation happens before the
    // frame is counted.
    MutableFrameObj(std::shared_ptr<Card> card, int32_t width, int32_t height, int32_t row_bytes, uint32_t format,
                    uint32_t flags, std::shared_ptr<PictureBytes> buffer)
        : FrameObject("IDeckLinkMutableVideoFrame", true, std::move(card), width, height, row_bytes, format, flags),
          buffer_(std::move(buffer)) {
        DriverFrames& frames = driver_frames();
        std::lock_guard<std::mutex> lock(frames.mutex);
        frames.live[static_cast<IDeckLinkVideoFrame*>(this)] = this;
    }

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (iid == IID_IDeckLinkVideoFrameAncillaryPackets)
            return answer_query(card_.get(), *this, "IDeckLinkVideoFrame",
                                static_cast<IDeckLinkVideoFrameAncillaryPackets*>(this),
                                {IID_IDeckLinkVideoFrameAncillaryPackets}, iid, ppv);
        return answer_query(card_.get(), *this, "IDeckLinkVideoFrame", static_cast<IDeckLinkMutableVideoFrame*>(this),
                            {IID_IDeckLinkVideoFrame, IID_IDeckLinkMutableVideoFrame}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    // IDeckLinkVideoFrameAncillaryPackets: the packets attached, each held
    // with a reference until detached or the frame goes.
    HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator** iterator) override {
        if (!iterator) return E_POINTER;
        *iterator = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameAncillaryPackets::GetPacketIterator"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(packets_mutex_);
        try {
            *iterator = new PacketIteratorObj(card_, packets_);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT GetFirstPacketByID(uint8_t did, uint8_t sdid, IDeckLinkAncillaryPacket** packet) override {
        if (!packet) return E_POINTER;
        *packet = nullptr;
        if (HRESULT hr =
                card_->enter("IDeckLinkVideoFrameAncillaryPackets::GetFirstPacketByID", {int32_t{did}, int32_t{sdid}});
            hr != S_OK)
            return hr;
        std::lock_guard<std::mutex> lock(packets_mutex_);
        for (IDeckLinkAncillaryPacket* p : packets_) {
            if (p->GetDID() == did && p->GetSDID() == sdid) {
                p->AddRef();
                *packet = p;
                return S_OK;
            }
        }
        return S_FALSE;
    }
    HRESULT AttachPacket(IDeckLinkAncillaryPacket* packet) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameAncillaryPackets::AttachPacket", {packet != nullptr});
            hr != S_OK)
            return hr;
        if (!packet) return E_POINTER;
        std::lock_guard<std::mutex> lock(packets_mutex_);
        if (std::find(packets_.begin(), packets_.end(), packet) != packets_.end()) return E_INVALIDARG;
        packet->AddRef();
        packets_.push_back(packet);
        return S_OK;
    }
    HRESULT DetachPacket(IDeckLinkAncillaryPacket* packet) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameAncillaryPackets::DetachPacket", {packet != nullptr});
            hr != S_OK)
            return hr;
        std::lock_guard<std::mutex> lock(packets_mutex_);
        auto found = std::find(packets_.begin(), packets_.end(), packet);
        if (!packet || found == packets_.end()) return E_INVALIDARG;
        packets_.erase(found);
        packet->Release();
        return S_OK;
    }
    HRESULT DetachAllPackets() override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameAncillaryPackets::DetachAllPackets"); hr != S_OK) return hr;
        release_packets();
        return S_OK;
    }

    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetBytes"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        if (buffer_.use_count() > 1) {
            // The card shares the picture with its records: whoever asks for
            // the bytes now may write them, so the frame takes its own copy.
            try {
                auto copy = take_picture_buffer(buffer_->size());
                if (!copy->empty()) std::memcpy(copy->data(), buffer_->data(), copy->size());
                buffer_ = std::move(copy);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        *buffer = buffer_->data();
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetTimecode", {format}); hr != S_OK) return hr;
        return S_FALSE;
    }

    // The picture, shared, when it starts at `bytes` and no more than
    // `holders` references from outside the driver hold the frame.
    std::shared_ptr<const PictureBytes> share_if_unheld(const void* bytes, int64_t holders = 0) {
        if (external_references() != holders) return nullptr;
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        if (!buffer_ || buffer_->data() != bytes) return nullptr;
        return buffer_;
    }

    HRESULT SetFlags(BMDFrameFlags flags) override {
        if (HRESULT hr = card_->enter("IDeckLinkMutableVideoFrame::SetFlags", {flags}); hr != S_OK) return hr;
        flags_.store(flags);
        return S_OK;
    }
    HRESULT SetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode* timecode) override {
        return not_offered(*card_, "IDeckLinkMutableVideoFrame::SetTimecode", {format, timecode != nullptr});
    }
    HRESULT SetTimecodeFromComponents(BMDTimecodeFormat format, uint8_t hours, uint8_t minutes, uint8_t seconds,
                                      uint8_t frames, BMDTimecodeFlags flags) override {
        return not_offered(*card_, "IDeckLinkMutableVideoFrame::SetTimecodeFromComponents",
                           {format, int32_t{hours}, int32_t{minutes}, int32_t{seconds}, int32_t{frames}, flags});
    }
    HRESULT SetAncillaryData(IDeckLinkVideoFrameAncillary* ancillary) override {
        return not_offered(*card_, "IDeckLinkMutableVideoFrame::SetAncillaryData", {ancillary != nullptr});
    }
    HRESULT SetTimecodeUserBits(BMDTimecodeFormat format, BMDTimecodeUserBits userBits) override {
        return not_offered(*card_, "IDeckLinkMutableVideoFrame::SetTimecodeUserBits", {format, userBits});
    }

protected:
    void on_last_release() override {
        {
            DriverFrames& frames = driver_frames();
            std::lock_guard<std::mutex> lock(frames.mutex);
            frames.live.erase(static_cast<IDeckLinkVideoFrame*>(this));
        }
        release_packets();
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        buffer_.reset();  // back to the recycled buffers once the card's records let go too
    }

private:
    void release_packets() {
        std::vector<IDeckLinkAncillaryPacket*> packets;
        {
            std::lock_guard<std::mutex> lock(packets_mutex_);
            packets.swap(packets_);
        }
        for (IDeckLinkAncillaryPacket* p : packets) p->Release();
    }

    std::mutex packets_mutex_;
    std::vector<IDeckLinkAncillaryPacket*> packets_;  // guarded by packets_mutex_
    std::mutex buffer_mutex_;
    std::shared_ptr<PictureBytes> buffer_;  // guarded by buffer_mutex_
};

class TimecodeObj final : public IDeckLinkTimecode, public Counted {
public:
    TimecodeObj(std::shared_ptr<Card> card, const Timecode& tc)
        : Counted("IDeckLinkTimecode", true), card_(std::move(card)), tc_(tc) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkTimecode", static_cast<IDeckLinkTimecode*>(this),
                            {IID_IDeckLinkTimecode}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    // Hours, minutes, seconds and frames as two BCD digits each, hours in the
    // top byte.
    BMDTimecodeBCD GetBCD() override {
        card_->enter("IDeckLinkTimecode::GetBCD");
        return bcd_pair(tc_.hours) << 24 | bcd_pair(tc_.minutes) << 16 | bcd_pair(tc_.seconds) << 8 |
               bcd_pair(tc_.frames);
    }
    HRESULT GetComponents(uint8_t* hours, uint8_t* minutes, uint8_t* seconds, uint8_t* frames) override {
        if (HRESULT hr = card_->enter("IDeckLinkTimecode::GetComponents"); hr != S_OK) return hr;
        if (!hours || !minutes || !seconds || !frames) return E_POINTER;
        *hours = tc_.hours;
        *minutes = tc_.minutes;
        *seconds = tc_.seconds;
        *frames = tc_.frames;
        return S_OK;
    }
    // "hh:mm:ss:ff"; a drop-frame timecode separates the frames with ';'.
    HRESULT GetString(DeckLinkString* timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkTimecode::GetString"); hr != S_OK) return hr;
        char text[32];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", unsigned{tc_.hours}, unsigned{tc_.minutes},
                      unsigned{tc_.seconds}, (tc_.flags & bmdTimecodeIsDropFrame) ? ';' : ':', unsigned{tc_.frames});
        return hand_out_string(text, timecode);
    }
    BMDTimecodeFlags GetFlags() override {
        card_->enter("IDeckLinkTimecode::GetFlags");
        return tc_.flags;
    }
    HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* userBits) override {
        if (HRESULT hr = card_->enter("IDeckLinkTimecode::GetTimecodeUserBits"); hr != S_OK) return hr;
        if (!userBits) return E_POINTER;
        *userBits = tc_.user_bits;
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
    const Timecode tc_;
};

// A frame the input delivers, with its metadata interface.
class InputFrameObj final : public FrameObject<IDeckLinkVideoInputFrame>, public IDeckLinkVideoFrameMetadataExtensions {
public:
    InputFrameObj(std::shared_ptr<Card> card, const Event& ev, IDeckLinkMemoryAllocator* allocator)
        : FrameObject("IDeckLinkVideoInputFrame", false, std::move(card), ev.width, ev.height, ev.row_bytes,
                      ev.pixel_format, ev.flags),
          data_(ev.data),
          metadata_(ev.metadata),
          timecode_(ev.timecode),
          hfr_timecode_(ev.hfr_timecode),
          stream_index_(ev.stream_index),
          frame_duration_(ev.frame_duration),
          time_scale_(ev.time_scale),
          made_(ev.made) {
        if (allocator && data_ && !data_->empty()) deliver_into(*allocator);  // an empty picture needs no buffer
    }

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (HRESULT hr = card_->enter(std::string("IDeckLinkVideoFrame::QueryInterface(") + iid_name(iid) + ")");
            hr != S_OK)
            return hr;
        if (iid == IID_IUnknown || iid == IID_IDeckLinkVideoFrame || iid == IID_IDeckLinkVideoInputFrame) {
            *ppv = static_cast<IDeckLinkVideoInputFrame*>(this);
            com_add_ref();
            return S_OK;
        }
        if (iid == IID_IDeckLinkVideoFrameMetadataExtensions && metadata_.present) {
            *ppv = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(this);
            com_add_ref();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetBytes"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(data_mutex_);
        if (app_buffer_) {
            *buffer = app_buffer_;
            return S_OK;
        }
        if (!data_) return E_FAIL;
        // The module only reads the delivered picture; the bytes are shared
        // with later deliveries of the same picture.
        *buffer = const_cast<uint8_t*>(data_->data());
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetTimecode", {format}); hr != S_OK) return hr;
        // 'rp18' gives the first valid timecode: the high-frame-rate one where
        // the frame carries it. 'rphr' gives only that one.
        const std::optional<Timecode>* which = nullptr;
        if (format == bmdTimecodeRP188HighFrameRate) which = &hfr_timecode_;
        if (format == bmdTimecodeRP188Any) which = hfr_timecode_ ? &hfr_timecode_ : &timecode_;
        if (!which || !*which) return S_FALSE;
        *timecode = new TimecodeObj(card_, **which);
        return S_OK;
    }

    // The frame's place in the stream: its index times the mode's frame
    // duration, both in the time scale asked for.
    HRESULT GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoInputFrame::GetStreamTime", {timeScale}); hr != S_OK) return hr;
        if (!frameTime || !frameDuration) return E_POINTER;
        if (timeScale <= 0 || time_scale_ <= 0 || frame_duration_ <= 0) return E_INVALIDARG;
        const uint64_t duration = static_cast<uint64_t>(frame_duration_);
        const uint64_t start = stream_index_ > std::numeric_limits<uint64_t>::max() / duration
                                   ? std::numeric_limits<uint64_t>::max()
                                   : stream_index_ * duration;
        *frameTime = rescale(start, timeScale, time_scale_);
        *frameDuration = rescale(duration, timeScale, time_scale_);
        return S_OK;
    }
    // When the card made the frame, on the driver's steady clock, in the time
    // scale asked for; the duration as for the stream time.
    HRESULT GetHardwareReferenceTimestamp(BMDTimeScale timeScale, BMDTimeValue* frameTime,
                                          BMDTimeValue* frameDuration) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoInputFrame::GetHardwareReferenceTimestamp", {timeScale});
            hr != S_OK)
            return hr;
        if (!frameTime || !frameDuration) return E_POINTER;
        if (timeScale <= 0 || time_scale_ <= 0 || frame_duration_ <= 0) return E_INVALIDARG;
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(made_.time_since_epoch()).count();
        *frameTime = rescale(since > 0 ? static_cast<uint64_t>(since) : 0, timeScale, 1000000000);
        *frameDuration = rescale(static_cast<uint64_t>(frame_duration_), timeScale, time_scale_);
        return S_OK;
    }

    // Metadata extensions
    HRESULT GetInt(BMDDeckLinkFrameMetadataID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        const std::optional<int64_t>* item = nullptr;
        if (id == kCspc) item = &metadata_.colorspace;
        if (id == kEotf) item = &metadata_.eotf;
        if (!item || !item->has_value()) return E_INVALIDARG;
        *value = **item;
        return S_OK;
    }
    HRESULT GetFloat(BMDDeckLinkFrameMetadataID id, double* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetFloat", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        for (int i = 0; i < kHdrFloatCount; ++i) {
            if (kHdrFloatIds[i] != id) continue;
            if (!metadata_.values[i]) return E_INVALIDARG;
            *value = *metadata_.values[i];
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT GetFlag(BMDDeckLinkFrameMetadataID id, DeckLinkBool*) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetFlag", {id}); hr != S_OK) return hr;
        return E_INVALIDARG;
    }
    HRESULT GetString(BMDDeckLinkFrameMetadataID id, DeckLinkString* value) override {
        if (value) *value = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetString", {id}); hr != S_OK) return hr;
        return E_INVALIDARG;
    }
    HRESULT GetBytes(BMDDeckLinkFrameMetadataID id, void*, uint32_t* size) override {
        if (size) *size = 0;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetBytes", {id}); hr != S_OK) return hr;
        return E_INVALIDARG;
    }

protected:
    // The picture goes with the last reference, not when the retired object's
    // memory does: loopback frames share the output's pictures, and a run of
    // retired frames waiting in the graveyard would otherwise keep every
    // picture shown since.
    // The application's buffer goes back to its allocator with the last
    // reference too, called with no lock held.
    void on_last_release() override {
        IDeckLinkMemoryAllocator* allocator = nullptr;
        void* buffer = nullptr;
        {
            std::lock_guard<std::mutex> lock(data_mutex_);
            data_.reset();
            allocator = std::exchange(app_allocator_, nullptr);
            buffer = std::exchange(app_buffer_, nullptr);
        }
        if (!allocator) return;
        allocator->ReleaseBuffer(buffer);
        allocator->Release();
        card_->allocator_buffers.fetch_sub(1);
    }

private:
    // The picture copied into a buffer of the application's allocator, as a
    // card's capture writes into the memory it was given. A buffer the
    // allocator does not give leaves the frame without a picture (GetBytes
    // fails), as a frame the card had no memory for.
    void deliver_into(IDeckLinkMemoryAllocator& allocator) {
        const size_t size = data_->size();
        void* buffer = nullptr;
        const bool taken =
            size <= UINT32_MAX && allocator.AllocateBuffer(static_cast<uint32_t>(size), &buffer) == S_OK && buffer;
        if (taken) {
            std::memcpy(buffer, data_->data(), size);
            allocator.AddRef();
            app_allocator_ = &allocator;
            app_buffer_ = buffer;
            card_->allocator_buffers.fetch_add(1);
            card_->allocator_allocations.fetch_add(1);
        }
        data_.reset();
    }

    std::mutex data_mutex_;
    std::shared_ptr<const PictureBytes> data_;
    IDeckLinkMemoryAllocator* app_allocator_ =
        nullptr;                  // one reference while app_buffer_ is its; guarded by data_mutex_
    void* app_buffer_ = nullptr;  // guarded by data_mutex_
    const Metadata metadata_;
    const std::optional<Timecode> timecode_;
    const std::optional<Timecode> hfr_timecode_;
    const uint64_t stream_index_;
    const int64_t frame_duration_, time_scale_;
    const Clock::time_point made_;
};

}  // namespace

IDeckLinkMutableVideoFrame* new_mutable_frame(const std::shared_ptr<Card>& card, int32_t width, int32_t height,
                                              int32_t row_bytes, uint32_t format, uint32_t flags) {
    // Like a card's driver, the cards hand out frame memory as it comes: zeros
    // when new, else an earlier picture of the same size. Callers fill it whole.
    auto buffer = take_picture_buffer(static_cast<size_t>(row_bytes) * static_cast<size_t>(height));
    return new MutableFrameObj(card, width, height, row_bytes, format, flags, std::move(buffer));
}

Counted* retain_driver_frame(IDeckLinkVideoFrame* frame) {
    DriverFrames& frames = driver_frames();
    std::lock_guard<std::mutex> lock(frames.mutex);
    auto it = frames.live.find(frame);
    if (it == frames.live.end()) return nullptr;
    // Alive: its caller holds a reference for the length of the call.
    it->second->retain();
    return it->second;
}

std::shared_ptr<const PictureBytes> share_unheld_picture(Counted* own, const void* bytes) {
    auto* frame = dynamic_cast<MutableFrameObj*>(own);
    return frame ? frame->share_if_unheld(bytes) : nullptr;
}

std::shared_ptr<const PictureBytes> share_wrapped_picture(IDeckLinkVideoFrame* wrapper, const void* bytes) {
    // The caller's reference is the card's; one more, taken and given back,
    // shows whether anyone else holds the wrapper.
    const ULONG held = wrapper->AddRef();
    wrapper->Release();
    if (held != 2 || !bytes) return nullptr;
    DriverFrames& frames = driver_frames();
    std::lock_guard<std::mutex> lock(frames.mutex);
    for (const auto& [frame, counted] : frames.live) {
        auto* mutable_frame = dynamic_cast<MutableFrameObj*>(counted);
        if (!mutable_frame) continue;
        // The wrapper's reference is the only one left.
        if (auto picture = mutable_frame->share_if_unheld(bytes, 1)) return picture;
    }
    return nullptr;
}

void with_driver_input_frame(const std::shared_ptr<Card>& card, const Event& ev, IDeckLinkMemoryAllocator* allocator,
                             const std::function<void(IDeckLinkVideoInputFrame*)>& use) {
    auto* frame = new InputFrameObj(card, ev, allocator);
    struct Drop {
        InputFrameObj* frame;
        ~Drop() { frame->release_own(); }
    } drop{frame};
    use(frame);
}

}  // namespace detail
}  // namespace framelane::virtual_driver
