// The virtual card driver: the SDK's interfaces implemented for in-process
// cards, with per-card state, a driver thread per card input, fault
// injection, a call log and reference accounting.
//
// Object model. Every COM object derives from Counted, which keeps two atomic
// counts: all references, and the share held outside the driver ("external":
// the module's). The sum of external shares over all objects is
// module_references(). A Release from outside when the object's external
// share is already zero is a release below zero: it is counted, the object is
// left alone and module_references() goes negative. Objects whose count
// reaches zero free their payload and wait in a bounded graveyard before
// their memory goes, so a late extra Release is detected instead of touching
// freed memory.
//
// Cards. A Card holds one card's configuration and its output and input
// state behind one mutex. COM objects hold a shared_ptr to their Card. reset()
// detaches the current cards (their threads stop, they log nothing and take
// no faults, old objects stay valid) and makes new ones.
//
// Threads. Each attached card input gets one driver thread, started by the
// first StartStreams or hand-driven event and kept until the card is
// detached. It delivers hand-driven events and, while the input streams, one
// loopback frame per frame period. It never holds the card's mutex while it
// calls the module's callback, so the callback may call back into the input
// (the re-arm sequence). StopStreams, DisableVideoInput and the input's final
// release wait for a callback in flight, except on the driver thread itself.

#include "virtual/virtual_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "sdk/DeckLinkAPI.h"

namespace framelane_virtual {

namespace {

using Clock = std::chrono::steady_clock;

// A retired object keeps its memory until this many later ones have been retired: the 4097th in
// the queue pushes out and deletes the first. An object waiting here still holds its shared_ptr to
// its card, so a card can stay in memory well after reset() has replaced it.
constexpr size_t kGraveyardSize = 4096;
// Beyond this the oldest entries go first, so after a very long run calls() returns the latest
// part of the history rather than its beginning.
constexpr size_t kCallLogLimit = 200000;
// Each record holds a full copy of a picture, so this bounds the memory per card. The total is
// counted apart from it: after 20 displayed frames the history holds the last 16 and display_count
// is 20.
constexpr size_t kDisplayedKept = 16;

// One identifier serves two interfaces. Read through the attributes it gives the mask of input
// connections the card has; through the configuration it is the one selected, and SetInt checks
// that choice against the mask.
constexpr uint32_t kVicn = 0x7669636E;
constexpr uint32_t kVocn = 0x766F636E;
constexpr uint32_t k444o = 0x3434346F;
constexpr uint32_t kHIDy = 0x48494479;
// An integer item of the frame metadata. The probe in examine_frame also asks for it through the
// getters of the other types, to record how a frame answers a request of the wrong type.
constexpr uint32_t kCspc = 0x63737063;
constexpr uint32_t kEotf = 0x656F7466;
// Used by the probe alone. The input frames made here hold no integer under this identifier and
// answer E_INVALIDARG.
constexpr uint32_t kHdrx = 0x68647278;

// An interface nobody implements, for the probe's "unknown" query.
constexpr REFIID kUnknownIid = {0x0B, 0xAD, 0xF0, 0x0D, 0x7E, 0x57, 0x4A, 0x11,
                                0x9C, 0x3E, 0x5A, 0x1D, 0x00, 0xC0, 0xFF, 0xEE};

// Calls the driver makes on frames while it examines them are not logged.
thread_local int t_internal_depth = 0;
// Raises the calling thread's depth for the length of a scope. enter() leaves out the log entry
// while the depth is above zero but still consults the fault list, so an injected failure also
// acts on calls made during an examination and uses up its skip and times. A counter lets scopes
// nest, and being thread-local it does not silence other threads.
struct InternalScope {
    InternalScope() { ++t_internal_depth; }
    ~InternalScope() { --t_internal_depth; }
    InternalScope(const InternalScope&) = delete;
    InternalScope& operator=(const InternalScope&) = delete;
};

// One injected failure. A card of -1 matches any card and also the calls made under no card. times
// is how many matching calls still fail: negative means no limit, 0 means used up. skip is how
// many matching calls pass first. With skip 2 and times 1, calls one and two pass, the third fails
// and the fourth passes.
struct Fault {
    std::string operation;
    int card = -1;
    HRESULT result = E_FAIL;
    int64_t times = -1;
    int64_t skip = 0;
};

class Counted;
struct Card;

// State shared by all cards, with one mutex per list and atomic counters. share_or_make builds its
// object with a card's mutex held, and that construction takes live_mutex, so code holding
// live_mutex must not go on to lock a card.
struct Globals {
    std::atomic<int64_t> external{0};
    std::atomic<int64_t> release_errors{0};

    std::mutex live_mutex;
    std::map<std::string, int64_t> live;

    std::mutex grave_mutex;
    std::deque<Counted*> graveyard;

    std::mutex fault_mutex;
    std::vector<Fault> faults;

    std::mutex log_mutex;
    std::deque<CallRecord> log;

