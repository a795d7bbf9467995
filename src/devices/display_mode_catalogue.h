// What a card says about its display modes, and how many bytes a frame of a
// pixel format takes. The two device classes run the same queries on their own
// interface (output or input) and differ only in their messages.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/com_ref.h"
#include "sdk/DeckLinkAPI.h"
#include "vocabulary/pixel_format_table.h"
#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

// The walk over the display modes an output or input interface lists, in its
// order: visit(IDeckLinkDisplayMode&) for each until it returns false or the
// iterator ends (a failure, or S_OK without a mode). Each mode is released
// after its visit and the iterator when the walk ends, also when a visit
// throws. False, with nothing visited, when the interface gives no iterator;
// the caller decides what to say.
template <class Interface, class Visit>
bool for_each_display_mode(Interface* sdk, Visit visit) {
    IDeckLinkDisplayModeIterator* raw_iterator = nullptr;
    if (sdk->GetDisplayModeIterator(&raw_iterator) != S_OK || !raw_iterator) return false;
    ComRef<IDeckLinkDisplayModeIterator> iterator(raw_iterator);
    for (;;) {
        IDeckLinkDisplayMode* raw_mode = nullptr;
        if (iterator->Next(&raw_mode) != S_OK) break;
        ComRef<IDeckLinkDisplayMode> mode(raw_mode);
        if (!mode || !visit(*mode.get())) break;
    }
    return true;
}

// The describing queries on an output or an input interface; a null interface
// gives the fallback settings or an empty list with the class's message. Each
// writes at most one line; a mode whose name cannot be read (or is not UTF-8)
// is listed with an empty name.
VideoSettings get_video_settings(IDeckLinkOutput* output, DisplayMode mode);
VideoSettings get_video_settings(IDeckLinkInput* input, DisplayMode mode);
std::vector<DisplayModeInfo> get_supported_display_modes(IDeckLinkOutput* output);
std::vector<DisplayModeInfo> get_supported_display_modes(IDeckLinkInput* input);

// Frame rate of a mode: time scale / frame duration, both widened to double;
// 0.0 when the mode cannot report its rate or reports a duration of 0.
// (get_video_settings keeps its fallback 25.0 in that case.)
double display_mode_frame_rate(IDeckLinkDisplayMode* mode);

// Bytes per row of a frame of `format` in `layout` (vocabulary/pixel_format_table.h),
// 32-bit like the SDK's row size: the packed rows the output takes from Python
// and stages, or the card's rows of the frames it asks the driver to make.
// Returns -1 when the width is negative or the row would not fit in 32 signed bits.
int32_t frame_row_bytes(RowLayout layout, PixelFormat format, int32_t width);

// Row bytes x height, computed in 64 bits; -1 when either size is negative or
// the frame would exceed 2^31 - 1 bytes (the SDK's frame sizes are 32-bit).
int64_t frame_size_bytes(RowLayout layout, PixelFormat format, int32_t width, int32_t height);

}  // namespace DeckLink
