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
// loaded by name unless FRAMELANE_DRIVER_LIBRARY names the DLL (below). COM
// is initialised (multithreaded) on each thread before its first
// CoCreateInstance; a thread already in a single-threaded apartment
// (RPC_E_CHANGED_MODE) can use COM all the same.
//
// It is never uninitialised (no CoUninitialize balances it), on purpose: the
// driver's objects outlive the call that made them (a card held by Python, a
// callback the driver's threads call), and CoUninitialize of a thread's last
// initialisation unloads the in-process servers it loaded (the driver's DLL)
// while those objects' code still runs in them. A thread keeps COM until it
// ends, which is what the threads calling in here are expected to do anyway.
HRESULT com_on_this_thread() {
    thread_local const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return result == RPC_E_CHANGED_MODE ? S_OK : result;
}

// The class factories of a driver named by FRAMELANE_DRIVER_LIBRARY, from its
// own DllGetClassObject: kept (with the DLL) for the life of the process once
// its cards are in use. Null otherwise, and for a class the DLL does not serve.
IClassFactory* g_named_iterator_factory = nullptr;
IClassFactory* g_named_information_factory = nullptr;

template <class Interface>
HRESULT create_driver_object(REFCLSID clsid, REFIID iid, Interface** out) {
    *out = nullptr;
    const HRESULT ready = com_on_this_thread();
    if (FAILED(ready)) return ready;
    void* object = nullptr;
    IClassFactory* named = clsid == CLSID_CDeckLinkIterator         ? g_named_iterator_factory
                           : clsid == CLSID_CDeckLinkAPIInformation ? g_named_information_factory
                                                                    : nullptr;
    const HRESULT hr = g_named_iterator_factory
                           ? (named ? named->CreateInstance(nullptr, iid, &object) : CLASS_E_CLASSNOTAVAILABLE)
                           : CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &object);
    if (SUCCEEDED(hr) && object) *out = static_cast<Interface*>(object);
    return SUCCEEDED(hr) && !object ? E_POINTER : hr;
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

std::string utf8_of(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

// The system's message for an error code, in UTF-8, without its line end.
std::string system_message(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message = text && length > 0 ? std::wstring(text, length) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error) : utf8_of(message);
}