    std::mutex cards_mutex;
    std::vector<std::shared_ptr<Card>> cards;
    // Tells a card list nobody has asked for yet from one that was reset to zero cards. Without it
    // the default pair would come back on the first lookup after reset(0).
    bool initialised = false;
};

// Never destroyed: objects the module still holds at exit stay valid.
Globals& globals() {
    static Globals* g = new Globals;
    return *g;
}

// Gives the text that goes inside an operation name, so a query is logged and made to fail as, for
// example, "IDeckLink::QueryInterface(IDeckLinkOutput)". Identifiers outside the list share the
// name "unknown", so a fault on that name hits any of them.
const char* iid_name(const REFIID& iid) {
    if (iid == IID_IUnknown) return "IUnknown";
    if (iid == IID_IDeckLinkIterator) return "IDeckLinkIterator";
    if (iid == IID_IDeckLinkProfileAttributes) return "IDeckLinkProfileAttributes";
    if (iid == IID_IDeckLinkConfiguration) return "IDeckLinkConfiguration";
    if (iid == IID_IDeckLinkInput) return "IDeckLinkInput";
    if (iid == IID_IDeckLinkOutput) return "IDeckLinkOutput";
    if (iid == IID_IDeckLinkVideoFrameMetadataExtensions) return "IDeckLinkVideoFrameMetadataExtensions";
    if (iid == IID_IDeckLinkHDMIInputEDID) return "IDeckLinkHDMIInputEDID";
    if (iid == IID_IDeckLinkInputCallback) return "IDeckLinkInputCallback";
    if (iid == IID_IDeckLinkVideoFrame) return "IDeckLinkVideoFrame";
    return "unknown";
}

bool is_output_format(uint32_t f) {
    return f == bmdFormat8BitYUV || f == bmdFormat10BitYUV || f == bmdFormat8BitBGRA ||
           f == bmdFormat10BitRGBXLE || f == bmdFormat12BitRGBLE;
}

// The input takes two R'G'B' layouts that the output does not, so a loopback can meet a picture in
// another format than its own. prepare_loopback_bytes converts between two of the formats and
// leaves other unequal pairings without bytes.
bool is_input_format(uint32_t f) {
    return is_output_format(f) || f == bmdFormat10BitRGB || f == bmdFormat12BitRGB;
}

// The least row size a card accepts for a format, in the same packing the
// module sizes its frames with.
int64_t min_row_bytes(uint32_t format, int64_t width) {
    // For 1280 pixels, v210 needs (1280 + 5) / 6 = 214 groups of 16 bytes, 3424 in all, and 12-bit
    // R'G'B' needs 160 groups of 36 bytes, 5760 in all. Rounding up keeps a last, partly used
    // group inside the row. An unlisted format, including the 0 of an input not yet enabled, is
    // sized at two bytes a pixel.
    switch (format) {
        case bmdFormat10BitYUV: return ((width + 5) / 6) * 16;
        case bmdFormat12BitRGBLE:
        case bmdFormat12BitRGB: return ((width + 7) / 8) * 36;
        case bmdFormat8BitBGRA:
        case bmdFormat10BitRGBXLE:
        case bmdFormat10BitRGB: return width * 4;
        default: return width * 2;
    }
}

// Detected-signal flags for a displayed pixel format.
uint32_t detected_flags_for(uint32_t format) {
    // Both 10-bit R'G'B' layouts give the same flags, and so do both 12-bit ones. The flags are
    // half of a SignalKey, so formats that share them are one signal to format detection.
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

// The constructor of Counted passes +1 and retire() passes -1, so an object waiting in the
// graveyard is no longer counted as live. A kind whose count returns to zero stays in the map, and
// live_objects() leaves it out.
void live_add(const char* kind, int64_t delta) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.live_mutex);
    g.live[kind] += delta;
}

// ---------------------------------------------------------------------------
// Reference counting
// ---------------------------------------------------------------------------

class Counted {
public:
    // `handed_out`: the first reference goes to the caller (an out-parameter);
    // otherwise the driver keeps it.
    Counted(const char* kind, bool handed_out) : total_(1), external_(handed_out ? 1 : 0), kind_(kind) {
        // The object starts with a total of one. If that reference is handed out it belongs to the
        // module, so the external counts rise with it and the module's Release ends it. If the
        // driver keeps it, as with the frames and modes lent to a callback, release_own() has to
        // end it.
        live_add(kind_, 1);
        if (handed_out) globals().external.fetch_add(1);
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted() = default;

    // The value returned counts the driver's references too: a callback that calls AddRef on a
    // frame just delivered gets 2, not 1.
    ULONG com_add_ref() {
        external_.fetch_add(1);
        globals().external.fetch_add(1);
        return static_cast<ULONG>(total_.fetch_add(1) + 1);
    }

    ULONG com_release() {
        // One unit of the external share is claimed by compare-exchange before the total is
        // touched. When two threads race for the last external reference, one takes it from 1 to 0
        // and the other reloads 0 and is counted as an error. The driver's own reference is thus
        // out of the module's reach: after a surplus Release inside a callback the total is still
        // 1, and release_own() retires the object as usual.
        int64_t e = external_.load();
        do {
            if (e <= 0) {
                // Released more often than referenced from outside.
                globals().release_errors.fetch_add(1);
                globals().external.fetch_sub(1);
                return static_cast<ULONG>(std::max<int64_t>(total_.load(), 0));
            }
        } while (!external_.compare_exchange_weak(e, e - 1));
        globals().external.fetch_sub(1);
        const int64_t left = total_.fetch_sub(1) - 1;
        if (left == 0) retire();
        return static_cast<ULONG>(left);
    }

    // The driver's own references.
    void retain() { total_.fetch_add(1); }
    // If the module took a reference of its own during the callback, the total stays above zero
    // and the object lives until that one is released. If not, it is retired here.
    void release_own() {
        if (total_.fetch_sub(1) - 1 == 0) retire();
    }

    // An external reference to an object that may be on its way out: fails
    // when its count has already reached zero.
    bool try_share() {
        // The count is raised only from a positive value. A plain increment could lift it from 0
        // to 1 after another thread had begun to retire the object, and would hand out something
        // whose payload is already going.
        int64_t t = total_.load();
        do {
            if (t <= 0) return false;
        } while (!total_.compare_exchange_weak(t, t + 1));
        external_.fetch_add(1);
        globals().external.fetch_add(1);
        return true;
    }

protected:
    // Runs once, when the last reference goes: free the payload, detach.
    virtual void on_last_release() {}

private:
    // on_last_release runs first, while the object is still whole. For the input and the output it
    // locks the card's mutex, so a Release that may be the last must not be made with that mutex
    // held.
    void retire() {
        on_last_release();
        live_add(kind_, -1);
        Counted* expired = nullptr;
        {
            auto& g = globals();
            std::lock_guard<std::mutex> lock(g.grave_mutex);
            g.graveyard.push_back(this);
            if (g.graveyard.size() > kGraveyardSize) {
                expired = g.graveyard.front();
                g.graveyard.pop_front();
            }
        }
        // Deleted after the graveyard's mutex is dropped, because the destructor may let go of the
        // last shared_ptr to a card and so run the card's destructor too. With nothing pushed out
        // this deletes a null pointer, which does nothing.
        delete expired;
    }

    std::atomic<int64_t> total_;
    std::atomic<int64_t> external_;
    const char* kind_;
};

// The interfaces declare AddRef and Release while the counts live in Counted, so a concrete class
// has to join the two. In InputFrameObj, which has two interface bases, this one pair overrides
// both, and either pointer moves the same counts.
#define FRAMELANE_VIRTUAL_REFCOUNT                        \
    ULONG AddRef() override { return com_add_ref(); }     \
    ULONG Release() override { return com_release(); }

// ---------------------------------------------------------------------------
// Call log and faults
// ---------------------------------------------------------------------------

void log_call(int card, const std::string& op, std::initializer_list<Arg> args) {
    auto& g = globals();
    // Threads of the module and the driver threads both log, and the mutex puts their entries in
    // one order. Each push is followed by at most one pop, which is enough to hold the size at the
    // limit.
    std::lock_guard<std::mutex> lock(g.log_mutex);
    g.log.push_back(CallRecord{card, op, std::vector<Arg>(args)});
    if (g.log.size() > kCallLogLimit) g.log.pop_front();
}

// Goes through the faults in the order they were added and lets the first one that applies decide.
// A fault that is still skipping also decides: the call passes, and later faults for the same
// operation keep their counts. Used-up faults stay in the list and are stepped over until
// clear_faults().
HRESULT injected_result(int card, const std::string& op) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.fault_mutex);
    for (auto& f : g.faults) {
        if (f.operation != op || f.times == 0) continue;
        if (f.card != -1 && f.card != card) continue;
        if (f.skip > 0) {
            --f.skip;
            return S_OK;
        }
        if (f.times > 0) --f.times;
        return f.result;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Cards
// ---------------------------------------------------------------------------

struct SignalKey {
    // Two pictures are the same signal when mode and flags agree. Size, row length and metadata
    // play no part, so a change of HDR metadata alone is not reported as a format change.
    uint32_t mode = 0;
    uint32_t flags = 0;
    bool operator!=(const SignalKey& o) const { return mode != o.mode || flags != o.flags; }
};

// One thing for the driver thread to deliver; kind says which group of fields applies. A
// hand-driven event is shared with the thread that posted it, and delivered and then done are set
// under the card's mutex. A loopback event lives on the driver thread's stack and uses neither.
struct Event {
    enum Kind { FormatChange, Frame } kind = Frame;
    // Format change
    uint32_t events = 0;
    uint32_t mode = 0;
    uint32_t detected = 0;
    // Frame
    int64_t width = 0, height = 0, row_bytes = 0;
    uint32_t pixel_format = 0;
    uint32_t flags = 0;
    std::shared_ptr<const std::vector<uint8_t>> data;  // null: GetBytes fails
    std::shared_ptr<const DisplayedFrame> loop_source;  // loopback: picture still to be put in `pixel_format`
    Metadata metadata;
    std::optional<Timecode> timecode;
    // Completion of a hand-driven event
    bool done = false;
    bool delivered = false;
};

class OutputObj;
class InputObj;

// Functions whose names end in _locked expect m to be held. The driver thread gives m up while it
// waits and while it calls back, so anything read before either has to be read again afterwards,
// which run() does by returning to the top of its loop. One condition variable serves the driver
// thread, posters and those waiting for a callback to end, hence notify_all throughout.
struct Card : std::enable_shared_from_this<Card> {
    explicit Card(int idx) : index(idx) {
        name = "DeckLink Virtual " + std::to_string(idx);
        for (const auto& m : all_modes()) modes.push_back(m.code);
        // These defaults let the configuration getters answer before anything has been set. For an
        // item absent from the maps they return E_INVALIDARG.
        cfg_ints[kVicn] = bmdVideoConnectionSDI;
        cfg_flags[k444o] = false;
    }
    ~Card() {
        // run() returns only after quit is set, and detach() is what sets it, moving the thread
        // out to join it there. A card whose thread has started must therefore be detached before
        // its last shared_ptr goes, or this join would not end.
        if (worker.joinable()) worker.join();
    }

    const int index;
    // Atomic because enter() reads it without the mutex. Nothing sets it back to true, so
    // detaching is final.
    std::atomic<bool> attached{true};

    std::mutex m;
    std::condition_variable cv;

    // Configuration
    std::string name;
    int64_t input_connections = bmdVideoConnectionSDI | bmdVideoConnectionHDMI;
    int64_t output_connections = bmdVideoConnectionSDI | bmdVideoConnectionHDMI;
    bool has_output = true, has_input = true, has_configuration = true, has_attributes = true,
         has_hdmi_edid = true, loopback = true;
    std::vector<uint32_t> modes;
    // Seconds per frame in place of the mode's own period when positive; -1 means follow the mode.
    // It changes the pace alone: timecodes still count at the mode's nominal rate.
    double frame_interval = -1.0;
    std::map<uint32_t, bool> cfg_flags;
    std::map<uint32_t, int64_t> cfg_ints;

    // EDID
    std::optional<int64_t> edid_dynamic_range;
    int64_t edid_writes = 0;

    // Output
    OutputObj* output_obj = nullptr;  // not a reference: the live shared output object
    bool out_enabled = false;
    uint32_t out_mode = 0, out_flags = 0;
    int64_t display_count = 0;
    // The records are shared, so one picture can be in this history, be the current signal and be
    // the source of a frame under delivery at the same time. For that reason a record is not
    // changed once it has been put here.
    std::deque<std::shared_ptr<const DisplayedFrame>> displayed;
    std::shared_ptr<const DisplayedFrame> signal;  // what the output shows now

    // Input
    InputObj* input_obj = nullptr;  // not a reference
    bool in_enabled = false;
    uint32_t in_mode = 0, in_format = 0, in_flags = 0;
    bool streaming = false;
    IDeckLinkInputCallback* callback = nullptr;  // one reference
    // The signal last reported to the input, empty before any report. It survives StopStreams and
    // StartStreams, so restarting the same enable does not repeat the report.
    std::optional<SignalKey> reported;
    // Counts the frames made since StartStreams and is the source of their timecodes. A format
    // change does not use up a number.
    uint64_t stream_frame = 0;
    Clock::time_point next_tick{};

    // Driver thread
    std::thread worker;
    // Kept apart from worker because detach() moves the thread object out, after which it no
    // longer gives this id. A callback still running at that moment can then still be recognised
    // by wait_idle_locked.
    std::thread::id worker_id;
    bool quit = false;
    // Goes up before the mutex is dropped for a callback and down after it is taken again, so
    // whoever holds the mutex and reads false knows that no callback is running.
    bool in_callback = false;
    std::deque<std::shared_ptr<Event>> events;

    // Driver-thread-only cache of the last converted loopback picture.
    std::shared_ptr<const DisplayedFrame> cache_source;
    uint32_t cache_format = 0;
    std::shared_ptr<const std::vector<uint8_t>> cache_data;

    bool knows_mode_locked(uint32_t code) const {
        return std::find(modes.begin(), modes.end(), code) != modes.end();
    }

    // Log the call and return an injected failure, if any. Detached cards
    // neither log nor fail.
    HRESULT enter(const std::string& op, std::initializer_list<Arg> args = {}) {
        // The call is logged before the faults are looked up, so one that is made to fail still
        // shows in the log. Getters that return a plain value discard the result: a fault set on
        // GetWidth is used up without the caller seeing anything.
        if (!attached.load()) return S_OK;
        if (t_internal_depth == 0) log_call(index, op, args);
        return injected_result(index, op);
    }

    // Callers first clear the state that lets deliveries go on and then wait here, with the mutex
    // given up meanwhile. On the driver thread the flag falls only after the current callback has
    // returned, so waiting there would be waiting for itself.
    void wait_idle_locked(std::unique_lock<std::mutex>& lk) {
        if (std::this_thread::get_id() == worker_id) return;
        cv.wait(lk, [this] { return !in_callback; });
    }

    // The new thread begins by locking m, which the caller holds, so worker_id is set before run()
    // gets any further. After detach() the thread object is empty again, and quit is what keeps a
    // second thread from being started.
    void ensure_worker_locked() {
        if (worker.joinable() || quit || !attached.load()) return;
        worker = std::thread([this] { run(); });
        worker_id = worker.get_id();
    }

    // For example 1001 / 30000 gives about 0.0334 seconds. The fallback of 0.04 covers a mode
    // without timing values; it avoids a division by zero and keeps the driver thread from looping
    // without a pause.
    double period_seconds_locked(uint32_t mode) const {
        if (frame_interval > 0) return frame_interval;
        const ModeInfo info = mode_info(mode);
        if (info.scale <= 0 || info.duration <= 0) return 0.04;
        return static_cast<double>(info.duration) / static_cast<double>(info.scale);
    }

    void run();
    bool deliver(std::unique_lock<std::mutex>& lk, Event& ev);
    Event loopback_event_locked(Clock::time_point now);
    void prepare_loopback_bytes(Event& ev);
    bool post(const std::shared_ptr<Event>& ev);
    void detach();
    void input_released(InputObj* obj);
    void output_released(OutputObj* obj);
};

// QueryInterface of a driver object that answers IUnknown and its own
// interface only: logged and faultable as "<interface>::QueryInterface(<asked>)".
template <class Interface>
HRESULT answer_query(Card& card, Counted& object, const char* interface_name, Interface* as,
                     const REFIID& own_iid, REFIID iid, LPVOID* ppv) {
    // A null ppv is refused before enter(), so that call leaves no log entry and uses up no fault.
    // The interface pointer comes in already cast because it goes out as void*: the object also
    // has Counted as a base, and the caller will read the address as that of the interface.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Anything but S_OK ends the query, success codes such as S_FALSE included, and the
    // out-pointer is null by then.
    if (HRESULT hr = card.enter(std::string(interface_name) + "::QueryInterface(" + iid_name(iid) + ")"); hr != S_OK)
        return hr;
    if (iid == IID_IUnknown || iid == own_iid) {
        *ppv = as;
        object.com_add_ref();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// Display modes
// ---------------------------------------------------------------------------

class DisplayModeObj final : public IDeckLinkDisplayMode, public Counted {
public:
    // The mode's data is copied at construction, so the object answers the same after the card's
    // mode list is changed or the card is detached. handed_out is false where deliver() lends the
    // object to a callback, and true for lookups and the iterator.
    DisplayModeObj(std::shared_ptr<Card> card, uint32_t code, bool handed_out)
        : Counted("IDeckLinkDisplayMode", handed_out), card_(std::move(card)), info_(mode_info(code)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkDisplayMode", static_cast<IDeckLinkDisplayMode*>(this), IID_IUnknown, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetName(const char** name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkDisplayMode::GetName"); hr != S_OK) return hr;
        // The copy comes from malloc and belongs to the caller, who ends it with free().
        char* copy = strdup(info_.name.c_str());
        if (!copy) return E_OUTOFMEMORY;
        *name = copy;
        return S_OK;
    }
    BMDDisplayMode GetDisplayMode() override {
        card_->enter("IDeckLinkDisplayMode::GetDisplayMode");
        return info_.code;
    }
    long GetWidth() override {
        card_->enter("IDeckLinkDisplayMode::GetWidth");
        return info_.width;
    }
    long GetHeight() override {
        card_->enter("IDeckLinkDisplayMode::GetHeight");
        return info_.height;
    }
    HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) override {
        // Here the fault lookup comes before the pointer check, so an injected result wins over
        // E_POINTER and a call with null pointers is still logged.
        if (HRESULT hr = card_->enter("IDeckLinkDisplayMode::GetFrameRate"); hr != S_OK) return hr;
        if (!frameDuration || !timeScale) return E_POINTER;
        *frameDuration = info_.duration;
        *timeScale = info_.scale;
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
    const ModeInfo info_;
};

class ModeIteratorObj final : public IDeckLinkDisplayModeIterator, public Counted {
public:
    // Works through the list copied when the iterator was made, so configuring other modes later
    // does not disturb an iteration under way.
    ModeIteratorObj(std::shared_ptr<Card> card, std::vector<uint32_t> modes)
        : Counted("IDeckLinkDisplayModeIterator", true), card_(std::move(card)), modes_(std::move(modes)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkDisplayModeIterator", static_cast<IDeckLinkDisplayModeIterator*>(this), IID_IUnknown, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT Next(IDeckLinkDisplayMode** mode) override {
        if (!mode) return E_POINTER;
        *mode = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkDisplayModeIterator::Next"); hr != S_OK) return hr;
        // fetch_add gives threads that share the iterator different modes. Past the end the
        // position is put back to the list's size so that it cannot grow: with three modes, the
        // fourth and the fifth call both return S_FALSE.
        const size_t at = position_.fetch_add(1);
        if (at >= modes_.size()) {
            position_.store(modes_.size());
            return S_FALSE;
        }
        *mode = new DisplayModeObj(card_, modes_[at], true);
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
    const std::vector<uint32_t> modes_;
    std::atomic<size_t> position_{0};
};

// Shared by the output and the input.
HRESULT get_display_mode(const std::shared_ptr<Card>& card, const char* iface, BMDDisplayMode code,
                         IDeckLinkDisplayMode** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = card->enter(std::string(iface) + "::GetDisplayMode", {code}); hr != S_OK) return hr;
    {
        // The mutex covers just the search, since configure_card can replace the list. The lock
        // ends before the object is made, and an unknown code leaves the out-pointer null.
        std::lock_guard<std::mutex> lock(card->m);
        if (!card->knows_mode_locked(code)) return E_INVALIDARG;
    }
    *out = new DisplayModeObj(card, code, true);
    return S_OK;
}

HRESULT get_display_mode_iterator(const std::shared_ptr<Card>& card, const char* iface,
                                  IDeckLinkDisplayModeIterator** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = card->enter(std::string(iface) + "::GetDisplayModeIterator"); hr != S_OK) return hr;
    std::vector<uint32_t> modes;
    {
        std::lock_guard<std::mutex> lock(card->m);
        modes = card->modes;
    }
    *out = new ModeIteratorObj(card, std::move(modes));
    return S_OK;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// What every frame of the cards answers alike: its layout, and no ancillary
// data. Calls are logged and faultable under the frame interface's names.
template <class FrameInterface>
class FrameObject : public FrameInterface, public Counted {
public:
    // QueryInterface, GetBytes and GetTimecode are left to the derived classes, because an output
    // frame and a delivered one answer them differently. The layout is const after construction
    // and can be read from any thread without a lock.
    FrameObject(const char* kind, bool handed_out, std::shared_ptr<Card> card, int64_t width, int64_t height,
                int64_t row_bytes, uint32_t format, uint32_t flags)
        : Counted(kind, handed_out),
          card_(std::move(card)),
          width_(width),
          height_(height),
          row_bytes_(row_bytes),
          format_(format),
          flags_(flags) {}

    long GetWidth() override {
        card_->enter("IDeckLinkVideoFrame::GetWidth");
        return static_cast<long>(width_);
    }
    long GetHeight() override {
        card_->enter("IDeckLinkVideoFrame::GetHeight");
        return static_cast<long>(height_);
    }
    long GetRowBytes() override {
        card_->enter("IDeckLinkVideoFrame::GetRowBytes");
        return static_cast<long>(row_bytes_);
    }
    BMDPixelFormat GetPixelFormat() override {
        card_->enter("IDeckLinkVideoFrame::GetPixelFormat");
        return format_;
    }
    BMDFrameFlags GetFlags() override {
        card_->enter("IDeckLinkVideoFrame::GetFlags");
        return flags_;
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override {
        if (!ancillary) return E_POINTER;
        *ancillary = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetAncillaryData"); hr != S_OK) return hr;
        // S_FALSE with a null pointer says that there is no ancillary data, as opposed to an
        // error.
        return S_FALSE;
    }

protected:
    std::shared_ptr<Card> card_;
    const int64_t width_, height_, row_bytes_;
    const uint32_t format_, flags_;
};

class MutableFrameObj final : public FrameObject<IDeckLinkMutableVideoFrame> {
public:
    // CreateVideoFrame has checked the sizes before it comes here, so the product is positive and
    // at most INT32_MAX. The picture starts out as zero bytes.
    MutableFrameObj(std::shared_ptr<Card> card, int32_t width, int32_t height, int32_t row_bytes, uint32_t format,
                    uint32_t flags)
        : FrameObject("IDeckLinkMutableVideoFrame", true, std::move(card), width, height, row_bytes, format, flags),
          buffer_(static_cast<size_t>(row_bytes) * static_cast<size_t>(height), 0) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkVideoFrame", static_cast<IDeckLinkVideoFrame*>(this), IID_IDeckLinkVideoFrame, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetBytes"); hr != S_OK) return hr;
        *buffer = buffer_.data();
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetTimecode", {format}); hr != S_OK) return hr;
        return S_FALSE;
    }

protected:
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity for as long as the object waits in the graveyard. A pointer obtained from GetBytes
    // ends here as well.
    void on_last_release() override { std::vector<uint8_t>().swap(buffer_); }

private:
    std::vector<uint8_t> buffer_;
};

