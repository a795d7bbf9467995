// The embedded audio that came with a captured frame: the packet's samples,
// interleaved, in the sample size and channel count capture enabled, copied
// once out of the card's packet and then moved with the frame, and the
// packet's time in samples at 48 kHz on the input's stream clock (the clock of
// the frame's stream time).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace DeckLink {

struct CapturedAudio {
    // Null: no samples (no packet, an empty one, or capture without audio).
    std::shared_ptr<const std::vector<uint8_t>> samples;
    uint32_t sample_frames = 0;
    uint32_t channels = 0;      // as enabled; 0 when capture has no audio
    uint32_t sample_bytes = 0;  // 2 or 4; 0 when capture has no audio
    // The frame came with an audio packet that could be read.
    bool has_packet = false;
    int64_t packet_time = 0;
};

}  // namespace DeckLink
