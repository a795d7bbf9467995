// The SDK client over the virtual cards (see client_probe.h). It uses only the
// SDK interfaces, as an application would; its two callbacks count their
// references as the module's own objects do (ComObject).

#include "module/client_probe.h"

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "devices/com_object.h"
#include "sdk/sdk_strings.h"

namespace framelane::virtual_driver {

namespace {

// Walks the iterator to the card at a zero-based index and returns it with one reference, which
// the caller must release. For index 2 it fetches three cards and lets the first two go. The
// result is null when there is no iterator, when the list ends early, and for a negative index,
// for which the loop does not run.
IDeckLink* open_card(int index) {
    IDeckLinkIterator* it = CreateDeckLinkIteratorInstance();
    if (!it) return nullptr;
    IDeckLink* card = nullptr;
    for (int i = 0; i <= index; ++i) {
        // The previous card's reference must go before Next overwrites the pointer, or it would
        // leak.
        if (card) card->Release();
        card = nullptr;
        if (it->Next(&card) != S_OK) {
            card = nullptr;
            break;
        }
    }
    it->Release();
    return card;
}

template <class T>
void release(T*& p) {
    // Clearing the pointer makes a second call do nothing, which close() relies on when it runs
    // once by hand and again from the destructor.
    if (p) p->Release();
    p = nullptr;
}

// A frame `output` makes, holding `data`. The frame's memory may hold an
// earlier picture: what `data` leaves out is zero. The output's failure, and
// no frame, when it makes none.
HRESULT make_filled_frame(IDeckLinkOutput& output, const std::vector<uint8_t>& data, int32_t width, int32_t height,
                          int32_t row_bytes, uint32_t pixel_format, uint32_t flags,
                          IDeckLinkMutableVideoFrame** frame) {
    const HRESULT hr = output.CreateVideoFrame(width, height, row_bytes, pixel_format, flags, frame);
    if (hr != S_OK) return hr;
    void* bytes = nullptr;
    if ((*frame)->GetBytes(&bytes) == S_OK && bytes) {
        // Both factors are widened before the multiplication, since the product of two int32_t
        // values could overflow.
        const size_t size = static_cast<size_t>(row_bytes) * static_cast<size_t>(height);
        const size_t n = std::min(size, data.size());
        // With 8 bytes a row and 2 rows the frame holds 16 bytes: 10 bytes of data are followed by
        // 6 zeros, and 20 bytes are cut to 16. The test on n keeps an empty vector's data(), which
        // may be null, away from memcpy.
        if (n > 0) std::memcpy(bytes, data.data(), n);
        if (size > n) std::memset(static_cast<uint8_t*>(bytes) + n, 0, size - n);
    }
    return S_OK;
}

}  // namespace

// The recorder the client registers with the input.
class ClientCallback final : public DeckLink::ComObject<IDeckLinkInputCallback> {
public:
    // The owner is a plain pointer, not a reference the recorder holds; detach() must clear it
    // before the client goes away.
    explicit ClientCallback(Client* owner) : owner_(owner) {}

    HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                    BMDDetectedVideoInputFormatFlags detected) override {
        // Held for the whole of the owner's handler, so detach() cannot return while a report is
        // still being worked on.
        std::lock_guard<std::mutex> lock(owner_mutex_);
        if (owner_ && mode) owner_->on_format_change(events, mode, detected);
        return S_OK;
    }
    HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket*) override {
        std::lock_guard<std::mutex> lock(owner_mutex_);
        if (owner_ && frame) owner_->on_frame(frame);
        return S_OK;
    }

    // Once this returns, no report reaches the client, even if the driver still holds a reference
    // and calls again; such calls just answer S_OK. It must not be called from inside a handler,
    // which already holds this mutex.
    void detach() {
        std::lock_guard<std::mutex> lock(owner_mutex_);
        owner_ = nullptr;
    }

private:
    // Private, so that outside code can neither delete the object nor put it on the stack; its
    // life is ruled by the reference count.
    ~ClientCallback() override = default;
    std::mutex owner_mutex_;
    Client* owner_;
};