// The file a loaded module was loaded from, in UTF-8 (empty when unknown).
std::string module_path(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return utf8_of(path.substr(0, length));
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// Why the driver's iterator class could not be made, from what COM (or the
// named DLL's class factory) answered.
std::string iterator_failure(HRESULT hr, const std::string& named) {
    if (hr == E_NOINTERFACE)
        return (named.empty() ? std::string("the installed DeckLink driver") : named) +
               " has no IDeckLinkIterator of SDK 12.0: Desktop Video 12.0 or newer is needed";
    return (named.empty() ? std::string("the DeckLink driver's iterator could not be created (CoCreateInstance: ")
                          : named + ": the iterator could not be created (IClassFactory::CreateInstance: ") +
           hresult_text(hr) + ")";
}

constexpr const wchar_t* kLibraryVariableWide = L"FRAMELANE_DRIVER_LIBRARY";
constexpr const char* kLibraryVariable = "FRAMELANE_DRIVER_LIBRARY";

// The value of FRAMELANE_DRIVER_LIBRARY as the system holds it (UTF-16, any
// character a path may have); empty when unset or empty.
std::wstring named_library_setting() {
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(kLibraryVariableWide, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return {};
        if (length < value.size()) return value.substr(0, length);
        value.resize(length);
    }
}

// The driver DLL FRAMELANE_DRIVER_LIBRARY names, loaded by its path and used
// through its own DllGetClassObject, as COM would use a registered in-process
// server, without the registry: the path is taken as it is (a bare name is a
// file in the current folder, never one found by the DLL search), and the
// DLLs it needs are looked for beside it first. On failure nothing stays
// loaded and `why` says what was wrong.
bool load_named_library(const std::wstring& named, VendorLibrary& lib, std::string& why) {
    const std::string prefix = std::string(kLibraryVariable) + "=" + utf8_of(named) + ": ";
    const bool has_folder = named.find_first_of(L"\\/:") != std::wstring::npos;
    const std::wstring relative = has_folder ? named : L".\\" + named;
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        why = prefix + system_message(GetLastError());
        return false;
    }
    full.resize(length);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = prefix + system_message(GetLastError());
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = prefix + "not a file";
        return false;
    }
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        why = prefix + system_message(GetLastError());
        return false;
    }
    const std::string path = module_path(module).empty() ? utf8_of(full) : module_path(module);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get_class_object =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!get_class_object) {
        why =
            path + " has no DllGetClassObject: it is not a COM in-process server such as the driver's DeckLinkAPI.dll";
        FreeLibrary(module);
        return false;
    }
    const HRESULT ready = com_on_this_thread();
    IClassFactory* iterator_factory = nullptr;
    HRESULT hr = FAILED(ready) ? ready
                               : get_class_object(CLSID_CDeckLinkIterator, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&iterator_factory));
    if (FAILED(hr) || !iterator_factory) {
        why = path + " does not serve the DeckLink iterator class (DllGetClassObject: " +
              hresult_text(FAILED(hr) ? hr : E_POINTER) + ")";
        FreeLibrary(module);
        return false;
    }
    void* probe = nullptr;
    hr = iterator_factory->CreateInstance(nullptr, IID_IDeckLinkIterator, &probe);
    if (FAILED(hr) || !probe) {
        why = iterator_failure(FAILED(hr) ? hr : E_POINTER, path);
        iterator_factory->Release();
        FreeLibrary(module);
        return false;
    }
    static_cast<IDeckLinkIterator*>(probe)->Release();
    IClassFactory* information_factory = nullptr;
    if (FAILED(get_class_object(CLSID_CDeckLinkAPIInformation, IID_IClassFactory,
                                reinterpret_cast<void**>(&information_factory))))
        information_factory = nullptr;
    // Kept, with the DLL, for the rest of the process (the choice is made once).
    g_named_iterator_factory = iterator_factory;
    g_named_information_factory = information_factory;
    lib.handle = module;
    lib.make_iterator = create_com_iterator;
    lib.make_information = create_com_information;
    lib.control_entry = reinterpret_cast<ControlEntry>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, kFramelaneVirtualControlSymbol)));
    lib.path = path;
    return true;
}

// The driver: the DLL FRAMELANE_DRIVER_LIBRARY names, else the registered one,
// usable when its iterator class can be created. On failure `why` says what
// was wrong.
bool load_vendor_library(VendorLibrary& lib, std::string& why) {
    const std::wstring named = named_library_setting();
    if (!named.empty()) return load_named_library(named, lib, why);
    IDeckLinkIterator* probe = nullptr;
    const HRESULT hr = create_driver_object(CLSID_CDeckLinkIterator, IID_IDeckLinkIterator, &probe);
    if (FAILED(hr) || !probe) {
        if (hr == REGDB_E_CLASSNOTREG)
            why = "the DeckLink driver is not installed (its iterator class is not registered with COM)";
        else
            why = iterator_failure(hr, {});
        return false;
    }
    // The in-process server that made the iterator (its table lives there):
    // its file, and the control table when it is framelane's test driver.
    HMODULE server = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            *reinterpret_cast<LPCWSTR*>(probe), &server))
        server = nullptr;
    probe->Release();
    lib.make_iterator = create_com_iterator;
    lib.make_information = create_com_information;
    if (server)
        lib.control_entry = reinterpret_cast<ControlEntry>(
            reinterpret_cast<void (*)()>(GetProcAddress(server, kFramelaneVirtualControlSymbol)));
    lib.path = server ? module_path(server) : std::string();
    if (lib.path.empty()) lib.path = "CDeckLinkIterator (COM)";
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
