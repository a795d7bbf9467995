// DeckLinkHdrVideoFrame: the frame the output hands to the SDK while HDR is
// on. It wraps a frame the SDK created, forwards every picture query to it,
// adds the "contains HDR metadata" flag, and answers the SDK's metadata
// queries from a copy of the output's HDR state taken when it was made.
#pragma once

#include <cstdint>

#include "devices/com_object.h"
#include "devices/com_ref.h"
#include "output/hdr_static_metadata.h"
#include "sdk/DeckLinkAPI.h"
#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

// QueryInterface follows COM's rules for every ID, as a driver that asks a
// frame for more than the frame interface (ancillary packets, VANC) needs:
// IUnknown, the frame and the metadata interface are this object; the
// wrapped frame's ancillary packets and VANC interfaces, when it has them,
// are answered through a small object of ours that hands every call on to
// the wrapped frame's and gives this object back as its IUnknown, so there
// is one identity; anything else, the mutable-frame interface among them
// (through which a driver would reach the frame without the HDR flag and
// metadata), is E_NOINTERFACE with a null pointer.
class DeckLinkHdrVideoFrame final : public ComObject<IDeckLinkVideoFrame, IDeckLinkVideoFrameMetadataExtensions> {
public:
    // Count 1, owned by the creator; takes its own reference to `frame` (AddRef).
    DeckLinkHdrVideoFrame(IDeckLinkVideoFrame* frame, const HdrStaticMetadata& metadata, Eotf eotf, Gamut colorimetry);

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override;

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
    HRESULT GetFlag(BMDDeckLinkFrameMetadataID id, DeckLinkBool* value) override;
    HRESULT GetString(BMDDeckLinkFrameMetadataID id, DeckLinkString* value) override;
    HRESULT GetBytes(BMDDeckLinkFrameMetadataID id, void* buffer, uint32_t* buffer_size) override;

private:
    // Only Release destroys; releases the wrapped frame.
    ~DeckLinkHdrVideoFrame() override;

    ComRef<IDeckLinkVideoFrame> inner_frame_;
    const HdrStaticMetadata metadata_;
    const int32_t eotf_;
    const int32_t colorimetry_;
};

}  // namespace DeckLink