// The recorder the client registers for scheduled playback.
class ClientOutputCallback final : public DeckLink::ComObject<IDeckLinkVideoOutputCallback> {
public:
    // Follows the same owner and detach() rules as ClientCallback, with its own mutex, so input
    // and output reports do not block each other here.
    explicit ClientOutputCallback(Client* owner) : owner_(owner) {}

    HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* frame, BMDOutputFrameCompletionResult result) override {
        std::lock_guard<std::mutex> lock(owner_mutex_);
        // The frame is passed on even when null; on_completion checks it and still records the
        // result.
        if (owner_) owner_->on_completion(frame, result);
        return S_OK;
    }
    HRESULT ScheduledPlaybackHasStopped() override {
        std::lock_guard<std::mutex> lock(owner_mutex_);
        if (owner_) owner_->on_playback_stopped();
        return S_OK;
    }

    void detach() {
        std::lock_guard<std::mutex> lock(owner_mutex_);
        owner_ = nullptr;
    }

private:
    ~ClientOutputCallback() override = default;
    std::mutex owner_mutex_;
    Client* owner_;
};

// Names come in the iterator's order. A card whose name cannot be read adds no entry, and without
// an iterator the list is empty.
std::vector<std::string> client_device_names() {
    std::vector<std::string> names;
    IDeckLinkIterator* it = CreateDeckLinkIteratorInstance();
    if (!it) return names;
    IDeckLink* card = nullptr;
    while (it->Next(&card) == S_OK && card) {
        DeckLinkString name = nullptr;
        if (card->GetDisplayName(&name) == S_OK && name) {
            names.emplace_back(sdk_string_text(name, SdkStringEncoding::utf8));
            // The string belongs to the caller of GetDisplayName, so it is freed once its text has
            // been copied.
            free_sdk_string(name);
        }
        release(card);
    }
    it->Release();
    return names;
}

// Gets the mode iterator from the card's output or input side and copies each mode into a plain
// record. A missing card, a side the card does not offer and a failed iterator request all give an
// empty list.
std::vector<ClientMode> client_display_modes(int index, bool output) {
    std::vector<ClientMode> modes;
    IDeckLink* card = open_card(index);
    if (!card) return modes;
    IDeckLinkDisplayModeIterator* it = nullptr;
    if (output) {
        IDeckLinkOutput* out = nullptr;
        if (card->QueryInterface(IID_IDeckLinkOutput, reinterpret_cast<void**>(&out)) == S_OK && out) {
            if (out->GetDisplayModeIterator(&it) != S_OK) it = nullptr;
            // The iterator has its own reference, so the interface that made it can be released
            // before the walk.
            out->Release();
        }
    } else {
        IDeckLinkInput* in = nullptr;
        if (card->QueryInterface(IID_IDeckLinkInput, reinterpret_cast<void**>(&in)) == S_OK && in) {
            if (in->GetDisplayModeIterator(&it) != S_OK) it = nullptr;
            in->Release();
        }
    }
    if (it) {
        IDeckLinkDisplayMode* mode = nullptr;
        while (it->Next(&mode) == S_OK && mode) {
            ClientMode m;
            m.code = mode->GetDisplayMode();
            m.width = mode->GetWidth();
            m.height = mode->GetHeight();
            // The rate is scale divided by duration: 30000 and 1001 give about 29.97 frames a
            // second.
            mode->GetFrameRate(&m.duration, &m.scale);
            DeckLinkString name = nullptr;
            if (mode->GetName(&name) == S_OK && name) {
                m.name = sdk_string_text(name, SdkStringEncoding::utf8);
                free_sdk_string(name);
            }
            modes.push_back(m);
            release(mode);
        }
        it->Release();
    }
    card->Release();
    return modes;
}

