// CapturedFrame: one frame taken from a card's input, with its picture bytes,
// their layout, the HDR metadata the frame carried and its RP 188 timecode.
//
// The bytes live in a shared, immutable buffer. Handing a frame from the
// callback to the waiting capture and on to the caller's record moves that
// buffer; nothing copies it after the callback's one copy out of the card's
// memory. A reader (Python's memoryview of `data`) may keep its own share, so
// the bytes it sees stay alive after the record is refilled or destroyed.
//
// After the picture and its metadata come the frame's place in the stream:
// its number among the frames the card delivered since capture started, its
// stream time and duration in the time scale of its mode, and when the card
// made it on the card's own clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/captured_audio.h"
#include "memory/page_allocator.h"
#include "vocabulary/hdr_static_fields.h"
#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

// Taken straight from the system (memory/page_allocator.h), so a frame that
// goes gives its memory back at once.
using FrameBytes = framelane::memory::PictureBytes;

struct CapturedFrame {
    // Null means no bytes (an empty buffer).
    std::shared_ptr<const FrameBytes> data;
    int32_t width = 0;
    int32_t height = 0;
    int32_t row_bytes = 0;
    PixelFormat format = static_cast<PixelFormat>(0);
    DisplayMode mode = static_cast<DisplayMode>(0);
    Gamut colorspace = Gamut::Rec601;
    Eotf eotf = Eotf::SDR;
    bool has_metadata = false;
    bool valid = false;
    // The twelve HDR static values, each followed at the end of its group by
    // the group's flag (true when every value in the group was read).
#define FRAMELANE_HDR_GROUP_FLAG_0(group)
#define FRAMELANE_HDR_GROUP_FLAG_1(group) bool group = false;
#define FRAMELANE_HDR_FIELD_MEMBER(field, id, output_default, group, last) \
    double field = 0.0;                                                    \
    FRAMELANE_HDR_GROUP_FLAG_##last(group)
    FRAMELANE_HDR_STATIC_FIELDS(FRAMELANE_HDR_FIELD_MEMBER)
#undef FRAMELANE_HDR_FIELD_MEMBER
#undef FRAMELANE_HDR_GROUP_FLAG_1
#undef FRAMELANE_HDR_GROUP_FLAG_0
    bool has_timecode = false;
    uint8_t timecode_hours = 0;
    uint8_t timecode_minutes = 0;
    uint8_t timecode_seconds = 0;
    uint8_t timecode_frames = 0;
    bool timecode_is_drop_frame = false;
    // Counted from 0 at start_capture over every frame delivered with an input
    // source, taken or not: a gap between two captured frames is a lost frame.
    uint64_t frame_number = 0;
    // GetStreamTime in the mode's time scale; both 0 when it cannot be read.
    int64_t stream_time = 0;
    int64_t frame_duration = 0;
    // GetHardwareReferenceTimestamp in nanoseconds; 0 when it cannot be read.
    int64_t hardware_time = 0;
    // The audio that came with the frame (capture with audio).
    CapturedAudio audio;

    std::size_t data_size() const { return data ? data->size() : 0; }
    const uint8_t* data_bytes() const { return data ? data->data() : nullptr; }
};

}  // namespace DeckLink
