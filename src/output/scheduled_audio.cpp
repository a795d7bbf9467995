// The audio of a scheduled playback: enabled as timestamped output at 48 kHz
// when the playback starts, its preroll begun with the pictures' and ended
// when the card's clock starts. Each frame's sample frames (exactly the count
// the mode's cadence gives that frame) go to the card at the frame's own
// display time, in samples of the stream (time scale 48000), so a picture and
// its sound leave the card in the same period. The card may take part of a
// block (its audio buffer is full): the rest follows, at the stream time of
// its first sample, once the card has played some; nothing is dropped.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "devices/com_ref.h"
#include "devices/diagnostics.h"
#include "output/decklink_output.h"
#include "vocabulary/audio_cadence.h"

namespace DeckLink {

namespace {

// How long a partial write may wait for the card to play some audio: two
// seconds, the longest any card's buffer takes to play.
constexpr std::chrono::duration<double> kAudioRoomLimit{2.0};
constexpr std::chrono::milliseconds kAudioRoomSlice{5};

}  // namespace

bool DeckLinkOutput::enable_playback_audio(int32_t audio_channels, int32_t audio_sample_bits) {
    if (audio_channels != 2 && audio_channels != 8 && audio_channels != 16) {
        report("audio_channels must be 0 (no audio), 2, 8 or 16, not " + std::to_string(audio_channels));
        return false;
    }
    if (audio_sample_bits != 16 && audio_sample_bits != 32) {
        report("audio_sample_bits must be 16 or 32, not " + std::to_string(audio_sample_bits));
        return false;
    }
    if (const auto attributes = query<IDeckLinkProfileAttributes>(device_.get(), IID_IDeckLinkProfileAttributes)) {
        int64_t most = 0;
        if (attributes->GetInt(BMDDeckLinkMaximumAudioChannels, &most) == S_OK && audio_channels > most) {
            report("This card carries at most " + std::to_string(most) + " audio channels, not " +
                   std::to_string(audio_channels));
            return false;
        }
    }
    const BMDAudioSampleType type =
        audio_sample_bits == 16 ? bmdAudioSampleType16bitInteger : bmdAudioSampleType32bitInteger;
    if (output_->EnableAudioOutput(bmdAudioSampleRate48kHz, type, static_cast<uint32_t>(audio_channels),
                                   bmdAudioOutputStreamTimestamped) != S_OK) {
        report("Could not enable audio output (" + std::to_string(audio_channels) + " channels of " +
               std::to_string(audio_sample_bits) + "-bit samples at 48 kHz)");
        return false;
    }
    if (output_->BeginAudioPreroll() != S_OK) {
        output_->DisableAudioOutput();
        report("Could not begin the audio preroll");
        return false;
    }
    return true;
}

bool DeckLinkOutput::audio_acceptable(const PlaybackState& state, const AudioBlock* audio) {
    if (state.audio_channels == 0) {
        if (audio) {
            report("This playback carries no audio: start_scheduled_playback(audio_channels=...) enables it");
            return false;
        }
        return true;
    }
    const int64_t expected = audio_samples_for_frame(state.next_index(), state.frame_duration, state.time_scale);
    if (!audio) {
        report("This playback carries audio: frame " + std::to_string(state.next_index()) + " needs audio of " +
               std::to_string(expected) + " sample frames");
        return false;
    }
    if (audio->channels != state.audio_channels || audio->sample_bytes != state.audio_sample_bytes) {
        report("Audio must be " + std::to_string(state.audio_channels) + " channels of " +
               std::to_string(state.audio_sample_bytes * 8) + "-bit samples, not " + std::to_string(audio->channels) +
               " channels of " + std::to_string(audio->sample_bytes * 8) + "-bit samples");
        return false;
    }
    if (static_cast<int64_t>(audio->sample_frames) != expected) {
        report("Audio of " + std::to_string(audio->sample_frames) + " sample frames does not match frame " +
               std::to_string(state.next_index()) + ", which needs " + std::to_string(expected));
        return false;
    }
    return true;
}

bool DeckLinkOutput::schedule_frame_audio(PlaybackState& state, BMDTimeValue display_time, const AudioBlock& audio,
                                          const BlockingCallRunner& run_blocking) {
    if (state.started()) {
        uint32_t buffered = 0;
        if (output_->GetBufferedAudioSampleFrameCount(&buffered) == S_OK && buffered == 0) state.count_audio_underrun();
    }
    const int64_t first = audio_samples_before_frame(static_cast<uint64_t>(display_time / state.frame_duration),
                                                     state.frame_duration, state.time_scale);
    const size_t frame_bytes = size_t{audio.channels} * audio.sample_bytes;
    size_t done = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(kAudioRoomLimit);
    while (done < audio.sample_frames) {
        uint32_t written = 0;
        const auto remaining = static_cast<uint32_t>(audio.sample_frames - done);
        void* bytes = const_cast<uint8_t*>(audio.data + done * frame_bytes);
        if (output_->ScheduleAudioSamples(bytes, remaining, first + static_cast<int64_t>(done), kAudioSampleRate,
                                          &written) != S_OK) {
            state.count_audio_scheduled(done);
            report("Could not schedule audio samples");
            return false;
        }
        done += std::min<size_t>(written, remaining);
        if (written > 0) continue;
        // The card's audio buffer is full: it takes more once it has played some.
        if (Clock::now() >= deadline) {
            state.count_audio_scheduled(done);
            report("Timed out waiting for the card to take audio samples");
            return false;
        }
        const auto pause = [] {
            std::this_thread::sleep_for(kAudioRoomSlice);
            return S_OK;
        };
        if ((run_blocking ? run_blocking(pause) : pause()) == E_ABORT) {
            state.count_audio_scheduled(done);
            return false;
        }
    }
    state.count_audio_scheduled(done);
    return true;
}

int64_t DeckLinkOutput::audio_sample_count(uint64_t frame_number) {
    if (playback_) return audio_samples_for_frame(frame_number, playback_->frame_duration, playback_->time_scale);
    if (!output_) return -1;
    ComRef<IDeckLinkDisplayMode> mode;
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    if (output_->GetDisplayMode(static_cast<BMDDisplayMode>(current_settings_.mode), mode.put()) != S_OK || !mode ||
        mode->GetFrameRate(&duration, &scale) != S_OK || duration <= 0 || scale <= 0)
        return -1;
    return audio_samples_for_frame(frame_number, duration, scale);
}

}  // namespace DeckLink
