// What the virtual cards and the module's own COM objects answer through the
// whole vendor tables, observed through the SDK interfaces exactly as a
// program (or the vendor's driver) would call them: the methods no Python
// call reaches (model name, profile flags and strings, field dominance,
// stream times, timecode text, the driver information object, the methods
// the cards do not offer), the module's HDR frame handed around as a driver
// would, and the input callback given audio alone or a frame before any
// format change. Each observation is a key and a value; the table at the end
// holds what each must be. Prints every observation that differs, or is
// missing, and exits non-zero when there is one.
//
// Built by CMake against framelane_core (the device code and the virtual
// driver, no Python), with the cards chosen as the module chooses them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "input/decklink_input.h"
#include "output/hdr_video_frame.h"
#include "sdk/DeckLinkAPI.h"
#include "sdk/sdk_strings.h"
#include "virtual/virtual_driver.h"

namespace fv = framelane::virtual_driver;

namespace {

// What was observed, by key; a key observed twice keeps its last value.
std::map<std::string, std::string> g_seen;

// Keys are built from literals and loop values and must match the table in expected() letter for
// letter, because main looks them up by exact text.
void put(const std::string& key, const std::string& value) { g_seen[key] = value; }
// Counts and bools come through here and turn into decimal text, which is why the table expects
// "1" for a true logged() or a successful initialize() and "0" for a capture that timed out.
void put(const std::string& key, long long value) { put(key, std::to_string(value)); }

// Gives the codes the table uses their names. A result not listed here prints as a plain decimal
// number, so it still shows up readably in a FAILED line instead of being lost.
std::string result_name(HRESULT hr) {
    switch (hr) {
        case S_OK: return "S_OK";
        case S_FALSE: return "S_FALSE";
        case E_NOTIMPL: return "E_NOTIMPL";
        case E_INVALIDARG: return "E_INVALIDARG";
        case E_NOINTERFACE: return "E_NOINTERFACE";
        case E_POINTER: return "E_POINTER";
        case E_FAIL: return "E_FAIL";
        case E_ACCESSDENIED: return "E_ACCESSDENIED";
        default: return std::to_string(hr);
    }
}

// Reads the code from its most significant byte down, one character per byte: 0x48703235 gives
// 'H', 'p', '2', '5', so "Hp25". Zero is handled apart, since it would otherwise produce four NUL
// characters inside the string, and the table expects "0" for a mode that was not found.
std::string fourcc(uint32_t code) {
    if (code == 0) return "0";
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xFF);
    return s;
}

// Upper-case digits with no leading zeros, so the timecode 01:02:03:04 reads 0x1020304 and not
// 0x01020304. The longest result is "0x", 16 digits and the terminator, 19 bytes, which fits the
// buffer.
std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// A string out-parameter: its text as UTF-8 (the caller frees it), or "null".
std::string take(DeckLinkString s) {
    // A call that failed and nulled its out-pointer ends up here, so "null" in an expected value
    // means that the pointer was cleared.
    if (!s) return "null";
    std::string text = sdk_string_text(s, SdkStringEncoding::utf8);
    // The text has been copied into a std::string by now. The SDK string is gone after this line,
    // so a caller must not pass the same pointer to take() twice.
    free_sdk_string(s);
    return text;
}

// An out-pointer that is not null before the call, to see it nulled.
template <class T>
T* not_null() {
    // Address 1 is only a marker and must never be dereferenced. Whoever passes it counts on the
    // callee to overwrite it: take() would treat a marker left in place as a real string, and
    // nullness() would report it as " non-null".
    return reinterpret_cast<T*>(uintptr_t{1});
}

// The leading space lets the text be appended straight to result_name(), as in "E_NOTIMPL null".
std::string nullness(const void* p) { return p ? " non-null" : " null"; }

// Takes the pointer by reference and clears it, so a second release of the same variable does
// nothing, and a null pointer is accepted. The loop in open_card depends on both.
template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Steps through the iterator until the wanted card is reached. For index 1 the first turn takes
// card 0, and the second gives it back and takes card 1. The caller owns the returned reference
// and must release it. The result is null when there are fewer cards, which the callers do not
// expect: they ask only for 0 and 1, after main's reset(2).
IDeckLink* open_card(int index) {
    IDeckLinkIterator* it = fv::create_iterator();
    IDeckLink* card = nullptr;
    for (int i = 0; i <= index; ++i) {
        // Has to come before Next, which overwrites the pointer. The reference to the card passed
        // over would otherwise be lost and remain counted at the end of the run.
        release(card);
        // Sets the pointer to null itself, so that what a failed Next leaves in it does not
        // matter.
        if (it->Next(&card) != S_OK) card = nullptr;
    }
    it->Release();
    return card;
}

// The cast from void* is right only when `iid` names the interface T, and the compiler cannot
// check that pairing. On success the caller owns a new reference and must release it. On refusal
// the result is null.
template <class T>
T* query(IUnknown* object, const DeckLinkIID& iid) {
    void* out = nullptr;
    if (object->QueryInterface(iid, &out) != S_OK) return nullptr;
    return static_cast<T*>(out);
}

// QueryInterface for `iid`: the result, and whether it handed back `object` itself.
std::string same_object_query(IUnknown* object, const DeckLinkIID& iid) {
    void* out = nullptr;
    const HRESULT hr = object->QueryInterface(iid, &out);
    // Compares bare addresses: "same" means that the interface came back at the very address of
    // the pointer that was asked, with no second object or base-class offset in between.
    const bool same = out == static_cast<void*>(object);
    // A successful query adds a reference, so it is dropped here to leave the object's count as it
    // was. The api.Release check further down, which expects 0, relies on this. The cast works for
    // whatever interface was asked for, since COM interfaces all begin with IUnknown.
    if (out) static_cast<IUnknown*>(out)->Release();
    return result_name(hr) + (same ? " same" : " other");
}

// Searches the log by exact operation name and passes -1 where other calls give a card index. This
// also finds calls on the driver information object, which is created without naming a card.
bool logged(const std::string& operation) {
    for (const auto& call : fv::calls(-1))
        if (call.operation == operation) return true;
    return false;
}

// --- The card, its attributes and configuration ---------------------------------------------