// Does not throw when the card is missing: opened() then answers false. A side the card lacks
// leaves its pointer null, and the methods that need it return E_NOINTERFACE. The constructing
// thread is remembered so that reports can tell whether they arrived on it.
Client::Client(int card) : owner_thread_(std::this_thread::get_id()) {
    deck_ = open_card(card);
    if (!deck_) return;
    // The pointer is reset on failure whatever QueryInterface left in it, because the other
    // methods take a non-null pointer as a usable interface.
    if (deck_->QueryInterface(IID_IDeckLinkOutput, reinterpret_cast<void**>(&output_)) != S_OK) output_ = nullptr;
    if (deck_->QueryInterface(IID_IDeckLinkInput, reinterpret_cast<void**>(&input_)) != S_OK) input_ = nullptr;
}

Client::~Client() { close(); }

// Takes things down in dependency order: streams stop, callbacks are unregistered, then detached,
// then released, and only then do the interfaces and the card go. Detaching waits for a handler in
// progress, so none can touch the client afterwards. A second call finds null pointers and does
// nothing.
void Client::close() {
    if (input_) {
        input_->StopStreams();
        input_->DisableVideoInput();
    }
    if (callback_) {
        if (input_) input_->SetCallback(nullptr);  // the driver keeps a callback until it is unregistered
        callback_->detach();
        release(callback_);
    }
    if (output_callback_) {
        if (output_) output_->SetScheduledFrameCompletionCallback(nullptr);  // returns once no report is in flight
        output_callback_->detach();
        release(output_callback_);
    }
    release(input_);
    release(output_);
    release(deck_);
}

HRESULT Client::enable_output(uint32_t mode, uint32_t flags) {
    return output_ ? output_->EnableVideoOutput(mode, flags) : E_NOINTERFACE;
}

HRESULT Client::disable_output() { return output_ ? output_->DisableVideoOutput() : E_NOINTERFACE; }

HRESULT Client::display(const std::vector<uint8_t>& data, int32_t width, int32_t height, int32_t row_bytes,
                        uint32_t pixel_format, uint32_t flags) {
    if (!output_) return E_NOINTERFACE;
    IDeckLinkMutableVideoFrame* frame = nullptr;
    HRESULT hr = make_filled_frame(*output_, data, width, height, row_bytes, pixel_format, flags, &frame);
    if (hr != S_OK) return hr;
    hr = output_->DisplayVideoFrameSync(frame);
    // The client's reference is dropped whether or not the display call succeeded; the output must
    // hold its own if it keeps the frame.
    frame->Release();
    return hr;
}

