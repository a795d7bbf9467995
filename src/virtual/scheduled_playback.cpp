// Scheduled playback on a virtual card: the output's playback buffer, the
// card's clock and the output thread that shows the frames.
//
// The clock. StartScheduledPlayback(start, scale) begins frame period 0 at
// once; period k shows stream time start/scale + k x the mode's frame
// duration, and begins one frame period (the mode's, or the card's
// frame_interval) after period k - 1, on the steady clock. The clock is the
// card's, not the thread's: a thread that wakes late (a loaded machine) works
// through the periods it owes one after the other, each with its own start
// time, and judges every frame by when it arrived, so the card never shows a
// frame late, early or twice because of its own thread.
//
// The frames. A frame scheduled for display time t belongs to the period
// whose stream time span holds t. At each period, the frames whose period has
// come and that had arrived when the period began are taken from the buffer:
// the last of them is shown ("completed" when this is its own period,
// "displayed late" when its period had passed before it arrived) and any
// earlier ones are dropped, since a later frame was already due. With nothing
// due the picture stays as it was. A stop flushes what is left. Each frame is
// read (examine_frame) only when it is shown, and is handed back to the
// completion callback, in display order, before the driver lets go of it.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

#include "virtual/driver_internal.h"
#include "virtual/thread_name.h"
#include "vocabulary/int128.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

using Wide = DeckLink::Int128;

constexpr size_t kHeadBytes = 16;

// Time scales the cards take: positive and within 32 bits, so that every
// comparison of two times below fits in 128-bit arithmetic.
bool valid_scale(int64_t scale) { return scale > 0 && scale <= INT32_MAX; }

Wide floor_div(Wide a, Wide b) {
    Wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t saturate(Wide v) {
    if (v > static_cast<Wide>(INT64_MAX)) return INT64_MAX;
    if (v < static_cast<Wide>(INT64_MIN)) return INT64_MIN;
    return static_cast<int64_t>(v);
}

int64_t nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The period of the playback whose stream time span holds `time`/`scale`:
// floor((time/scale - start/start_scale) / (duration/duration_scale)).
Wide period_of(const Card& c, int64_t time, int64_t scale) {
    const Wide num =
        (static_cast<Wide>(time) * c.playback_scale - static_cast<Wide>(c.playback_start) * scale) * c.slot_scale;
    const Wide den = static_cast<Wide>(scale) * c.playback_scale * c.slot_duration;
    return floor_div(num, den);
}

// The first period whose stream time is at or after `time`/`scale`.
Wide first_period_at(const Card& c, int64_t time, int64_t scale) {
    const Wide num =
        (static_cast<Wide>(time) * c.playback_scale - static_cast<Wide>(c.playback_start) * scale) * c.slot_scale;
    const Wide den = static_cast<Wide>(scale) * c.playback_scale * c.slot_duration;
    return -floor_div(-num, den);
}

bool earlier(const ScheduledFrame& a, const ScheduledFrame& b) {
    return static_cast<Wide>(a.time) * b.scale < static_cast<Wide>(b.time) * a.scale;
}

PlaybackRecord record_of(const ScheduledFrame& f, uint32_t result) {
    PlaybackRecord r;
    r.stream_time = f.time;
    r.duration = f.duration;
    r.time_scale = f.scale;
    r.result = result;
    return r;
}

void log_playback_locked(Card& c, PlaybackRecord r) {
    c.playback_log.push_back(std::move(r));
    if (c.playback_log.size() > kPlaybackLogLimit) c.playback_log.pop_front();
}

}  // namespace

ScheduledFrame hold_scheduled_frame(IDeckLinkVideoFrame* frame, int64_t time, int64_t duration, int64_t scale) {
    ScheduledFrame f;
    f.frame = frame;
    f.time = time;
    f.duration = duration;
    f.scale = scale;
    f.own = retain_driver_frame(frame);
    if (!f.own) frame->AddRef();
    return f;
}

void release_scheduled_frame(ScheduledFrame& f) {
    if (!f.frame) return;
    if (f.own)
        f.own->release_own();
    else
        f.frame->Release();
    f.frame = nullptr;
    f.own = nullptr;
}

// ---------------------------------------------------------------------------
// The output thread
// ---------------------------------------------------------------------------

void Card::ensure_output_worker_locked() {
    if (out_worker.joinable() || quit || !attached.load()) return;
    out_worker = std::thread([this] { run_output(); });
    out_worker_id = out_worker.get_id();
}

