// The control surface of virtual_driver.h: the set of cards, their
// configuration, what they displayed, and hand-driven input events.

#include <stdexcept>
#include <utility>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

namespace {

// The caller holds g.cards_mutex. Builds the default pair, cards 0 and 1, on first use. The
// initialised flag records that a set exists, not the vector's size, so after reset(0) the empty
// set stays empty and the default cards don't come back.
void ensure_cards_locked(Globals& g) {
    if (g.initialised) return;
    g.initialised = true;
    for (int i = 0; i < 2; ++i) g.cards.push_back(std::make_shared<Card>(i));
}

// Hands out a shared_ptr, so the card outlives a reset() that swaps the set meanwhile. cards_mutex
// is dropped on return, before callers take the card's own mutex m. With two cards, indices 0 and
// 1 pass; -1 and 2 throw.
std::shared_ptr<Card> card_at(int index) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.cards_mutex);
    ensure_cards_locked(g);
    if (index < 0 || static_cast<size_t>(index) >= g.cards.size())
        throw std::out_of_range("no virtual card at index " + std::to_string(index));
    return g.cards[static_cast<size_t>(index)];
}

// Swaps in the new set in one step under cards_mutex, so other threads see either the old cards or
// the complete new ones.
void replace_cards(int count) {
    auto& g = globals();
    std::vector<std::shared_ptr<Card>> old;
    {
        std::lock_guard<std::mutex> lock(g.cards_mutex);
        old.swap(g.cards);
        // Set even for a count of 0, or the next lookup would add the default cards.
        g.initialised = true;
        for (int i = 0; i < count; ++i) g.cards.push_back(std::make_shared<Card>(i));
    }
    // Done after cards_mutex is released, because detaching can wait for a card's threads, and
    // lookups of the new cards shouldn't be held up meanwhile.
    for (auto& c : old) c->detach();
}

// Stream timing of a hand-driven frame: the next hand-driven index, in the
// input's mode.
void time_hand_frame_locked(Card& card, Event& ev) {
    // The caller holds card.m, which guards in_mode and the counter. The number is used up here,
    // before post() gives its answer: whatever post() returns for frame 4, the next hand-driven
    // frame is 5.
    const ModeInfo info = mode_info(card.in_mode);
    ev.stream_index = card.hand_frame++;
    ev.frame_duration = info.duration;
    ev.time_scale = info.scale;
    ev.made = Clock::now();
}

// Joins the driver threads when the library is unloaded, in case nobody
// called shutdown() before.
struct ExitGuard {
    ~ExitGuard() { shutdown(); }
} g_exit_guard;

}  // namespace

// Returns a copy of the list, so callers can loop over it and lock each card without holding
// cards_mutex. The pointers keep the cards alive if reset() runs during the loop.
std::vector<std::shared_ptr<Card>> current_cards() {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.cards_mutex);
    ensure_cards_locked(g);
    return g.cards;
}

}  // namespace detail

using detail::Card;
using detail::card_at;
using detail::Event;

// The count is checked before anything changes. The old cards are detached first and the fault and
// call records are cleared last, so what those cards left behind up to then doesn't carry over to
// the new set.
void reset(int count) {
    if (count < 0) throw std::invalid_argument("card_count must not be negative");
    detail::replace_cards(count);
    detail::release_idle_picture_buffers();
    clear_faults();
    clear_calls();
}