namespace {

// A frame of the client's around a driver frame: every frame method is the
// wrapped frame's; QueryInterface as display_wrapped describes.
class ClientWrapperFrame final : public IDeckLinkVideoFrame {
public:
    enum class Answers { Rightly, Through, Dangling };
    // Takes over the caller's reference to `inner` without adding one. The wrapper's own count
    // starts at 1, which belongs to whoever created it.
    ClientWrapperFrame(IDeckLinkVideoFrame* inner, Answers answers) : inner_(inner), answers_(answers) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        // Both IDs give the same pointer, as COM identity asks: an object must answer IUnknown
        // with one address each time.
        if (iid == IID_IUnknown || iid == IID_IDeckLinkVideoFrame) {
            *ppv = static_cast<IDeckLinkVideoFrame*>(this);
            AddRef();
            return S_OK;
        }
        switch (answers_) {
            case Answers::Through: return inner_->QueryInterface(iid, ppv);
            // No reference is added to the pointer left behind. A caller that used it despite the
            // failure code and then released it would take away the reference the wrapper holds.
            case Answers::Dangling: *ppv = inner_; return E_NOINTERFACE;
            case Answers::Rightly: break;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG Release() override {
        // fetch_sub returns the count before the subtraction, so a former value of 1 gives 0 and
        // marks the last reference. The count is kept in a local because the member is gone after
        // the delete.
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }
    long GetWidth() override { return inner_->GetWidth(); }
    long GetHeight() override { return inner_->GetHeight(); }
    long GetRowBytes() override { return inner_->GetRowBytes(); }
    BMDPixelFormat GetPixelFormat() override { return inner_->GetPixelFormat(); }
    BMDFrameFlags GetFlags() override { return inner_->GetFlags(); }
    HRESULT GetBytes(void** buffer) override { return inner_->GetBytes(buffer); }
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        return inner_->GetTimecode(format, timecode);
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override {
        return inner_->GetAncillaryData(ancillary);
    }

private:
    virtual ~ClientWrapperFrame() { inner_->Release(); }

    IDeckLinkVideoFrame* const inner_;  // one reference, the wrapper's
    const Answers answers_;
    std::atomic<ULONG> references_{1};
};

}  // namespace

HRESULT Client::display_wrapped(const std::vector<uint8_t>& data, int32_t width, int32_t height, int32_t row_bytes,
                                uint32_t pixel_format, const std::string& answers) {
    if (!output_) return E_NOINTERFACE;
    // The word is settled before a frame is made, so the E_INVALIDARG return has nothing to
    // release.
    ClientWrapperFrame::Answers kind;
    if (answers == "rightly")
        kind = ClientWrapperFrame::Answers::Rightly;
    else if (answers == "through")
        kind = ClientWrapperFrame::Answers::Through;
    else if (answers == "dangling")
        kind = ClientWrapperFrame::Answers::Dangling;
    else
        return E_INVALIDARG;
    IDeckLinkMutableVideoFrame* frame = nullptr;
    HRESULT hr = make_filled_frame(*output_, data, width, height, row_bytes, pixel_format, bmdFrameFlagDefault, &frame);
    if (hr != S_OK) return hr;
    auto* wrapper = new ClientWrapperFrame(frame, kind);  // takes the frame's reference
    hr = output_->DisplayVideoFrameSync(wrapper);
    // If the output kept no reference, this ends the wrapper, whose destructor releases the inner
    // frame. Otherwise both live until the output lets go.
    wrapper->Release();
    return hr;
}

HRESULT Client::schedule(const std::vector<uint8_t>& data, int32_t width, int32_t height, int32_t row_bytes,
                         uint32_t pixel_format, int64_t time, int64_t duration, int64_t scale, uint32_t flags) {
    if (!output_) return E_NOINTERFACE;
    IDeckLinkMutableVideoFrame* frame = nullptr;
    HRESULT hr = make_filled_frame(*output_, data, width, height, row_bytes, pixel_format, flags, &frame);
    if (hr != S_OK) return hr;
    // The time and duration count in units of 1/scale second. At scale 30000 and duration 1001,
    // frame 3 of a run that starts at 0 belongs at 3003.
    hr = output_->ScheduleVideoFrame(frame, time, duration, scale);
    frame->Release();
    return hr;
}

// The recorder is made on first use and reused. Turning it off only unregisters it; the object
// stays until close(), and completions recorded so far are kept.
HRESULT Client::set_completion_callback(bool on) {
    if (!output_) return E_NOINTERFACE;
    if (!on) return output_->SetScheduledFrameCompletionCallback(nullptr);
    if (!output_callback_) output_callback_ = new ClientOutputCallback(this);
    return output_->SetScheduledFrameCompletionCallback(output_callback_);
}

HRESULT Client::start_playback(int64_t start, int64_t scale, double speed) {
    return output_ ? output_->StartScheduledPlayback(start, scale, speed) : E_NOINTERFACE;
}

std::pair<HRESULT, int64_t> Client::stop_playback(int64_t stop_time, int64_t scale) {
    // The -1 remains when there is no output or the call writes nothing, so it is not to be read
    // as a stream time.
    int64_t actual = -1;
    const HRESULT hr = output_ ? output_->StopScheduledPlayback(stop_time, &actual, scale) : E_NOINTERFACE;
    return {hr, actual};
}

std::pair<HRESULT, uint32_t> Client::buffered() {
    uint32_t count = 0;
    const HRESULT hr = output_ ? output_->GetBufferedVideoFrameCount(&count) : E_NOINTERFACE;
    return {hr, count};
}

std::pair<HRESULT, bool> Client::playback_running() {
    // The SDK's boolean type differs between platforms, so it is compared with 0 to get a C++
    // bool.
    DeckLinkBool running = false;
    const HRESULT hr = output_ ? output_->IsScheduledPlaybackRunning(&running) : E_NOINTERFACE;
    return {hr, running != 0};
}

std::pair<HRESULT, std::pair<int64_t, double>> Client::stream_time(int64_t scale) {
    int64_t time = -1;
    double speed = -1.0;
    const HRESULT hr = output_ ? output_->GetScheduledStreamTime(scale, &time, &speed) : E_NOINTERFACE;
    return {hr, {time, speed}};
}

// Returns a copy made under the lock, so the caller can read it while driver threads go on adding.
std::vector<ClientCompletion> Client::completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
}

