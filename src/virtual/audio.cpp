// Embedded audio on the virtual cards.
//
// Output: EnableAudioOutput takes 48 kHz, 16- or 32-bit samples and 2, 8 or
// 16 channels up to the card's maximum ('mach'); ScheduleAudioSamples puts
// samples on the output's stream at their stream time (timestamped) or after
// the last ones (continuous), up to two seconds buffered: a write beyond that
// is partial, and the caller writes the rest later. Each frame period of
// scheduled playback plays the samples of its own stream times, in the mode's
// cadence (samples before period k: floor(stream time of k × 48000 / scale)),
// and hands them to a loopback input with the period's picture.
//
// Input: EnableAudioInput takes the same formats, before StartStreams. Each
// frame the input delivers brings a packet: while locked to playback the
// samples of the output period the frame carries, in the input's channel count
// (channels beyond the output's are silent) and sample size (16-bit samples
// in the top half of 32-bit ones, 32-bit ones cut to their top half); else
// silence in the input's own cadence. Packet times count the input's samples
// since StartStreams, with no gap or overlap but for samples of periods the
// input missed.

#include <algorithm>
#include <climits>
#include <cstring>

#include "virtual/driver_internal.h"
#include "vocabulary/int128.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

using Wide = DeckLink::Int128;

bool valid_scale(int64_t scale) { return scale > 0 && scale <= INT32_MAX; }