void device_and_attributes() {
    // Card 1 is patched before it is opened, while card 0 keeps its defaults, so the two rounds
    // below show just what a patch changes. The model name becomes "Studio Model" but the display
    // name stays "DeckLink Virtual 1", and without an input GetInt(vios) drops from 0x3 to 0x2 and
    // GetFlag(infd) turns false.
    fv::CardPatch patch;
    patch.model_name = "Studio Model";
    patch.has_input = false;
    fv::configure_card(1, patch);

    for (int index = 0; index < 2; ++index) {
        const std::string card = "card" + std::to_string(index) + ".";
        IDeckLink* deck = open_card(index);
        DeckLinkString text = nullptr;
        HRESULT hr = deck->GetModelName(&text);
        // take() also frees the string, so `text` can be reused for the next call without a leak.
        put(card + "GetModelName", result_name(hr) + " " + take(text));
        hr = deck->GetDisplayName(&text);
        put(card + "GetDisplayName", result_name(hr) + " " + take(text));
        put(card + "QueryInterface(IDeckLink)", same_object_query(deck, IID_IDeckLink));
        // The marker makes the refusal a stronger check: the card must answer E_NOINTERFACE and
        // also write null over the pointer.
        void* out = not_null<void>();
        hr = deck->QueryInterface(IID_IDeckLinkStatus, &out);
        put(card + "QueryInterface(IDeckLinkStatus)", result_name(hr) + nullness(out));

        auto* attributes = query<IDeckLinkProfileAttributes>(deck, IID_IDeckLinkProfileAttributes);
        // The last id, which prints as "xxxx", is one the attributes do not know. It is asked of
        // GetFlag, GetInt and GetString alike, and the table expects E_INVALIDARG from each.
        for (uint32_t id : {uint32_t{BMDDeckLinkSupportsInputFormatDetection}, uint32_t{BMDDeckLinkSupportsHDRMetadata},
                            0x78787878u}) {
            DeckLinkBool flag = false;
            hr = attributes->GetFlag(id, &flag);
            // The flag is shown only after S_OK, so a refused id records the bare result and no
            // meaningless true or false.
            put(card + "GetFlag(" + fourcc(id) + ")", result_name(hr) + (hr != S_OK ? "" : flag ? " true" : " false"));
        }
        for (uint32_t id : {uint32_t{BMDDeckLinkPersistentID}, uint32_t{BMDDeckLinkSubDeviceIndex},
                            uint32_t{BMDDeckLinkVideoIOSupport}, uint32_t{BMDDeckLinkVideoInputConnections},
                            uint32_t{BMDDeckLinkVideoOutputConnections}, 0x78787878u}) {
            // Starts at -1 because 0 is a real answer here, as GetInt(subi) on card 0 shows. A
            // call that returned S_OK without writing would print sixteen F digits instead of
            // passing as 0x0.
            int64_t value = -1;
            hr = attributes->GetInt(id, &value);
            put(card + "GetInt(" + fourcc(id) + ")", result_name(hr) + (hr == S_OK ? " " + hex(value) : ""));
        }
        for (uint32_t id : {uint32_t{BMDDeckLinkModelName}, uint32_t{BMDDeckLinkDisplayName}, 0x78787878u}) {
            // Taking the pointer off DeckLinkString lets not_null build a marker of that type,
            // whatever pointer type the platform uses for SDK strings.
            text = not_null<std::remove_pointer_t<DeckLinkString>>();
            hr = attributes->GetString(id, &text);
            put(card + "GetString(" + fourcc(id) + ")", result_name(hr) + " " + take(text));
        }
        double number = 0.0;
        // This id answers GetInt, but asked for as a float it must be refused: an attribute is
        // found only through the getter of its own type. The key spells "vicn" by hand because a
        // single id is tried.
        put(card + "GetFloat(vicn)", result_name(attributes->GetFloat(BMDDeckLinkVideoInputConnections, &number)));
        release(attributes);
        release(deck);
    }

    // The failure must be planned before the call it is meant for. With the marker in `text`, the
    // next GetModelName shows two things at once: the planned code comes back, and the out-pointer
    // is nulled even on a failure, hence "E_ACCESSDENIED null".
    fv::fail("IDeckLink::GetModelName", 0, E_ACCESSDENIED, 1, 0);
    IDeckLink* deck = open_card(0);
    DeckLinkString text = not_null<std::remove_pointer_t<DeckLinkString>>();
    HRESULT hr = deck->GetModelName(&text);
    put("fault.GetModelName", result_name(hr) + " " + take(text));
    put("logged.IDeckLink::GetModelName", logged("IDeckLink::GetModelName"));

    auto* configuration = query<IDeckLinkConfiguration>(deck, IID_IDeckLinkConfiguration);
    double number = 0.0;
    put("configuration.SetFloat", result_name(configuration->SetFloat(0x61626364, 1.5)));
    put("configuration.GetFloat", result_name(configuration->GetFloat(0x61626364, &number)));
    DeckLinkString x = make_sdk_string("x");  // the caller's to free
    put("configuration.SetString", result_name(configuration->SetString(0x61626364, x)));
    free_sdk_string(x);
    // Marker again: GetString is not offered, but the method must still null the pointer before it
    // returns, or take() below would read address 1 as a string.
    text = not_null<std::remove_pointer_t<DeckLinkString>>();
    hr = configuration->GetString(0x61626364, &text);
    put("configuration.GetString", result_name(hr) + " " + take(text));
    put("configuration.WriteConfigurationToPreferences", result_name(configuration->WriteConfigurationToPreferences()));
    release(configuration);
    release(deck);
}

// --- Display modes --------------------------------------------------------------------------

void display_modes() {
    IDeckLink* deck = open_card(0);
    auto* output = query<IDeckLinkOutput>(deck, IID_IDeckLinkOutput);
    // The names serve only as the middle part of the keys and must match the table's spelling, as
    // in "mode.PAL.GetFlags". The codes are what the card is asked for. A mode added here is not
    // checked until expected() has rows for it.
    const std::pair<const char*, uint32_t> modes[] = {
        {"NTSC", 0x6e747363},           {"NTSC2398", 0x6e743233},
        {"NTSCp", 0x6e747370},          {"PAL", 0x70616c20},
        {"PALp", 0x70616c70},           {"HD1080i50", 0x48693530},
        {"HD1080i5994", 0x48693539},    {"HD1080p25", 0x48703235},
        {"HD720p60", 0x68703630},       {"Mode2k25", 0x326b3235},
        {"Mode4K2160p50", 0x346b3530},  {"Mode8kDCI24", 0x38643234},
        {"Mode640x480p60", 0x76676136},
    };
    for (const auto& [name, code] : modes) {
        const std::string key = std::string("mode.") + name + ".";
        IDeckLinkDisplayMode* mode = nullptr;
        // Hands over a reference on each turn, which the release at the end of the loop gives back
        // before `mode` is declared anew.
        output->GetDisplayMode(code, &mode);
        // The dominance is itself a four-character code, so it is recorded as text such as "lowr",
        // "uppr" or "prog".
        put(key + "GetFieldDominance", fourcc(mode->GetFieldDominance()));
        put(key + "GetFlags", hex(mode->GetFlags()));
        put(key + "QueryInterface(IDeckLinkDisplayMode)", same_object_query(mode, IID_IDeckLinkDisplayMode));
        release(mode);
    }
    put("logged.IDeckLinkDisplayMode::GetFieldDominance", logged("IDeckLinkDisplayMode::GetFieldDominance"));
    release(output);
    release(deck);
}

// --- The output's and the input's methods the cards do not offer ------------------------------

