// The walk over the SDK's card iterator and the queries built on it.

#include "devices/card_walk.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "devices/diagnostics.h"
#include "sdk/DeckLinkAPI.h"

namespace DeckLink {

namespace {}  // namespace

// Well-formed means no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(const char* text) {
    // Bytes are read as unsigned because plain char may be signed, and then lead bytes such as
    // 0xC3 would be negative and pass the ASCII test below.
    auto s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int extra;
        uint32_t cp;
        // C0 and C1 are refused as lead bytes because they could only begin overlong forms of
        // ASCII, so two-byte sequences need no range check later. For C3 A9, cp starts as 0x03 and
        // becomes (0x03 << 6) | 0x29 = 0xE9.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        ++s;
        for (int i = 0; i < extra; ++i, ++s) {
            if ((*s & 0xC0) != 0x80) return false;  // also stops at the terminating NUL
            cp = (cp << 6) | (*s & 0x3F);
        }
        // The lead byte alone does not settle these cases: E0 80 80 decodes to 0, an overlong
        // form, and F4 90 80 80 decodes to 0x110000, past the last code point.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

// The caller's card is dropped before anything can fail, so a result other than Found leaves
// `card` empty rather than holding an earlier device.
CardLookup find_card(int32_t device_index, ComRef<IDeckLink>& card) {
    card.reset();
    ComRef<IDeckLinkIterator> iterator(CreateDeckLinkIteratorInstance());
    // Tested before the index, so a negative index also gives NoIterator when no iterator can be
    // created.
    if (!iterator) return CardLookup::NoIterator;
    if (device_index < 0) return CardLookup::NotFound;

    // Next is called exactly device_index + 1 times; each call first lets go
    // of the card the previous one gave, so only the last card stays held.
    for (int64_t position = 0; position <= device_index; ++position) {
        // The position is 64-bit so that the increment after the largest int32_t index cannot
        // overflow.
        card.reset();
        IDeckLink* next = nullptr;
        if (iterator->Next(&next) != S_OK) return CardLookup::NotFound;
        card = ComRef<IDeckLink>(next);
    }
    // The last Next may return S_OK with a null card; that counts as NotFound, so Found guarantees
    // a usable pointer.
    return card ? CardLookup::Found : CardLookup::NotFound;
}

std::string duplex_name(int64_t code) {
    switch (code) {
        case bmdDuplexFull: return "full";
        case bmdDuplexHalf: return "half";
        case bmdDuplexSimplex: return "simplex";
        case bmdDuplexInactive: return "inactive";
        default: return std::string();
    }
}

namespace {

// On cards with several sub-devices the active profile may leave one without
// streams; such a sub-device is listed like any other but cannot be opened.
bool is_inactive_sub_device(IDeckLink* card) {
    // Inactive only when the card says so: if the attributes or the duplex value cannot be read,
    // the card counts as active and open_card goes on with it.
    const auto attributes = query<IDeckLinkProfileAttributes>(card, IID_IDeckLinkProfileAttributes);
    int64_t duplex = 0;
    return attributes && attributes->GetInt(BMDDeckLinkDuplex, &duplex) == S_OK && duplex == bmdDuplexInactive;
}

}  // namespace

// Besides a failed lookup, an inactive sub-device is refused with its own report. `card` is empty
// whenever this returns false.
bool open_card(int32_t device_index, ComRef<IDeckLink>& card) {
    switch (find_card(device_index, card)) {
        case CardLookup::Found:
            if (is_inactive_sub_device(card.get())) {
                card.reset();
                report("DeckLink device at index " + std::to_string(device_index) +
                       " is inactive in the card's current profile (choose a profile that uses it)");
                return false;
            }
            return true;
        case CardLookup::NoIterator: report("Could not create DeckLink iterator"); return false;
        case CardLookup::NotFound: break;
    }
    report("Could not find DeckLink device at index ", device_index);
    return false;
}

// An entry's place in the result equals the device index only while every earlier card gave a
// name: if the second of three cards fails GetDisplayName, names[1] belongs to index 2. A name
// that cannot be converted makes take_sdk_string throw, which ends the whole listing.
std::vector<std::string> list_device_names() {
    std::vector<std::string> names;
    ComRef<IDeckLinkIterator> iterator(CreateDeckLinkIteratorInstance());
    if (!iterator) return names;
    for (;;) {
        IDeckLink* next = nullptr;
        if (iterator->Next(&next) != S_OK) break;
        ComRef<IDeckLink> card(next);
        if (!card) break;  // S_OK without a card: treat as the end
        DeckLinkString name = nullptr;
        if (card->GetDisplayName(&name) == S_OK) names.push_back(take_sdk_string(name, SdkStringEncoding::utf8));
    }
    return names;
}

// Each field keeps its default unless its own query succeeds, so a card without attributes still
// gets its name. Unlike query_device_details, this throws for a name that cannot be converted.
DeviceCapabilities query_device_capabilities(int32_t device_index) {
    DeviceCapabilities capabilities;
    ComRef<IDeckLink> card;
    if (find_card(device_index, card) != CardLookup::Found) return capabilities;

    DeckLinkString name = nullptr;
    if (card->GetDisplayName(&name) == S_OK) capabilities.name = take_sdk_string(name, SdkStringEncoding::utf8);

    if (auto attributes = query<IDeckLinkProfileAttributes>(card.get(), IID_IDeckLinkProfileAttributes)) {
        int64_t connections = 0;
        // The value is a bit set of connectors; one set bit is enough to count as support.
        if (attributes->GetInt(BMDDeckLinkVideoInputConnections, &connections) == S_OK)
            capabilities.supports_input = connections != 0;
        connections = 0;
        if (attributes->GetInt(BMDDeckLinkVideoOutputConnections, &connections) == S_OK)
            capabilities.supports_output = connections != 0;
    }
    return capabilities;
}

namespace {

// A name for a listing: an unreadable or malformed one is left empty.
template <class Getter>
std::string listing_name(Getter get) {
    DeckLinkString raw = nullptr;
    if (get(&raw) != S_OK) return std::string();
    bool exact = true;
    const std::string text = sdk_string_text(raw, SdkStringEncoding::utf8, &exact);
    // Freed before the checks below, so both ways out are covered; `text` is a separate
    // std::string and stays usable.
    free_sdk_string(raw);
    if (!exact || !is_valid_utf8(text.c_str())) return std::string();
    return text;
}

}  // namespace

std::optional<DeviceDetails> query_device_details(int32_t device_index) {
    ComRef<IDeckLink> card;
    if (find_card(device_index, card) != CardLookup::Found) return std::nullopt;
    DeviceDetails details;
    details.index = device_index;
    details.display_name = listing_name([&](DeckLinkString* out) { return card->GetDisplayName(out); });
    details.model_name = listing_name([&](DeckLinkString* out) { return card->GetModelName(out); });

    const auto attributes = query<IDeckLinkProfileAttributes>(card.get(), IID_IDeckLinkProfileAttributes);
    // The index and names already gathered are still returned; the remaining fields keep their
    // defaults.
    if (!attributes) return details;
    int64_t value = 0;
    if (attributes->GetInt(BMDDeckLinkVideoInputConnections, &value) == S_OK) details.input_connections = value;
    value = 0;
    if (attributes->GetInt(BMDDeckLinkVideoOutputConnections, &value) == S_OK) details.output_connections = value;
    // A flag is copied only on S_OK, so an engaged false means the card answered no, while a
    // failed query leaves the optional disengaged.
    DeckLinkBool flag = false;
    if (attributes->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &flag) == S_OK)
        details.supports_format_detection = flag;
    flag = false;
    if (attributes->GetFlag(BMDDeckLinkSupportsHDRMetadata, &flag) == S_OK) details.supports_hdr_metadata = flag;
    value = 0;
    // duplex_name gives an empty string for an unknown code, which is treated like no answer, so
    // an engaged `duplex` is never empty.
    if (attributes->GetInt(BMDDeckLinkDuplex, &value) == S_OK && !duplex_name(value).empty())
        details.duplex = duplex_name(value);
    return details;
}

std::string bstr_to_string(const char* name) {
    // Null must be caught first, since is_valid_utf8 dereferences its argument.
    if (!name) return std::string();
    if (!is_valid_utf8(name)) throw std::runtime_error("Could not convert DeckLink string to UTF-8");
    return std::string(name);
}

std::string take_sdk_string(DeckLinkString name, SdkStringEncoding encoding) {
    struct Owned {
        DeckLinkString text;
        ~Owned() { free_sdk_string(text); }
    } owned{name};  // freed once, even when conversion throws
    bool exact = true;
    const std::string text = sdk_string_text(owned.text, encoding, &exact);
    if (!exact) throw std::runtime_error("Could not convert DeckLink string to UTF-8");
    // Passing the converted text on adds the UTF-8 check, so a conversion that was exact but gave
    // malformed UTF-8 throws as well.
    return bstr_to_string(text.c_str());
}

}  // namespace DeckLink
