// The virtual cards as a Windows COM in-process server (DeckLinkAPI.dll): the
// counterpart of the Linux test driver library. CoCreateInstance of the
// driver's iterator or API information class loads it, as it loads the
// vendor's driver, once it is registered (regsvr32, per machine: the classes'
// InprocServer32 keys under HKEY_CLASSES_ROOT). Exports the four entries
// regsvr32 and COM call, and the control table tests drive the cards by.
#include "sdk/DeckLinkAPI.h"
#include "virtual/virtual_control.h"
#include "virtual/virtual_driver.h"

#include <string>

namespace {

HMODULE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

// One factory per class, static: COM's references to it never destroy it.
class ClassFactory : public IClassFactory {
public:
    using Create = IUnknown* (*)();
    explicit ClassFactory(Create create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        IUnknown* object = create_();
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(iid, ppv);
        object->Release();  // the creation's reference; the caller holds the one QueryInterface gave
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Create create_;
};

IUnknown* create_iterator() { return framelane::virtual_driver::create_iterator(); }
IUnknown* create_api_information() { return framelane::virtual_driver::create_api_information(); }

ClassFactory g_iterator_factory(create_iterator);
ClassFactory g_information_factory(create_api_information);

struct ServedClass {
    const IID* clsid;
    const wchar_t* key;  // under HKEY_CLASSES_ROOT
};

const ServedClass kServed[] = {
    {&CLSID_CDeckLinkIterator, L"CLSID\\{BA6C6F44-6DA5-4DCE-94AA-EE2D1372A676}"},
    {&CLSID_CDeckLinkAPIInformation, L"CLSID\\{263CA19F-ED09-482E-9F9D-84005783A237}"},
};

HRESULT set_value(HKEY key, const wchar_t* name, const std::wstring& text) {
    const LONG status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid == CLSID_CDeckLinkIterator) return g_iterator_factory.QueryInterface(iid, ppv);
    if (clsid == CLSID_CDeckLinkAPIInformation) return g_information_factory.QueryInterface(iid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The cards' threads and objects live here: never unloaded while the process runs.
HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(this_module(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return E_FAIL;
    for (const auto& served : kServed) {
        HKEY key = nullptr;
        const std::wstring name = std::wstring(served.key) + L"\\InprocServer32";
        const LONG status =
            RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        HRESULT hr = set_value(key, nullptr, std::wstring(path, length));
        if (SUCCEEDED(hr)) hr = set_value(key, L"ThreadingModel", L"Both");
        RegCloseKey(key);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
    for (const auto& served : kServed) {
        const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, served.key);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
}

const framelane::virtual_driver::Control* FramelaneVirtualControl_0001(void) {
    return &framelane::virtual_driver::control_table();
}

}  // extern "C"
