// A virtual card: its state, and the driver thread that delivers its input's
// events — hand-driven ones, and in loopback one frame per frame period of
// what the card's own output shows, laid out as a card lays out its frames.

#include <algorithm>
#include <cstring>
#include <utility>

#include "virtual/driver_internal.h"
#include "virtual/thread_name.h"

namespace framelane::virtual_driver {
namespace detail {

const char* const kDefaultModelName = "DeckLink Virtual";

// ---------------------------------------------------------------------------
// Pixel formats and row sizes
// ---------------------------------------------------------------------------

bool is_output_format(uint32_t f) {
    return f == bmdFormat8BitYUV || f == bmdFormat10BitYUV || f == bmdFormat8BitBGRA || f == bmdFormat10BitRGBXLE ||
           f == bmdFormat12BitRGBLE;
}

bool is_input_format(uint32_t f) { return is_output_format(f) || f == bmdFormat10BitRGB || f == bmdFormat12BitRGB; }

// A card hands out v210 rows in whole groups of 48 pixels (128 bytes) and
// 10-bit R'G'B' rows in whole groups of 64 pixels (256 bytes), so a 1280-wide
// v210 row is 3456 bytes, not the 3424 its pixels need, and a 720-wide R10l
// row 3072, not 2880. 12-bit R'G'B' rows are width x 36 / 8 bytes; they are
// rounded up to a whole group of eight pixels so a row always holds its last
// pixel (every display mode's width is a multiple of eight). The frames it
// makes and the frames it is given are held to the same rows. This is the
// driver's own copy of the rule, written from the vendor's documentation and
// not taken from the module's table (vocabulary/pixel_format_table.h), so that
// a slip in one shows up against the other in the tests: the module's rows
// are checked against the frames this driver makes and delivers.
int64_t driver_row_bytes(uint32_t format, int64_t width) {
    switch (format) {
        case bmdFormat10BitYUV: return ((width + 47) / 48) * 128;
        case bmdFormat10BitRGBXLE:
        case bmdFormat10BitRGB: return ((width + 63) / 64) * 256;
        case bmdFormat12BitRGBLE:
        case bmdFormat12BitRGB: return ((width + 7) / 8) * 36;
        case bmdFormat8BitBGRA: return width * 4;
        default: return width * 2;
    }
}

uint32_t detected_flags_for(uint32_t format) {
    switch (format) {
        case bmdFormat10BitYUV: return bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInput10BitDepth;
        case bmdFormat8BitYUV: return bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInput8BitDepth;
        case bmdFormat10BitRGBXLE:
        case bmdFormat10BitRGB: return bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput10BitDepth;
        case bmdFormat12BitRGBLE:
        case bmdFormat12BitRGB: return bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput12BitDepth;
        case bmdFormat8BitBGRA: return bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput8BitDepth;
        default: return bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInput10BitDepth;
    }
}

// ---------------------------------------------------------------------------
// Card
// ---------------------------------------------------------------------------

Card::Card(int idx) : index(idx) {
    name = "DeckLink Virtual " + std::to_string(idx);
    model_name = kDefaultModelName;
    for (const auto& m : all_modes()) modes.push_back(m.code);
    cfg_ints[kVicn] = bmdVideoConnectionSDI;
    cfg_flags[k444o] = false;
}

Card::~Card() {
    if (worker.joinable()) worker.join();
    if (out_worker.joinable()) out_worker.join();
}

bool Card::knows_mode_locked(uint32_t code) const { return std::find(modes.begin(), modes.end(), code) != modes.end(); }

bool Card::captures_format_locked(uint32_t format) const {
    if (!is_input_format(format)) return false;
    return little_endian_rgb_capture || (format != bmdFormat10BitRGBXLE && format != bmdFormat12BitRGBLE);
}

IDeckLinkInputCallback* Card::take_delivery_locked(IDeckLinkInputCallback* cb) {
    if (cb == callback) return nullptr;
    if (cb) cb->AddRef();
    return std::exchange(callback, cb);
}

HRESULT Card::enter(const std::string& op, std::initializer_list<Arg> args) {
    if (!attached.load()) return S_OK;
    if (t_internal_depth == 0) log_call(index, op, args);
    return injected_result(index, op);
}

// Waits for the callback in flight when called, not for a moment with none
// running: a callback that re-arms the input keeps deliveries coming, and a
// wait for an idle moment could then last for ever.
void Card::wait_idle_locked(std::unique_lock<std::mutex>& lk) {
    if (std::this_thread::get_id() == worker_id || !in_callback) return;
    const uint64_t in_flight = deliveries_finished + 1;
    cv.wait(lk, [this, in_flight] { return deliveries_finished >= in_flight; });
}

void Card::ensure_worker_locked() {
    if (worker.joinable() || quit || !attached.load()) return;
    worker = std::thread([this] { run(); });
    worker_id = worker.get_id();
}

double Card::period_seconds_locked(uint32_t mode) const {
    if (frame_interval > 0) return frame_interval;
    const ModeInfo info = mode_info(mode);
    if (info.scale <= 0 || info.duration <= 0) return 0.04;
    return static_cast<double>(info.duration) / static_cast<double>(info.scale);
}

void Card::run() {
    name_this_thread("input", index);
    std::unique_lock<std::mutex> lk(m);
    while (!quit) {
        if (!events.empty()) {
            std::shared_ptr<Event> ev = events.front();
            events.pop_front();
            ev->delivered = deliver(lk, *ev);
            ev->done = true;
            cv.notify_all();
            continue;
        }
        if (streaming && in_enabled && callback) {
            // While scheduled playback runs, a loopback input is locked to the
            // output: one frame per output period, in the order shown.
            if (loopback && out_enabled && (playback || !loop_queue.empty())) {
                if (loop_queue.empty()) {
                    cv.wait(lk);
                    continue;
                }
                if (input_stall > 0.0) {
                    // The thread is not run for a while; the card's periods go on.
                    const auto stall = std::chrono::duration<double>(std::exchange(input_stall, 0.0));
                    lk.unlock();
                    std::this_thread::sleep_for(stall);
                    lk.lock();
                    continue;
                }
                const SlotSignal slot = loop_queue.front();
                Event ev = loopback_event_locked(slot.time, &slot);
                if (ev.kind == Event::Frame) loop_queue.pop_front();  // a format change comes first
                deliver(lk, ev);
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (now < next_tick) {
                cv.wait_until(lk, next_tick);
                continue;
            }
            Event ev = loopback_event_locked(now);
            deliver(lk, ev);
            continue;
        }
        cv.wait(lk);
    }
    for (auto& ev : events) ev->done = true;
    events.clear();
    cv.notify_all();
}

// Called and returns with `lk` held; the callback runs without it.
bool Card::deliver(std::unique_lock<std::mutex>& lk, Event& ev) {
    IDeckLinkInputCallback* cb = callback;
    if (!cb) return false;
    cb->AddRef();
    IDeckLinkMemoryAllocator* allocator = in_allocator;
    if (allocator) allocator->AddRef();
    in_callback = true;
    lk.unlock();
    {
        std::shared_ptr<Card> self = shared_from_this();
        if (ev.kind == Event::FormatChange) {
            with_driver_display_mode(self, ev.mode, [&](IDeckLinkDisplayMode* mode) {
                cb->VideoInputFormatChanged(ev.events, mode, ev.detected);
            });
        } else if (ev.kind == Event::AudioOnly) {
            // Hand-driven: neither a picture nor sound.
            cb->VideoInputFrameArrived(nullptr, nullptr);
        } else {
            if (ev.loop_source) prepare_loopback_bytes(ev);
            with_driver_audio_packet(self, ev.audio, [&](IDeckLinkAudioInputPacket* packet) {
                with_driver_input_frame(self, ev, allocator, [&](IDeckLinkVideoInputFrame* frame) {
                    cb->VideoInputFrameArrived(frame, packet);
                });
            });
        }
    }
    if (allocator) allocator->Release();
    cb->Release();
    lk.lock();
    in_callback = false;
    ++deliveries_finished;
    cv.notify_all();
    return true;
}

// The next loopback event: a format change when the signal's format has not
// been reported to this enable, else the next frame.
Event Card::loopback_event_locked(Clock::time_point now, const SlotSignal* slot) {
    Event ev;
    std::shared_ptr<const DisplayedFrame> source = slot ? slot->picture : (loopback && out_enabled) ? signal : nullptr;
    const bool detecting = in_flags & bmdVideoInputEnableFormatDetection;
    // Without format detection the input locks only to a signal in the mode
    // it was enabled with; any other signal is no signal to it.
    if (source && !detecting && source->mode != in_mode) source = nullptr;
    if (source && detecting) {
        // A card reports a signal that differs from what it last reported,
        // or, before any report, from what the input was enabled with: a
        // signal that already matches the enabled mode and format is never
        // reported.
        const SignalKey key{source->mode, detected_flags_for(source->pixel_format)};
        const SignalKey last = reported ? *reported : SignalKey{in_mode, detected_flags_for(in_format)};
        const bool changed = last != key;
        reported = key;
        if (changed) {
            ev.kind = Event::FormatChange;
            ev.mode = key.mode;
            ev.detected = key.flags;
            const bool rgb_in = detected_flags_for(in_format) & bmdDetectedVideoInputRGB444;
            const bool rgb_signal = key.flags & bmdDetectedVideoInputRGB444;
            if (key.mode != in_mode) ev.events |= bmdVideoInputDisplayModeChanged;
            if (rgb_in != rgb_signal) ev.events |= bmdVideoInputColorspaceChanged;
            if (ev.events == 0) ev.events = bmdVideoInputDisplayModeChanged;
            return ev;
        }
    }

    if (slot) {
        // Periods that went by without reaching the input are missed, as on a
        // card whose frames were not taken in time: the stream time jumps
        // over them and the card counts them.
        if (last_period && slot->period > *last_period + 1) {
            const uint64_t missed = slot->period - *last_period - 1;
            stream_frame += missed;
            missed_periods += missed;
        }
        last_period = slot->period;
    }
    const uint64_t n = stream_frame++;
    const uint32_t timing_mode = source ? source->mode : in_mode;
    const double period = period_seconds_locked(timing_mode);
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
    // A card stamps a frame with the time on its clock the frame was due,
    // however late the delivery thread got to it.
    const Clock::time_point due = std::min(next_tick, now);
    next_tick = (next_tick + step < now) ? now + step : next_tick + step;

    ev.kind = Event::Frame;
    ev.pixel_format = in_format;
    ev.stream_index = n;
    const ModeInfo timing = mode_info(timing_mode);
    ev.frame_duration = timing.duration;
    ev.time_scale = timing.scale;
    ev.made = due;
    if (audio_in_enabled)
        ev.audio = make_input_packet_locked(*this, n, timing.duration, timing.scale,
                                            source && slot && slot->audio ? slot->audio.get() : nullptr);
    if (!source) {
        const ModeInfo info = mode_info(in_mode);
        ev.width = info.width;
        ev.height = info.height;
        ev.row_bytes = driver_row_bytes(in_format, info.width);
        ev.flags = bmdFrameHasNoInputSource;
        ev.metadata.present = true;
        return ev;
    }
    ev.width = source->width;
    ev.height = source->height;
    ev.flags = source->flags & bmdFrameContainsHDRMetadata;
    ev.metadata = source->metadata;
    ev.metadata.present = true;
    ev.loop_source = source;

    // RP 188 counts frames of the nominal rate; above 30 it counts field
    // pairs and marks the second field.
    const ModeInfo info = mode_info(source->mode);
    int64_t fps = info.duration > 0 ? (info.scale + info.duration / 2) / info.duration : 25;
    if (fps <= 0) fps = 25;
    const uint64_t seconds = n / static_cast<uint64_t>(fps);
    const uint64_t within = n % static_cast<uint64_t>(fps);
    Timecode tc;
    if (fps > 30) {
        tc.frames = static_cast<uint8_t>(within / 2);
        tc.flags = (within % 2) ? uint32_t{bmdTimecodeFieldMark} : 0u;
    } else {
        tc.frames = static_cast<uint8_t>(within);
    }
    tc.seconds = static_cast<uint8_t>(seconds % 60);
    tc.minutes = static_cast<uint8_t>((seconds / 60) % 60);
    tc.hours = static_cast<uint8_t>((seconds / 3600) % 24);
    ev.timecode = tc;
    if (fps > 30 && high_frame_rate_timecode) {
        // A card with high-frame-rate timecode also carries the frame count
        // itself, 0 to fps - 1, with no field mark.
        Timecode hfr = tc;
        hfr.frames = static_cast<uint8_t>(within);
        hfr.flags = 0;
        ev.hfr_timecode = hfr;
    }
    return ev;
}

// Driver thread only: the displayed picture in the input's pixel format, in
// rows as long as a card makes them (driver_row_bytes). Row padding is zero.
void Card::prepare_loopback_bytes(Event& ev) {
    const auto& src = *ev.loop_source;
    const uint32_t from = src.pixel_format, to = ev.pixel_format;
    const int64_t row = driver_row_bytes(to, src.width);
    ev.row_bytes = row;
    if (!src.data) return;
    const bool same = from == to;
    using Convert = void (*)(const uint8_t*, int64_t, uint8_t*, int64_t, int64_t, int64_t);
    Convert convert = nullptr;
    if (from == bmdFormat8BitBGRA && to == bmdFormat10BitRGBXLE) convert = convert_bgra_to_r10l;
    if (from == bmdFormat10BitRGBXLE && to == bmdFormat8BitBGRA) convert = convert_r10l_to_bgra;
    if (from == bmdFormat8BitBGRA && to == bmdFormat10BitRGB) convert = convert_bgra_to_r210;
    if (from == bmdFormat10BitRGBXLE && to == bmdFormat10BitRGB) convert = convert_r10l_to_r210;
    if (from == bmdFormat12BitRGBLE && to == bmdFormat12BitRGB) convert = convert_r12l_to_r12b;
    if (!same && !convert) return;  // a pairing the card cannot convert
    if (src.width <= 0 || src.height <= 0 || src.row_bytes <= 0 ||
        static_cast<int64_t>(src.data->size()) < src.row_bytes * src.height)
        return;
    // Every converted pairing reads and writes whole packed rows of the same
    // size: four bytes a pixel, or 12-bit R'G'B' blocks of eight pixels.
    // (A driver row of 12-bit R'G'B' is its packed row.)
    const int64_t packed = from == bmdFormat12BitRGBLE ? driver_row_bytes(from, src.width) : src.width * 4;
    if (!same && (src.row_bytes < packed || row < packed)) return;
    if (same && src.row_bytes == row) {
        ev.data = src.data;
        return;
    }
    if (cache_source != ev.loop_source || cache_format != to || cache_row_bytes != row) {
        cache_data.reset();  // the last picture's buffer may then serve this one
        auto out = take_picture_buffer(static_cast<size_t>(row * src.height));  // may hold an earlier picture
        // Bytes of each row written below; the rest of the row is padding, zeroed here.
        const int64_t written = same ? std::min(src.row_bytes, row) : packed;
        if (written < row)
            for (int64_t y = 0; y < src.height; ++y)
                std::memset(out->data() + y * row + written, 0, static_cast<size_t>(row - written));
        if (same) {
            for (int64_t y = 0; y < src.height; ++y)
                std::memcpy(out->data() + y * row, src.data->data() + y * src.row_bytes, static_cast<size_t>(written));
        } else {
            convert(src.data->data(), src.row_bytes, out->data(), row, src.width, src.height);
        }
        cache_source = ev.loop_source;
        cache_format = to;
        cache_row_bytes = row;
        cache_data = std::move(out);
    }
    ev.data = cache_data;
}

bool Card::post(const std::shared_ptr<Event>& ev) {
    std::unique_lock<std::mutex> lk(m);
    if (!attached.load() || quit || !callback) return false;
    ensure_worker_locked();
    events.push_back(ev);
    cv.notify_all();
    cv.wait(lk, [&] { return ev->done; });
    return ev->delivered;
}

void Card::detach() {
    std::thread t, out_thread;
    IDeckLinkInputCallback* cb = nullptr;
    IDeckLinkVideoOutputCallback* out_cb = nullptr;
    std::vector<ScheduledFrame> frames;
    {
        std::lock_guard<std::mutex> lock(m);
        attached.store(false);
        quit = true;
        streaming = false;
        cb = std::exchange(callback, nullptr);
        t = std::move(worker);
        out_thread = std::move(out_worker);
        cv.notify_all();
    }
    if (t.joinable()) t.join();
    if (out_thread.joinable()) out_thread.join();
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& ev : events) ev->done = true;
        events.clear();
        cache_source.reset();
        cache_data.reset();
        // The output's thread is gone: what it held goes without a report.
        frames.swap(out_buffer);
        playback = false;
        stop_pending = false;
        loop_queue.clear();
        out_cb = std::exchange(out_callback, nullptr);
        cv.notify_all();
    }
    std::vector<IDeckLinkInputCallback*> kept;
    {
        std::lock_guard<std::mutex> lock(m);
        kept.swap(kept_callbacks);
    }
    if (cb) cb->Release();
    for (auto* k : kept) k->Release();
    for (auto& f : frames) release_scheduled_frame(f);
    if (out_cb) out_cb->Release();
}

void Card::input_released(Counted* obj, uint64_t device_id, IDeckLinkInputCallback* own) {
    IDeckLinkInputCallback* delivery = nullptr;
    IDeckLinkMemoryAllocator* ended_allocator = nullptr;
    bool release_own = false;
    {
        std::unique_lock<std::mutex> lk(m);
        auto it = input_objs.find(device_id);
        if (it != input_objs.end() && it->second == obj) input_objs.erase(it);
        if (in_owner == obj) {
            // Nobody holds the input any more: it stops.
            in_owner = nullptr;
            streaming = false;
            in_enabled = false;
            audio_in_enabled = false;
            reported.reset();
            ended_allocator = std::exchange(in_allocator, nullptr);
        }
        // Deliveries to a released object's callback end here; the object's
        // own reference to it is kept until the card goes, as the vendor's
        // driver keeps a callback nobody unregistered.
        if (own && callback == own) delivery = std::exchange(callback, nullptr);
        if (own) {
            if (attached.load())
                kept_callbacks.push_back(own);
            else
                release_own = true;
        }
        wait_idle_locked(lk);
    }
    if (ended_allocator) {
        ended_allocator->Decommit();
        ended_allocator->Release();
    }
    if (delivery) delivery->Release();
    if (release_own) own->Release();
}

void Card::output_released(Counted* obj) {
    std::vector<ScheduledFrame> frames;
    IDeckLinkVideoOutputCallback* cb = nullptr;
    {
        std::unique_lock<std::mutex> lk(m);
        if (output_obj != obj) return;
        output_obj = nullptr;
        out_enabled = false;
        signal.reset();
        // Nobody holds the output: scheduled playback ends without a report.
        frames.swap(out_buffer);
        playback = false;
        stop_pending = false;
        stop_at.reset();
        loop_queue.clear();
        audio_out_enabled = false;
        audio_preroll = false;
        audio_out.clear();
        audio_out_buffered = 0;
        cb = std::exchange(out_callback, nullptr);
        wait_output_idle_locked(lk);
        cv.notify_all();
    }
    for (auto& f : frames) release_scheduled_frame(f);
    if (cb) cb->Release();
}

void Card::record_display_locked(const std::shared_ptr<DisplayedFrame>& rec) {
    displayed.push_back(rec);
    ++display_count;
    size_t bytes = 0;
    for (const auto& r : displayed) bytes += r->data ? r->data->size() : 0;
    while (displayed.size() > 1 && (displayed.size() > kDisplayedKept || bytes > kDisplayedBytesKept)) {
        if (displayed.front()->data) bytes -= displayed.front()->data->size();
        displayed.pop_front();
    }
}

}  // namespace detail
}  // namespace framelane::virtual_driver
