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

namespace framelane_virtual {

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

class ClientCallback;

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

    // Called by the recorder on driver threads.
    void on_format_change(uint32_t events, IDeckLinkDisplayMode* mode, uint32_t detected);
    void on_frame(IDeckLinkVideoInputFrame* frame);

private:
    IDeckLink* deck_ = nullptr;
    IDeckLinkOutput* output_ = nullptr;
    IDeckLinkInput* input_ = nullptr;
    ClientCallback* callback_ = nullptr;
    std::thread::id owner_thread_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ClientEvent> events_;
    bool rearm_ = false;
};

}  // namespace framelane_virtual
