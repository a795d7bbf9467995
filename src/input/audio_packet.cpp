// The audio packet that comes with a frame, read on the driver's thread: one
// copy of its samples out of the card's memory into the frame's own buffer.
#include <cstring>
#include <limits>

#include "input/decklink_input.h"

namespace DeckLink {

void read_audio_packet(IDeckLinkAudioInputPacket* packet, uint32_t channels, uint32_t sample_bytes,
                       CapturedAudio& audio) {
    audio = CapturedAudio();
    audio.channels = channels;
    audio.sample_bytes = sample_bytes;
    if (!packet || channels == 0 || sample_bytes == 0) return;
    const long count = packet->GetSampleFrameCount();
    BMDTimeValue time = 0;
    if (count < 0 || packet->GetPacketTime(&time, 48000) != S_OK) return;
    // A packet larger than a second of audio is not one a card makes.
    if (count > 48000) return;
    const size_t size = static_cast<size_t>(count) * channels * sample_bytes;
    if (size > 0) {
        void* bytes = nullptr;
        if (packet->GetBytes(&bytes) != S_OK || !bytes) return;
        auto copy = std::make_shared<std::vector<uint8_t>>(size);
        std::memcpy(copy->data(), bytes, size);
        audio.samples = std::move(copy);
    }
    audio.sample_frames = static_cast<uint32_t>(count);
    audio.packet_time = time;
    audio.has_packet = true;
}

}  // namespace DeckLink
