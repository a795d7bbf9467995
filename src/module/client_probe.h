// A small SDK client over the virtual cards: drives a card through the SDK
// interfaces exactly as an application would (iterator, QueryInterface,
// output frames, input callback) and records what the card delivers. Used by
// the driver's own tests and useful to check a set-up without the device
// classes. Plain C++; registered into Python by bind_virtual.cpp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/DeckLinkAPI.h"
#include "virtual/virtual_driver.h"

namespace framelane::virtual_driver {

// Display names through CreateDeckLinkIteratorInstance / Next / GetDisplayName.
std::vector<std::string> client_device_names();

struct ClientMode {
    uint32_t code = 0;
    std::string name;
    long width = 0, height = 0;
    int64_t duration = 0, scale = 0;
};

// The modes one side of a card reports through its display-mode iterator.
std::vector<ClientMode> client_display_modes(int card, bool output);

struct ClientEvent {
    bool format_change = false;
    uint32_t events = 0, mode = 0, detected = 0;  // format change
    long width = 0, height = 0, row_bytes = 0;    // frame
    uint32_t pixel_format = 0, flags = 0;
    bool has_bytes = false;
    std::vector<uint8_t> bytes;
    std::optional<Timecode> timecode;
    Metadata metadata;
    bool on_client_thread = false;  // delivered on the thread that made the client
};

// One scheduled frame the card reported back to the client's completion callback.
struct ClientCompletion {
    std::vector<uint8_t> head;  // the frame's first bytes (up to 8), as the client filled it
    uint32_t result = 0;
    bool on_client_thread = false;
};

class ClientCallback;
class ClientOutputCallback;

class Client {
public:
    explicit Client(int card);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool opened() const { return deck_ != nullptr; }

    HRESULT enable_output(uint32_t mode, uint32_t flags);
    HRESULT disable_output();
    HRESULT display(const std::vector<uint8_t>& data, int32_t width, int32_t height, int32_t row_bytes,
                    uint32_t pixel_format, uint32_t flags);
    // display(), with the frame handed to the card inside a wrapper frame of
    // the client's, as an application wraps frames to add to them. Its
    // QueryInterface answers IUnknown and the frame interface itself, and
    // other IDs by `answers`: "rightly" (E_NOINTERFACE and null), "through"
    // (the wrapped frame's own answer, so its IUnknown is another object's),
    // "dangling" (E_NOINTERFACE, but the wrapped frame's pointer left in the
    // out-parameter). E_INVALIDARG for any other word.
    HRESULT display_wrapped(const std::vector<uint8_t>& data, int32_t width, int32_t height, int32_t row_bytes,
                            uint32_t pixel_format, const std::string& answers);

    // Scheduled playback through the output: a frame made and filled like
    // display()'s, scheduled for `time` (the client keeps no reference).
    HRESULT schedule(const std::vector<uint8_t>& data, int32_t width, int32_t height, int32_t row_bytes,
                     uint32_t pixel_format, int64_t time, int64_t duration, int64_t scale, uint32_t flags);
    // Registers (or with false removes) a completion callback that records
    // every report: completions() and stopped_reports().
    HRESULT set_completion_callback(bool on);
    HRESULT start_playback(int64_t start, int64_t scale, double speed);
    std::pair<HRESULT, int64_t> stop_playback(int64_t stop_time, int64_t scale);
    std::pair<HRESULT, uint32_t> buffered();
    std::pair<HRESULT, bool> playback_running();
    std::pair<HRESULT, std::pair<int64_t, double>> stream_time(int64_t scale);
    std::vector<ClientCompletion> completions();
    int stopped_reports();
    bool wait_completions(size_t count, double timeout_seconds);

    HRESULT set_callback();  // registers the recorder
    HRESULT enable_input(uint32_t mode, uint32_t pixel_format, uint32_t flags);
    HRESULT disable_input();
    HRESULT start();
    HRESULT stop();
    HRESULT pause();
    HRESULT flush();

    // On a format change, re-arm the input as an application does: pause,
    // enable for the new mode with a format chosen from the detected flags,
    // flush, start — all from inside the callback.
    void set_rearm(bool on);

    // Configuration, profile attributes and HDMI EDID, each through a fresh
    // QueryInterface released before returning. The value is meaningful
    // only when the HRESULT is S_OK.
    HRESULT config_set_int(uint32_t id, int64_t value);
    std::pair<HRESULT, int64_t> config_get_int(uint32_t id);
    HRESULT config_set_flag(uint32_t id, bool value);
    std::pair<HRESULT, bool> config_get_flag(uint32_t id);
    std::pair<HRESULT, int64_t> attribute_int(uint32_t id);
    HRESULT edid_set_int(uint32_t id, int64_t value);
    std::pair<HRESULT, int64_t> edid_get_int(uint32_t id);
    HRESULT edid_write();

    std::vector<ClientEvent> events();
    // Waits (without any driver lock) until `count` events are recorded.
    bool wait_events(size_t count, double timeout_seconds);

    void close();

    // Called by the recorders on driver threads.
    void on_format_change(uint32_t events, IDeckLinkDisplayMode* mode, uint32_t detected);
    void on_frame(IDeckLinkVideoInputFrame* frame);
    void on_completion(IDeckLinkVideoFrame* frame, uint32_t result);
    void on_playback_stopped();

private:
    IDeckLink* deck_ = nullptr;
    IDeckLinkOutput* output_ = nullptr;
    IDeckLinkInput* input_ = nullptr;
    ClientCallback* callback_ = nullptr;
    ClientOutputCallback* output_callback_ = nullptr;
    std::thread::id owner_thread_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ClientEvent> events_;
    std::vector<ClientCompletion> completions_;
    int stopped_reports_ = 0;
    bool rearm_ = false;
};

}  // namespace framelane::virtual_driver
