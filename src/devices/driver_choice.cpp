// The driver choice and CreateDeckLinkIteratorInstance(), the one entry the
// module's own code calls to reach the cards.
#include "devices/driver_choice.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "devices/card_walk.h"
#include "devices/diagnostics.h"
#include "sdk/DeckLinkAPI.h"
#include "sdk/sdk_strings.h"
#include "virtual/virtual_control.h"
#include "virtual/virtual_driver.h"

namespace DeckLink {

namespace {

using IteratorFactory = IDeckLinkIterator* (*)();
using InformationFactory = IDeckLinkAPIInformation* (*)();
using ControlEntry = const framelane::virtual_driver::Control* (*)();

struct Dispatch {
    DriverChoice choice;
    IteratorFactory make_iterator = nullptr;  // null: no cards
};

// The loaded vendor library: kept for the life of the process once its cards
// are in use, since the driver's objects and threads live in it.
struct VendorLibrary {
    void* handle = nullptr;
    IteratorFactory make_iterator = nullptr;
    InformationFactory make_information = nullptr;
    ControlEntry control_entry = nullptr;
    std::string path;
};

std::string lower_trimmed(const char* text) {
    std::string s(text ? text : "");
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The driver's version as text: its own string, else built from the 0xMMmmpp00 number.
std::string driver_version(InformationFactory make_information) {
    if (!make_information) return {};
    IDeckLinkAPIInformation* information = make_information();
    if (!information) return {};
    std::string version;
    DeckLinkString text = nullptr;
    if (information->GetString(BMDDeckLinkAPIVersion, &text) == S_OK && text) {
        const std::string utf8 = sdk_string_text(text, SdkStringEncoding::utf8);
        if (DeckLink::is_valid_utf8(utf8.c_str())) version = utf8;
    }
    free_sdk_string(text);
    if (version.empty()) {
        int64_t number = 0;
        if (information->GetInt(BMDDeckLinkAPIVersion, &number) == S_OK && number > 0) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%d.%d.%d", static_cast<int>((number >> 24) & 0xFF),
                          static_cast<int>((number >> 16) & 0xFF), static_cast<int>((number >> 8) & 0xFF));
            version = buffer;
        }
    }
    information->Release();
    return version;
}

#if defined(_WIN32)

// Windows: the driver's installer registers its classes with COM; nothing is
// loaded by name. COM is initialised (multithreaded) on each thread before
// its first CoCreateInstance; a thread already in a single-threaded apartment
// (RPC_E_CHANGED_MODE) can use COM all the same. Threads keep COM initialised
// for their lifetime: the driver's objects may outlive any one call.
HRESULT com_on_this_thread() {
    thread_local const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return result == RPC_E_CHANGED_MODE ? S_OK : result;
}

template <class Interface>
HRESULT create_driver_object(REFCLSID clsid, REFIID iid, Interface** out) {
    *out = nullptr;
    const HRESULT ready = com_on_this_thread();
    if (FAILED(ready)) return ready;
    void* object = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &object);
    if (SUCCEEDED(hr)) *out = static_cast<Interface*>(object);
    return hr;
}

IDeckLinkIterator* create_com_iterator() {
    IDeckLinkIterator* iterator = nullptr;
    create_driver_object(CLSID_CDeckLinkIterator, IID_IDeckLinkIterator, &iterator);
    return iterator;
}

IDeckLinkAPIInformation* create_com_information() {
    IDeckLinkAPIInformation* information = nullptr;
    create_driver_object(CLSID_CDeckLinkAPIInformation, IID_IDeckLinkAPIInformation, &information);
    return information;
}