// Fields left unset in the patch keep the card's present value. All changes are made under one
// hold of card->m, so other holders of the lock never see half a patch.
void configure_card(int index, const CardPatch& p) {
    auto card = card_at(index);
    // Checked before the first assignment, so a rejected patch leaves the card as it was.
    if (p.frame_interval && *p.frame_interval == 0.0)
        throw std::invalid_argument("frame_interval must be positive (negative restores the mode's period)");
    std::lock_guard<std::mutex> lock(card->m);
    if (p.name) card->name = *p.name;
    if (p.model_name) card->model_name = *p.model_name;
    if (p.input_connections) card->input_connections = *p.input_connections;
    if (p.output_connections) card->output_connections = *p.output_connections;
    // Stored in the same map that config_int() reads, so the connection set here shows up there
    // under kVicn.
    if (p.input_connection) card->cfg_ints[detail::kVicn] = *p.input_connection;
    if (p.has_output) card->has_output = *p.has_output;
    if (p.has_input) card->has_input = *p.has_input;
    if (p.has_configuration) card->has_configuration = *p.has_configuration;
    if (p.has_attributes) card->has_attributes = *p.has_attributes;
    if (p.has_hdmi_edid) card->has_hdmi_edid = *p.has_hdmi_edid;
    if (p.loopback) card->loopback = *p.loopback;
    if (p.modes) card->modes = *p.modes;
    // Folds every negative interval into the single marker -1.0: 0.02 stays 0.02, while -5 becomes
    // -1.0.
    if (p.frame_interval) card->frame_interval = *p.frame_interval > 0 ? *p.frame_interval : -1.0;
    if (p.format_detection) card->format_detection = *p.format_detection;
    if (p.little_endian_rgb_capture) card->little_endian_rgb_capture = *p.little_endian_rgb_capture;
    if (p.high_frame_rate_timecode) card->high_frame_rate_timecode = *p.high_frame_rate_timecode;
    if (p.duplex) card->duplex = *p.duplex;
    if (p.stall_input) card->input_stall = *p.stall_input;
    if (p.uses_memory_allocator) card->uses_memory_allocator = *p.uses_memory_allocator;
    if (p.max_audio_channels) card->max_audio_channels = *p.max_audio_channels;
    if (p.audio_write_limit) card->audio_write_limit = *p.audio_write_limit;
    // Wakes whoever waits on the card's cv, so that changed settings can be looked at now and not
    // only when the wait runs out.
    card->cv.notify_all();
}

// Counting also creates the default cards if no set exists yet, so a first call returns 2.
int card_count() { return static_cast<int>(detail::current_cards().size()); }

// The card keeps its records behind pointers. Each is copied while the lock is held, so the list
// returned doesn't grow or shrink as the card displays more.
std::vector<DisplayedFrame> displayed_frames(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    std::vector<DisplayedFrame> out;
    for (const auto& r : card->displayed) out.push_back(*r);
    return out;
}

std::vector<PlaybackRecord> playback_log(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    return std::vector<PlaybackRecord>(card->playback_log.begin(), card->playback_log.end());
}

// Everything is read under one hold of the lock, so the values belong to the same moment, for
// example the buffered count and the running flag.
PlaybackStatus playback_status(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    PlaybackStatus s;
    s.running = card->playback;
    s.buffered = card->out_buffer.size();
    // Reports only whether a callback is set; the pointer itself stays inside the card, so no
    // reference to it has to be managed.
    s.callback = card->out_callback != nullptr;
    s.slots = card->playback_slot;
    s.callback_probe = card->callback_probe;
    s.audio_enabled = card->audio_out_enabled;
    s.audio_sample_type = card->audio_out_type;
    s.audio_channels = card->audio_out_channels;
    s.audio_stream_type = card->audio_out_stream;
    s.audio_preroll = card->audio_preroll;
    s.audio_buffered = static_cast<uint64_t>(card->audio_out_buffered);
    s.audio_periods_silent = card->audio_periods_silent;
    return s;
}

int64_t display_count(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    return card->display_count;
}

OutputState output_state(int index) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    return OutputState{card->out_enabled, card->out_mode, card->out_flags};
}

// An empty result means the card has no entry for the item, which differs from an entry holding
// false.
std::optional<bool> config_flag(int index, uint32_t item) {
    auto card = card_at(index);
    std::lock_guard<std::mutex> lock(card->m);
    auto it = card->cfg_flags.find(item);
    if (it == card->cfg_flags.end()) return std::nullopt;
    return it->second;
}

