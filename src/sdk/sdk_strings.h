// The SDK's strings (DeckLinkString) on both platforms: what the caller of a
// string out-parameter owns and frees, and what a driver object of ours hands
// out. Linux: a `const char*` in UTF-8 from malloc, freed with free().
// Windows: a BSTR (UTF-16 from the system's string allocator), freed with
// SysFreeString and converted with WideCharToMultiByte.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/DeckLinkAPI.h"

// Frees a string a successful SDK call handed out; null is allowed.
inline void free_sdk_string(DeckLinkString text) {
#if defined(_WIN32)
    SysFreeString(text);
#else
    std::free(const_cast<char*>(text));
#endif
}

// Which narrow encoding a string is wanted in. Linux strings are UTF-8
// already. On Windows every name the module hands to Python is converted to
// UTF-8, card names included: Python reads the text as UTF-8, and a card name
// in the process's ANSI code page would reach it garbled or not at all once
// it holds a character outside ASCII. The ANSI form is there for text meant
// for the console's code page.
enum class SdkStringEncoding { utf8, ansi };

// The text of an SDK string in `encoding` (empty for null). On Windows, text
// the code page cannot represent comes out with the code page's default
// character; `exact` is false then (and for UTF-16 that is not well formed).
inline std::string sdk_string_text(DeckLinkString text, SdkStringEncoding encoding, bool* exact = nullptr) {
    if (exact) *exact = true;
    if (!text) return std::string();
#if defined(_WIN32)
    const int units = static_cast<int>(SysStringLen(text));
    if (units == 0) return std::string();
    const UINT page = encoding == SdkStringEncoding::utf8 ? CP_UTF8 : CP_ACP;
    // UTF-8 has no default character: invalid UTF-16 fails the call instead.
    const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    BOOL defaulted = FALSE;
    BOOL* defaulted_out = page == CP_UTF8 ? nullptr : &defaulted;
    const int bytes = WideCharToMultiByte(page, flags, text, units, nullptr, 0, nullptr, defaulted_out);
    if (bytes <= 0) {
        if (exact) *exact = false;
        return std::string();
    }
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(page, flags, text, units, &narrow[0], bytes, nullptr, defaulted_out);
    if (exact && defaulted) *exact = false;
    return narrow;
#else
    (void)encoding;
    return std::string(text);
#endif
}

// A new SDK string holding `utf8`, owned by whoever receives it (null when
// out of memory or, on Windows, when `utf8` is not UTF-8).
inline DeckLinkString make_sdk_string(const std::string& utf8) {
#if defined(_WIN32)
    if (utf8.empty()) return SysAllocStringLen(L"", 0);
    const int bytes = static_cast<int>(utf8.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), bytes, nullptr, 0);
    if (units <= 0) return nullptr;
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (!text) return nullptr;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), bytes, text, units);
    return text;
#else
    char* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (copy) std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
    return copy;
#endif
}