std::string hresult_text(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

// The driver is usable when its iterator class can be created. On failure
// `why` says what COM answered.
bool load_vendor_library(VendorLibrary& lib, std::string& why) {
    IDeckLinkIterator* probe = nullptr;
    const HRESULT hr = create_driver_object(CLSID_CDeckLinkIterator, IID_IDeckLinkIterator, &probe);
    if (FAILED(hr) || !probe) {
        if (hr == REGDB_E_CLASSNOTREG)
            why = "the DeckLink driver is not installed (its iterator class is not registered with COM)";
        else if (hr == E_NOINTERFACE)
            why =
                "the installed DeckLink driver has no IDeckLinkIterator of SDK 12.0: Desktop Video 12.0 or newer is "
                "needed";
        else
            why = "the DeckLink driver's iterator could not be created (CoCreateInstance: " + hresult_text(hr) + ")";
        return false;
    }
    // The in-process server that made the iterator (its table lives there):
    // its file, and the control table when it is framelane's test driver.
    HMODULE server = nullptr;
    wchar_t path[MAX_PATH];
    DWORD length = 0;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           *reinterpret_cast<LPCWSTR*>(probe), &server))
        length = GetModuleFileNameW(server, path, MAX_PATH);
    probe->Release();
    lib.make_iterator = create_com_iterator;
    lib.make_information = create_com_information;
    if (server)
        lib.control_entry = reinterpret_cast<ControlEntry>(
            reinterpret_cast<void (*)()>(GetProcAddress(server, kFramelaneVirtualControlSymbol)));
    BSTR wide = length > 0 && length < MAX_PATH ? SysAllocStringLen(path, length) : nullptr;
    lib.path = wide ? sdk_string_text(wide, SdkStringEncoding::utf8) : "CDeckLinkIterator (COM)";
    SysFreeString(wide);
    return true;
}

#else

constexpr const char* kLibraryName = "libDeckLinkAPI.so";
constexpr const char* kIteratorSymbol = "CreateDeckLinkIteratorInstance_0004";
constexpr const char* kInformationSymbol = "CreateDeckLinkAPIInformationInstance_0001";

// The file the dynamic loader found for `handle`.
std::string loaded_path(void* handle) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0]) return kLibraryName;
    // A relative LD_LIBRARY_PATH entry gives a relative name; report where the file really is.
    std::unique_ptr<char, decltype(&std::free)> absolute(realpath(map->l_name, nullptr), &std::free);
    return absolute ? std::string(absolute.get()) : std::string(map->l_name);
}

// Where driver packages install the library. A Python with a loader of its
// own (Linuxbrew's, some containers') does not search them, so they are tried
// by their full paths after the normal search.
constexpr const char* kInstalledPaths[] = {"/usr/lib/libDeckLinkAPI.so", "/usr/lib64/libDeckLinkAPI.so"};

// The environment variable that names the library file to load instead.
constexpr const char* kLibraryVariable = "FRAMELANE_DRIVER_LIBRARY";

// dlopen's message for a library it could not load, or `fallback` when it gave none.
std::string load_error(const std::string& fallback) {
    const char* error = dlerror();
    return error && error[0] ? std::string(error) : fallback;
}

// Opens the file FRAMELANE_DRIVER_LIBRARY names, taken as a path and nothing
// else: no shell, no ~ or variables, and no library search for a bare name
// (which is taken in the current folder). Null, with `why`, when it does not load.
void* open_named_library(const std::string& named, std::string& why) {
    const std::string prefix = std::string(kLibraryVariable) + "=" + named + ": ";
    // The dynamic loader would read $ORIGIN, $LIB and $PLATFORM in a name as its own variables.
    if (named.find('$') != std::string::npos) {
        why = prefix + "a path with '$' is not loaded (the dynamic loader would expand it)";
        return nullptr;
    }
    const std::string path = named.find('/') == std::string::npos ? "./" + named : named;
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        why = prefix + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        why = prefix + "not a file";
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) why = prefix + load_error("could not be loaded");
    return handle;
}

// Opens libDeckLinkAPI.so by the normal search, then where installers put it.
void* open_installed_library(std::string& why) {
    dlerror();
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (handle) return handle;
    const std::string text = load_error("");
    const std::string missing = std::string(kLibraryName) + ": cannot open shared object file";
    // A library the search found but could not load is the one to explain.
    const bool found_elsewhere = !text.empty() && text.compare(0, missing.size(), missing) != 0;
    for (const char* path : kInstalledPaths) {
        dlerror();
        handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        if (handle) return handle;
        const std::string error = load_error("");
        if (!found_elsewhere && access(path, F_OK) == 0) {  // there, but it does not load
            why = error.empty() ? std::string(path) + " could not be loaded" : error;
            return nullptr;
        }
    }
    why = found_elsewhere ? text : std::string(kLibraryName) + " not found";
    return nullptr;
}

