// Windows: the driver reached through COM, as the module reaches the vendor's.
//
//   com_activation absent      no driver registered: `auto` gives the virtual
//                              cards and the choice says why
//   com_activation registered  framelane's test driver (DeckLinkAPI.dll)
//                              registered with regsvr32: `vendor` finds its
//                              cards through CoCreateInstance, their names
//                              arrive through BSTRs, and every reference the
//                              walks took is released
//   com_activation named DLL   nothing registered: FRAMELANE_DRIVER_LIBRARY
//                              names a copy of the test driver DLL in a folder
//                              whose name is outside ASCII and code page 1252;
//                              `vendor` loads it by that path and finds the
//                              same cards through its own DllGetClassObject
//   com_activation named-refused missing|folder|no-class-object
//                              a named file that is not there, a folder, a DLL
//                              that is no COM server: the reason says which
//
// Also the BSTR conversions: UTF-8 for card and mode names, the ANSI code
// page (1252 under Wine) where asked for, and text the code page cannot hold.
// Prints each failed check; exits non-zero when there is one.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "checks.h"
#include "devices/card_walk.h"
#include "devices/driver_choice.h"
#include "sdk/DeckLinkAPI.h"
#include "sdk/sdk_strings.h"
#include "virtual/virtual_control.h"
#include "virtual/virtual_driver.h"

namespace {

using test_checks::check;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void strings() {
    const BSTR latin = SysAllocString(L"Cam\u00E9ra 4K");
    bool exact = false;
    check(sdk_string_text(latin, SdkStringEncoding::utf8, &exact) == "Cam\xC3\xA9ra 4K" && exact, "a name in UTF-8");
    check(GetACP() != 1252 || (sdk_string_text(latin, SdkStringEncoding::ansi, &exact) == "Cam\xE9ra 4K" && exact),
          "a name in code page 1252");
    SysFreeString(latin);
    const BSTR kana = SysAllocString(L"\u30AB\u30E1\u30E9");
    check(sdk_string_text(kana, SdkStringEncoding::utf8, &exact) == "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9" && exact,
          "a name outside 1252 in UTF-8");
    sdk_string_text(kana, SdkStringEncoding::ansi, &exact);
    check(GetACP() == CP_UTF8 || !exact, "a name outside the ANSI code page is not converted exactly");
    SysFreeString(kana);
    check(sdk_string_text(nullptr, SdkStringEncoding::ansi, &exact).empty() && exact, "a null BSTR is empty");
    const BSTR made = make_sdk_string("Cam\xC3\xA9ra");
    check(made && SysStringLen(made) == 6 && made[3] == L'\u00E9', "a BSTR made from UTF-8");
    free_sdk_string(made);
    check(make_sdk_string("\xFF") == nullptr, "no BSTR from text that is not UTF-8");
}

void absent() {
    _putenv_s("FRAMELANE_DRIVER", "auto");
    const DeckLink::DriverChoice& choice = DeckLink::driver_choice();
    check(choice.driver == "virtual",
          "auto without a registered driver uses the virtual cards (" + choice.driver + ")");
    check(contains(choice.reason, "not registered"), "the reason names the unregistered class: " + choice.reason);
    check(DeckLink::list_device_names().size() == 2, "the built-in virtual cards are listed");
}

std::wstring wide_of(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8_of(const std::wstring& wide) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                            nullptr);
    return text;
}

// The test driver's cards through the choice made: names, details, and every
// reference released after.
void walk_the_test_driver(const DeckLink::DriverChoice& choice) {
    check(!choice.version.empty(), "the driver's version through its API information class");
    std::printf("driver: %s %s\n", choice.library.c_str(), choice.version.c_str());
    const framelane::virtual_driver::Control* control = choice.control;
    check(control != nullptr, "the test driver's control table");
    if (!control) return;
    control->reset(2);
    framelane::virtual_driver::CardPatch patch;
    patch.name = "Studio A";
    control->configure_card(0, patch);
    patch.name = "Second";
    control->configure_card(1, patch);
    const auto names = DeckLink::list_device_names();
    check(names.size() == 2 && names[0] == "Studio A" && names[1] == "Second", "the driver's cards, by name");
    const auto details = DeckLink::query_device_details(0);
    check(details && details->display_name == "Studio A" && details->model_name == "DeckLink Virtual",
          "a card's details");

    // Names outside ASCII, inside code page 1252 and outside it, reach the
    // module as UTF-8, as Python reads them.
    patch.name = "Cam\xC3\xA9ra";
    control->configure_card(1, patch);
    check(DeckLink::list_device_names().at(1) == "Cam\xC3\xA9ra", "a name outside ASCII, in UTF-8");
    check(DeckLink::query_device_details(1)->display_name == "Cam\xC3\xA9ra", "and so in a listing");
    patch.name = "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9";
    control->configure_card(1, patch);
    check(DeckLink::list_device_names().at(1) == "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9",
          "a name outside code page 1252, in UTF-8");

    check(control->module_references() == 0, "every reference to the driver's objects is released");
    for (const auto& [kind, count] : control->live_objects())
        check(count == 0, "no " + kind + " is left (" + std::to_string(count) + ")");
    control->reset(0);
}

