/*
 * Gives the driver one COM object per HDR frame: picture queries pass through to the wrapped
 * frame, metadata queries are answered from values stored at construction. QueryInterface tries
 * the wrapper's own interfaces first; for the two ancillary ones, forward_query asks the wrapped
 * frame and puts a small counted forwarder around the answer. Each forwarder keeps the wrapper
 * alive and the wrapper keeps the wrapped frame, so the driver may release its pointers in
 * whatever order it likes.
 */
#include "output/hdr_video_frame.h"

#include <atomic>
#include <new>

#include "vocabulary/hdr_static_fields.h"

namespace DeckLink {

namespace {

// An interface of the wrapped frame, given out by the wrapper: calls go on to
// the wrapped frame's interface, while QueryInterface goes to the wrapper, so
// IUnknown is the wrapper whichever interface it is asked through. Holds a
// reference to both for its own life.
template <class Interface>
class ForwardedInterface : public Interface {
public:
    // Only `outer` gets an AddRef: `inner` arrives with the reference its QueryInterface gave, and
    // the forwarder takes that one over. The count starts at 1 for whoever receives the pointer.
    ForwardedInterface(IUnknown* outer, Interface* inner) : outer_(outer), inner_(inner) { outer_->AddRef(); }
    ForwardedInterface(const ForwardedInterface&) = delete;
    ForwardedInterface& operator=(const ForwardedInterface&) = delete;

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override { return outer_->QueryInterface(iid, ppv); }
    // Counts the forwarder alone. The wrapper's count goes up once per forwarder, not with each
    // AddRef made here.
    ULONG AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG Release() override {
        // fetch_sub returns the count before the subtraction, so the last Release sees 1 and gets
        // 0. The result sits in a local because the members are gone after the delete.
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ForwardedInterface() {
        // Inner goes first: releasing `outer_` may destroy the wrapper, and with it the wrapper's
        // hold on the frame this interface belongs to.
        inner_->Release();  // the reference QueryInterface on the wrapped frame gave
        outer_->Release();
    }
    Interface* inner() const { return inner_; }

private:
    IUnknown* const outer_;
    Interface* const inner_;
    std::atomic<ULONG> references_{1};
};

// The destructor is private, so a forwarder can live only on the heap and ends through Release,
// which deletes it by the base's virtual destructor.
class ForwardedAncillaryPackets final : public ForwardedInterface<IDeckLinkVideoFrameAncillaryPackets> {
public:
    using ForwardedInterface::ForwardedInterface;
    HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator** iterator) override {
        return inner()->GetPacketIterator(iterator);
    }
    HRESULT GetFirstPacketByID(uint8_t did, uint8_t sdid, IDeckLinkAncillaryPacket** packet) override {
        return inner()->GetFirstPacketByID(did, sdid, packet);
    }
    HRESULT AttachPacket(IDeckLinkAncillaryPacket* packet) override { return inner()->AttachPacket(packet); }
    HRESULT DetachPacket(IDeckLinkAncillaryPacket* packet) override { return inner()->DetachPacket(packet); }
    HRESULT DetachAllPackets() override { return inner()->DetachAllPackets(); }

private:
    ~ForwardedAncillaryPackets() override = default;
};

class ForwardedAncillary final : public ForwardedInterface<IDeckLinkVideoFrameAncillary> {
public:
    using ForwardedInterface::ForwardedInterface;
    HRESULT GetBufferForVerticalBlankingLine(uint32_t line, void** buffer) override {
        return inner()->GetBufferForVerticalBlankingLine(line, buffer);
    }
    BMDPixelFormat GetPixelFormat() override { return inner()->GetPixelFormat(); }
    BMDDisplayMode GetDisplayMode() override { return inner()->GetDisplayMode(); }

private:
    ~ForwardedAncillary() override = default;
};

// Asks `inner` for `Interface`; when it has it, `out` gets a forwarder of ours.
template <class Forwarder, class Interface>
HRESULT forward_query(IUnknown* outer, IDeckLinkVideoFrame* inner, REFIID iid, LPVOID* out) {
    void* found = nullptr;
    // Success with a null pointer is turned down as well, so a forwarder never holds a null
    // `inner_`.
    if (inner->QueryInterface(iid, &found) != S_OK || !found) {
        // A frame that fails but hands out a pointer anyway: not ours to release or use.
        return E_NOINTERFACE;
    }
    // The cast is right only when `Interface` is the type that `iid` names; the caller has to pass
    // the two as a matching pair.
    Interface* theirs = static_cast<Interface*>(found);
    try {
        *out = static_cast<Interface*>(new Forwarder(outer, theirs));
    } catch (const std::bad_alloc&) {
        // No forwarder exists to take over the reference, so it is given back here. `*out` keeps
        // the null that QueryInterface stored.
        theirs->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

// The metadata members are const, so a frame waiting in the card's queue keeps its values when the
// output's HDR state changes later.
DeckLinkHdrVideoFrame::DeckLinkHdrVideoFrame(IDeckLinkVideoFrame* frame, const HdrStaticMetadata& metadata, Eotf eotf,
                                             Gamut colorimetry)
    : inner_frame_(ComRef<IDeckLinkVideoFrame>::share(frame)),
      metadata_(metadata),
      eotf_(static_cast<int32_t>(eotf)),
      colorimetry_(static_cast<int32_t>(colorimetry)) {}

DeckLinkHdrVideoFrame::~DeckLinkHdrVideoFrame() = default;  // inner_frame_ releases its one reference

HRESULT DeckLinkHdrVideoFrame::QueryInterface(REFIID iid, LPVOID* ppv) {
    const HRESULT own = ComObject::QueryInterface(iid, ppv);
    if (own != E_NOINTERFACE) return own;  // answered, or no place for the answer
    *ppv = nullptr;
    // Both base interfaces bring their own IUnknown, so a direct conversion would be ambiguous;
    // going through IDeckLinkVideoFrame picks one.
    IUnknown* outer = static_cast<IDeckLinkVideoFrame*>(this);
    if (iid == IID_IDeckLinkVideoFrameAncillaryPackets)
        return forward_query<ForwardedAncillaryPackets, IDeckLinkVideoFrameAncillaryPackets>(outer, inner_frame_.get(),
                                                                                             iid, ppv);
    if (iid == IID_IDeckLinkVideoFrameAncillary)
        return forward_query<ForwardedAncillary, IDeckLinkVideoFrameAncillary>(outer, inner_frame_.get(), iid, ppv);
    return E_NOINTERFACE;
}

long DeckLinkHdrVideoFrame::GetWidth() { return inner_frame_->GetWidth(); }
long DeckLinkHdrVideoFrame::GetHeight() { return inner_frame_->GetHeight(); }
long DeckLinkHdrVideoFrame::GetRowBytes() { return inner_frame_->GetRowBytes(); }
BMDPixelFormat DeckLinkHdrVideoFrame::GetPixelFormat() { return inner_frame_->GetPixelFormat(); }
// The flag is added to each answer and not stored in the wrapped frame, which stays unmarked when
// used without the wrapper.
BMDFrameFlags DeckLinkHdrVideoFrame::GetFlags() { return inner_frame_->GetFlags() | bmdFrameContainsHDRMetadata; }
HRESULT DeckLinkHdrVideoFrame::GetBytes(void** buffer) { return inner_frame_->GetBytes(buffer); }
HRESULT DeckLinkHdrVideoFrame::GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) {
    return inner_frame_->GetTimecode(format, timecode);
}
HRESULT DeckLinkHdrVideoFrame::GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) {
    return inner_frame_->GetAncillaryData(ancillary);
}

HRESULT DeckLinkHdrVideoFrame::GetInt(BMDDeckLinkFrameMetadataID id, int64_t* value) {
    switch (id) {
        case bmdDeckLinkFrameMetadataColorspace:
            // The null check comes after the ID is matched, so an unknown ID gives E_INVALIDARG
            // even with a null `value`.
            if (!value) return E_POINTER;
            *value = colorimetry_ == static_cast<int32_t>(Gamut::Rec601)   ? bmdColorspaceRec601
                     : colorimetry_ == static_cast<int32_t>(Gamut::Rec709) ? bmdColorspaceRec709
                                                                           : bmdColorspaceRec2020;
            return S_OK;
        case bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc:
            // The number of the Eotf enumerator goes out unconverted, so renumbering Eotf would
            // change what the driver reads.
            if (!value) return E_POINTER;
            *value = static_cast<int64_t>(eotf_);
            return S_OK;
        default: return E_INVALIDARG;
    }
}

HRESULT DeckLinkHdrVideoFrame::GetFloat(BMDDeckLinkFrameMetadataID id, double* value) {
    double answer;
    switch (id) {
// Expands to one case per entry of the field list, so a field added there is answered here too.
// `answer` needs no initial value: the default branch returns before it is read.
#define FRAMELANE_HDR_FIELD_CASE(field, id, output_default, group, last) \
    case id: answer = metadata_.field; break;
        FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_CASE)
#undef FRAMELANE_HDR_FIELD_CASE
        default: return E_INVALIDARG;
    }
    if (!value) return E_POINTER;
    *value = answer;
    return S_OK;
}

HRESULT DeckLinkHdrVideoFrame::GetFlag(BMDDeckLinkFrameMetadataID, DeckLinkBool*) { return E_INVALIDARG; }

HRESULT DeckLinkHdrVideoFrame::GetString(BMDDeckLinkFrameMetadataID, DeckLinkString*) { return E_INVALIDARG; }

// The size is set to 0 so that a caller looking only at the size finds no bytes to read.
HRESULT DeckLinkHdrVideoFrame::GetBytes(BMDDeckLinkFrameMetadataID, void*, uint32_t* buffer_size) {
    if (buffer_size) *buffer_size = 0;
    return E_INVALIDARG;
}

}  // namespace DeckLink