int Client::stopped_reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_reports_;
}

// Counts completions since the client was made, not since this call. With 2 recorded, a count of 3
// waits for one more and a count of 2 returns true at once. The result is false if the total is
// still short at the timeout.
bool Client::wait_completions(size_t count, double timeout_seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                        [&] { return completions_.size() >= count; });
}

// Runs on the thread that delivers the report. The record is filled in before mutex_ is taken, so
// readers are held up only for the append.
void Client::on_completion(IDeckLinkVideoFrame* frame, uint32_t result) {
    ClientCompletion c;
    c.result = result;
    c.on_client_thread = std::this_thread::get_id() == owner_thread_;
    void* bytes = nullptr;
    if (frame && frame->GetBytes(&bytes) == S_OK && bytes) {
        const size_t size = static_cast<size_t>(frame->GetRowBytes()) * static_cast<size_t>(frame->GetHeight());
        const auto* p = static_cast<const uint8_t*>(bytes);
        // A frame of 16 bytes gives its first 8, one of 5 bytes gives all 5. This is enough for a
        // caller to mark its frames and recognise them in the reports.
        c.head.assign(p, p + std::min<size_t>(8, size));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    completions_.push_back(std::move(c));
    cv_.notify_all();
}

void Client::on_playback_stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stopped_reports_;
    cv_.notify_all();
}

HRESULT Client::set_callback() {
    if (!input_) return E_NOINTERFACE;
    // One recorder serves the client's whole life, so calling this again registers the same object
    // and does not leak the earlier one.
    if (!callback_) callback_ = new ClientCallback(this);
    return input_->SetCallback(callback_);
}

HRESULT Client::enable_input(uint32_t mode, uint32_t pixel_format, uint32_t flags) {
    return input_ ? input_->EnableVideoInput(mode, pixel_format, flags) : E_NOINTERFACE;
}
HRESULT Client::disable_input() { return input_ ? input_->DisableVideoInput() : E_NOINTERFACE; }
HRESULT Client::start() { return input_ ? input_->StartStreams() : E_NOINTERFACE; }
HRESULT Client::stop() { return input_ ? input_->StopStreams() : E_NOINTERFACE; }
HRESULT Client::pause() { return input_ ? input_->PauseStreams() : E_NOINTERFACE; }
HRESULT Client::flush() { return input_ ? input_->FlushStreams() : E_NOINTERFACE; }

namespace {

// Builds the failure result for with_interface: the bare code, or a pair of the code and a zero
// value.
template <class R>
R failed(HRESULT hr) {
    // The branch has to be chosen at compile time, since HRESULT has no second_type and the pair
    // form would not compile for it.
    if constexpr (std::is_same_v<R, HRESULT>)
        return hr;
    else
        return R{hr, typename R::second_type{}};
}

// Runs `use` on a freshly queried interface of the card.
template <class T, class F>
auto with_interface(IDeckLink* deck, const DeckLinkIID& iid, F use) -> decltype(use(static_cast<T*>(nullptr))) {
    using Result = decltype(use(static_cast<T*>(nullptr)));
    // Covers a client that never opened its card and one already closed.
    if (!deck) return failed<Result>(E_NOINTERFACE);
    T* obj = nullptr;
    const HRESULT hr = deck->QueryInterface(iid, reinterpret_cast<void**>(&obj));
    // Success with a null pointer becomes E_POINTER, so S_OK is not reported for a call that never
    // ran.
    if (hr != S_OK || !obj) return failed<Result>(hr == S_OK ? E_POINTER : hr);
    Result r = use(obj);
    // The interface goes away here, so `use` must return plain values and must not keep the
    // pointer.
    obj->Release();
    return r;
}

}  // namespace