void registered() {
    _putenv_s("FRAMELANE_DRIVER", "vendor");
    const DeckLink::DriverChoice& choice = DeckLink::driver_choice();
    check(choice.driver == "vendor" && choice.reason.empty(),
          "vendor finds the registered driver (" + choice.driver + ": " + choice.reason + ")");
    check(contains(choice.library, "DeckLinkAPI.dll"), "the choice names the server's file: " + choice.library);
    walk_the_test_driver(choice);
}

void named(const std::string& test_driver) {
    // Nothing is registered: whatever is found comes from the named file.
    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK, "COM initialised");
    void* object = nullptr;
    check(CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator, &object) ==
                  REGDB_E_CLASSNOTREG &&
              !object,
          "the iterator class is not registered");
    const std::wstring folder = L"named-library-Cam\u00E9ra-\u30AB\u30E1\u30E9";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\DeckLinkAPI.dll";
    check(CopyFileW(wide_of(test_driver).c_str(), copy.c_str(), FALSE) != 0, "the test driver copied");
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(copy.c_str(), MAX_PATH, full, nullptr);
    check(length > 0 && length < MAX_PATH, "the copy's full path");
    SetEnvironmentVariableW(L"FRAMELANE_DRIVER_LIBRARY", full);
    _putenv_s("FRAMELANE_DRIVER", "vendor");
    const DeckLink::DriverChoice& choice = DeckLink::driver_choice();
    check(choice.driver == "vendor" && choice.reason.empty(),
          "vendor loads the named driver (" + choice.driver + ": " + choice.reason + ")");
    check(choice.library == utf8_of(full), "the choice names the file, in UTF-8: " + choice.library);
    walk_the_test_driver(choice);
}

void named_refused(const std::string& which) {
    std::string value;
    std::string expected;
    const char* driver = "auto";
    if (which == "missing") {
        value = "no-such-folder\\DeckLinkAPI.dll";
        driver = "vendor";
    } else if (which == "folder") {
        value = ".";
        expected = "FRAMELANE_DRIVER_LIBRARY=.: not a file";
    } else {
        wchar_t system[MAX_PATH] = {};
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        value = utf8_of(std::wstring(system, length)) + "\\kernel32.dll";
    }
    SetEnvironmentVariableW(L"FRAMELANE_DRIVER_LIBRARY", wide_of(value).c_str());
    _putenv_s("FRAMELANE_DRIVER", driver);
    const DeckLink::DriverChoice& choice = DeckLink::driver_choice();
    const std::string prefix = "FRAMELANE_DRIVER_LIBRARY=" + value + ": ";
    if (which == "missing") {
        check(choice.driver == "vendor" && choice.reason.compare(0, prefix.size(), prefix) == 0 &&
                  choice.reason.size() > prefix.size(),
              "a missing file is named with the system's reason: " + choice.reason);
        check(DeckLink::list_device_names().empty(), "vendor without its driver has no cards");
        return;
    }
    if (which == "folder")
        check(choice.reason == expected, "a folder is not loaded: " + choice.reason);
    else
        check(contains(choice.reason, "kernel32.dll has no DllGetClassObject"),
              "a DLL that is no COM server is not used: " + choice.reason);
    check(choice.driver == "virtual", "auto goes on to the virtual cards (" + choice.driver + ")");
    check(DeckLink::list_device_names().size() == 2, "the built-in virtual cards are listed");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    const std::string argument = argc == 3 ? argv[2] : "";
    const bool refused_case = argument == "missing" || argument == "folder" || argument == "no-class-object";
    if (!((argc == 2 && (mode == "absent" || mode == "registered")) || (argc == 3 && mode == "named") ||
          (argc == 3 && mode == "named-refused" && refused_case))) {
        std::printf(
            "usage: com_activation absent|registered | named DLL | named-refused missing|folder|no-class-object\n");
        return 2;
    }
    strings();
    if (mode == "absent") absent();
    if (mode == "registered") registered();
    if (mode == "named") named(argument);
    if (mode == "named-refused") named_refused(argument);
    return test_checks::finish();
}