// Opens the vendor library (the file FRAMELANE_DRIVER_LIBRARY names, else the
// installed one) and resolves its entry points. On failure nothing stays
// loaded and `why` says which library or entry point was missing.
bool load_vendor_library(VendorLibrary& lib, std::string& why) {
    const char* named = std::getenv(kLibraryVariable);
    void* handle = named && named[0] ? open_named_library(named, why) : open_installed_library(why);
    if (!handle) return false;
    auto make_iterator = reinterpret_cast<IteratorFactory>(dlsym(handle, kIteratorSymbol));
    if (!make_iterator) {
        // An older driver: say which, when it can tell.
        const std::string version =
            driver_version(reinterpret_cast<InformationFactory>(dlsym(handle, kInformationSymbol)));
        why = loaded_path(handle) + " has no " + kIteratorSymbol + ": Desktop Video 12.0 or newer is needed" +
              (version.empty() ? std::string() : " (this is " + version + ")");
        dlclose(handle);
        return false;
    }
    lib.handle = handle;
    lib.make_iterator = make_iterator;
    lib.make_information = reinterpret_cast<InformationFactory>(dlsym(handle, kInformationSymbol));
    lib.control_entry = reinterpret_cast<ControlEntry>(dlsym(handle, kFramelaneVirtualControlSymbol));
    lib.path = loaded_path(handle);
    return true;
}

#endif

void use_vendor(Dispatch& d, const VendorLibrary& lib) {
    d.choice.driver = "vendor";
    d.choice.library = lib.path;
    d.choice.version = driver_version(lib.make_information);
    d.make_iterator = lib.make_iterator;
    if (lib.control_entry) {
        const framelane::virtual_driver::Control* table = lib.control_entry();
        if (framelane::virtual_driver::control_table_matches(table)) d.choice.control = table;
    }
}

void use_virtual(Dispatch& d) {
    d.choice.driver = "virtual";
    d.choice.control = &framelane::virtual_driver::control_table();
    d.make_iterator = framelane::virtual_driver::create_iterator;
}

Dispatch choose() {
    Dispatch d;
    const char* setting = std::getenv("FRAMELANE_DRIVER");
    const std::string wanted = lower_trimmed(setting);
    if (wanted == "virtual") {
        use_virtual(d);
        d.choice.reason = "FRAMELANE_DRIVER=virtual";
        return d;
    }
    if (wanted.empty() || wanted == "auto" || wanted == "vendor") {
        VendorLibrary lib;
        std::string why;
        if (load_vendor_library(lib, why)) {
            use_vendor(d, lib);
            return d;
        }
        if (wanted == "vendor") {
            d.choice.driver = "vendor";
            d.choice.reason = why;
            DeckLink::report("FRAMELANE_DRIVER=vendor, but the vendor DeckLink driver did not load (" + why +
                             "): no cards");
            return d;
        }
        use_virtual(d);
        d.choice.reason = why;
        return d;
    }
    d.choice.reason = "FRAMELANE_DRIVER=" + std::string(setting) + " is not one of auto, vendor, virtual";
    DeckLink::report("FRAMELANE_DRIVER=" + std::string(setting) +
                     " is not a driver choice (valid: auto, vendor, virtual): no cards");
    return d;
}

std::atomic<bool> g_chosen{false};

const Dispatch& dispatch() {
    static std::once_flag once;
    static Dispatch chosen;
    std::call_once(once, [] {
        chosen = choose();
        g_chosen.store(true, std::memory_order_release);
    });
    return chosen;
}

}  // namespace

const DriverChoice& driver_choice() { return dispatch().choice; }

std::string why_no_cards() {
    const Dispatch& d = dispatch();
    if (d.choice.driver != "vendor" || !d.make_iterator) return {};
    IDeckLinkIterator* iterator = d.make_iterator();
    if (!iterator) return "the driver gives no card iterator (is its kernel driver loaded?)";
    IDeckLink* card = nullptr;
    const bool any = iterator->Next(&card) == S_OK && card;
    if (card) card->Release();
    iterator->Release();
    return any ? std::string() : "the driver lists no cards (is a card installed, and its kernel driver loaded?)";
}

const DriverChoice* driver_choice_if_made() {
    return g_chosen.load(std::memory_order_acquire) ? &dispatch().choice : nullptr;
}

}  // namespace DeckLink

extern "C" IDeckLinkIterator* CreateDeckLinkIteratorInstance(void) {
    const auto& d = DeckLink::dispatch();
    return d.make_iterator ? d.make_iterator() : nullptr;
}