void unused_methods() {
    IDeckLink* deck = open_card(0);
    auto* output = query<IDeckLinkOutput>(deck, IID_IDeckLinkOutput);
    auto* input = query<IDeckLinkInput>(deck, IID_IDeckLinkInput);
    // These out-parameters are shared by many calls below. Where a value is recorded, the variable
    // is first set to something other than the expected answer, so that a call which writes
    // nothing is noticed.
    uint32_t count = 0;
    BMDTimeValue t1 = 0, t2 = 0, t3 = 0;
    double speed = 0.0;
    DeckLinkBool flag = false;
    BMDReferenceStatus status = 0;
    int16_t samples[8] = {};

    auto* ancillary = not_null<IDeckLinkVideoFrameAncillary>();
    // The marker is passed in, so the recorded "E_NOTIMPL null" shows that a method which is not
    // offered still clears its out-pointer.
    const HRESULT hr = output->CreateAncillaryData(bmdFormat10BitYUV, &ancillary);
    put("output.CreateAncillaryData", result_name(hr) + nullness(ancillary));
    put("output.SetScreenPreviewCallback", result_name(output->SetScreenPreviewCallback(nullptr)));
    put("output.SetVideoOutputFrameMemoryAllocator", result_name(output->SetVideoOutputFrameMemoryAllocator(nullptr)));
    // Scheduled playback on an output that is not enabled: what needs the
    // output is refused, the queries answer.
    put("scheduled.ScheduleVideoFrame(null)", result_name(output->ScheduleVideoFrame(nullptr, 100, 40, 1000)));
    put("scheduled.SetScheduledFrameCompletionCallback(null)",
        result_name(output->SetScheduledFrameCompletionCallback(nullptr)));
    // Starts at 7, a count the card should not give, so the 0 in "S_OK 0" must have been written
    // by the call.
    count = 7;
    std::string answer = result_name(output->GetBufferedVideoFrameCount(&count));
    put("scheduled.GetBufferedVideoFrameCount", answer + " " + std::to_string(count));
    put("scheduled.GetBufferedVideoFrameCount(null)", result_name(output->GetBufferedVideoFrameCount(nullptr)));
    put("scheduled.StartScheduledPlayback", result_name(output->StartScheduledPlayback(0, 1000, 1.0)));
    // Starts as true, the opposite of the expected answer, for the same reason.
    flag = true;
    answer = result_name(output->IsScheduledPlaybackRunning(&flag));
    put("scheduled.IsScheduledPlaybackRunning", answer + (flag ? " true" : " false"));
    put("scheduled.IsScheduledPlaybackRunning(null)", result_name(output->IsScheduledPlaybackRunning(nullptr)));
    // Both start at -1. The answer on an idle output is "S_OK 0 0.000000", the speed having six
    // decimals because std::to_string prints a double that way.
    t1 = -1;
    speed = -1.0;
    answer = result_name(output->GetScheduledStreamTime(1000, &t1, &speed));
    put("scheduled.GetScheduledStreamTime", answer + " " + std::to_string(t1) + " " + std::to_string(speed));
    // The two refusals differ: a time scale of 0 is a bad value and gives E_INVALIDARG, while a
    // missing time pointer gives E_POINTER.
    put("scheduled.GetScheduledStreamTime(0)", result_name(output->GetScheduledStreamTime(0, &t1, &speed)));
    put("scheduled.GetScheduledStreamTime(null)", result_name(output->GetScheduledStreamTime(1000, nullptr, &speed)));
    // The earlier GetScheduledStreamTime has set t1 to 0, so it goes back to -1. Without this,
    // StopScheduledPlayback could leave it alone and still appear to answer 0.
    t1 = -1;
    answer = result_name(output->StopScheduledPlayback(0, &t1, 1000));
    put("scheduled.StopScheduledPlayback", answer + " " + std::to_string(t1));
    put("scheduled.StopScheduledPlayback(scale 0)", result_name(output->StopScheduledPlayback(0, &t1, 0)));
    put("output.EnableAudioOutput", result_name(output->EnableAudioOutput(48000, 16, 2, 0)));
    // Keep this ahead of the preroll and scheduling calls: their expected E_ACCESSDENIED depends
    // on audio output being off by the time they run.
    put("output.DisableAudioOutput", result_name(output->DisableAudioOutput()));
    put("output.WriteAudioSamplesSync", result_name(output->WriteAudioSamplesSync(samples, 4, &count)));
    put("output.BeginAudioPreroll", result_name(output->BeginAudioPreroll()));
    put("output.EndAudioPreroll", result_name(output->EndAudioPreroll()));
    put("output.ScheduleAudioSamples", result_name(output->ScheduleAudioSamples(samples, 4, 0, 48000, &count)));
    put("output.GetBufferedAudioSampleFrameCount", result_name(output->GetBufferedAudioSampleFrameCount(&count)));
    put("output.FlushBufferedAudioSamples", result_name(output->FlushBufferedAudioSamples()));
    put("output.SetAudioCallback", result_name(output->SetAudioCallback(nullptr)));
    put("output.GetReferenceStatus", result_name(output->GetReferenceStatus(&status)));
    put("output.GetHardwareReferenceClock", result_name(output->GetHardwareReferenceClock(1000, &t1, &t2, &t3)));
    put("output.GetFrameCompletionReferenceTimestamp",
        result_name(output->GetFrameCompletionReferenceTimestamp(nullptr, 1000, &t1)));

    put("input.SetScreenPreviewCallback", result_name(input->SetScreenPreviewCallback(nullptr)));
    put("input.GetAvailableVideoFrameCount", result_name(input->GetAvailableVideoFrameCount(&count)));
    put("input.SetVideoInputFrameMemoryAllocator", result_name(input->SetVideoInputFrameMemoryAllocator(nullptr)));
    put("input.EnableAudioInput", result_name(input->EnableAudioInput(48000, 16, 2)));
    put("input.DisableAudioInput", result_name(input->DisableAudioInput()));
    put("input.GetAvailableAudioSampleFrameCount", result_name(input->GetAvailableAudioSampleFrameCount(&count)));
    put("input.GetHardwareReferenceClock", result_name(input->GetHardwareReferenceClock(1000, &t1, &t2, &t3)));

    // Logged with their arguments and faultable like every call.
    for (const auto& call : fv::calls(0)) {
        // The log of card 0 holds every kind of call, so the others are passed over. If there were
        // several ScheduleVideoFrame calls, the last would win, because they all write one key.
        if (call.operation != "IDeckLinkOutput::ScheduleVideoFrame") continue;
        std::string args;
        // Joins the integer form of the arguments with commas. The call made above, with no frame,
        // time 100, duration 40 and scale 1000, becomes "0,100,40,1000".
        for (const auto& a : call.args) args += (args.empty() ? "" : ",") + std::to_string(a.i);
        put("logged.IDeckLinkOutput::ScheduleVideoFrame", args);
    }
    fv::fail("IDeckLinkOutput::ScheduleAudioSamples", 0, E_ACCESSDENIED, 1, 0);
    put("fault.ScheduleAudioSamples", result_name(output->ScheduleAudioSamples(samples, 4, 0, 48000, &count)));
    // The same call with the same arguments answered S_OK earlier in this function, so the
    // E_ACCESSDENIED recorded next can only come from the planned failure.
    fv::fail("IDeckLinkInput::EnableAudioInput", 0, E_ACCESSDENIED, 1, 0);
    put("fault.EnableAudioInput", result_name(input->EnableAudioInput(48000, 16, 2)));

    // The input's mode check, as the output's, with the input's connections and formats.
    const std::tuple<const char*, uint32_t, uint32_t, uint32_t> asked[] = {
        {"r210 HD1080p25 SDI", bmdVideoConnectionSDI, 0x48703235, bmdFormat10BitRGB},
        {"v210 unknown mode", bmdVideoConnectionUnspecified, 0x12345678, bmdFormat10BitYUV},
        {"v210 HD1080p25 composite", bmdVideoConnectionComposite, 0x48703235, bmdFormat10BitYUV},
        {"BGRA HD720p60 HDMI", bmdVideoConnectionHDMI, 0x68703630, bmdFormat8BitBGRA},
    };
    // A combination the card cannot do is not an error: the call still returns S_OK, with
    // supported false and mode 0, recorded as "S_OK false 0". Only a supported one gives back its
    // mode, as in "S_OK true Hp25". The recorded text therefore needs all three parts.
    for (const auto& [name, connection, mode, format] : asked) {
        BMDDisplayMode actual = 0;
        DeckLinkBool supported = false;
        const HRESULT result = input->DoesSupportVideoMode(connection, mode, format, 0, 0, &actual, &supported);
        put(std::string("input.DoesSupportVideoMode ") + name,
            result_name(result) + (supported ? " true " : " false ") + fourcc(actual));
    }
    release(input);
    release(output);
    release(deck);
}

