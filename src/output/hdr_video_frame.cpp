#include "output/hdr_video_frame.h"

#include "vocabulary/hdr_static_fields.h"

namespace DeckLink {

DeckLinkHdrVideoFrame::DeckLinkHdrVideoFrame(IDeckLinkVideoFrame* frame, const HdrStaticMetadata& metadata, Eotf eotf,
                                             Gamut colorimetry)
    : inner_frame_(ComRef<IDeckLinkVideoFrame>::share(frame)),
      metadata_(metadata),
      eotf_(static_cast<int32_t>(eotf)),
      colorimetry_(static_cast<int32_t>(colorimetry)) {}

DeckLinkHdrVideoFrame::~DeckLinkHdrVideoFrame() = default;  // inner_frame_ releases its one reference

long DeckLinkHdrVideoFrame::GetWidth() { return inner_frame_->GetWidth(); }
long DeckLinkHdrVideoFrame::GetHeight() { return inner_frame_->GetHeight(); }
long DeckLinkHdrVideoFrame::GetRowBytes() { return inner_frame_->GetRowBytes(); }
BMDPixelFormat DeckLinkHdrVideoFrame::GetPixelFormat() { return inner_frame_->GetPixelFormat(); }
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
            if (!value) return E_POINTER;
            *value = colorimetry_ == static_cast<int32_t>(Gamut::Rec601)   ? bmdColorspaceRec601
                     : colorimetry_ == static_cast<int32_t>(Gamut::Rec709) ? bmdColorspaceRec709
                                                                           : bmdColorspaceRec2020;
            return S_OK;
        case bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc:
            if (!value) return E_POINTER;
            *value = static_cast<int64_t>(eotf_);
            return S_OK;
        default: return E_INVALIDARG;
    }
}

HRESULT DeckLinkHdrVideoFrame::GetFloat(BMDDeckLinkFrameMetadataID id, double* value) {
    double answer;
    switch (id) {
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

HRESULT DeckLinkHdrVideoFrame::GetFlag(BMDDeckLinkFrameMetadataID, bool*) { return E_INVALIDARG; }

HRESULT DeckLinkHdrVideoFrame::GetString(BMDDeckLinkFrameMetadataID, const char**) { return E_INVALIDARG; }

HRESULT DeckLinkHdrVideoFrame::GetBytes(BMDDeckLinkFrameMetadataID, void*, uint32_t* buffer_size) {
    if (buffer_size) *buffer_size = 0;
    return E_INVALIDARG;
}

}  // namespace DeckLink