void Card::wait_output_idle_locked(std::unique_lock<std::mutex>& lk) {
    if (on_output_thread()) return;
    cv.wait(lk, [this] { return !out_busy; });
}

void Card::stop_playback_locked(std::unique_lock<std::mutex>& lk) {
    if (!playback && out_buffer.empty() && !stop_pending) return;
    stop_pending = true;
    ensure_output_worker_locked();
    cv.notify_all();
    if (on_output_thread()) return;  // carried out once the callback in progress returns
    // A detached card's thread is gone; detach() lets go of what is left.
    cv.wait(lk, [this] { return (!stop_pending && !out_busy) || quit; });
}

int64_t Card::stream_time_locked(int64_t scale, Clock::time_point now) const {
    if (!playback) return 0;
    // Whole periods shown, and how far into the current one the clock is.
    double fraction = 0.0;
    Wide periods = 0;
    if (playback_slot > 0) {
        periods = static_cast<Wide>(playback_slot - 1);
        const double period = period_seconds_locked(out_mode);
        const double into = std::chrono::duration<double>(now - last_slot).count();
        fraction = std::clamp(into / period, 0.0, 1.0);
    }
    // start/start_scale + (periods + fraction) x duration/duration_scale, in `scale`.
    const Wide start = floor_div(static_cast<Wide>(playback_start) * scale, playback_scale);
    const Wide whole = floor_div(periods * slot_duration * scale, slot_scale);
    const double part =
        fraction * static_cast<double>(slot_duration) * static_cast<double>(scale) / static_cast<double>(slot_scale);
    return saturate(start + whole + static_cast<Wide>(std::floor(part)));
}

void Card::run_output() {
    name_this_thread("output", index);
    std::unique_lock<std::mutex> lk(m);
    while (!quit) {
        if (stop_pending) {
            finish_stop(lk);
            continue;
        }
        if (playback) {
            const Clock::time_point now = Clock::now();
            if (now < next_slot) {
                cv.wait_until(lk, next_slot);
                continue;
            }
            show_slot(lk);
            continue;
        }
        cv.wait(lk);
    }
}

void Card::show_slot(std::unique_lock<std::mutex>& lk) {
    const uint64_t k = playback_slot;
    const Clock::time_point now = next_slot;  // when this period begins on the card's clock
    if (stop_at && first_period_at(*this, stop_at->first, stop_at->second) <= static_cast<Wide>(k)) {
        finish_stop(lk);
        return;
    }

    // The frames whose period has come and that were there when it began, in display order.
    std::vector<std::pair<ScheduledFrame, uint32_t>> done;
    auto keep = out_buffer.begin();
    for (auto it = out_buffer.begin(); it != out_buffer.end(); ++it) {
        if (it->arrived <= now && period_of(*this, it->time, it->scale) <= static_cast<Wide>(k))
            done.emplace_back(*it, bmdOutputFrameDropped);
        else
            *keep++ = *it;
    }
    out_buffer.erase(keep, out_buffer.end());
    if (!done.empty()) {
        const ScheduledFrame& last = done.back().first;
        done.back().second = period_of(*this, last.time, last.scale) == static_cast<Wide>(k)
                                 ? uint32_t{bmdOutputFrameCompleted}
                                 : uint32_t{bmdOutputFrameDisplayedLate};
    }

    // The clock moves on whatever is shown.
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_seconds_locked(out_mode)));
    next_slot += period;
    last_slot = now;
    ++playback_slot;
    const uint64_t period_number = periods_shown++;

    std::shared_ptr<DisplayedFrame> rec;
    if (!done.empty()) {
        // Busy from here until complete_frames has let go of the frames.
        const ScheduledFrame& shown = done.back().first;
        out_busy = true;
        lk.unlock();
        try {
            rec = examine_frame(shown.frame, shown.own, true);
        } catch (const std::bad_alloc&) {
            rec.reset();  // shown, but the card could not keep a record of it
        }
        lk.lock();
    }

    for (const auto& [frame, result] : done) {
        PlaybackRecord r = record_of(frame, result);
        if (result != bmdOutputFrameDropped) {
            r.shown = true;
            r.display_time = nanoseconds(now);
            r.slot = k;
            if (rec && rec->data) {
                const size_t n = std::min(kHeadBytes, rec->data->size());
                r.head.assign(rec->data->begin(), rec->data->begin() + static_cast<std::ptrdiff_t>(n));
            }
        }
        log_playback_locked(*this, std::move(r));
    }
    if (rec) {
        const ScheduledFrame& shown = done.back().first;
        rec->mode = out_mode;
        rec->display_time = nanoseconds(now);
        rec->scheduled = true;
        rec->stream_time = shown.time;
        rec->time_scale = shown.scale;
        rec->slot = k;
        record_display_locked(rec);
        if (out_enabled) signal = rec;
    }
    // The period plays the samples of its own stream times, in the mode's
    // cadence: from the sample nearest its start to the one nearest the next
    // period's.
    std::shared_ptr<const AudioPeriod> audio;
    if (audio_out_enabled) {
        const auto sample_at = [this](uint64_t slot) {
            const Wide stream = static_cast<Wide>(playback_start) * slot_scale +
                                static_cast<Wide>(slot) * slot_duration * playback_scale;
            const Wide scale = static_cast<Wide>(slot_scale) * playback_scale;
            return static_cast<int64_t>(floor_div(2 * stream * kAudioRate + scale, 2 * scale));
        };
        audio = take_period_audio_locked(*this, sample_at(k), sample_at(k + 1));
    }
    // Every period reaches a loopback input, a repeated picture too.
    if (loopback && in_enabled) {
        loop_queue.push_back(SlotSignal{out_enabled ? signal : nullptr, now, period_number, audio});
        while (loop_queue.size() > 1 &&
               (loop_queue.size() > kLoopQueueLimit || loop_queue_bytes_locked() > kLoopQueueBytes))
            loop_queue.pop_front();
    }
    cv.notify_all();
    if (!done.empty()) complete_frames(lk, std::move(done), false);
}