Wide floor_div(Wide a, Wide b) {
    Wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The sample nearest stream time `time` / `scale` (halves round up): where a
// period, a frame or a block of scheduled samples begins on the 48 kHz stream.
Wide nearest_sample(Wide time, Wide scale) { return floor_div(2 * time * kAudioRate + scale, 2 * scale); }

bool valid_audio_format(const Card& c, uint32_t rate, uint32_t type, uint32_t channels) {
    if (rate != bmdAudioSampleRate48kHz) return false;
    if (type != bmdAudioSampleType16bitInteger && type != bmdAudioSampleType32bitInteger) return false;
    if (channels != 2 && channels != 8 && channels != 16) return false;
    return static_cast<int64_t>(channels) <= c.max_audio_channels;
}

uint32_t sample_bytes_of(uint32_t type) { return type / 8; }

int32_t read_sample(const uint8_t* p, uint32_t bytes) {
    if (bytes == 2) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void write_sample(uint8_t* p, uint32_t bytes, int32_t v) {
    if (bytes == 2) {
        const auto s = static_cast<int16_t>(v);
        std::memcpy(p, &s, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// A sample of `from_bytes` as a sample of `to_bytes`: 16-bit samples are the
// top half of 32-bit ones.
int32_t rescale_sample(int32_t v, uint32_t from_bytes, uint32_t to_bytes) {
    if (from_bytes == to_bytes) return v;
    if (from_bytes == 2) return static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
    return v >> 16;  // arithmetic on every compiler the driver is built with (C++20 defines it)
}

class AudioPacketObj final : public IDeckLinkAudioInputPacket, public Counted {
public:
    AudioPacketObj(std::shared_ptr<Card> card, std::shared_ptr<const AudioPacketData> data)
        : Counted("IDeckLinkAudioInputPacket", false), card_(std::move(card)), data_(std::move(data)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(card_.get(), *this, "IDeckLinkAudioInputPacket",
                            static_cast<IDeckLinkAudioInputPacket*>(this), {IID_IDeckLinkAudioInputPacket}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    long GetSampleFrameCount() override {
        if (card_->enter("IDeckLinkAudioInputPacket::GetSampleFrameCount") != S_OK) return 0;
        return static_cast<long>(data_->count);
    }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkAudioInputPacket::GetBytes"); hr != S_OK) return hr;
        // Read only by the module; shared with nobody else.
        *buffer = const_cast<uint8_t*>(data_->bytes.data());
        return S_OK;
    }
    HRESULT GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) override {
        if (!packetTime) return E_POINTER;
        if (HRESULT hr = card_->enter("IDeckLinkAudioInputPacket::GetPacketTime", {timeScale}); hr != S_OK) {
            *packetTime = 0;
            return hr;
        }
        if (!valid_scale(timeScale)) return E_INVALIDARG;
        *packetTime = static_cast<BMDTimeValue>(floor_div(static_cast<Wide>(data_->time) * timeScale, kAudioRate));
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
    const std::shared_ptr<const AudioPacketData> data_;
};

}  // namespace

int64_t samples_before_frame(uint64_t index, int64_t duration, int64_t scale) {
    if (duration <= 0 || !valid_scale(scale)) return 0;
    const Wide v = nearest_sample(static_cast<Wide>(index) * duration, scale);
    return v > static_cast<Wide>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

HRESULT enable_audio_output(Card& c, uint32_t rate, uint32_t type, uint32_t channels, uint32_t stream) {
    std::lock_guard<std::mutex> lock(c.m);
    if (!valid_audio_format(c, rate, type, channels) || stream > bmdAudioOutputStreamTimestamped) return E_INVALIDARG;
    if (c.audio_out_enabled) return E_ACCESSDENIED;
    c.audio_out_enabled = true;
    c.audio_out_type = type;
    c.audio_out_channels = channels;
    c.audio_out_stream = stream;
    c.audio_preroll = false;
    c.audio_out.clear();
    c.audio_out_buffered = 0;
    return S_OK;
}

HRESULT disable_audio_output(Card& c) {
    std::lock_guard<std::mutex> lock(c.m);
    c.audio_out_enabled = false;
    c.audio_preroll = false;
    c.audio_out.clear();
    c.audio_out_buffered = 0;
    return S_OK;
}

HRESULT begin_audio_preroll(Card& c) {
    std::lock_guard<std::mutex> lock(c.m);
    if (!c.audio_out_enabled) return E_ACCESSDENIED;
    c.audio_preroll = true;
    return S_OK;
}

HRESULT end_audio_preroll(Card& c) {
    std::lock_guard<std::mutex> lock(c.m);
    if (!c.audio_out_enabled) return E_ACCESSDENIED;
    c.audio_preroll = false;
    return S_OK;
}

HRESULT schedule_audio_samples(Card& c, const void* buffer, uint32_t count, int64_t time, int64_t scale,
                               uint32_t* written) {
    if (written) *written = 0;
    if (!buffer && count > 0) return E_POINTER;
    std::lock_guard<std::mutex> lock(c.m);
    if (!c.audio_out_enabled) return E_ACCESSDENIED;
    int64_t first = 0;
    if (c.audio_out_stream == bmdAudioOutputStreamTimestamped) {
        if (!valid_scale(scale) || time < 0) return E_INVALIDARG;
        const Wide at = nearest_sample(time, scale);
        if (at > static_cast<Wide>(INT64_MAX / 2)) return E_INVALIDARG;
        first = static_cast<int64_t>(at);
    } else if (!c.audio_out.empty()) {
        // A continuous stream: after the samples already there.
        const auto& last = c.audio_out.rbegin()->second;
        first = last.first + last.count;
    }
    int64_t take = std::min<int64_t>(count, kAudioBufferFrames - c.audio_out_buffered);
    if (c.audio_write_limit >= 0) take = std::min(take, c.audio_write_limit);
    if (take <= 0) return S_OK;
    const size_t frame_bytes = size_t{c.audio_out_channels} * sample_bytes_of(c.audio_out_type);
    ScheduledAudio chunk;
    chunk.first = first;
    chunk.count = static_cast<uint32_t>(take);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    chunk.bytes.assign(bytes, bytes + static_cast<size_t>(take) * frame_bytes);
    // Samples scheduled again for the same stream time replace the earlier ones.
    if (auto it = c.audio_out.find(first); it != c.audio_out.end()) {
        c.audio_out_buffered -= it->second.count;
        c.audio_out.erase(it);
    }
    c.audio_out_buffered += take;
    c.audio_out.emplace(first, std::move(chunk));
    if (written) *written = static_cast<uint32_t>(take);
    return S_OK;
}

HRESULT buffered_audio_sample_frames(Card& c, uint32_t* count) {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(c.m);
    *count = static_cast<uint32_t>(std::min<int64_t>(c.audio_out_buffered, UINT32_MAX));
    return S_OK;
}

HRESULT flush_buffered_audio(Card& c) {
    std::lock_guard<std::mutex> lock(c.m);
    c.audio_out.clear();
    c.audio_out_buffered = 0;
    return S_OK;
}

HRESULT enable_audio_input(Card& c, uint32_t rate, uint32_t type, uint32_t channels) {
    std::lock_guard<std::mutex> lock(c.m);
    if (!valid_audio_format(c, rate, type, channels)) return E_INVALIDARG;
    // The audio format is chosen before the streams start.
    if (c.streaming) return E_ACCESSDENIED;
    c.audio_in_enabled = true;
    c.audio_in_type = type;
    c.audio_in_channels = channels;
    return S_OK;
}

HRESULT disable_audio_input(Card& c) {
    std::lock_guard<std::mutex> lock(c.m);
    if (c.streaming) return E_ACCESSDENIED;
    c.audio_in_enabled = false;
    return S_OK;
}

std::shared_ptr<const AudioPeriod> take_period_audio_locked(Card& c, int64_t first, int64_t end) {
    auto period = std::make_shared<AudioPeriod>();
    period->first = first;
    period->count = static_cast<uint32_t>(std::max<int64_t>(0, end - first));
    period->channels = c.audio_out_channels;
    period->sample_bytes = sample_bytes_of(c.audio_out_type);
    const size_t frame_bytes = size_t{period->channels} * period->sample_bytes;
    period->bytes.assign(size_t{period->count} * frame_bytes, 0);
    int64_t covered = 0;
    for (auto it = c.audio_out.begin(); it != c.audio_out.end() && it->first < end;) {
        ScheduledAudio& chunk = it->second;
        const int64_t chunk_end = chunk.first + chunk.count;
        const int64_t from = std::max(first, chunk.first), to = std::min(end, chunk_end);
        if (from < to) {
            std::memcpy(period->bytes.data() + static_cast<size_t>(from - first) * frame_bytes,
                        chunk.bytes.data() + static_cast<size_t>(from - chunk.first) * frame_bytes,
                        static_cast<size_t>(to - from) * frame_bytes);
            covered += to - from;
        }
        if (chunk_end <= end) {
            // Played, or its time had passed before it came: gone either way.
            c.audio_out_buffered -= chunk.count;
            it = c.audio_out.erase(it);
            continue;
        }
        // The rest plays in a later period.
        ScheduledAudio rest;
        rest.first = end;
        rest.count = static_cast<uint32_t>(chunk_end - end);
        rest.bytes.assign(chunk.bytes.begin() + static_cast<std::ptrdiff_t>((end - chunk.first) * frame_bytes),
                          chunk.bytes.end());
        c.audio_out_buffered -= chunk.count - rest.count;
        c.audio_out.erase(it);
        c.audio_out.emplace(end, std::move(rest));
        break;
    }
    if (covered < static_cast<int64_t>(period->count)) ++c.audio_periods_silent;
    return period;
}

std::shared_ptr<const AudioPacketData> make_input_packet_locked(Card& c, uint64_t stream_index, int64_t duration,
                                                                int64_t scale, const AudioPeriod* period) {
    auto packet = std::make_shared<AudioPacketData>();
    const uint32_t in_bytes = sample_bytes_of(c.audio_in_type);
    const uint32_t channels = c.audio_in_channels;
    if (period) {
        // Samples of periods the input missed are missing from its stream too.
        if (c.audio_in_looped_end && period->first > *c.audio_in_looped_end)
            c.audio_in_clock += period->first - *c.audio_in_looped_end;
        c.audio_in_looped_end = period->first + period->count;
        packet->count = period->count;
        packet->bytes.assign(size_t{packet->count} * channels * in_bytes, 0);
        const uint32_t shared = std::min(channels, period->channels);
        for (uint32_t s = 0; s < packet->count; ++s) {
            const uint8_t* src = period->bytes.data() + size_t{s} * period->channels * period->sample_bytes;
            uint8_t* dst = packet->bytes.data() + size_t{s} * channels * in_bytes;
            for (uint32_t ch = 0; ch < shared; ++ch) {
                const int32_t v = read_sample(src + size_t{ch} * period->sample_bytes, period->sample_bytes);
                write_sample(dst + size_t{ch} * in_bytes, in_bytes, rescale_sample(v, period->sample_bytes, in_bytes));
            }
        }
    } else {
        // Silence, up to the end of this frame in the input's cadence.
        c.audio_in_looped_end.reset();
        const int64_t end = samples_before_frame(stream_index + 1, duration, scale);
        int64_t count = end - c.audio_in_clock;
        if (count <= 0) count = end - samples_before_frame(stream_index, duration, scale);
        packet->count = static_cast<uint32_t>(std::clamp<int64_t>(count, 0, kAudioRate));
        packet->bytes.assign(size_t{packet->count} * channels * in_bytes, 0);
    }
    packet->time = c.audio_in_clock;
    c.audio_in_clock += packet->count;
    return packet;
}

void with_driver_audio_packet(const std::shared_ptr<Card>& card, const std::shared_ptr<const AudioPacketData>& data,
                              const std::function<void(IDeckLinkAudioInputPacket*)>& use) {
    if (!data) {
        use(nullptr);
        return;
    }
    auto* packet = new AudioPacketObj(card, data);
    struct Drop {
        AudioPacketObj* packet;
        ~Drop() { packet->release_own(); }
    } drop{packet};
    use(packet);
}

}  // namespace detail
}  // namespace framelane::virtual_driver