class TimecodeObj final : public IDeckLinkTimecode, public Counted {
public:
    TimecodeObj(std::shared_ptr<Card> card, const Timecode& tc)
        : Counted("IDeckLinkTimecode", true), card_(std::move(card)), tc_(tc) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkTimecode", static_cast<IDeckLinkTimecode*>(this), IID_IUnknown, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetComponents(uint8_t* hours, uint8_t* minutes, uint8_t* seconds, uint8_t* frames) override {
        if (HRESULT hr = card_->enter("IDeckLinkTimecode::GetComponents"); hr != S_OK) return hr;
        if (!hours || !minutes || !seconds || !frames) return E_POINTER;
        *hours = tc_.hours;
        *minutes = tc_.minutes;
        *seconds = tc_.seconds;
        *frames = tc_.frames;
        return S_OK;
    }
    BMDTimecodeFlags GetFlags() override {
        card_->enter("IDeckLinkTimecode::GetFlags");
        return tc_.flags;
    }

private:
    std::shared_ptr<Card> card_;
    const Timecode tc_;
};

// A frame the input delivers, with its metadata interface.
class InputFrameObj final : public FrameObject<IDeckLinkVideoInputFrame>,
                            public IDeckLinkVideoFrameMetadataExtensions {
public:
    // Starts with the driver's reference alone, because deliver() lends the frame for the length
    // of the callback. The bytes are shared, so a module that keeps the frame keeps them alive
    // even after the card has moved on to another picture.
    InputFrameObj(std::shared_ptr<Card> card, const Event& ev)
        : FrameObject("IDeckLinkVideoInputFrame", false, std::move(card), ev.width, ev.height, ev.row_bytes,
                      ev.pixel_format, ev.flags),
          data_(ev.data),
          metadata_(ev.metadata),
          timecode_(ev.timecode) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        // answer_query covers IUnknown and one further interface. This object has a second one
        // that it may hold back, so it answers for itself.
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (HRESULT hr = card_->enter(std::string("IDeckLinkVideoFrame::QueryInterface(") + iid_name(iid) + ")");
            hr != S_OK)
            return hr;
        // Both identifiers give the pointer that the callback was handed. Each of the two
        // interface bases carries its own IUnknown, so a cast through the other one would give a
        // different address for the same object.
        if (iid == IID_IUnknown || iid == IID_IDeckLinkVideoFrame) {
            *ppv = static_cast<IDeckLinkVideoInputFrame*>(this);
            com_add_ref();
            return S_OK;
        }
        // Loopback frames and frames without a source set present, so they offer this interface
        // even when all its values are empty. A hand-driven frame offers it or not as its metadata
        // says.
        if (iid == IID_IDeckLinkVideoFrameMetadataExtensions && metadata_.present) {
            *ppv = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(this);
            com_add_ref();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetBytes"); hr != S_OK) return hr;
        // No bytes are there for a frame without a source, for a loopback pairing that cannot be
        // converted, and for a hand-driven frame that was asked to have none. The layout getters
        // still answer in these cases.
        if (!data_) return E_FAIL;
        // The module only reads the delivered picture; the bytes are shared
        // with later deliveries of the same picture.
        *buffer = const_cast<uint8_t*>(data_->data());
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrame::GetTimecode", {format}); hr != S_OK) return hr;
        // Asking for another timecode format, or asking a frame that carries none, such as one
        // without a source, gives S_FALSE and a null pointer.
        if (!timecode_ || format != bmdTimecodeRP188Any) return S_FALSE;
        *timecode = new TimecodeObj(card_, *timecode_);
        return S_OK;
    }

    // Metadata extensions
    HRESULT GetInt(BMDDeckLinkFrameMetadataID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        // item stays null for an identifier that is neither of the two, and points to an empty
        // optional when the picture had no such value. Both end in E_INVALIDARG, so the caller
        // cannot tell an unknown item from an unset one.
        const std::optional<int64_t>* item = nullptr;
        if (id == kCspc) item = &metadata_.colorspace;
        if (id == kEotf) item = &metadata_.eotf;
        if (!item || !item->has_value()) return E_INVALIDARG;
        *value = **item;
        return S_OK;
    }
    HRESULT GetFloat(BMDDeckLinkFrameMetadataID id, double* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetFloat", {id}); hr != S_OK)
            return hr;
        if (!value) return E_POINTER;
        // kHdrFloatIds and the values run in parallel: the index of the identifier is the index of
        // its value. examine_frame fills the values by the same index, so the two must keep one
        // order.
        for (int i = 0; i < kHdrFloatCount; ++i) {
            if (kHdrFloatIds[i] != id) continue;
            if (!metadata_.values[i]) return E_INVALIDARG;
            *value = *metadata_.values[i];
            return S_OK;
        }
        return E_INVALIDARG;
    }
    // The flag, string and bytes getters have nothing to give. They are logged and can be made to
    // fail like the others, and otherwise refuse any identifier.
    HRESULT GetFlag(BMDDeckLinkFrameMetadataID id, bool*) override {
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetFlag", {id}); hr != S_OK) return hr;
        return E_INVALIDARG;
    }
    HRESULT GetString(BMDDeckLinkFrameMetadataID id, const char** value) override {
        if (value) *value = nullptr;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetString", {id}); hr != S_OK)
            return hr;
        return E_INVALIDARG;
    }
    HRESULT GetBytes(BMDDeckLinkFrameMetadataID id, void*, uint32_t* size) override {
        if (size) *size = 0;
        if (HRESULT hr = card_->enter("IDeckLinkVideoFrameMetadataExtensions::GetBytes", {id}); hr != S_OK)
            return hr;
        return E_INVALIDARG;
    }

private:
    const std::shared_ptr<const std::vector<uint8_t>> data_;
    const Metadata metadata_;
    const std::optional<Timecode> timecode_;
};