// As with config_flag(), a stored 0 is returned as 0 and only a missing entry gives an empty
// result.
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
    // Filled by position, so the order here must follow the order of the fields in InputState.
    InputState state{card->in_enabled,          card->in_mode,       card->in_format, card->in_flags, card->streaming,
                     card->callback != nullptr, card->missed_periods};
    state.memory_allocator = card->in_allocator != nullptr;
    // The two allocator counters below are loaded one after the other as atomics, so holding
    // card->m alone doesn't promise that they match each other.
    state.allocator_buffers = card->allocator_buffers.load();
    state.allocator_allocations = card->allocator_allocations.load();
    state.audio_enabled = card->audio_in_enabled;
    state.audio_sample_type = card->audio_in_type;
    state.audio_channels = card->audio_in_channels;
    return state;
}

// Passes the values on unchecked, so a test can announce a mode that the card doesn't list. Like
// the other emit functions, it calls post() without holding card->m.
bool emit_format_change(int index, uint32_t mode, uint32_t detected_flags, uint32_t events) {
    auto card = card_at(index);
    auto ev = std::make_shared<Event>();
    ev->kind = Event::FormatChange;
    ev->mode = mode;
    ev->detected = detected_flags;
    ev->events = events;
    return card->post(ev);
}

// Takes the frame by value because its data may be padded here. A frame without data, or one with
// get_bytes_fails set, is posted with no picture attached.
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
    if (frame.has_data && !frame.get_bytes_fails) {
        // Never let a reader of row_bytes × height bytes run off the end.
        const int64_t needed = frame.row_bytes > 0 && frame.height > 0 ? frame.row_bytes * frame.height : 0;
        // With 16 row bytes, height 4 and 40 bytes supplied, 64 are needed and 24 zeros are
        // appended. Longer data is kept whole, and a zero or negative size needs nothing.
        if (static_cast<int64_t>(frame.data.size()) < needed) frame.data.resize(static_cast<size_t>(needed), 0);
        ev->data = std::make_shared<const PictureBytes>(frame.data.begin(), frame.data.end());
    }
    {
        std::lock_guard<std::mutex> lock(card->m);
        detail::time_hand_frame_locked(*card, *ev);
    }
    return card->post(ev);
}

// Sends a frame without picture bytes, sized from the enabled input mode, or from the lookup of
// mode 0 while the input is off.
bool emit_no_input_frame(int index) {
    auto card = card_at(index);
    auto ev = std::make_shared<Event>();
    ev->kind = Event::Frame;
    {
        std::lock_guard<std::mutex> lock(card->m);
        const ModeInfo info = mode_info(card->in_enabled ? card->in_mode : 0);
        ev->width = info.width;
        ev->height = info.height;
        ev->pixel_format = card->in_format;
        ev->row_bytes = detail::driver_row_bytes(card->in_format, info.width);
        detail::time_hand_frame_locked(*card, *ev);
    }
    ev->flags = bmdFrameHasNoInputSource;
    ev->metadata.present = true;
    return card->post(ev);
}

// Takes no frame number, so the count of hand-driven frames goes on unbroken around it.
bool emit_audio_only(int index) {
    auto card = card_at(index);
    auto ev = std::make_shared<Event>();
    ev->kind = Event::AudioOnly;
    return card->post(ev);
}

// Reads g.cards directly, because current_cards() would create the default cards just to detach
// them. The cards stay in the set, and the exit guard calls this again, so detach() must bear
// being repeated.
void shutdown() {
    auto& g = detail::globals();
    std::vector<std::shared_ptr<Card>> cards;
    {
        std::lock_guard<std::mutex> lock(g.cards_mutex);
        cards = g.cards;
    }
    for (auto& c : cards) c->detach();
}

// Covers the current set only, not cards replaced by reset(). Cards are locked one at a time, so
// the sum isn't a snapshot of a single moment.
int64_t kept_callbacks() {
    int64_t kept = 0;
    for (auto& c : detail::current_cards()) {
        std::lock_guard<std::mutex> lock(c->m);
        kept += static_cast<int64_t>(c->kept_callbacks.size());
    }
    return kept;
}

}  // namespace framelane::virtual_driver