// --- Frames ---------------------------------------------------------------------------------

void mutable_frame() {
    IDeckLink* deck = open_card(0);
    auto* output = query<IDeckLinkOutput>(deck, IID_IDeckLinkOutput);
    IDeckLinkMutableVideoFrame* frame = nullptr;
    // A BGRA pixel takes 4 bytes, so a row of 64 pixels needs the 256 bytes given here.
    output->CreateVideoFrame(64, 2, 256, bmdFormat8BitBGRA, bmdFrameFlagDefault, &frame);
    // The two flags together read back as 0x3, a value that the planned failure further down must
    // leave in place.
    put("mutable.SetFlags", result_name(frame->SetFlags(bmdFrameFlagFlipVertical | bmdFrameContainsHDRMetadata)));
    put("mutable.GetFlags", hex(frame->GetFlags()));
    put("mutable.QueryInterface(IDeckLinkMutableVideoFrame)", same_object_query(frame, IID_IDeckLinkMutableVideoFrame));
    put("mutable.SetTimecode", result_name(frame->SetTimecode(bmdTimecodeRP188Any, nullptr)));
    put("mutable.SetTimecodeFromComponents",
        result_name(frame->SetTimecodeFromComponents(bmdTimecodeRP188Any, 1, 2, 3, 4, 0)));
    put("mutable.SetAncillaryData", result_name(frame->SetAncillaryData(nullptr)));
    put("mutable.SetTimecodeUserBits", result_name(frame->SetTimecodeUserBits(bmdTimecodeRP188Any, 7)));
    fv::fail("IDeckLinkMutableVideoFrame::SetFlags", 0, E_ACCESSDENIED, 1, 0);
    // Asks for 0, which differs from the stored 0x3, so a SetFlags that reported the failure but
    // stored the value anyway would show up as "E_ACCESSDENIED 0x0".
    const HRESULT hr = frame->SetFlags(0);
    put("fault.SetFlags", result_name(hr) + " " + hex(frame->GetFlags()));
    release(frame);
    release(output);
    release(deck);
}

// Records what each delivered frame answers while the callback holds it.
class Recorder final : public IDeckLinkInputCallback {
public:
    // Refuses every interface, even its own, and clears the out-pointer as COM requires. The
    // recorder is only ever passed as a callback pointer, so nothing in this test needs to query
    // it.
    HRESULT QueryInterface(REFIID, LPVOID* ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is atomic because references may be taken and dropped on the test's thread and on
    // the card's driver thread.
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // The new count is kept in a local, since `count_` no longer exists once the object has
        // deleted itself. Each caller sees its own decremented value, so just one of them reaches
        // 0 and deletes.
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    // Accepts a format change without restarting anything, so the input stays in the mode
    // input_frames enabled, which the expected stream times are worked out from.
    HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents, IDeckLinkDisplayMode*,
                                    BMDDetectedVideoInputFormatFlags) override {
        return S_OK;
    }
    // Called once per delivery, with or without video. The first two deliveries are the stamped
    // frames and record under "input0." and "input1."; the audio-only one comes third and records
    // under "input2.".
    HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket*) override {
        const std::string at = "input" + std::to_string(frames_++) + ".";
        // Audio alone arrives with a null frame. It must be caught here, before anything below
        // calls through the pointer, but it still uses up a number.
        if (!frame) {
            put(at + "video", "null");
            return S_OK;
        }
        // One frame lasts 1001/30000 s. In a scale of 30000 that is exactly 1001; in a scale of
        // 1000 it is 33.37, cut down to 33. Asking for both shows an exact answer and a rounded
        // one.
        for (BMDTimeScale scale : {30000, 1000}) {
            BMDTimeValue time = -1, duration = -1;
            const HRESULT hr = frame->GetStreamTime(&time, &duration, scale);
            put(at + "GetStreamTime(" + std::to_string(scale) + ")",
                result_name(hr) + " " + std::to_string(time) + " " + std::to_string(duration));
        }
        // New variables, so the refused calls below cannot touch the values already recorded from
        // the loop.
        BMDTimeValue time = -1, duration = -1;
        put(at + "GetStreamTime(0)", result_name(frame->GetStreamTime(&time, &duration, 0)));
        put(at + "GetStreamTime(null)", result_name(frame->GetStreamTime(nullptr, &duration, 1000)));

        // Read in microseconds, to compare directly with the timestamp, which is asked for in a
        // scale of 1000000 per second. The frame already existed when this is read, so its time
        // cannot be later than `now`.
        const auto now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        const HRESULT hr = frame->GetHardwareReferenceTimestamp(1000000, &time, &duration);
        // The frame was made just before it was delivered, on the steady clock.
        const bool recent = time <= now && now - time < 5000000;
        put(at + "GetHardwareReferenceTimestamp(1000000)",
            result_name(hr) + (recent ? " recent " : " not-recent ") + std::to_string(duration));
        put(at + "QueryInterface(IDeckLinkVideoInputFrame)", same_object_query(frame, IID_IDeckLinkVideoInputFrame));

        IDeckLinkTimecode* timecode = nullptr;
        // A frame without a timecode simply records none of the keys below. Such a gap does not
        // pass quietly, since main reports an expected key that was never observed.
        if (frame->GetTimecode(bmdTimecodeRP188Any, &timecode) == S_OK && timecode) {
            // In BCD each pair of decimal digits fills one byte, so 23:59:59:29 reads as
            // 0x23595929 in hexadecimal.
            put(at + "GetBCD", hex(timecode->GetBCD()));
            DeckLinkString text = nullptr;
            HRESULT result = timecode->GetString(&text);
            put(at + "timecode.GetString", result_name(result) + " " + take(text));
            BMDTimecodeUserBits bits = 0;
            result = timecode->GetTimecodeUserBits(&bits);
            put(at + "GetTimecodeUserBits", result_name(result) + " " + hex(bits));
            put(at + "QueryInterface(IDeckLinkTimecode)", same_object_query(timecode, IID_IDeckLinkTimecode));
            // GetTimecode handed over a reference, which has to be returned or the timecode would
            // still be counted as live at the end.
            timecode->Release();
        }
        return S_OK;
    }

