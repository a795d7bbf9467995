// DeckLinkHdrVideoFrame: the frame the output hands to the SDK while HDR is
// on. It wraps a frame the SDK created, forwards every picture query to it,
// adds the "contains HDR metadata" flag, and answers the SDK's metadata
// queries from a copy of the output's HDR state taken when it was made.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/com_ref.h"
#include "devices/video_vocabulary.h"
#include "output/hdr_static_metadata.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

class DeckLinkHdrVideoFrame final : public IDeckLinkVideoFrame, public IDeckLinkVideoFrameMetadataExtensions {
public:
    // Count 1, owned by the creator; takes its own reference to `frame` (AddRef).
    DeckLinkHdrVideoFrame(IDeckLinkVideoFrame* frame, const HdrStaticMetadata& metadata, Eotf eotf,
                          Gamut colorimetry);
    DeckLinkHdrVideoFrame(const DeckLinkHdrVideoFrame&) = delete;
    DeckLinkHdrVideoFrame& operator=(const DeckLinkHdrVideoFrame&) = delete;

    // IUnknown, the same whichever interface it is reached through. Answers
    // its two interfaces only; any other ID (even one the wrapped frame has)
    // gets E_NOINTERFACE and a null pointer.
    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDeckLinkVideoFrame, all eight: forwarded to the wrapped frame.
    long GetWidth() override;
    long GetHeight() override;
    long GetRowBytes() override;
    BMDPixelFormat GetPixelFormat() override;
    BMDFrameFlags GetFlags() override;  // the wrapped frame's flags | bmdFrameContainsHDRMetadata
    HRESULT GetBytes(void** buffer) override;
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override;
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override;

    // IDeckLinkVideoFrameMetadataExtensions: colour space and EOTF as ints,
    // the twelve static values as floats; everything else E_INVALIDARG.
    HRESULT GetInt(BMDDeckLinkFrameMetadataID id, int64_t* value) override;
    HRESULT GetFloat(BMDDeckLinkFrameMetadataID id, double* value) override;
    HRESULT GetFlag(BMDDeckLinkFrameMetadataID id, bool* value) override;
    HRESULT GetString(BMDDeckLinkFrameMetadataID id, const char** value) override;
    HRESULT GetBytes(BMDDeckLinkFrameMetadataID id, void* buffer, uint32_t* buffer_size) override;

private:
    // Only Release destroys (delete this; the interfaces' destructors are
    // protected); releases the wrapped frame.
    ~DeckLinkHdrVideoFrame() override;

    ComRef<IDeckLinkVideoFrame> inner_frame_;
    const HdrStaticMetadata metadata_;
    const int32_t eotf_;
    const int32_t colorimetry_;
    std::atomic<uint32_t> ref_count_{1};
};

}  // namespace DeckLink