size_t Card::loop_queue_bytes_locked() const {
    // A picture shown for several periods waits once for each; it is counted once.
    size_t bytes = 0;
    const DisplayedFrame* last = nullptr;
    for (const SlotSignal& slot : loop_queue) {
        const DisplayedFrame* picture = slot.picture.get();
        if (picture && picture != last && picture->data) bytes += picture->data->size();
        last = picture;
    }
    return bytes;
}

void Card::finish_stop(std::unique_lock<std::mutex>& lk) {
    const bool was_running = playback;
    playback = false;
    stop_pending = false;
    stop_at.reset();
    std::vector<std::pair<ScheduledFrame, uint32_t>> flushed;
    for (auto& f : out_buffer) {
        log_playback_locked(*this, record_of(f, bmdOutputFrameFlushed));
        flushed.emplace_back(f, bmdOutputFrameFlushed);
    }
    out_buffer.clear();
    complete_frames(lk, std::move(flushed), was_running);
    cv.notify_all();
}

void Card::complete_frames(std::unique_lock<std::mutex>& lk, std::vector<std::pair<ScheduledFrame, uint32_t>> frames,
                           bool stopped) {
    IDeckLinkVideoOutputCallback* cb = out_callback;
    if (cb) cb->AddRef();
    out_busy = true;
    lk.unlock();
    if (cb) {
        for (auto& [frame, result] : frames) cb->ScheduledFrameCompleted(frame.frame, result);
        if (stopped) cb->ScheduledPlaybackHasStopped();
        cb->Release();
    }
    for (auto& entry : frames) release_scheduled_frame(entry.first);
    lk.lock();
    out_busy = false;
    cv.notify_all();
}

// ---------------------------------------------------------------------------
// The output interface's scheduled-playback methods
// ---------------------------------------------------------------------------

HRESULT schedule_video_frame(Card& c, IDeckLinkVideoFrame* frame, int64_t time, int64_t duration, int64_t scale) {
    if (!frame) return E_POINTER;
    if (!valid_scale(scale) || duration <= 0 || time < 0) return E_INVALIDARG;
    ModeInfo mode;
    {
        std::lock_guard<std::mutex> lock(c.m);
        if (!c.out_enabled) return E_ACCESSDENIED;
        mode = mode_info(c.out_mode);
    }
    // A frame of another raster or format than the output's mode is refused,
    // as a card refuses it.
    {
        InternalScope internal;
        const int64_t width = frame->GetWidth(), height = frame->GetHeight();
        const uint32_t format = frame->GetPixelFormat();
        const int64_t row_bytes = frame->GetRowBytes();
        if (width != mode.width || height != mode.height || !is_output_format(format) ||
            row_bytes < driver_row_bytes(format, width))
            return E_INVALIDARG;
    }
    ScheduledFrame f = hold_scheduled_frame(frame, time, duration, scale);
    std::unique_lock<std::mutex> lk(c.m);
    f.arrived = Clock::now();
    if (!c.out_enabled) {
        lk.unlock();
        release_scheduled_frame(f);
        return E_ACCESSDENIED;
    }
    // After every frame of the same time or earlier: the later one scheduled wins its period.
    auto at = std::upper_bound(c.out_buffer.begin(), c.out_buffer.end(), f, earlier);
    c.out_buffer.insert(at, f);
    c.ensure_output_worker_locked();
    c.cv.notify_all();
    return S_OK;
}