private:
    // Private, so the recorder cannot live on the stack or be deleted from outside. Release is the
    // only way to end it.
    virtual ~Recorder() = default;
    // Starts at 1, the reference held by whoever created the object with new.
    std::atomic<ULONG> count_{1};
    int frames_ = 0;  // the card's driver thread only
};

void input_frames() {
    fv::CardPatch patch;
    patch.loopback = false;
    fv::configure_card(0, patch);
    IDeckLink* deck = open_card(0);
    auto* input = query<IDeckLinkInput>(deck, IID_IDeckLinkInput);
    auto* recorder = new Recorder;
    input->SetCallback(recorder);
    // Gives up the reference from new. From here the input's own reference keeps the recorder
    // alive, so this pointer must not be used again, and the recorder goes when the input lets go
    // of it.
    recorder->Release();
    // The mode fixes the frame duration behind all the expected times. The frames sent below are
    // far smaller than this mode's picture, which does not matter to the values recorded here.
    input->EnableVideoInput(0x48703239 /* HD1080p2997 */, bmdFormat10BitYUV, bmdVideoInputFlagDefault);

    // The first stamp has one-digit parts, the drop-frame flag and user bits, to show zero
    // padding, the ';' and the bits: "01:02:03;04". The second has two digits in each part and
    // neither flag nor bits, giving "23:59:59:29".
    const fv::Timecode stamps[] = {
        {1, 2, 3, 4, bmdTimecodeIsDropFrame, 0xDEADBEEF},
        {23, 59, 59, 29, 0, 0},
    };
    for (const auto& stamp : stamps) {
        fv::EmittedFrame frame;
        // v210 packs 6 pixels into 16 bytes, so 48 pixels take 8 groups, the 128 bytes set as the
        // row length. With a height of 1 the data is that single row.
        frame.width = 48;
        frame.height = 1;
        frame.row_bytes = 128;
        frame.pixel_format = bmdFormat10BitYUV;
        frame.data.assign(128, 0);
        frame.timecode = stamp;
        fv::emit_frame(0, frame);
    }
    // Must stay after the two stamped frames: the recorder numbers deliveries in order, and the
    // table expects the null video under "input2.video".
    fv::emit_audio_only(0);
    put("logged.IDeckLinkVideoInputFrame::GetStreamTime", logged("IDeckLinkVideoInputFrame::GetStreamTime"));
    input->DisableVideoInput();
    release(input);
    release(deck);
}

// --- Driver information ---------------------------------------------------------------------

void api_information() {
    IDeckLinkAPIInformation* info = fv::create_api_information();
    int64_t value = 0;
    HRESULT hr = info->GetInt(BMDDeckLinkAPIVersion, &value);
    put("api.GetInt(vers)", result_name(hr) + " " + hex(value));
    DeckLinkString text = nullptr;
    // The same version in text form: the bytes 0x0E, 0x02 and 0x01 of the integer 0xE020100 are
    // the 14, 2 and 1 of "14.2.1".
    hr = info->GetString(BMDDeckLinkAPIVersion, &text);
    put("api.GetString(vers)", result_name(hr) + " " + take(text));
    put("api.GetInt(xxxx)", result_name(info->GetInt(0x78787878, &value)));
    DeckLinkBool flag = false;
    // The version exists as an integer and as a string only. Asking for it as a flag or a float is
    // refused with E_INVALIDARG, just like an unknown id.
    put("api.GetFlag(vers)", result_name(info->GetFlag(BMDDeckLinkAPIVersion, &flag)));
    double number = 0;
    put("api.GetFloat(vers)", result_name(info->GetFloat(BMDDeckLinkAPIVersion, &number)));
    put("api.QueryInterface(IDeckLinkAPIInformation)", same_object_query(info, IID_IDeckLinkAPIInformation));
    // Must be read before the Release on the next line, while the object still exists.
    put("api.live", fv::live_objects()["IDeckLinkAPIInformation"]);
    // Release returns the references left. A 0 shows that this was the last one, so the query two
    // lines up gave its extra reference back. The pointer is dead after this.
    put("api.Release", static_cast<long long>(info->Release()));
    put("logged.IDeckLinkAPIInformation::GetInt", logged("IDeckLinkAPIInformation::GetInt"));
    // Creating this object involves no card, so the failure is planned with -1 in place of a card
    // index.
    fv::fail("CreateDeckLinkAPIInformationInstance", -1, E_FAIL, 1, 0);
    put("fault.CreateDeckLinkAPIInformationInstance", fv::create_api_information() ? "non-null" : "null");
}

// --- The module's HDR frame, handed around as the driver would -------------------------------

void hdr_frame() {
    IDeckLink* deck = open_card(0);
    auto* output = query<IDeckLinkOutput>(deck, IID_IDeckLinkOutput);
    IDeckLinkMutableVideoFrame* inner = nullptr;
    // v210 rows are padded to blocks of 48 pixels, 128 bytes each: 1280 pixels need 27 blocks,
    // which makes 3456 bytes. The flip flag is set so that hdr.GetFlags can show the wrapper
    // adding its own flag to the wrapped frame's, 0x3 in all.
    output->CreateVideoFrame(1280, 2, 3456, bmdFormat10BitYUV, bmdFrameFlagFlipVertical, &inner);
    void* inner_bytes = nullptr;
    // Kept only to be compared with the address the wrapper hands out later.
    inner->GetBytes(&inner_bytes);
    auto* hdr = new DeckLink::DeckLinkHdrVideoFrame(inner, DeckLink::HdrStaticMetadata{}, DeckLink::Eotf::PQ,
                                                    DeckLink::Gamut::Rec2020);
    // From here the wrapper alone keeps the wrapped frame alive. Without this release the frame
    // would outlive the wrapper, and the count would not fall from 3 to 2 when the wrapper goes.
    release(inner);
    // The calls go through the SDK interface, so they pass through the virtual table as a driver's
    // calls would.
    IDeckLinkVideoFrame* frame = hdr;

    put("hdr.GetWidth", frame->GetWidth());
    put("hdr.GetHeight", frame->GetHeight());
    put("hdr.GetRowBytes", frame->GetRowBytes());
    put("hdr.GetPixelFormat", fourcc(frame->GetPixelFormat()));
    put("hdr.GetFlags", hex(frame->GetFlags()));
    void* bytes = nullptr;
    HRESULT hr = frame->GetBytes(&bytes);
    // Equal addresses show that the wrapper exposes the wrapped frame's own buffer and not a copy
    // of it.
    put("hdr.GetBytes", result_name(hr) + (bytes == inner_bytes ? " inner" : " other"));
    auto* timecode = not_null<IDeckLinkTimecode>();
    hr = frame->GetTimecode(bmdTimecodeRP188Any, &timecode);
    put("hdr.GetTimecode", result_name(hr) + nullness(timecode));
    auto* ancillary = not_null<IDeckLinkVideoFrameAncillary>();
    hr = frame->GetAncillaryData(&ancillary);
    put("hdr.GetAncillaryData", result_name(hr) + nullness(ancillary));
    // Forwarded: what the wrapped frame answers, the wrapper answers.
    fv::fail("IDeckLinkVideoFrame::GetTimecode", 0, E_ACCESSDENIED, 1, 0);
    // The two planned codes differ from each other and from the S_FALSE answered above, so a
    // wrapper that invented its own answer, or mixed up the two methods, would be caught.
    fv::fail("IDeckLinkVideoFrame::GetAncillaryData", 0, E_INVALIDARG, 1, 0);
    put("hdr.fault.GetTimecode", result_name(frame->GetTimecode(bmdTimecodeRP188Any, &timecode)));
    put("hdr.fault.GetAncillaryData", result_name(frame->GetAncillaryData(&ancillary)));

    const std::pair<const char*, REFIID> others[] = {
        {"IDeckLinkMutableVideoFrame", IID_IDeckLinkMutableVideoFrame},
        {"IDeckLinkVideoInputFrame", IID_IDeckLinkVideoInputFrame},
        {"IDeckLinkStatus", IID_IDeckLinkStatus},
        {"IDeckLinkTimecode", IID_IDeckLinkTimecode},
    };
    for (const auto& [name, iid] : others) {
        // Reset to the marker for each interface, so each refusal has to null the pointer itself
        // and cannot profit from the one before.
        void* out = not_null<void>();
        hr = frame->QueryInterface(iid, &out);
        put(std::string("hdr.QueryInterface(") + name + ")", result_name(hr) + nullness(out));
    }
    put("hdr.references.before", fv::module_references());
    // A 0 here means that none of the calls above left a reference behind. It destroys the
    // wrapper, so neither `frame` nor `hdr` may be used afterwards.
    put("hdr.Release", static_cast<long long>(frame->Release()));
    put("hdr.references.after", fv::module_references());  // the wrapped frame went with it
    release(output);
    release(deck);
}