// ---------------------------------------------------------------------------
// Card interfaces
// ---------------------------------------------------------------------------

class AttributesObj final : public IDeckLinkProfileAttributes, public Counted {
public:
    explicit AttributesObj(std::shared_ptr<Card> card)
        : Counted("IDeckLinkProfileAttributes", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkProfileAttributes", static_cast<IDeckLinkProfileAttributes*>(this), IID_IDeckLinkProfileAttributes, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkProfileAttributes::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        // configure_card can change the masks while the module runs, so they are read under the
        // mutex. GetFlag below does without it because its answers are constants.
        std::lock_guard<std::mutex> lock(card_->m);
        if (id == kVicn) {
            *value = card_->input_connections;
            return S_OK;
        }
        if (id == kVocn) {
            *value = card_->output_connections;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkProfileAttributes::GetFlag", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        if (id == BMDDeckLinkSupportsInputFormatDetection || id == BMDDeckLinkSupportsHDRMetadata) {
            *value = true;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    // These two answer at once, with no log entry and no look at the faults.
    HRESULT GetFloat(BMDDeckLinkAttributeID, double*) override { return E_NOTIMPL; }
    HRESULT GetString(BMDDeckLinkAttributeID, const char**) override { return E_NOTIMPL; }

private:
    std::shared_ptr<Card> card_;
};

// Each query for this interface makes a new object, but the values are kept on the card. What is
// set through one object is read through another, and the settings outlive both.
class ConfigurationObj final : public IDeckLinkConfiguration, public Counted {
public:
    explicit ConfigurationObj(std::shared_ptr<Card> card)
        : Counted("IDeckLinkConfiguration", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkConfiguration", static_cast<IDeckLinkConfiguration*>(this), IID_IDeckLinkConfiguration, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT SetFlag(BMDDeckLinkConfigurationID id, bool value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::SetFlag", {id, value}); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // Any identifier is accepted and stored, known or not. GetFlag finds it from then on.
        card_->cfg_flags[id] = value;
        return S_OK;
    }
    HRESULT GetFlag(BMDDeckLinkConfigurationID id, bool* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::GetFlag", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        auto it = card_->cfg_flags.find(id);
        if (it == card_->cfg_flags.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    HRESULT SetInt(BMDDeckLinkConfigurationID id, int64_t value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::SetInt", {id, value}); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // value & (value - 1) clears the lowest set bit, which leaves 0 when there was just one: 4
        // & 3 is 0 and passes, 6 & 5 is 4 and does not. The test for value > 0 keeps out 0, which
        // would pass the bit test, and negative values. Other items are stored without a check.
        if (id == kVicn) {
            // One connection, and one the card has.
            const bool single = value > 0 && (value & (value - 1)) == 0;
            if (!single || (value & card_->input_connections) == 0) return E_INVALIDARG;
        }
        card_->cfg_ints[id] = value;
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkConfigurationID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkConfiguration::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        auto it = card_->cfg_ints.find(id);
        if (it == card_->cfg_ints.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
};

// Setting and writing are separate steps. SetInt puts the value on the card and WriteToEDID just
// counts, so edid_state() can show a value that was set but not yet written, or written more than
// once.
class EdidObj final : public IDeckLinkHDMIInputEDID, public Counted {
public:
    explicit EdidObj(std::shared_ptr<Card> card) : Counted("IDeckLinkHDMIInputEDID", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkHDMIInputEDID", static_cast<IDeckLinkHDMIInputEDID*>(this), IID_IDeckLinkHDMIInputEDID, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID id, int64_t value) override {
        if (HRESULT hr = card_->enter("IDeckLinkHDMIInputEDID::SetInt", {id, value}); hr != S_OK) return hr;
        if (id != kHIDy) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(card_->m);
        card_->edid_dynamic_range = value;
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID id, int64_t* value) override {
        if (HRESULT hr = card_->enter("IDeckLinkHDMIInputEDID::GetInt", {id}); hr != S_OK) return hr;
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        if (id != kHIDy || !card_->edid_dynamic_range) return E_INVALIDARG;
        *value = *card_->edid_dynamic_range;
        return S_OK;
    }
    HRESULT WriteToEDID() override {
        if (HRESULT hr = card_->enter("IDeckLinkHDMIInputEDID::WriteToEDID"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        ++card_->edid_writes;
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
};

// What the card reads from a frame handed to DisplayVideoFrameSync, and the
// probe of the frame's COM behaviour.
std::shared_ptr<DisplayedFrame> examine_frame(IDeckLinkVideoFrame* frame) {
    // Copies the layout, bytes and metadata, because the module may reuse or free the frame as
    // soon as DisplayVideoFrameSync returns. It then tries the frame's COM behaviour and records
    // the answers without judging them. The references it takes are given back, so the frame's
    // count ends where it began.
    InternalScope internal;
    auto rec = std::make_shared<DisplayedFrame>();
    rec->width = frame->GetWidth();
    rec->height = frame->GetHeight();
    rec->row_bytes = frame->GetRowBytes();
    rec->pixel_format = frame->GetPixelFormat();
    rec->flags = frame->GetFlags();

    void* bytes = nullptr;
    if (frame->GetBytes(&bytes) == S_OK && bytes) {
        // A row size or height that is not positive gives an empty copy, which is still present.
        // data stays null when GetBytes fails or yields no pointer, and the loopback then has no
        // bytes to deliver.
        const int64_t size = rec->row_bytes > 0 && rec->height > 0 ? rec->row_bytes * rec->height : 0;
        const auto* p = static_cast<const uint8_t*>(bytes);
        rec->data = std::make_shared<const std::vector<uint8_t>>(p, p + size);
    }

    Probe& probe = rec->probe;
    // The result and the pointer are recorded as separate facts, so S_OK with a null pointer, or a
    // failure that leaves a pointer behind, can be seen. out starts as null, so a non-null value
    // came from the frame. There is a reference to give back only when both say success.
    auto query = [&](const REFIID& iid, Probe::Qi& q) {
        void* out = nullptr;
        q.hresult = frame->QueryInterface(iid, &out);
        q.non_null = out != nullptr;
        if (q.hresult != S_OK || !out) return;
        if (iid == IID_IDeckLinkVideoFrameMetadataExtensions) {
            // Same object: asked in turn for the frame interface, it gives
            // back the frame we were handed.
            auto* md = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(out);
            void* back = nullptr;
            if (md->QueryInterface(IID_IDeckLinkVideoFrame, &back) == S_OK && back) {
                q.same_object = back == static_cast<void*>(frame);
                static_cast<IDeckLinkVideoFrame*>(back)->Release();
            }
            md->Release();
        } else {
            q.same_object = out == static_cast<void*>(frame);
            static_cast<IUnknown*>(out)->Release();
        }
    };
    query(IID_IUnknown, probe.qi_iunknown);
    query(IID_IDeckLinkVideoFrame, probe.qi_frame);
    query(IID_IDeckLinkVideoFrameMetadataExtensions, probe.qi_metadata);
    query(kUnknownIid, probe.qi_unknown);
    // The pair leaves the count as it was and keeps both returned values. For a frame on which the
    // module holds the one reference they are 2 and then 1.
    probe.addref_count = frame->AddRef();
    probe.release_count = frame->Release();

    void* md_out = nullptr;
    // Asked for a second time because the query above gave its pointer back. An item the frame
    // refuses stays an empty optional, so it is not mistaken for a value of zero.
    if (frame->QueryInterface(IID_IDeckLinkVideoFrameMetadataExtensions, &md_out) == S_OK && md_out) {
        auto* md = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(md_out);
        Metadata& meta = rec->metadata;
        meta.present = true;
        int64_t iv = 0;
        if (md->GetInt(kCspc, &iv) == S_OK) meta.colorspace = iv;
        if (md->GetInt(kEotf, &iv) == S_OK) meta.eotf = iv;
        for (int i = 0; i < kHdrFloatCount; ++i) {
            double v = 0.0;
            if (md->GetFloat(kHdrFloatIds[i], &v) == S_OK) meta.values[i] = v;
        }
        probe.has_metadata = true;
        bool flag = false;
        // Requests of the wrong type for an integer item, with the answers kept as they come. A
        // string that arrives with S_OK belongs to the caller, hence the free() below.
        probe.get_flag = md->GetFlag(kCspc, &flag);
        const char* str = nullptr;
        probe.get_string = md->GetString(kCspc, &str);
        if (probe.get_string == S_OK && str) free(const_cast<char*>(str));
        uint8_t buffer[16] = {};
        // Goes in as the room in the buffer and comes back as whatever the frame wrote there; a
        // frame that leaves it alone shows as 16 in the probe.
        uint32_t size = sizeof buffer;
        probe.get_bytes = md->GetBytes(kCspc, buffer, &size);
        probe.get_bytes_size = size;
        double fv = 0.0;
        probe.get_float_cspc = md->GetFloat(kCspc, &fv);
        probe.get_int_hdrx = md->GetInt(kHdrx, &iv);
        md->Release();
    }
    return rec;
}

// Keeps no state of its own: the enable, the history and the current signal are on the card, and
// share_or_make gives all who ask the same live object. The methods change the card only after
// enter() has returned S_OK, so an injected failure leaves the card as it was.
class OutputObj final : public IDeckLinkOutput, public Counted {
public:
    explicit OutputObj(std::shared_ptr<Card> card) : Counted("IDeckLinkOutput", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkOutput", static_cast<IDeckLinkOutput*>(this), IID_IDeckLinkOutput, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoOutputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                 BMDDisplayMode* actualMode, bool* supported) override {
        // The outputs are cleared before enter(), so a call that is made to fail still leaves
        // defined values in them. actualMode may be null; supported may not.
        if (supported) *supported = false;
        if (actualMode) *actualMode = 0;
        if (HRESULT hr = card_->enter("IDeckLinkOutput::DoesSupportVideoMode",
                                      {connection, mode, format, conversion, flags});
            hr != S_OK)
            return hr;
        if (!supported) return E_POINTER;
        std::lock_guard<std::mutex> lock(card_->m);
        // Removing the card's connections from those asked for leaves the ones it lacks, so the
        // answer is yes when nothing is left. With SDI and HDMI present, asking for both passes
        // and asking for SDI plus a third does not. The conversion mode and the flags are logged
        // but do not affect the answer.
        const bool connection_ok =
            connection == bmdVideoConnectionUnspecified ||
            (static_cast<int64_t>(connection) & ~card_->output_connections) == 0;
        const bool ok = connection_ok && card_->knows_mode_locked(mode) && is_output_format(format);
        *supported = ok;
        if (actualMode && ok) *actualMode = mode;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** result) override {
        return get_display_mode(card_, "IDeckLinkOutput", displayMode, result);
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        return get_display_mode_iterator(card_, "IDeckLinkOutput", iterator);
    }
    HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::EnableVideoOutput", {displayMode, flags}); hr != S_OK)
            return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // The mode is checked first, so an unknown one gives E_INVALIDARG even while the output is
        // on. A second enable needs a disable in between. Clearing the signal means that a
        // loopback input has no source until a frame is displayed under the new enable.
        if (!card_->knows_mode_locked(displayMode)) return E_INVALIDARG;
        if (card_->out_enabled) return E_ACCESSDENIED;
        card_->out_enabled = true;
        card_->out_mode = displayMode;
        card_->out_flags = flags;
        card_->signal.reset();
        return S_OK;
    }
    HRESULT DisableVideoOutput() override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::DisableVideoOutput"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // Disabling an output that is already off succeeds. The history and the count stay, and a
        // loopback input goes over to frames without a source from its next period.
        card_->out_enabled = false;
        card_->signal.reset();
        return S_OK;
    }
    HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, BMDPixelFormat pixelFormat,
                             BMDFrameFlags flags, IDeckLinkMutableVideoFrame** outFrame) override {
        if (outFrame) *outFrame = nullptr;
        if (HRESULT hr =
                card_->enter("IDeckLinkOutput::CreateVideoFrame", {width, height, rowBytes, pixelFormat, flags});
            hr != S_OK)
            return hr;
        if (!outFrame) return E_POINTER;
        // The order matters: the row size is compared once the width is known to be positive, and
        // the product is formed once both factors are. It is formed in 64 bits, so 30720 bytes by
        // 100000 rows gives 3072000000 and is refused instead of overflowing.
        if (!is_output_format(pixelFormat) || width <= 0 || height <= 0) return E_INVALIDARG;
        if (rowBytes < min_row_bytes(pixelFormat, width)) return E_INVALIDARG;
        if (static_cast<int64_t>(rowBytes) * height > INT32_MAX) return E_INVALIDARG;
        try {
            *outFrame = new MutableFrameObj(card_, width, height, rowBytes, pixelFormat, flags);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override {
        if (HRESULT hr = card_->enter("IDeckLinkOutput::DisplayVideoFrameSync", {frame != nullptr}); hr != S_OK)
            return hr;
        if (!frame) return E_POINTER;
        {
            // The mutex is let go before the frame is examined. That step calls the module's code
            // and copies a whole picture; with the mutex held it would stop the driver thread, and
            // it would lock up if the module called back into the card.
            std::lock_guard<std::mutex> lock(card_->m);
            if (!card_->out_enabled) return E_ACCESSDENIED;
        }
        std::shared_ptr<DisplayedFrame> rec;
        try {
            rec = examine_frame(frame);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        std::lock_guard<std::mutex> lock(card_->m);
        // The output may have been disabled or enabled anew during the examination. The record
        // takes the mode as it is now and joins the history and the count either way, but becomes
        // the loopback signal only if the output is still on. The mode is filled in before the
        // record is shared, since it is const to everyone after that.
        rec->mode = card_->out_mode;
        card_->displayed.push_back(rec);
        if (card_->displayed.size() > kDisplayedKept) card_->displayed.pop_front();
        ++card_->display_count;
        if (card_->out_enabled) card_->signal = rec;
        return S_OK;
    }

protected:
    void on_last_release() override { card_->output_released(this); }

private:
    std::shared_ptr<Card> card_;
};

// Delivery needs an enable, a callback and a start. StartStreams comes last, because it is the
// call that creates the driver thread and wakes it.
class InputObj final : public IDeckLinkInput, public Counted {
public:
    explicit InputObj(std::shared_ptr<Card> card) : Counted("IDeckLinkInput", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        return answer_query(*card_, *this, "IDeckLinkInput", static_cast<IDeckLinkInput*>(this), IID_IDeckLinkInput, iid, ppv);
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** result) override {
        return get_display_mode(card_, "IDeckLinkInput", displayMode, result);
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        return get_display_mode_iterator(card_, "IDeckLinkInput", iterator);
    }
    HRESULT EnableVideoInput(BMDDisplayMode displayMode, BMDPixelFormat pixelFormat,
                             BMDVideoInputFlags flags) override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::EnableVideoInput", {displayMode, pixelFormat, flags});
            hr != S_OK)
            return hr;
        // Unlike the output, the input accepts an enable while it is enabled, which is how a
        // callback re-arms it after a format change. Enabled for one mode with a signal in
        // another, the card reports the other; the module enables that mode, reported matches it
        // and stays, and the next event is a frame rather than a second report. An unknown mode or
        // format changes nothing.
        std::lock_guard<std::mutex> lock(card_->m);
        if (!card_->knows_mode_locked(displayMode) || !is_input_format(pixelFormat)) return E_INVALIDARG;
        // A fresh enable, or one for another mode, lets the card report the
        // signal's format again; a re-arm for the reported mode does not.
        if (!card_->in_enabled || (card_->reported && card_->reported->mode != displayMode))
            card_->reported.reset();
        card_->in_enabled = true;
        card_->in_mode = displayMode;
        card_->in_format = pixelFormat;
        card_->in_flags = flags;
        return S_OK;
    }
    HRESULT DisableVideoInput() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::DisableVideoInput"); hr != S_OK) return hr;
        std::unique_lock<std::mutex> lk(card_->m);
        // reported is cleared here but not by StopStreams, so the signal is reported again after a
        // disable and not after a stop. The wait comes last: on return no callback is running,
        // unless this call was made from inside one.
        card_->in_enabled = false;
        card_->streaming = false;
        card_->reported.reset();
        card_->wait_idle_locked(lk);
        return S_OK;
    }
    HRESULT StartStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::StartStreams"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        if (!card_->in_enabled) return E_ACCESSDENIED;
        // Setting next_tick to now makes the first frame due at once, and a frame count of 0
        // starts the timecode from zero. Calling this while the input streams restarts both. The
        // notify wakes a driver thread that sleeps without a deadline or until an old one.
        card_->streaming = true;
        card_->stream_frame = 0;
        card_->next_tick = Clock::now();
        card_->ensure_worker_locked();
        card_->cv.notify_all();
        return S_OK;
    }
    HRESULT StopStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::StopStreams"); hr != S_OK) return hr;
        std::unique_lock<std::mutex> lk(card_->m);
        card_->streaming = false;
        card_->wait_idle_locked(lk);
        return S_OK;
    }
    HRESULT PauseStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::PauseStreams"); hr != S_OK) return hr;
        std::lock_guard<std::mutex> lock(card_->m);
        // Unlike StopStreams this does not wait, so a callback may still be running when it
        // returns. The enable and the callback are kept in both cases, and StartStreams can
        // follow.
        card_->streaming = false;
        return S_OK;
    }
    HRESULT FlushStreams() override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::FlushStreams"); hr != S_OK) return hr;
        return S_OK;  // nothing is queued: frames are delivered as they are made
    }
    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        if (HRESULT hr = card_->enter("IDeckLinkInput::SetCallback", {callback != nullptr}); hr != S_OK) return hr;
        // The new callback gets its reference before it is stored, so setting the same one again
        // keeps its count above zero throughout. The old one is released after the mutex is
        // dropped, because that runs the module's code and possibly its destructor. A callback in
        // flight is not waited for; deliver() holds a reference of its own.
        if (callback) callback->AddRef();
        IDeckLinkInputCallback* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            old = std::exchange(card_->callback, callback);
        }
        if (old) old->Release();
        return S_OK;
    }