HRESULT Client::config_set_int(uint32_t id, int64_t value) {
    return with_interface<IDeckLinkConfiguration>(deck_, IID_IDeckLinkConfiguration,
                                                  [&](IDeckLinkConfiguration* c) { return c->SetInt(id, value); });
}

std::pair<HRESULT, int64_t> Client::config_get_int(uint32_t id) {
    return with_interface<IDeckLinkConfiguration>(deck_, IID_IDeckLinkConfiguration, [&](IDeckLinkConfiguration* c) {
        // Starts at zero so that a failed read returns a defined number beside its error code.
        int64_t v = 0;
        const HRESULT hr = c->GetInt(id, &v);
        return std::pair<HRESULT, int64_t>{hr, v};
    });
}

HRESULT Client::config_set_flag(uint32_t id, bool value) {
    return with_interface<IDeckLinkConfiguration>(deck_, IID_IDeckLinkConfiguration,
                                                  [&](IDeckLinkConfiguration* c) { return c->SetFlag(id, value); });
}

std::pair<HRESULT, bool> Client::config_get_flag(uint32_t id) {
    return with_interface<IDeckLinkConfiguration>(deck_, IID_IDeckLinkConfiguration, [&](IDeckLinkConfiguration* c) {
        DeckLinkBool v = false;
        const HRESULT hr = c->GetFlag(id, &v);
        return std::pair<HRESULT, bool>{hr, v != 0};
    });
}

std::pair<HRESULT, int64_t> Client::attribute_int(uint32_t id) {
    return with_interface<IDeckLinkProfileAttributes>(deck_, IID_IDeckLinkProfileAttributes,
                                                      [&](IDeckLinkProfileAttributes* a) {
                                                          int64_t v = 0;
                                                          const HRESULT hr = a->GetInt(id, &v);
                                                          return std::pair<HRESULT, int64_t>{hr, v};
                                                      });
}

HRESULT Client::edid_set_int(uint32_t id, int64_t value) {
    return with_interface<IDeckLinkHDMIInputEDID>(deck_, IID_IDeckLinkHDMIInputEDID,
                                                  [&](IDeckLinkHDMIInputEDID* e) { return e->SetInt(id, value); });
}

std::pair<HRESULT, int64_t> Client::edid_get_int(uint32_t id) {
    return with_interface<IDeckLinkHDMIInputEDID>(deck_, IID_IDeckLinkHDMIInputEDID, [&](IDeckLinkHDMIInputEDID* e) {
        int64_t v = 0;
        const HRESULT hr = e->GetInt(id, &v);
        return std::pair<HRESULT, int64_t>{hr, v};
    });
}

HRESULT Client::edid_write() {
    return with_interface<IDeckLinkHDMIInputEDID>(deck_, IID_IDeckLinkHDMIInputEDID,
                                                  [&](IDeckLinkHDMIInputEDID* e) { return e->WriteToEDID(); });
}

// Locked because the flag is read on driver threads. A change applies from the next format change
// that reads it; one already past that point is unaffected.
void Client::set_rearm(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    rearm_ = on;
}

std::vector<ClientEvent> Client::events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Format changes and frames share one list, and both count. One format change followed by two
// frames satisfies a count of 3. Events are never cleared, so the count runs from the client's
// creation.
bool Client::wait_events(size_t count, double timeout_seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return events_.size() >= count; });
}

