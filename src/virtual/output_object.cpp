// A card's output: one object per card while anyone holds it. It displays the
// frames handed to DisplayVideoFrameSync at once, reading each one as a card
// does (its layout, its bytes, and its metadata through QueryInterface), and
// keeps what it read for the control surface and the loopback. Scheduled
// playback is the card's clock's work (scheduled_playback.cpp).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

// The frame's IUnknown, or null when it does not give one.
void* identity_of(IUnknown* object) {
    // The reference is given back at once, so the result serves only for comparing addresses: COM
    // promises that one object answers IID_IUnknown with the same pointer each time. Callers must
    // hold their own reference to the object while they compare, and must not call through the
    // returned pointer. S_OK with a null pointer counts as no identity.
    void* unknown = nullptr;
    if (object->QueryInterface(IID_IUnknown, &unknown) != S_OK || !unknown) return nullptr;
    static_cast<IUnknown*>(unknown)->Release();
    return unknown;
}

std::string hresult_text(HRESULT hr) {
    // Ten characters and the terminator fit in 16. The cast to unsigned gives a failure code,
    // which is negative as an HRESULT, its plain eight digits: -1 becomes 0xFFFFFFFF and 0 becomes
    // 0x00000000.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Asks the frame for each interface a driver asks a frame for, as newer
// drivers do for every frame they are handed, and checks each answer by COM's
// rules: S_OK with a pointer or E_NOINTERFACE with null; an interface whose
// IUnknown is the frame's; one that answers, in turn, its own ID and the
// frame's. What breaks a rule is written to probe.com_faults.
void check_query_interface(IDeckLinkVideoFrame* frame, Probe& probe) {
    // Taken once and compared with each later answer. A frame without an identity is still queried
    // below, but then same_object stays false for the interfaces it does answer.
    void* const identity = identity_of(frame);
    if (!identity) probe.com_faults.push_back("IUnknown: not answered");
    // One query with its checks. Faults are collected as text instead of ending the probe: a
    // return here leaves only the lambda, and the queries after it still run. The raw HRESULT and
    // whether the pointer was set are stored before anything is judged, so the probe keeps them
    // for a refusal too.
    auto query = [&](const DeckLinkIID& iid, const char* name, Probe::Qi& q) {
        void* out = nullptr;
        q.hresult = frame->QueryInterface(iid, &out);
        q.non_null = out != nullptr;
        const std::string n = name;
        if (q.hresult != S_OK) {
            // Refusing an interface is allowed: E_NOINTERFACE with a null pointer adds no fault.
            // Another failure code is one fault, and a pointer left set beside a refusal is a
            // further one, so a single answer can add two.
            if (q.hresult != E_NOINTERFACE)
                probe.com_faults.push_back(n + ": " + hresult_text(q.hresult) + ", not E_NOINTERFACE");
            // Not a reference: nothing to release, and not to be used.
            if (out) probe.com_faults.push_back(n + ": refused, but the pointer is not null");
            return;
        }
        // S_OK promises a usable reference, so a null pointer has to be caught before the calls
        // through answer below.
        if (!out) {
            probe.com_faults.push_back(n + ": S_OK with a null pointer");
            return;
        }
        // From here the probe owns one reference, released at the end of the lambda. Each COM
        // interface starts with IUnknown's methods, which is why the pointer can be used as one
        // whatever interface was asked for.
        auto* answer = static_cast<IUnknown*>(out);
        const void* answer_identity = identity_of(answer);
        // Interface pointers of one object may differ in address, so the comparison is between the
        // two IUnknown pointers, not between answer and frame. The null test keeps two missing
        // identities from counting as a match.
        q.same_object = answer_identity != nullptr && answer_identity == identity;
        if (!q.same_object) probe.com_faults.push_back(n + ": its IUnknown is not the frame's");
        // The first ID checks that an interface answers for itself, the second that there is a way
        // back to the frame. For IDeckLinkVideoFrame both are the same ID, so that question is
        // simply asked twice.
        for (const DeckLinkIID* back : {&iid, &IID_IDeckLinkVideoFrame}) {
            void* again = nullptr;
            const HRESULT hr = answer->QueryInterface(*back, &again);
            // A failed answer carries no reference to release, so the loop goes on to the other ID
            // without reaching the Release below.
            if (hr != S_OK || !again) {
                probe.com_faults.push_back(n + ": does not answer " + iid_name(*back) + " in turn");
                continue;
            }
            if (identity_of(static_cast<IUnknown*>(again)) != identity)
                probe.com_faults.push_back(n + ": " + iid_name(*back) + " in turn is another object");
            static_cast<IUnknown*>(again)->Release();
        }
        answer->Release();
    };
    query(IID_IUnknown, "IUnknown", probe.qi_iunknown);
    query(IID_IDeckLinkVideoFrame, "IDeckLinkVideoFrame", probe.qi_frame);
    query(IID_IDeckLinkVideoFrameMetadataExtensions, "IDeckLinkVideoFrameMetadataExtensions", probe.qi_metadata);
    query(IID_IDeckLinkVideoFrameAncillaryPackets, "IDeckLinkVideoFrameAncillaryPackets", probe.qi_ancillary_packets);
    query(IID_IDeckLinkVideoFrameAncillary, "IDeckLinkVideoFrameAncillary", probe.qi_ancillary);
    // The same rules apply to this ID: refusing it with E_NOINTERFACE and a null pointer is a
    // correct answer and records no fault.
    query(kUnknownIid, "unknown", probe.qi_unknown);
}

// What the card reads from a frame it shows, and the probe of the frame's COM
// behaviour.
std::shared_ptr<DisplayedFrame> examine_frame(IDeckLinkVideoFrame* frame, Counted* own, bool card_holds) {
    InternalScope internal;
    // A new record for each call, filled through the frame's own methods. It is returned without a
    // display time or mode; DisplayVideoFrameSync adds those.
    auto rec = std::make_shared<DisplayedFrame>();
    rec->width = frame->GetWidth();
    rec->height = frame->GetHeight();
    rec->row_bytes = frame->GetRowBytes();
    rec->pixel_format = frame->GetPixelFormat();
    rec->flags = frame->GetFlags();

    void* bytes = nullptr;
    // When the frame gives no bytes, no picture is stored, but the COM probe and the metadata
    // below are still read.
    if (frame->GetBytes(&bytes) == S_OK && bytes) {
        // A row length or height of zero or less gives size 0, so no negative number reaches the
        // size_t casts below. With 5120 bytes a row and 1080 rows the size is 5,529,600 bytes.
        const int64_t size = rec->row_bytes > 0 && rec->height > 0 ? rec->row_bytes * rec->height : 0;
        // There are two ways to keep the picture without copying, and own is tried before
        // card_holds. With neither, rec->data is still empty at the next test and the copy is
        // made.
        const auto* p = static_cast<const uint8_t*>(bytes);
        // A frame nobody else holds cannot change: its picture is kept as it is.
        if (own)
            rec->data = share_unheld_picture(own, bytes);
        else if (card_holds)
            rec->data = share_wrapped_picture(frame, bytes);
        // A shared picture is accepted only if it covers the whole size computed from the layout;
        // a shorter one is replaced by a copy, so later readers can rely on rows times row length.
        // The copy is also what keeps the record independent of a frame whose owner may draw into
        // it again after the call.
        if (!rec->data || static_cast<int64_t>(rec->data->size()) < size) {
            auto copy = take_picture_buffer(static_cast<size_t>(size));
            if (size > 0) std::memcpy(copy->data(), p, static_cast<size_t>(size));
            rec->data = std::move(copy);
        }
    }

    Probe& probe = rec->probe;
    check_query_interface(frame, probe);
    // The pair leaves the frame's count as it was. Only the two returned numbers are wanted, as a
    // record of how the frame counts its references.
    probe.addref_count = frame->AddRef();
    probe.release_count = frame->Release();

    void* md_out = nullptr;
    // Metadata is optional. A frame that does not answer this interface leaves the record's
    // metadata and the probe fields below as they were constructed.
    if (frame->QueryInterface(IID_IDeckLinkVideoFrameMetadataExtensions, &md_out) == S_OK && md_out) {
        auto* md = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(md_out);
        Metadata& meta = rec->metadata;
        meta.present = true;
        int64_t iv = 0;
        // A value is copied only on S_OK, so an item the frame lacks keeps its initial state in
        // meta instead of taking whatever iv holds from an earlier call.
        if (md->GetInt(kCspc, &iv) == S_OK) meta.colorspace = iv;
        if (md->GetInt(kEotf, &iv) == S_OK) meta.eotf = iv;
        // The index pairs the two arrays: the answer for kHdrFloatIds[i] goes to meta.values[i],
        // so their order has to stay the same. An item that is refused leaves its slot alone.
        for (int i = 0; i < kHdrFloatCount; ++i) {
            double v = 0.0;
            if (md->GetFloat(kHdrFloatIds[i], &v) == S_OK) meta.values[i] = v;
        }
        probe.has_metadata = true;
        DeckLinkBool flag = false;
        // From here to the Release, the IDs are asked through other getters, kCspc having been
        // read with GetInt above. These answers go to the probe only and do not change meta: iv is
        // reused for kHdrx after colorspace and eotf have been copied out of it.
        probe.get_flag = md->GetFlag(kCspc, &flag);
        DeckLinkString str = nullptr;
        probe.get_string = md->GetString(kCspc, &str);
        // A string returned with S_OK belongs to the caller, so it is freed here; its text is not
        // kept.
        if (probe.get_string == S_OK && str) free_sdk_string(str);
        uint8_t buffer[16] = {};
        // In and out: the frame is told there is room for 16 bytes, and whatever it leaves in size
        // is recorded, also when the call is refused.
        uint32_t size = sizeof buffer;
        probe.get_bytes = md->GetBytes(kCspc, buffer, &size);
        probe.get_bytes_size = size;
        double fv = 0.0;
        probe.get_float_cspc = md->GetFloat(kCspc, &fv);
        probe.get_int_hdrx = md->GetInt(kHdrx, &iv);
        // Gives back the reference from the QueryInterface above; md must not be used after this.
        md->Release();
    }
    return rec;
}

namespace {

// The object has no output state of its own: mode, signal, playback and callback live in the Card,
// so they do not depend on this object's fields. Methods that do work call card_->enter first and
// return its result unless it is S_OK; only then do they take the card's mutex or hand over to a
// function that receives the card.
class OutputObj final : public IDeckLinkOutput, public Counted {
public:
    explicit OutputObj(std::shared_ptr<Card> card) : Counted("IDeckLinkOutput", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        // The class has two bases, so the cast names the IDeckLinkOutput part explicitly: that is
        // the address a caller of the interface needs.
        return answer_query(card_.get(), *this, "IDeckLinkOutput", static_cast<IDeckLinkOutput*>(this),
                            {IID_IDeckLinkOutput}, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoOutputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                 BMDDisplayMode* actualMode, DeckLinkBool* supported) override {
        return does_support_video_mode(*card_, Side::Output, connection, mode, format, conversion, flags, actualMode,
                                       supported);
    }
    HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** result) override {
        return get_display_mode(card_, "IDeckLinkOutput", displayMode, result);
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        return get_display_mode_iterator(card_, "IDeckLinkOutput", iterator);
    }
    HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) override {
        return not_offered(*card_, "IDeckLinkOutput::SetScreenPreviewCallback", {previewCallback != nullptr});
    }

    HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::EnableVideoOutput", {displayMode, flags}); hr != S_OK)
            return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // The mode is checked before the state, so an unknown mode gives E_INVALIDARG even while
        // the output is enabled. A second enable is refused also for the same mode; changing modes
        // takes a DisableVideoOutput in between.
        if (!card_->knows_mode_locked(displayMode)) return E_INVALIDARG;
        if (card_->out_enabled) return E_ACCESSDENIED;
        card_->out_enabled = true;
        card_->out_mode = displayMode;
        card_->out_flags = flags;
        // A picture from before this enable must not appear as the current signal; it stays empty
        // until a frame is shown.
        card_->signal.reset();
        return S_OK;
    }
    // Ends scheduled playback first (its frames flushed and reported) and lets
    // go of the completion callback; returns once no callback is in flight.
    HRESULT DisableVideoOutput() override {
        // Whether the output is enabled is not tested, so disabling it twice is accepted and the
        // second call finds no callback to release.
        if (HRESULT hr = card_->enter("IDeckLinkOutput::DisableVideoOutput"); hr != S_OK) return hr;
        IDeckLinkVideoOutputCallback* callback = nullptr;
        {
            std::unique_lock<std::mutex> lk(card_->m);
            // Playback is stopped while out_callback is still set, because the flushed frames are
            // reported through it. Taking the callback out first would lose those reports.
            card_->stop_playback_locked(lk);
            card_->out_enabled = false;
            card_->signal.reset();
            card_->loop_queue.clear();
            // Taken out under the lock but released after it: the last Release may run the
            // application's destructor, and a call from there back into the card would block on
            // the mutex this thread holds. The wait comes between the two, so no callback in
            // flight loses its object.
            callback = std::exchange(card_->out_callback, nullptr);
            card_->wait_output_idle_locked(lk);
        }
        if (callback) callback->Release();
        release_idle_picture_buffers();  // the stream's recycled buffers go back to the system
        return S_OK;
    }
    HRESULT SetVideoOutputFrameMemoryAllocator(IDeckLinkMemoryAllocator* allocator) override {
        return not_offered(*card_, "IDeckLinkOutput::SetVideoOutputFrameMemoryAllocator", {allocator != nullptr});
    }
    HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, BMDPixelFormat pixelFormat,
                             BMDFrameFlags flags, IDeckLinkMutableVideoFrame** outFrame) override {
        // Cleared before the first check, so each failing return below leaves the caller with null
        // and not an old pointer.
        if (outFrame) *outFrame = nullptr;
        if (HRESULT hr =
                card_->enter("IDeckLinkOutput::CreateVideoFrame", {width, height, rowBytes, pixelFormat, flags});
            hr != S_OK)
            return hr;
        if (!outFrame) return E_POINTER;
        if (!is_output_format(pixelFormat) || width <= 0 || height <= 0) return E_INVALIDARG;
        // Rows shorter than the driver's own for the format are refused: the
        // card reads whole rows of that length.
        if (rowBytes < driver_row_bytes(pixelFormat, width)) return E_INVALIDARG;
        // The product is computed in 64 bits, since in 32 it could overflow before the test. 65536
        // bytes a row with 32768 rows is 2147483648, one more than INT32_MAX, and is refused;
        // 32767 rows pass this test.
        if (static_cast<int64_t>(rowBytes) * height > INT32_MAX) return E_INVALIDARG;
        // An exception must not cross a COM interface, so running out of memory becomes a result
        // code.
        try {
            *outFrame = new_mutable_frame(card_, width, height, rowBytes, pixelFormat, flags);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT CreateAncillaryData(BMDPixelFormat pixelFormat, IDeckLinkVideoFrameAncillary** outBuffer) override {
        if (outBuffer) *outBuffer = nullptr;
        return not_offered(*card_, "IDeckLinkOutput::CreateAncillaryData", {pixelFormat});
    }
    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::DisplayVideoFrameSync", {frame != nullptr}); hr != S_OK)
            return hr;
        // Tested after enter, which is told only whether a frame was given, so a call with null
        // goes through it as well.
        if (!frame) return E_POINTER;
        {
            // While scheduled playback runs the card's clock owns the output.
            std::lock_guard<std::mutex> lock(card_->m);
            // This lock ends with the block. examine_frame calls into the application's frame and
            // may copy a whole picture; with the mutex held, a frame that calls the card would
            // deadlock and the card's other work would wait.
            if (!card_->out_enabled || card_->playback) return E_ACCESSDENIED;
        }
        std::shared_ptr<DisplayedFrame> rec;
        try {
            rec = examine_frame(frame);
        } catch (const std::bad_alloc&) {
            // Nothing has been recorded at this point, so the signal stays the frame shown before.
            return E_OUTOFMEMORY;
        }
        // Nanoseconds since Clock's epoch, taken once the frame has been read, so the time spent
        // reading it lies before the display time.
        rec->display_time =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        std::lock_guard<std::mutex> lock(card_->m);
        rec->mode = card_->out_mode;
        card_->record_display_locked(rec);
        // The output may have been disabled while the frame was read without the lock. The frame
        // is then still recorded, but it does not bring back the signal that DisableVideoOutput
        // cleared.
        if (card_->out_enabled) card_->signal = rec;
        return S_OK;
    }

    // Scheduled playback (scheduled_playback.cpp).
    HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* frame, BMDTimeValue displayTime, BMDTimeValue displayDuration,
                               BMDTimeScale timeScale) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::ScheduleVideoFrame",
                                      {frame != nullptr, displayTime, displayDuration, timeScale});
            hr != S_OK)
            return hr;
        // Called without the card's mutex, as are the other playback and audio functions this
        // class hands over to.
        return schedule_video_frame(*card_, frame, displayTime, displayDuration, timeScale);
    }
    HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::SetScheduledFrameCompletionCallback", {callback != nullptr});
            hr != S_OK)
            return hr;
        return set_completion_callback(*card_, callback);
    }
    HRESULT GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::GetBufferedVideoFrameCount"); hr != S_OK) return hr;
        return buffered_video_frame_count(*card_, bufferedFrameCount);
    }

    // Embedded audio (audio.cpp); the pull callback is not offered.
    HRESULT EnableAudioOutput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType, uint32_t channelCount,
                              BMDAudioOutputStreamType streamType) override {
        if (HRESULT hr =
                card_->enter("IDeckLinkOutput::EnableAudioOutput", {sampleRate, sampleType, channelCount, streamType});
            hr != S_OK)
            return hr;
        return enable_audio_output(*card_, sampleRate, sampleType, channelCount, streamType);
    }
    HRESULT DisableAudioOutput() override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::DisableAudioOutput"); hr != S_OK) return hr;
        return disable_audio_output(*card_);
    }
    HRESULT WriteAudioSamplesSync(void* buffer, uint32_t sampleFrameCount, uint32_t*) override {
        return not_offered(*card_, "IDeckLinkOutput::WriteAudioSamplesSync", {buffer != nullptr, sampleFrameCount});
    }
    HRESULT BeginAudioPreroll() override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::BeginAudioPreroll"); hr != S_OK) return hr;
        return begin_audio_preroll(*card_);
    }
    HRESULT EndAudioPreroll() override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::EndAudioPreroll"); hr != S_OK) return hr;
        return end_audio_preroll(*card_);
    }
    HRESULT ScheduleAudioSamples(void* buffer, uint32_t sampleFrameCount, BMDTimeValue streamTime,
                                 BMDTimeScale timeScale, uint32_t* sampleFramesWritten) override {
        // Set before enter, so a refused call also tells the caller that no samples were taken.
        if (sampleFramesWritten) *sampleFramesWritten = 0;
        if (HRESULT hr = card_->enter("IDeckLinkOutput::ScheduleAudioSamples",
                                      {buffer != nullptr, sampleFrameCount, streamTime, timeScale});
            hr != S_OK)
            return hr;
        return schedule_audio_samples(*card_, buffer, sampleFrameCount, streamTime, timeScale, sampleFramesWritten);
    }
    HRESULT GetBufferedAudioSampleFrameCount(uint32_t* count) override {
        if (count) *count = 0;
        if (HRESULT hr = card_->enter("IDeckLinkOutput::GetBufferedAudioSampleFrameCount"); hr != S_OK) return hr;
        return buffered_audio_sample_frames(*card_, count);
    }
    HRESULT FlushBufferedAudioSamples() override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::FlushBufferedAudioSamples"); hr != S_OK) return hr;
        return flush_buffered_audio(*card_);
    }
    HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* callback) override {
        return not_offered(*card_, "IDeckLinkOutput::SetAudioCallback", {callback != nullptr});
    }
    HRESULT StartScheduledPlayback(BMDTimeValue playbackStartTime, BMDTimeScale timeScale,
                                   double playbackSpeed) override {
        if (HRESULT hr =
                card_->enter("IDeckLinkOutput::StartScheduledPlayback", {playbackStartTime, timeScale, playbackSpeed});
            hr != S_OK)
            return hr;
        return start_scheduled_playback(*card_, playbackStartTime, timeScale, playbackSpeed);
    }
    HRESULT StopScheduledPlayback(BMDTimeValue stopPlaybackAtTime, BMDTimeValue* actualStopTime,
                                  BMDTimeScale timeScale) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::StopScheduledPlayback", {stopPlaybackAtTime, timeScale});
            hr != S_OK)
            return hr;
        return stop_scheduled_playback(*card_, stopPlaybackAtTime, actualStopTime, timeScale);
    }
    HRESULT IsScheduledPlaybackRunning(DeckLinkBool* active) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::IsScheduledPlaybackRunning"); hr != S_OK) return hr;
        return is_scheduled_playback_running(*card_, active);
    }
    HRESULT GetScheduledStreamTime(BMDTimeScale desiredTimeScale, BMDTimeValue* streamTime,
                                   double* playbackSpeed) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::GetScheduledStreamTime", {desiredTimeScale}); hr != S_OK)
            return hr;
        return scheduled_stream_time(*card_, desiredTimeScale, streamTime, playbackSpeed);
    }
    HRESULT GetReferenceStatus(BMDReferenceStatus*) override {
        return not_offered(*card_, "IDeckLinkOutput::GetReferenceStatus");
    }
    HRESULT GetHardwareReferenceClock(BMDTimeScale desiredTimeScale, BMDTimeValue*, BMDTimeValue*,
                                      BMDTimeValue*) override {
        return not_offered(*card_, "IDeckLinkOutput::GetHardwareReferenceClock", {desiredTimeScale});
    }
    HRESULT GetFrameCompletionReferenceTimestamp(IDeckLinkVideoFrame* frame, BMDTimeScale desiredTimeScale,
                                                 BMDTimeValue*) override {
        return not_offered(*card_, "IDeckLinkOutput::GetFrameCompletionReferenceTimestamp",
                           {frame != nullptr, desiredTimeScale});
    }

protected:
    // The card keeps a plain pointer to this object and has to be told when it goes. Passing this
    // says which object is meant, which matters if share_output has already put a new one in its
    // place.
    void on_last_release() override { card_->output_released(this); }

private:
    // Keeps the card alive as long as the object exists. The card's pointer back owns nothing, so
    // the two do not keep each other alive.
    std::shared_ptr<Card> card_;
};

}  // namespace

IDeckLinkOutput* share_output(const std::shared_ptr<Card>& card) {
    // Held over both the test and the store, so two threads asking at once cannot each create an
    // output.
    std::lock_guard<std::mutex> lock(card->m);
    // A stored pointer is not enough: the object may be on its way out after its last release, and
    // try_share then refuses it. So the first call creates an object, a second call while it is
    // held gets the same one, and a call after the last release gets a new one.
    if (card->output_obj && card->output_obj->try_share()) return static_cast<OutputObj*>(card->output_obj);
    auto* obj = new OutputObj(card);
    card->output_obj = obj;
    return obj;
}

}  // namespace detail
}  // namespace framelane::virtual_driver