protected:
    void on_last_release() override { card_->input_released(this); }

private:
    std::shared_ptr<Card> card_;
};

// Shared per card: the live object is handed out again while it is alive.
template <class T>
T* share_or_make(const std::shared_ptr<Card>& card, T*& slot) {
    // An object whose count has reached zero can still be in the slot while its last release waits
    // for this mutex. try_share then fails, a new object takes the slot, and the old one finds
    // that it was replaced and leaves the card alone. An object's memory goes only after that
    // step, so the slot does not point at freed memory.
    std::lock_guard<std::mutex> lock(card->m);
    if (slot && slot->try_share()) return slot;
    slot = new T(card);
    return slot;
}

class DeckLinkObj final : public IDeckLink, public Counted {
public:
    explicit DeckLinkObj(std::shared_ptr<Card> card) : Counted("IDeckLink", true), card_(std::move(card)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (HRESULT hr = card_->enter(std::string("IDeckLink::QueryInterface(") + iid_name(iid) + ")"); hr != S_OK)
            return hr;
        // The flags are copied and the mutex dropped before the choice is made, because
        // share_or_make locks the same mutex and a std::mutex cannot be locked twice by one
        // thread.
        bool has_output, has_input, has_configuration, has_attributes, has_edid;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            has_output = card_->has_output;
            has_input = card_->has_input;
            has_configuration = card_->has_configuration;
            has_attributes = card_->has_attributes;
            has_edid = card_->has_hdmi_edid;
        }
        // The output and the input are shared while anyone holds them; the other three are made
        // anew for each query. Each of these comes back with one reference for the caller, so the
        // explicit add is needed for IUnknown alone. An interface switched off by configure_card
        // looks just like an unknown one.
        if (iid == IID_IUnknown) {
            *ppv = static_cast<IDeckLink*>(this);
            com_add_ref();
        } else if (iid == IID_IDeckLinkOutput && has_output) {
            *ppv = static_cast<IDeckLinkOutput*>(share_or_make(card_, card_->output_obj));
        } else if (iid == IID_IDeckLinkInput && has_input) {
            *ppv = static_cast<IDeckLinkInput*>(share_or_make(card_, card_->input_obj));
        } else if (iid == IID_IDeckLinkConfiguration && has_configuration) {
            *ppv = static_cast<IDeckLinkConfiguration*>(new ConfigurationObj(card_));
        } else if (iid == IID_IDeckLinkProfileAttributes && has_attributes) {
            *ppv = static_cast<IDeckLinkProfileAttributes*>(new AttributesObj(card_));
        } else if (iid == IID_IDeckLinkHDMIInputEDID && has_edid) {
            *ppv = static_cast<IDeckLinkHDMIInputEDID*>(new EdidObj(card_));
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT GetModelName(const char** modelName) override {
        if (!modelName) return E_POINTER;
        *modelName = nullptr;
        if (HRESULT hr = card_->enter("IDeckLink::GetModelName"); hr != S_OK) return hr;
        // The model name is the same for each card here. What tells cards apart is the display
        // name, which configure_card can change.
        char* copy = strdup("DeckLink Virtual");
        if (!copy) return E_OUTOFMEMORY;
        *modelName = copy;
        return S_OK;
    }

    HRESULT GetDisplayName(const char** displayName) override {
        if (!displayName) return E_POINTER;
        *displayName = nullptr;
        if (HRESULT hr = card_->enter("IDeckLink::GetDisplayName"); hr != S_OK) return hr;
        std::string name;
        {
            std::lock_guard<std::mutex> lock(card_->m);
            name = card_->name;
        }
        char* copy = strdup(name.c_str());
        if (!copy) return E_OUTOFMEMORY;
        *displayName = copy;
        return S_OK;
    }

private:
    std::shared_ptr<Card> card_;
};

// Holds the cards that were there when it was made. A reset() during the iteration leaves it
// handing out the old, detached cards rather than failing.
class IteratorObj final : public IDeckLinkIterator, public Counted {
public:
    explicit IteratorObj(std::vector<std::shared_ptr<Card>> cards)
        : Counted("IDeckLinkIterator", true), cards_(std::move(cards)) {}

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const std::string op = std::string("IDeckLinkIterator::QueryInterface(") + iid_name(iid) + ")";
        // No card is concerned, so the query is logged under -1, and a fault set for one
        // particular card does not match it.
        log_call(-1, op, {});
        if (HRESULT hr = injected_result(-1, op); hr != S_OK) return hr;
        if (iid == IID_IUnknown || iid == IID_IDeckLinkIterator) {
            *ppv = static_cast<IDeckLinkIterator*>(this);
            com_add_ref();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    FRAMELANE_VIRTUAL_REFCOUNT

    HRESULT Next(IDeckLink** deckLinkInstance) override {
        if (!deckLinkInstance) return E_POINTER;
        *deckLinkInstance = nullptr;
        // The card is chosen before the call is logged, so the entry and the fault lookup carry
        // its index: a fault on this operation for card 1 lets card 0 through. Past the end there
        // is no card to name and -1 is used instead.
        const size_t at = position_.fetch_add(1);
        if (at >= cards_.size()) {
            position_.store(cards_.size());
            log_call(-1, "IDeckLinkIterator::Next", {});
            if (HRESULT hr = injected_result(-1, "IDeckLinkIterator::Next"); hr != S_OK) return hr;
            return S_FALSE;
        }
        const auto& card = cards_[at];
        if (HRESULT hr = card->enter("IDeckLinkIterator::Next"); hr != S_OK) {
            position_.fetch_sub(1);  // the same card is offered again
            return hr;
        }
        *deckLinkInstance = new DeckLinkObj(card);
        return S_OK;
    }

private:
    const std::vector<std::shared_ptr<Card>> cards_;
    std::atomic<size_t> position_{0};
};

// ---------------------------------------------------------------------------
// Card: input delivery
// ---------------------------------------------------------------------------

void Card::run() {
    // Each pass starts from the current state. Hand-driven events go first and need no streaming;
    // next come loopback frames; with neither to do, the thread sleeps until notified. Because
    // quit is looked at between events, some may still be queued at the end, and they are marked
    // done with delivered left false so that their posters wake up.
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
            const Clock::time_point now = Clock::now();
            // The wait can end early, through a notify or for no reason, so the time is tested
            // again on the next pass. That is also how a stop or a hand-driven event gets
            // attention without waiting for the tick.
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
    // The extra reference keeps the callback alive while the mutex is dropped, when SetCallback or
    // the input's release may let go of the card's own. With no callback set, nothing is delivered
    // and the answer is false.
    IDeckLinkInputCallback* cb = callback;
    if (!cb) return false;
    cb->AddRef();
    in_callback = true;
    lk.unlock();
    {
        // The objects lent below share ownership of the card, so a module that keeps a frame also
        // keeps the card it came from.
        std::shared_ptr<Card> self = shared_from_this();
        if (ev.kind == Event::FormatChange) {
            auto* mode = new DisplayModeObj(self, ev.mode, false);
            cb->VideoInputFormatChanged(ev.events, mode, ev.detected);
            mode->release_own();
        } else {
            // Done with the mutex dropped, since converting a whole picture under it would hold up
            // other calls into the card.
            if (ev.loop_source) prepare_loopback_bytes(ev);
            auto* frame = new InputFrameObj(self, ev);
            cb->VideoInputFrameArrived(frame, nullptr);
            frame->release_own();
        }
    }
    // Released before the mutex is taken again, as this may be the last reference and the
    // callback's destructor may call into the card. in_callback is still true here, so a
    // StopStreams on another thread also waits for this.
    cb->Release();
    lk.lock();
    in_callback = false;
    cv.notify_all();
    return true;
}

// The next loopback event: a format change when the signal's format has not
// been reported to this enable, else the next frame.
Event Card::loopback_event_locked(Clock::time_point now) {
    Event ev;
    // There is no source when loopback is switched off, the output is disabled, or nothing has
    // been displayed since it was enabled. The frames then follow the mode the input was enabled
    // with.
    std::shared_ptr<const DisplayedFrame> source = (loopback && out_enabled) ? signal : nullptr;
    if (source && (in_flags & bmdVideoInputEnableFormatDetection)) {
        const SignalKey key{source->mode, detected_flags_for(source->pixel_format)};
        if (!reported || *reported != key) {
            // Stored before the callback hears of it, so one change gives one event even if the
            // module does not re-arm. The return below comes before the frame count and the tick
            // move on, so the frame that showed the change follows on the next pass if the input
            // still streams.
            reported = key;
            ev.kind = Event::FormatChange;
            ev.mode = key.mode;
            ev.detected = key.flags;
            // The colour space is compared with the format the input was enabled with, not with
            // the last report. A change from 8-bit to 10-bit YCbCr in the same mode alters neither
            // mode nor colour space, and the fallback keeps that event from arriving without a
            // reason.
            const bool rgb_in = detected_flags_for(in_format) & bmdDetectedVideoInputRGB444;
            const bool rgb_signal = key.flags & bmdDetectedVideoInputRGB444;
            if (key.mode != in_mode) ev.events |= bmdVideoInputDisplayModeChanged;
            if (rgb_in != rgb_signal) ev.events |= bmdVideoInputColorspaceChanged;
            if (ev.events == 0) ev.events = bmdVideoInputDisplayModeChanged;
            return ev;
        }
    }

    const uint64_t n = stream_frame++;
    const uint32_t timing_mode = source ? source->mode : in_mode;
    const double period = period_seconds_locked(timing_mode);
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
    // The next tick is counted from the last one, not from now, so small delays do not add up:
    // with 40 ms periods, tick 100 served at 105 is followed by 140. If that has passed too, as
    // when the tick is served at 200, the missed ones are dropped and the next is 240, which
    // avoids a burst of late frames.
    next_tick = (next_tick + step < now) ? now + step : next_tick + step;

    ev.kind = Event::Frame;
    ev.pixel_format = in_format;
    if (!source) {
        // The frame gets the size of the enabled mode and a matching row size, but no bytes and no
        // timecode. A module can tell it from a failed read by the flag.
        const ModeInfo info = mode_info(in_mode);
        ev.width = info.width;
        ev.height = info.height;
        ev.row_bytes = min_row_bytes(in_format, info.width);
        ev.flags = bmdFrameHasNoInputSource;
        ev.metadata.present = true;
        return ev;
    }
    ev.width = source->width;
    ev.height = source->height;
    // Of the displayed frame's flags just the HDR bit passes through. present is set below even if
    // that frame offered no metadata, so the receiver finds the interface with its values empty.
    ev.flags = source->flags & bmdFrameContainsHDRMetadata;
    ev.metadata = source->metadata;
    ev.metadata.present = true;
    ev.loop_source = source;

    // RP 188 counts frames of the nominal rate; above 30 it counts field
    // pairs and marks the second field.
    const ModeInfo info = mode_info(source->mode);
    // Rounds to the nearest whole rate: (30000 + 500) / 1001 is 30 and (24000 + 500) / 1001 is 24.
    // The fallback of 25, for a mode without a duration or a rate that rounds to 0, keeps the
    // divisions below from dividing by zero.
    int64_t fps = info.duration > 0 ? (info.scale + info.duration / 2) / info.duration : 25;
    if (fps <= 0) fps = 25;
    // At 50 frames a second, n = 124 gives 2 seconds and frame 12, and n = 125 gives the same with
    // the field mark set. At 25, n = 130 gives 5 seconds and frame 5. No numbers are dropped, so
    // at rates such as 30000 / 1001 the timecode falls slowly behind real time. The hours wrap at
    // 24.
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
    return ev;
}

// Driver thread only: the displayed picture in the input's pixel format.
void Card::prepare_loopback_bytes(Event& ev) {
    const auto& src = *ev.loop_source;
    const uint32_t from = src.pixel_format, to = ev.pixel_format;
    // Set first, so a frame that ends up without bytes still states a row size for its format. The
    // function runs without the mutex and touches the event, the unchanging source picture and the
    // cache, which belongs to this thread until it has been joined.
    ev.row_bytes = min_row_bytes(to, src.width);
    if (!src.data) return;
    // With equal formats the displayed bytes are shared as they are. The row size has to be the
    // displayed frame's own, which is larger than the least one when the module padded its rows.
    if (from == to) {
        ev.data = src.data;
        ev.row_bytes = src.row_bytes;
        return;
    }
    const bool bgra_to_r10l = from == bmdFormat8BitBGRA && to == bmdFormat10BitRGBXLE;
    const bool r10l_to_bgra = from == bmdFormat10BitRGBXLE && to == bmdFormat8BitBGRA;
    if (!bgra_to_r10l && !r10l_to_bgra) return;  // a pairing the card cannot convert
    // The module chose these sizes, so they are checked before a converter walks over the bytes:
    // each row must hold its pixels at four bytes each, and the copy must hold all the rows. For
    // 1280 by 720 in rows of 5120 that is 3686400 bytes.
    if (src.width <= 0 || src.height <= 0 || src.row_bytes < src.width * 4 ||
        static_cast<int64_t>(src.data->size()) < src.row_bytes * src.height)
        return;
    // A picture that stays on the output is delivered again each period, and this converts it
    // once. The result goes into a new vector rather than over the old one, because the module may
    // still hold a frame that shares the old bytes.
    if (cache_source != ev.loop_source || cache_format != to) {
        auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(src.width * 4 * src.height));
        if (bgra_to_r10l)
            convert_bgra_to_r10l(src.data->data(), src.row_bytes, out->data(), src.width, src.height);
        else
            convert_r10l_to_bgra(src.data->data(), src.row_bytes, out->data(), src.width, src.height);
        cache_source = ev.loop_source;
        cache_format = to;
        cache_data = std::move(out);
    }
    ev.data = cache_data;
    ev.row_bytes = src.width * 4;
}

bool Card::post(const std::shared_ptr<Event>& ev) {
    std::unique_lock<std::mutex> lk(m);
    // A callback is enough here: the input need be neither enabled nor streaming. The call returns
    // after the driver thread has delivered the event, so it must come from another thread than
    // that one, and without the mutex held. If the card is detached meanwhile, the event is marked
    // done and the answer is false.
    if (!attached.load() || quit || !callback) return false;
    ensure_worker_locked();
    events.push_back(ev);
    cv.notify_all();
    cv.wait(lk, [&] { return ev->done; });
    return ev->delivered;
}

void Card::detach() {
    std::thread t;
    IDeckLinkInputCallback* cb = nullptr;
    {
        std::lock_guard<std::mutex> lock(m);
        // quit tells the loop to end, and the thread is moved out so that it can be joined without
        // the mutex, which run() needs in order to finish. A second detach() finds no thread and
        // no callback and has nothing left to do.
        attached.store(false);
        quit = true;
        streaming = false;
        cb = std::exchange(callback, nullptr);
        t = std::move(worker);
        cv.notify_all();
    }
    // Must not run on the driver thread, which cannot join itself. After the join no callback is
    // running and the cache has no other user, so it can be cleared; the callback's reference goes
    // last, outside the mutex.
    if (t.joinable()) t.join();
    {
        std::lock_guard<std::mutex> lock(m);
        for (auto& ev : events) ev->done = true;
        events.clear();
        cache_source.reset();
        cache_data.reset();
        cv.notify_all();
    }
    if (cb) cb->Release();
}

void Card::input_released(InputObj* obj) {
    IDeckLinkInputCallback* cb = nullptr;
    {
        std::unique_lock<std::mutex> lk(m);
        if (input_obj != obj) return;  // a newer input object took over the card
        // The state is cleared before the wait, and the callback released after it. If the last
        // Release is made from inside the callback, there is no wait, and the reference taken by
        // deliver() carries the callback to its end.
        input_obj = nullptr;
        streaming = false;
        in_enabled = false;
        reported.reset();
        cb = std::exchange(callback, nullptr);
        wait_idle_locked(lk);
    }
    if (cb) cb->Release();
}

// There is nothing to wait for, since no thread serves the output. A loopback frame being
// delivered has its own share of the picture, so dropping the signal does not take its bytes away.
void Card::output_released(OutputObj* obj) {
    std::lock_guard<std::mutex> lock(m);
    if (output_obj != obj) return;
    output_obj = nullptr;
    out_enabled = false;
    signal.reset();
}

// ---------------------------------------------------------------------------
// Control helpers
// ---------------------------------------------------------------------------

void ensure_cards_locked(Globals& g) {
    if (g.initialised) return;
    g.initialised = true;
    for (int i = 0; i < 2; ++i) g.cards.push_back(std::make_shared<Card>(i));
}

std::vector<std::shared_ptr<Card>> current_cards() {
    // Returns a copy of the list, so callers can go through the cards without cards_mutex while
    // another thread replaces them.
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.cards_mutex);
    ensure_cards_locked(g);
    return g.cards;
}

