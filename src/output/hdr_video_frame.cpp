#include "output/hdr_video_frame.h"

namespace DeckLink {

DeckLinkHdrVideoFrame::DeckLinkHdrVideoFrame(IDeckLinkVideoFrame* frame, const HdrStaticMetadata& metadata,
                                             Eotf eotf, Gamut colorimetry)
    : metadata_(metadata), eotf_(static_cast<int32_t>(eotf)), colorimetry_(static_cast<int32_t>(colorimetry)) {
    if (frame) frame->AddRef();
    inner_frame_ = ComRef<IDeckLinkVideoFrame>(frame);
}

DeckLinkHdrVideoFrame::~DeckLinkHdrVideoFrame() = default;  // inner_frame_ releases its one reference

HRESULT DeckLinkHdrVideoFrame::QueryInterface(REFIID iid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    // Never passed on to the wrapped frame: what only it implements stays out of reach.
    if (iid == IID_IUnknown || iid == IID_IDeckLinkVideoFrame) {
        *ppv = static_cast<IDeckLinkVideoFrame*>(this);
    } else if (iid == IID_IDeckLinkVideoFrameMetadataExtensions) {
        *ppv = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG DeckLinkHdrVideoFrame::AddRef() { return ref_count_.fetch_add(1) + 1; }

ULONG DeckLinkHdrVideoFrame::Release() {
    const uint32_t count = ref_count_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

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
        default:
            return E_INVALIDARG;
    }
}

HRESULT DeckLinkHdrVideoFrame::GetFloat(BMDDeckLinkFrameMetadataID id, double* value) {
    double answer;
    switch (id) {
        case bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX: answer = metadata_.display_primaries_red_x; break;
        case bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY: answer = metadata_.display_primaries_red_y; break;
        case bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX: answer = metadata_.display_primaries_green_x; break;
        case bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY: answer = metadata_.display_primaries_green_y; break;
        case bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX: answer = metadata_.display_primaries_blue_x; break;
        case bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY: answer = metadata_.display_primaries_blue_y; break;
        case bmdDeckLinkFrameMetadataHDRWhitePointX: answer = metadata_.white_point_x; break;
        case bmdDeckLinkFrameMetadataHDRWhitePointY: answer = metadata_.white_point_y; break;
        case bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance:
            answer = metadata_.max_display_mastering_luminance;
            break;
        case bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance:
            answer = metadata_.min_display_mastering_luminance;
            break;
        case bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel: answer = metadata_.max_content_light_level; break;
        case bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel:
            answer = metadata_.max_frame_average_light_level;
            break;
        default:
            return E_INVALIDARG;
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