void Client::on_format_change(uint32_t events, IDeckLinkDisplayMode* mode, uint32_t detected) {
    ClientEvent ev;
    ev.format_change = true;
    ev.events = events;
    ev.mode = mode->GetDisplayMode();
    ev.detected = detected;
    ev.on_client_thread = std::this_thread::get_id() == owner_thread_;
    bool rearm;
    {
        // The lock covers only the reading of the flag. It must not be held over the SDK calls
        // below, since a handler on another thread needs it to record its event.
        std::lock_guard<std::mutex> lock(mutex_);
        rearm = rearm_;
    }
    if (rearm && input_) {
        // Neither an RGB nor an 8-bit flag leaves 10-bit YUV. RGB 4:4:4 with the 12-bit flag gives
        // 12-bit RGB, and RGB at any other depth, 8-bit included, gives 10-bit RGB. The 8-bit flag
        // counts only when the signal is not RGB.
        uint32_t format = bmdFormat10BitYUV;
        if (detected & bmdDetectedVideoInputRGB444)
            format = (detected & bmdDetectedVideoInput12BitDepth) ? bmdFormat12BitRGBLE : bmdFormat10BitRGBXLE;
        else if (detected & bmdDetectedVideoInput8BitDepth)
            format = bmdFormat8BitYUV;
        input_->PauseStreams();
        // Detection is requested again, because enabling replaces the earlier flags and a later
        // change of signal would otherwise go unreported.
        input_->EnableVideoInput(ev.mode, format, bmdVideoInputEnableFormatDetection);
        input_->FlushStreams();
        input_->StartStreams();
    }
    // The event is recorded after the re-arm calls, so a caller that wait_events() wakes for it
    // knows they have returned.
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(ev));
    cv_.notify_all();
}

// Copies all it needs out of the frame and keeps no reference, so events stay readable after the
// driver has reused or freed the frame.
void Client::on_frame(IDeckLinkVideoInputFrame* frame) {
    ClientEvent ev;
    ev.width = frame->GetWidth();
    ev.height = frame->GetHeight();
    ev.row_bytes = frame->GetRowBytes();
    ev.pixel_format = frame->GetPixelFormat();
    ev.flags = frame->GetFlags();
    ev.on_client_thread = std::this_thread::get_id() == owner_thread_;
    void* bytes = nullptr;
    if (frame->GetBytes(&bytes) == S_OK && bytes) {
        ev.has_bytes = true;
        const auto* p = static_cast<const uint8_t*>(bytes);
        // Copies whole rows, padding included: 5120 bytes a row and 1080 rows make 5,529,600 bytes
        // for each recorded frame, and the list keeps them all.
        ev.bytes.assign(p, p + static_cast<size_t>(ev.row_bytes) * static_cast<size_t>(ev.height));
    }
    IDeckLinkTimecode* tc = nullptr;
    if (frame->GetTimecode(bmdTimecodeRP188Any, &tc) == S_OK && tc) {
        Timecode t;
        // The timecode is stored only when its components can be read; otherwise the optional
        // stays empty, which differs from a timecode of 00:00:00:00.
        if (tc->GetComponents(&t.hours, &t.minutes, &t.seconds, &t.frames) == S_OK) {
            t.flags = tc->GetFlags();
            ev.timecode = t;
        }
        tc->Release();
    }
    IDeckLinkVideoFrameMetadataExtensions* md = nullptr;
    // A frame that does not offer this interface leaves metadata.present false. When it does, each
    // item is asked for separately, and one the frame does not answer keeps its default value.
    if (frame->QueryInterface(IID_IDeckLinkVideoFrameMetadataExtensions, reinterpret_cast<void**>(&md)) == S_OK && md) {
        ev.metadata.present = true;
        int64_t v = 0;
        if (md->GetInt(0x63737063, &v) == S_OK) ev.metadata.colorspace = v;
        if (md->GetInt(0x656F7466, &v) == S_OK) ev.metadata.eotf = v;
        // values[i] belongs to kHdrFloatIds[i], so the two must keep the same order and length.
        for (int i = 0; i < kHdrFloatCount; ++i) {
            double d = 0.0;
            if (md->GetFloat(kHdrFloatIds[i], &d) == S_OK) ev.metadata.values[i] = d;
        }
        md->Release();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(ev));
    cv_.notify_all();
}

}  // namespace framelane::virtual_driver