std::shared_ptr<Card> card_at(int index) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.cards_mutex);
    ensure_cards_locked(g);
    // The control functions report a wrong index by exception, where the COM methods answer with
    // an HRESULT. The shared_ptr returned keeps the card alive if a reset() replaces it during the
    // call.
    if (index < 0 || static_cast<size_t>(index) >= g.cards.size())
        throw std::out_of_range("no virtual card at index " + std::to_string(index));
    return g.cards[static_cast<size_t>(index)];
}

void replace_cards(int count) {
    auto& g = globals();
    // The new cards are in place before the old ones are detached, and cards_mutex is dropped
    // first. detach() waits for a driver thread, and a callback still running there may need that
    // mutex to look up a card or to make an iterator.
    std::vector<std::shared_ptr<Card>> old;
    {
        std::lock_guard<std::mutex> lock(g.cards_mutex);
        old.swap(g.cards);
        g.initialised = true;
        for (int i = 0; i < count; ++i) g.cards.push_back(std::make_shared<Card>(i));
    }
    for (auto& c : old) c->detach();
}

// Joins the driver threads when the library is unloaded, in case nobody
// called shutdown() before.
struct ExitGuard {
    // Can run while the library is being unloaded because globals() is not destroyed. After an
    // earlier shutdown() there is no thread left to join.
    ~ExitGuard() { shutdown(); }
} g_exit_guard;

}  // namespace

