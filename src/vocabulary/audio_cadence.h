// Embedded audio at 48 kHz beside a picture stream: how many sample frames
// go with each picture. Frame n of a stream whose frames last `duration` /
// `time_scale` seconds begins at the sample nearest its start time, sample
// floor((2 × n × duration × 48000 + time_scale) / (2 × time_scale)) (halves
// round up), so its count is the difference of two such starts: 1920 at 25p,
// 800 at 60p, and at the 1000/1001 rates a five-frame cadence that adds up to
// the exact count every five frames (1602, 1601, 1602, 1601, 1602 = 8008 at
// 29.97p; 801, 801, 800, 801, 801 = 4004 at 59.94p). Integer arithmetic only,
// wide enough for any frame number.
#pragma once

#include <cstdint>

#include "vocabulary/int128.h"

namespace DeckLink {

constexpr int64_t kAudioSampleRate = 48000;

// The sample frames before frame `n`; 0 for a duration or scale that is not positive.
inline int64_t audio_samples_before_frame(uint64_t n, int64_t duration, int64_t time_scale) {
    if (duration <= 0 || time_scale <= 0) return 0;
    const Int128 samples =
        (2 * static_cast<Int128>(n) * duration * kAudioSampleRate + time_scale) / (2 * static_cast<Int128>(time_scale));
    return samples > static_cast<Int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(samples);
}

// The sample frames that go with frame `n`.
inline int64_t audio_samples_for_frame(uint64_t n, int64_t duration, int64_t time_scale) {
    return audio_samples_before_frame(n + 1, duration, time_scale) -
           audio_samples_before_frame(n, duration, time_scale);
}

}  // namespace DeckLink