HRESULT set_completion_callback(Card& c, IDeckLinkVideoOutputCallback* callback) {
    std::optional<CallbackProbe> probe;
    if (callback) {
        // Examined as a driver may: its interfaces, and one AddRef and Release.
        CallbackProbe p;
        auto query = [&](const DeckLinkIID& iid, Probe::Qi& q) {
            void* out = nullptr;
            q.hresult = callback->QueryInterface(iid, &out);
            q.non_null = out != nullptr;
            q.same_object = out == static_cast<void*>(callback);
            if (q.hresult == S_OK && out) static_cast<IUnknown*>(out)->Release();
        };
        query(IID_IUnknown, p.qi_iunknown);
        query(IID_IDeckLinkVideoOutputCallback, p.qi_callback);
        query(kUnknownIid, p.qi_unknown);
        p.addref_count = callback->AddRef();
        p.release_count = callback->Release();
        probe = p;
        callback->AddRef();
    }
    IDeckLinkVideoOutputCallback* old = nullptr;
    {
        std::unique_lock<std::mutex> lk(c.m);
        old = std::exchange(c.out_callback, callback);
        if (probe) c.callback_probe = probe;
        c.wait_output_idle_locked(lk);
    }
    if (old) old->Release();
    return S_OK;
}

HRESULT buffered_video_frame_count(Card& c, uint32_t* count) {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(c.m);
    *count = static_cast<uint32_t>(std::min<size_t>(c.out_buffer.size(), UINT32_MAX));
    return S_OK;
}

HRESULT start_scheduled_playback(Card& c, int64_t start, int64_t scale, double speed) {
    if (!valid_scale(scale)) return E_INVALIDARG;
    if (speed != 1.0) return E_INVALIDARG;  // the cards play forwards at normal speed only
    std::lock_guard<std::mutex> lock(c.m);
    if (!c.out_enabled || c.playback) return E_ACCESSDENIED;
    const ModeInfo mode = mode_info(c.out_mode);
    c.playback = true;
    c.playback_start = start;
    c.playback_scale = scale;
    c.slot_duration = mode.duration > 0 ? mode.duration : 1000;
    c.slot_scale = valid_scale(mode.scale) ? mode.scale : 25000;
    c.playback_slot = 0;
    c.next_slot = Clock::now();
    c.last_slot = c.next_slot;
    c.stop_at.reset();
    c.loop_queue.clear();
    c.ensure_output_worker_locked();
    c.cv.notify_all();
    return S_OK;
}

HRESULT stop_scheduled_playback(Card& c, int64_t stop_time, int64_t* actual, int64_t scale) {
    if (!valid_scale(scale)) return E_INVALIDARG;
    std::unique_lock<std::mutex> lk(c.m);
    const int64_t now = c.stream_time_locked(scale, Clock::now());
    if (c.playback && stop_time > 0 && stop_time > now) {
        // A stop at a later stream time: playback runs on until then.
        c.stop_at = std::make_pair(stop_time, scale);
        if (actual) *actual = stop_time;
        c.cv.notify_all();
        return S_OK;
    }
    if (actual) *actual = now;
    c.stop_playback_locked(lk);
    return S_OK;
}

HRESULT is_scheduled_playback_running(Card& c, DeckLinkBool* active) {
    if (!active) return E_POINTER;
    std::lock_guard<std::mutex> lock(c.m);
    *active = c.playback;
    return S_OK;
}

HRESULT scheduled_stream_time(Card& c, int64_t scale, int64_t* time, double* speed) {
    if (!time || !speed) return E_POINTER;
    if (!valid_scale(scale)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(c.m);
    *time = c.stream_time_locked(scale, Clock::now());
    *speed = c.playback ? 1.0 : 0.0;
    return S_OK;
}

}  // namespace detail
}  // namespace framelane::virtual_driver