// ---------------------------------------------------------------------------
// Control operations
// ---------------------------------------------------------------------------

void reset(int count) {
    // The cards go first: what the old ones log up to their detachment is then cleared with the
    // rest, and they log nothing afterwards. The reference counters and live counts are kept,
    // since objects of the old cards may still be held.
    if (count < 0) throw std::invalid_argument("card_count must not be negative");
    replace_cards(count);
    clear_faults();
    clear_calls();
}

void configure_card(int index, const CardPatch& p) {
    auto card = card_at(index);
    // Checked before the first assignment, so a refused patch changes nothing. Fields absent from
    // the patch keep their values.
    if (p.frame_interval && *p.frame_interval == 0.0)
        throw std::invalid_argument("frame_interval must be positive (negative restores the mode's period)");
    std::lock_guard<std::mutex> lock(card->m);
    if (p.name) card->name = *p.name;
    if (p.input_connections) card->input_connections = *p.input_connections;
    if (p.output_connections) card->output_connections = *p.output_connections;
    if (p.input_connection) card->cfg_ints[kVicn] = *p.input_connection;
    if (p.has_output) card->has_output = *p.has_output;
    if (p.has_input) card->has_input = *p.has_input;
    if (p.has_configuration) card->has_configuration = *p.has_configuration;
    if (p.has_attributes) card->has_attributes = *p.has_attributes;
    if (p.has_hdmi_edid) card->has_hdmi_edid = *p.has_hdmi_edid;
    if (p.loopback) card->loopback = *p.loopback;
    if (p.modes) card->modes = *p.modes;
    // Any negative value is stored as -1. A tick already set stands, and the new interval counts
    // from the frame after it.
    if (p.frame_interval) card->frame_interval = *p.frame_interval > 0 ? *p.frame_interval : -1.0;
    card->cv.notify_all();
}