// --- The module's input callback ------------------------------------------------------------

// capture_frame on another thread while this one calls `emit` every
// millisecond: a capture takes only what arrives while it waits.
template <class Emit>
bool capture_while(DeckLink::DeckLinkInput& input, DeckLink::CapturedFrame& frame, int32_t timeout_ms, Emit emit) {
    // The loop below stops on this flag. It must be atomic because one thread writes it while the
    // other keeps reading it.
    std::atomic<bool> done{false};
    bool captured = false;
    std::thread capturer([&] {
        DeckLink::CaptureWaitHost no_python;
        // Writes `frame` and `captured` from the capturing thread. Neither is atomic, so the
        // calling thread must leave both alone until the join.
        captured = DeckLink::DeckLinkInput::capture_frame(*input.shared_state(), frame, timeout_ms, no_python);
        done.store(true);
    });
    // One emit would not do: it could arrive before the capture has begun to wait and be missed.
    // Repeating it until the capture returns removes that race, and the capture's timeout ends the
    // loop when nothing is taken.
    while (!done.load()) {
        emit();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Needed before the return: the thread's lambda refers to this function's locals, and the join
    // is also what makes `captured` and `frame` readable here.
    capturer.join();
    return captured;
}

void input_callback() {
    fv::CardPatch patch;
    patch.loopback = false;
    fv::configure_card(0, patch);
    {
        // Lives in an inner scope so that it is destroyed before the reference count is read at
        // the end of the function.
        DeckLink::DeckLinkInput input;
        put("callback.initialize", input.initialize(0, std::nullopt));
        put("callback.start_capture", input.start_capture(DeckLink::PixelFormat::YUV10));
        // Audio alone, over and over while a capture waits: the callback takes
        // no video frame, stores nothing and wakes nobody.
        put("callback.audio_only_delivered", fv::emit_audio_only(0));
        DeckLink::CapturedFrame frame;
        // The expected outcome is a timeout, so this step takes the full 200 ms on a good run. A
        // longer timeout would only slow the test down.
        put("callback.capture_during_audio_only", capture_while(input, frame, 200, [] { fv::emit_audio_only(0); }));
        // A frame before any format change is taken as it comes.
        fv::EmittedFrame emitted;
        // Six pixels are one v210 group of 16 bytes, yet the row is 128 bytes long with its
        // padding. The expected "6 128 128" shows that the capture keeps the sender's row length
        // and does not work out a shorter one from the width.
        emitted.width = 6;
        emitted.height = 1;
        emitted.row_bytes = 128;
        emitted.pixel_format = bmdFormat10BitYUV;
        emitted.data.assign(128, 0x5A);
        // The 5000 ms are only an upper limit: frames arrive about every millisecond, and the
        // capture returns with the first one it takes.
        const bool captured = capture_while(input, frame, 5000, [&] { fv::emit_frame(0, emitted); });
        // In order: captured, valid, width, row bytes and stored size, so a good run reads "1 1 6
        // 128 128". A missing buffer counts as size 0 instead of being dereferenced.
        put("callback.capture_first_frame", std::to_string(captured) + " " + std::to_string(frame.valid) + " " +
                                                std::to_string(frame.width) + " " + std::to_string(frame.row_bytes) +
                                                " " + std::to_string(frame.data ? frame.data->size() : 0));
        input.cleanup();
    }
    // Read after the scope above has closed, so it covers what the input held until its destructor
    // ran as well as what cleanup() let go.
    put("callback.references", fv::module_references());
}

// --- What each observation must be ----------------------------------------------------------

struct Expected {
    std::string key;
    std::string value;
};

// Joins short lists of methods that share one answer with a table of single rows. Order does not
// matter, since each row is looked up by its key.
std::vector<Expected> expected() {
    std::vector<Expected> all;
    // The methods the cards do not offer.
    for (const char* method :
         {"SetScreenPreviewCallback", "SetVideoOutputFrameMemoryAllocator", "WriteAudioSamplesSync", "SetAudioCallback",
          "GetReferenceStatus", "GetHardwareReferenceClock", "GetFrameCompletionReferenceTimestamp"})
        all.push_back({std::string("output.") + method, "E_NOTIMPL"});
    for (const char* method : {"SetScreenPreviewCallback", "GetAvailableVideoFrameCount",
                               "GetAvailableAudioSampleFrameCount", "GetHardwareReferenceClock"})
        all.push_back({std::string("input.") + method, "E_NOTIMPL"});
    for (const char* method : {"SetTimecode", "SetTimecodeFromComponents", "SetAncillaryData", "SetTimecodeUserBits"})
        all.push_back({std::string("mutable.") + method, "E_NOTIMPL"});
    // GetString is not in this list because its recorded value also tells what became of the
    // out-pointer. It has a row of its own, "E_NOTIMPL null".
    for (const char* method : {"SetFloat", "GetFloat", "SetString", "WriteConfigurationToPreferences"})
        all.push_back({std::string("configuration.") + method, "E_NOTIMPL"});
    // Values are compared as whole strings, so each must repeat the spacing and number format that
    // the matching put() builds: "S_OK 0x0" for a hex() value, "S_OK 0" for a decimal one.
    const Expected table[] = {
        // Audio enabled (48 kHz, 16-bit, 2 channels, continuous) and disabled
        // again: then the preroll and the scheduling are refused, the queries answer.
        {"output.EnableAudioOutput", "S_OK"},
        {"output.DisableAudioOutput", "S_OK"},
        {"output.BeginAudioPreroll", "E_ACCESSDENIED"},
        {"output.EndAudioPreroll", "E_ACCESSDENIED"},
        {"output.ScheduleAudioSamples", "E_ACCESSDENIED"},
        {"output.GetBufferedAudioSampleFrameCount", "S_OK"},
        {"output.FlushBufferedAudioSamples", "S_OK"},
        {"input.EnableAudioInput", "S_OK"},
        {"input.DisableAudioInput", "S_OK"},
        // The scheduled-playback methods on an output not enabled.
        {"scheduled.ScheduleVideoFrame(null)", "E_POINTER"},
        {"scheduled.SetScheduledFrameCompletionCallback(null)", "S_OK"},
        {"scheduled.GetBufferedVideoFrameCount", "S_OK 0"},
        {"scheduled.GetBufferedVideoFrameCount(null)", "E_POINTER"},
        {"scheduled.StartScheduledPlayback", "E_ACCESSDENIED"},  // the output is not enabled
        {"scheduled.IsScheduledPlaybackRunning", "S_OK false"},
        {"scheduled.IsScheduledPlaybackRunning(null)", "E_POINTER"},
        {"scheduled.GetScheduledStreamTime", "S_OK 0 0.000000"},
        {"scheduled.GetScheduledStreamTime(0)", "E_INVALIDARG"},
        {"scheduled.GetScheduledStreamTime(null)", "E_POINTER"},
        {"scheduled.StopScheduledPlayback", "S_OK 0"},
        {"scheduled.StopScheduledPlayback(scale 0)", "E_INVALIDARG"},
        // Methods not offered null their out-pointers and are logged.
        {"output.CreateAncillaryData", "E_NOTIMPL null"},
        {"configuration.GetString", "E_NOTIMPL null"},
        // Logged with their in-arguments (a null frame as 0) and faultable by name.
        {"logged.IDeckLinkOutput::ScheduleVideoFrame", "0,100,40,1000"},
        {"fault.ScheduleAudioSamples", "E_ACCESSDENIED"},
        {"fault.EnableAudioInput", "E_ACCESSDENIED"},
        // Input mode support.
        {"input.DoesSupportVideoMode r210 HD1080p25 SDI", "S_OK true Hp25"},
        {"input.DoesSupportVideoMode v210 unknown mode", "S_OK false 0"},
        {"input.DoesSupportVideoMode v210 HD1080p25 composite", "S_OK false 0"},  // the cards' inputs are SDI and HDMI
        {"input.DoesSupportVideoMode BGRA HD720p60 HDMI", "S_OK true hp60"},
        // The cards' names.
        {"card0.GetModelName", "S_OK DeckLink Virtual"},
        {"card0.GetDisplayName", "S_OK DeckLink Virtual 0"},
        {"card1.GetModelName", "S_OK Studio Model"},
        {"card1.GetDisplayName", "S_OK DeckLink Virtual 1"},
        {"card0.QueryInterface(IDeckLink)", "S_OK same"},
        {"card0.QueryInterface(IDeckLinkStatus)", "E_NOINTERFACE null"},
        {"fault.GetModelName", "E_ACCESSDENIED null"},
        {"logged.IDeckLink::GetModelName", "1"},
        // Profile attributes.
        {"card0.GetFlag(infd)", "S_OK true"},
        {"card0.GetFlag(hdrm)", "S_OK true"},
        {"card0.GetFlag(xxxx)", "E_INVALIDARG"},
        {"card1.GetFlag(infd)", "S_OK false"},  // configured without an input
        {"card1.GetFlag(hdrm)", "S_OK true"},
        {"card0.GetInt(peid)", "S_OK 0x464C0000"},
        {"card1.GetInt(peid)", "S_OK 0x464C0001"},
        {"card0.GetInt(subi)", "S_OK 0x0"},
        {"card0.GetInt(vios)", "S_OK 0x3"},  // capture and playback
        {"card1.GetInt(vios)", "S_OK 0x2"},  // playback only
        {"card0.GetInt(vicn)", "S_OK 0x3"},
        {"card0.GetInt(vocn)", "S_OK 0x3"},
        {"card0.GetInt(xxxx)", "E_INVALIDARG"},
        {"card0.GetString(mdln)", "S_OK DeckLink Virtual"},
        {"card1.GetString(mdln)", "S_OK Studio Model"},
        {"card0.GetString(dspn)", "S_OK DeckLink Virtual 0"},
        {"card0.GetString(xxxx)", "E_INVALIDARG null"},
        {"card0.GetFloat(vicn)", "E_INVALIDARG"},
        // Each display mode's field dominance and colour-space flags.
        {"mode.NTSC.GetFieldDominance", "lowr"},
        {"mode.NTSC.GetFlags", "0x2"},
        {"mode.NTSC.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.NTSC2398.GetFieldDominance", "lowr"},
        {"mode.NTSC2398.GetFlags", "0x2"},
        {"mode.NTSC2398.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.NTSCp.GetFieldDominance", "prog"},
        {"mode.NTSCp.GetFlags", "0x2"},
        {"mode.NTSCp.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.PAL.GetFieldDominance", "uppr"},
        {"mode.PAL.GetFlags", "0x2"},
        {"mode.PAL.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.PALp.GetFieldDominance", "prog"},
        {"mode.PALp.GetFlags", "0x2"},
        {"mode.PALp.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.HD1080i50.GetFieldDominance", "uppr"},
        {"mode.HD1080i50.GetFlags", "0x4"},
        {"mode.HD1080i50.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.HD1080i5994.GetFieldDominance", "uppr"},
        {"mode.HD1080i5994.GetFlags", "0x4"},
        {"mode.HD1080i5994.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.HD1080p25.GetFieldDominance", "prog"},
        {"mode.HD1080p25.GetFlags", "0x4"},
        {"mode.HD1080p25.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.HD720p60.GetFieldDominance", "prog"},
        {"mode.HD720p60.GetFlags", "0x4"},
        {"mode.HD720p60.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.Mode2k25.GetFieldDominance", "prog"},
        {"mode.Mode2k25.GetFlags", "0x4"},
        {"mode.Mode2k25.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.Mode4K2160p50.GetFieldDominance", "prog"},
        {"mode.Mode4K2160p50.GetFlags", "0xC"},
        {"mode.Mode4K2160p50.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.Mode8kDCI24.GetFieldDominance", "prog"},
        {"mode.Mode8kDCI24.GetFlags", "0xC"},
        {"mode.Mode8kDCI24.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"mode.Mode640x480p60.GetFieldDominance", "prog"},
        {"mode.Mode640x480p60.GetFlags", "0x2"},
        {"mode.Mode640x480p60.QueryInterface(IDeckLinkDisplayMode)", "S_OK same"},
        {"logged.IDeckLinkDisplayMode::GetFieldDominance", "1"},
        // A mutable frame's flags.
        {"mutable.SetFlags", "S_OK"},
        {"mutable.GetFlags", "0x3"},
        {"mutable.QueryInterface(IDeckLinkMutableVideoFrame)", "S_OK same"},
        {"fault.SetFlags", "E_ACCESSDENIED 0x3"},  // a failed SetFlags keeps the flags
        // Input frames' stream and hardware times.
        // 1080p29.97: 1001/30000 a frame; frame n starts at n x 1001 in that scale.
        {"input0.GetStreamTime(30000)", "S_OK 0 1001"},
        {"input1.GetStreamTime(30000)", "S_OK 1001 1001"},
        {"input0.GetStreamTime(1000)", "S_OK 0 33"},
        {"input1.GetStreamTime(1000)", "S_OK 33 33"},
        {"input0.GetStreamTime(0)", "E_INVALIDARG"},
        {"input0.GetStreamTime(null)", "E_POINTER"},
        {"input0.GetHardwareReferenceTimestamp(1000000)", "S_OK recent 33366"},
        {"input1.GetHardwareReferenceTimestamp(1000000)", "S_OK recent 33366"},
        {"input0.QueryInterface(IDeckLinkVideoInputFrame)", "S_OK same"},
        {"logged.IDeckLinkVideoInputFrame::GetStreamTime", "1"},
        {"input2.video", "null"},  // audio alone
        // Timecodes.
        {"input0.GetBCD", "0x1020304"},
        {"input0.timecode.GetString", "S_OK 01:02:03;04"},  // drop frame: ';' before the frames
        {"input0.GetTimecodeUserBits", "S_OK 0xDEADBEEF"},
        {"input1.GetBCD", "0x23595929"},
        {"input1.timecode.GetString", "S_OK 23:59:59:29"},
        {"input1.GetTimecodeUserBits", "S_OK 0x0"},
        {"input0.QueryInterface(IDeckLinkTimecode)", "S_OK same"},
        // The driver information object.
        {"api.GetInt(vers)", "S_OK 0xE020100"},
        {"api.GetString(vers)", "S_OK 14.2.1"},
        {"api.GetInt(xxxx)", "E_INVALIDARG"},
        {"api.GetFlag(vers)", "E_INVALIDARG"},
        {"api.GetFloat(vers)", "E_INVALIDARG"},
        {"api.QueryInterface(IDeckLinkAPIInformation)", "S_OK same"},
        {"api.live", "1"},
        {"api.Release", "0"},
        {"logged.IDeckLinkAPIInformation::GetInt", "1"},
        {"fault.CreateDeckLinkAPIInformationInstance", "null"},
        // The module's HDR frame answers the whole frame table.
        {"hdr.GetWidth", "1280"},
        {"hdr.GetHeight", "2"},
        {"hdr.GetRowBytes", "3456"},
        {"hdr.GetPixelFormat", "v210"},
        {"hdr.GetFlags", "0x3"},  // the wrapped frame's flip flag and the HDR flag
        {"hdr.GetBytes", "S_OK inner"},
        {"hdr.GetTimecode", "S_FALSE null"},
        {"hdr.GetAncillaryData", "S_FALSE null"},
        {"hdr.fault.GetTimecode", "E_ACCESSDENIED"},
        {"hdr.fault.GetAncillaryData", "E_INVALIDARG"},
        // Only its own two interfaces: never one the wrapped frame has.
        {"hdr.QueryInterface(IDeckLinkMutableVideoFrame)", "E_NOINTERFACE null"},
        {"hdr.QueryInterface(IDeckLinkVideoInputFrame)", "E_NOINTERFACE null"},
        {"hdr.QueryInterface(IDeckLinkStatus)", "E_NOINTERFACE null"},
        {"hdr.QueryInterface(IDeckLinkTimecode)", "E_NOINTERFACE null"},
        {"hdr.references.before", "3"},  // card, output, wrapped frame
        {"hdr.Release", "0"},
        {"hdr.references.after", "2"},
        // The input callback given audio alone, and a frame before any format change.
        {"callback.initialize", "1"},
        {"callback.start_capture", "1"},
        {"callback.audio_only_delivered", "1"},
        {"callback.capture_during_audio_only", "0"},  // nothing stored, nobody woken
        {"callback.capture_first_frame", "1 1 6 128 128"},
        {"callback.references", "0"},
        // Nothing left at the end.
        {"end.module_references", "0"},
        {"end.release_errors", "0"},
        {"end.live_objects", "none"},
    };
    all.insert(all.end(), std::begin(table), std::end(table));
    return all;
}

}  // namespace

int main() {
    // The cards are the virtual ones even where a vendor driver is installed.
#if defined(_WIN32)
    _putenv_s("FRAMELANE_DRIVER", "virtual");
#else
    // Set before the first call into the driver code. The last argument replaces a value already
    // in the environment, so the caller's own setting cannot send the test to real hardware.
    setenv("FRAMELANE_DRIVER", "virtual", 1);
#endif
    // The parts share only g_seen. Each starts from a fresh reset(2), so it has to make its own
    // patches and planned failures and must not count on those of an earlier part. Two cards are
    // needed because device_and_attributes opens card 1.
    for (void (*part)() : {device_and_attributes, display_modes, unused_methods, mutable_frame, input_frames,
                           api_information, hdr_frame, input_callback}) {
        fv::reset(2);
        part();
    }
    // The end checks come after all the parts, so a reference forgotten in any of them can still
    // show up here.
    fv::reset(0);
    put("end.module_references", fv::module_references());
    put("end.release_errors", fv::release_errors());
    std::string live;
    // Lists each kind with its count, so a failure names what was left over. The table expects
    // "none", the text used when the list is empty.
    for (const auto& [kind, n] : fv::live_objects()) live += kind + "=" + std::to_string(n) + " ";
    put("end.live_objects", live.empty() ? "none" : live);
    // Comes after the last question to the virtual driver. The comparison below needs only the
    // recorded strings.
    fv::shutdown();

    int failures = 0;
    const std::vector<Expected> all = expected();
    // Goes through the expected rows, not the observed ones. A key that was never recorded counts
    // as a failure, so a part that stops early cannot pass unnoticed. An observation without a row
    // is ignored: card1.GetInt(vicn), for one, is recorded but not checked.
    for (const Expected& e : all) {
        const auto seen = g_seen.find(e.key);
        if (seen == g_seen.end()) {
            std::printf("FAILED: %s was not observed (expected \"%s\")\n", e.key.c_str(), e.value.c_str());
            ++failures;
        } else if (seen->second != e.value) {
            std::printf("FAILED: %s is \"%s\", expected \"%s\"\n", e.key.c_str(), seen->second.c_str(),
                        e.value.c_str());
            ++failures;
        }
    }
    std::printf("%zu observations checked, %d failed\n", all.size(), failures);
    // Returns 1 however many rows failed. The count itself would not do as an exit status: POSIX
    // systems pass on its low 8 bits, so 256 failures would look like success.
    return failures == 0 ? 0 : 1;
}
