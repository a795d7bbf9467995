// What became of the frames a card delivered since capture started. Every
// frame that arrived with an input source is, at any moment, exactly one of
// captured, dropped, invalid or unread:
//   frames_arrived == frames_captured + frames_dropped + frames_invalid + frames_unread.
#pragma once

#include <cstdint>

namespace DeckLink {

struct CaptureStatistics {
    // Frames delivered with an input source (numbered 0, 1, … in this order).
    uint64_t frames_arrived = 0;
    // Frames handed to a caller.
    uint64_t frames_captured = 0;
    // Frames no capture will ever get: pushed out of a full queue, or in the
    // latest-frame slot replaced by a newer frame or passed over by a capture
    // call that began after it arrived.
    uint64_t frames_dropped = 0;
    // Frames taken whose picture could not be read ("Invalid frame received").
    uint64_t frames_invalid = 0;
    // Frames waiting to be taken, or left waiting when capture stopped.
    uint64_t frames_unread = 0;
    // Frames the card flagged as having no input source; not numbered.
    uint64_t frames_without_signal = 0;
    // Signal formats the card reported.
    uint64_t format_changes = 0;
    // Capture with audio (`audio`): sample frames in the packets of the frames that
    // arrived, of those handed to a caller, and of those dropped with their
    // frames; frames that arrived without an audio packet.
    uint64_t audio_samples_arrived = 0;
    uint64_t audio_samples_captured = 0;
    uint64_t audio_samples_dropped = 0;
    uint64_t audio_packets_missing = 0;
    bool audio = false;
};

}  // namespace DeckLink