int card_count() { return static_cast<int>(current_cards().size()); }

void fail(const std::string& operation, int card, int32_t result, int64_t times, int64_t skip) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.fault_mutex);
    // Added at the end, so an earlier fault on the same operation is served first and this one
    // takes over when that is used up. A negative skip counts as 0, and a fault with times 0 does
    // not fire.
    g.faults.push_back(Fault{operation, card, result, times, skip < 0 ? 0 : skip});
}

void clear_faults() {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.fault_mutex);
    g.faults.clear();
}

// Entries come oldest first. -1 selects everything, so the calls logged under no card cannot be
// asked for on their own.
std::vector<CallRecord> calls(int card) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    std::vector<CallRecord> out;
    for (const auto& r : g.log)
        if (card == -1 || r.card == card) out.push_back(r);
    return out;
}

void clear_calls() {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    g.log.clear();
}

// A leaked reference and a surplus Release cancel out in this sum, so a zero is conclusive only
// together with a release_errors() of zero.
int64_t module_references() { return globals().external.load(); }

int64_t release_errors() { return globals().release_errors.load(); }

std::map<std::string, int64_t> live_objects() {
    auto& g = globals();
    std::map<std::string, int64_t> out;
    {
        std::lock_guard<std::mutex> lock(g.live_mutex);
        for (const auto& [kind, n] : g.live)
            if (n != 0) out[kind] = n;
    }
    // Surplus releases get an entry of their own, so an empty map means that no object is live and
    // none was released too often.
    if (int64_t errors = g.release_errors.load()) out["release below zero"] = errors;
    return out;
}

std::vector<DisplayedFrame> displayed_frames(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    std::vector<DisplayedFrame> out;
    // Copies the records; the picture bytes behind them stay shared with the card.
    for (const auto& r : card->displayed) out.push_back(*r);
    return out;
}

int64_t display_count(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    return card->display_count;
}

OutputState output_state(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    // The mode and the flags keep their values after a disable, so they describe the current
    // output only while the enabled field is true. The same goes for input_state().
    return OutputState{card->out_enabled, card->out_mode, card->out_flags};
}

std::optional<bool> config_flag(int index, uint32_t item) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    auto it = card->cfg_flags.find(item);
    // An item nobody has set is told apart from one set to false.
    if (it == card->cfg_flags.end()) return std::nullopt;
    return it->second;
}

std::optional<int64_t> config_int(int index, uint32_t item) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    auto it = card->cfg_ints.find(item);
    if (it == card->cfg_ints.end()) return std::nullopt;
    return it->second;
}

EdidState edid_state(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    return EdidState{card->edid_dynamic_range, card->edid_writes};
}

InputState input_state(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    return InputState{card->in_enabled, card->in_mode,   card->in_format,
                      card->in_flags,   card->streaming, card->callback != nullptr};
}

// The values go to the callback as given. They are not compared with the signal, and reported is
// not updated, so a streaming loopback may still report its own change.
bool emit_format_change(int index, uint32_t mode, uint32_t detected_flags, uint32_t events) {
    auto card = card_at(index);
    auto ev = std::make_shared<Event>();
    ev->kind = Event::FormatChange;
    ev->mode = mode;
    ev->detected = detected_flags;
    ev->events = events;
    return card->post(ev);
}

bool emit_frame(int index, EmittedFrame frame) {
    auto card = card_at(index);
    auto ev = std::make_shared<Event>();
    ev->kind = Event::Frame;
    ev->width = frame.width;
    ev->height = frame.height;
    ev->row_bytes = frame.row_bytes;
    ev->pixel_format = frame.pixel_format;
    ev->flags = frame.flags;
    ev->metadata = frame.metadata;
    ev->timecode = frame.timecode;
    // Without data, or with get_bytes_fails set, the event carries none and the frame's GetBytes
    // returns E_FAIL. Data that is too short is filled up with zeros: 1000 bytes for 720 rows of
    // 5120 become 3686400.
    if (frame.has_data && !frame.get_bytes_fails) {
        // Never let a reader of row_bytes × height bytes run off the end.
        const int64_t needed = frame.row_bytes > 0 && frame.height > 0 ? frame.row_bytes * frame.height : 0;
        if (static_cast<int64_t>(frame.data.size()) < needed) frame.data.resize(static_cast<size_t>(needed), 0);
        ev->data = std::make_shared<const std::vector<uint8_t>>(std::move(frame.data));
    }
    return card->post(ev);
}

bool emit_no_input_frame(int index) {
    auto card = card_at(index);
    auto ev = std::make_shared<Event>();
    ev->kind = Event::Frame;
    {
        // The lock ends before post(), which takes the same mutex. For an input that is not
        // enabled, mode 0 is looked up instead of the mode left from an earlier enable.
        std::lock_guard<std::mutex> lock(card->m);
        const ModeInfo info = mode_info(card->in_enabled ? card->in_mode : 0);
        ev->width = info.width;
        ev->height = info.height;
        ev->pixel_format = card->in_format;
        ev->row_bytes = min_row_bytes(card->in_format, info.width);
    }
    ev->flags = bmdFrameHasNoInputSource;
    ev->metadata.present = true;
    return card->post(ev);
}

// The cards stay in the list, detached: the control functions can still read them, while
// create_iterator leaves them out, and a later reset() makes new ones. The list is used as it
// stands, so no default cards are made just to be shut down.
void shutdown() {
    auto& g = globals();
    std::vector<std::shared_ptr<Card>> cards;
    {
        std::lock_guard<std::mutex> lock(g.cards_mutex);
        cards = g.cards;
    }
    for (auto& c : cards) c->detach();
}

}  // namespace framelane_virtual

namespace framelane_virtual {

// There is no HRESULT to return, so any injected result but S_OK shows as a null pointer. The call
// concerns no card and is logged under -1.
IDeckLinkIterator* create_iterator() {
    log_call(-1, "CreateDeckLinkIteratorInstance", {});
    if (injected_result(-1, "CreateDeckLinkIteratorInstance") != S_OK) return nullptr;
    std::vector<std::shared_ptr<Card>> cards;
    for (auto& c : current_cards())
        if (c->attached.load()) cards.push_back(c);
    return new IteratorObj(std::move(cards));
}

namespace {
// Belongs to no card, so its calls are not logged and take no faults.
class ApiInformationObj final : public IDeckLinkAPIInformation, public Counted {
public:
    ApiInformationObj() : Counted("IDeckLinkAPIInformation", true) {}
    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDeckLinkAPIInformation) return E_NOINTERFACE;
        *ppv = static_cast<IDeckLinkAPIInformation*>(this);
        com_add_ref();
        return S_OK;
    }
    FRAMELANE_VIRTUAL_REFCOUNT
    HRESULT GetFlag(uint32_t, bool*) override { return E_NOTIMPL; }
    HRESULT GetInt(uint32_t id, int64_t* value) override {
        if (!value) return E_POINTER;
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        *value = 0x0E020100;
        return S_OK;
    }
    HRESULT GetFloat(uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT GetString(uint32_t id, const char** value) override {
        if (!value) return E_POINTER;
        // The same identifier is answered as a number by GetInt and as text here, so the two
        // belong together when either changes. The text is a malloc copy that the caller frees.
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        *value = strdup("14.2.1");
        return S_OK;
    }
};
}  // namespace

// Each call makes a new object, and its one reference is the caller's to release.
IDeckLinkAPIInformation* create_api_information() { return new ApiInformationObj(); }

}  // namespace framelane_virtual
