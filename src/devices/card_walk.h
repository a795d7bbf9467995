// Finding cards: the walk over the SDK's card iterator, the card-name list and
// the capability query. A card's index is its position in the walk, from 0.
// Nothing is cached: every call opens a fresh iterator and releases everything
// it obtained before returning (apart from the card it hands back).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/com_ref.h"
#include "sdk/sdk_strings.h"
#include "vocabulary/video_vocabulary.h"

namespace DeckLink {

enum class CardLookup {
    Found,
    NoIterator,  // the iterator could not be created
    NotFound,    // no card at that index (negative, or past the last card)
};

// Walks to the card at `device_index`, calling Next exactly index + 1 times and
// keeping only the last card. On Found, `card` owns one reference to it.
CardLookup find_card(int32_t device_index, ComRef<IDeckLink>& card);

// find_card for the device classes' initialize: reports "Could not create
// DeckLink iterator" or "Could not find DeckLink device at index N" and returns
// false when there is no card to open.
bool open_card(int32_t device_index, ComRef<IDeckLink>& card);

// Display names of all cards in walk order; a card whose name cannot be read
// contributes nothing. Never reports.
std::vector<std::string> list_device_names();

// Name and input/output support of one card; the empty record when there is
// no such card. Never reports.
DeviceCapabilities query_device_capabilities(int32_t device_index);

// What a card says about itself, for listings.
struct DeviceDetails {
    int32_t index = 0;
    std::string display_name;
    std::string model_name;
    int64_t input_connections = 0;  // bit set of video connections; 0 when unreadable
    int64_t output_connections = 0;
    std::optional<bool> supports_format_detection;  // disengaged: the card did not say
    std::optional<bool> supports_hdr_metadata;
    // The sub-device's duplex mode in the card's active profile: "full",
    // "half", "simplex" or "inactive"; disengaged when the card did not say.
    std::optional<std::string> duplex;
};

// The name of a duplex mode ('dupx'), or the empty string for a code that is none.
std::string duplex_name(int64_t code);

// The card at `device_index`, or nothing when there is no such card. Names
// that cannot be read are left empty (and are never thrown for). Never reports.
std::optional<DeviceDetails> query_device_details(int32_t device_index);

// An SDK name string as a narrow string: on this flavour the UTF-8 text is
// taken as it is; null gives the empty string. Text that is not well-formed
// UTF-8 cannot become a Python str: that is a failed conversion, thrown as
// std::runtime_error (RuntimeError in Python). Does not free `name`.
std::string bstr_to_string(const char* name);

// Takes an SDK-owned name string (may be null), converts it and frees it once,
// also when the conversion throws. Windows hands out UTF-16: card names are
// converted to the ANSI code page, display-mode names to UTF-8; a name the
// page cannot hold, or that is not UTF-8 after it, fails like text that is
// not UTF-8 on Linux.
std::string take_sdk_string(DeckLinkString name, SdkStringEncoding encoding = SdkStringEncoding::utf8);

// True when `text` (not null) is well-formed UTF-8 up to its terminating NUL.
bool is_valid_utf8(const char* text);

}  // namespace DeckLink
