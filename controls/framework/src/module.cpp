// The module object, the class-entry list, the class factory and the exports that every
// control library answers through: DllMain, DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer (exported by each library's .def file).
#include <mutex>
#include <string>
#include <vector>

#include "nvfw/nvfw.h"
#include "single_interface.h"

namespace nvfw {

namespace {

Module* g_module = nullptr;
ClassEntry* g_firstEntry = nullptr;
HINSTANCE g_instance = nullptr;

// The module of a program that links the framework without a module of its own (a test
// that makes objects in its own process).
Module& FallbackModule() {
    static Module fallback(TypeLibInfo{nullptr, 0, 0});
    return fallback;
}

class ClassFactory : public detail::SingleInterface<IClassFactory> {
public:
    explicit ClassFactory(ClassEntry& entry) : SingleInterface(IID_IClassFactory), entry_(entry) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        try {
            return entry_.CreateInstance(outer, iid, out);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            Module::Instance().Lock();
        } else {
            Module::Instance().Unlock();
        }
        return S_OK;
    }

private:
    ClassEntry& entry_;
};

HRESULT FromRegistryError(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

// The type libraries handed out by Module::LoadTypeLib, one per requested locale. Each
// library is loaded once and kept: the platform's loader, called from several apartments at
// once, can free a library while another thread is taking it from its own cache; the
// reference held here keeps every library alive for as long as the module is loaded.
// Libraries of one identifier and version registered for different locales may differ, so
// the entry is the requested locale's, whatever the fallback found for it. A module has one
// type library, so the locale is the whole key.
struct CachedTypeLib {
    LCID lcid;
    ITypeLib* lib;
};

// Constructed with the library's other statics before DllMain's attach, destroyed after its
// detach: there for every call that can reach it.
std::mutex g_typeLibLock;
CachedTypeLib g_typeLibs[16];
size_t g_typeLibCount = 0;

// Under g_typeLibLock. Releasing under the lock keeps a load of another apartment from
// meeting the library while the platform frees it.
void DropCachedTypeLibs() {
    while (g_typeLibCount > 0) {
        --g_typeLibCount;
        ITypeLib* lib = g_typeLibs[g_typeLibCount].lib;
        g_typeLibs[g_typeLibCount].lib = nullptr;
        lib->Release();
    }
}

// A library being freed lets go of its type libraries.
void ForgetTypeLibs() {
    try {
        std::lock_guard<std::mutex> hold(g_typeLibLock);
        DropCachedTypeLibs();
    } catch (...) {
        // Without the lock the libraries stay held; they are still the module's own.
    }
}

// The module's registration and removal decide what LoadRegTypeLib finds, so whatever was
// loaded before or during them is loaded again afterwards.
struct ForgetTypeLibsOnReturn {
    ForgetTypeLibsOnReturn() = default;
    ~ForgetTypeLibsOnReturn() { ForgetTypeLibs(); }
    ForgetTypeLibsOnReturn(const ForgetTypeLibsOnReturn&) = delete;
    ForgetTypeLibsOnReturn& operator=(const ForgetTypeLibsOnReturn&) = delete;
};

std::vector<std::wstring> SubkeyNames(HKEY parent, const std::wstring& key) {
    std::vector<std::wstring> names;
    HKEY k = nullptr;
    if (RegOpenKeyExW(parent, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(k);
    return names;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Helpers

std::wstring Widen(const char* ansi, size_t length) {
    if (ansi == nullptr || length == 0 || length > 0x3FFFFFFF) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(length), out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
    if (text == nullptr || length == 0 || length > 0x3FFFFFFF) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring GuidText(REFGUID guid) {
    wchar_t text[64] = {};
    if (StringFromGUID2(guid, text, 64) == 0) return std::wstring();
    return text;
}

std::wstring LoadResourceText(UINT id) {
    const wchar_t* text = nullptr;
    // Length 0 asks for a pointer to the resource's own text (not terminated).
    int length = LoadStringW(Module::Instance().Handle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return std::wstring();
    return std::wstring(text, static_cast<size_t>(length));
}

HRESULT SetRegistryText(const std::wstring& key, const wchar_t* valueName, const std::wstring& text) {
    HKEY k = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    if (error != ERROR_SUCCESS) return FromRegistryError(error);
    error = RegSetValueExW(k, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return FromRegistryError(error);
}

HRESULT DeleteRegistryTree(const std::wstring& key) {
    LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (error == ERROR_FILE_NOT_FOUND) return S_OK;
    if (error != ERROR_SUCCESS) return FromRegistryError(error);
    error = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return error == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistryError(error);
}

// ---------------------------------------------------------------------------------------
// Module

Module::Module(const TypeLibInfo& typeLib) : typeLib_(typeLib) {
    if (g_module == nullptr) g_module = this;
}

Module::~Module() {
    if (g_module == this) g_module = nullptr;
}

Module& Module::Instance() { return g_module != nullptr ? *g_module : FallbackModule(); }

HINSTANCE Module::Handle() const { return handle_ != nullptr ? handle_ : g_instance; }
void Module::SetHandle(HINSTANCE handle) { handle_ = handle; }
const TypeLibInfo& Module::TypeLib() const { return typeLib_; }

std::wstring Module::Path() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(Handle(), path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);
    }
}

void Module::Lock() { ++locks_; }
void Module::Unlock() { --locks_; }
void Module::ObjectCreated() { ++objects_; }
void Module::ObjectDestroyed() { --objects_; }
bool Module::CanUnload() const { return locks_.load() <= 0 && objects_.load() <= 0; }

HRESULT Module::LoadTypeLib(LCID lcid, ITypeLib** out) const {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (typeLib_.libId == nullptr) return TYPE_E_LIBNOTREGISTERED;
    try {
        // Held across the load too: concurrent first loads are what the platform cannot take.
        std::lock_guard<std::mutex> hold(g_typeLibLock);
        for (size_t i = 0; i < g_typeLibCount; ++i) {
            const CachedTypeLib& c = g_typeLibs[i];
            if (c.lcid == lcid) {
                c.lib->AddRef();
                *out = c.lib;
                return S_OK;
            }
        }
        HRESULT hr = LoadRegTypeLib(*typeLib_.libId, typeLib_.major, typeLib_.minor, lcid, out);
        // Under Wine a library marked 0x409 loads only for 0x409 itself.
        if (FAILED(hr) && lcid != 0x409) {
            hr = LoadRegTypeLib(*typeLib_.libId, typeLib_.major, typeLib_.minor, 0x409, out);
        }
        if (FAILED(hr)) {
            std::wstring path = Path();
            HRESULT own = LoadTypeLibEx(path.c_str(), REGKIND_NONE, out);
            if (FAILED(own)) return hr;
        }
        // A full table only means this locale is loaded again next time.
        if (g_typeLibCount < sizeof(g_typeLibs) / sizeof(g_typeLibs[0])) {
            (*out)->AddRef();
            g_typeLibs[g_typeLibCount++] = CachedTypeLib{lcid, *out};
        }
        return S_OK;
    } catch (...) {
        // std::mutex reports a lock it cannot take by throwing.
        if (*out != nullptr) (*out)->Release();
        *out = nullptr;
        return E_UNEXPECTED;
    }
}

HRESULT Module::LoadTypeInfo(REFGUID guid, LCID lcid, ITypeInfo** out) const {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLib(lcid, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(guid, out);
    lib->Release();
    return hr;
}

HRESULT Module::RegisterServer() {
    const ForgetTypeLibsOnReturn forget;
    std::wstring path = Path();
    if (path.empty()) return SELFREG_E_CLASS;
    if (typeLib_.libId != nullptr) {
        ITypeLib* lib = nullptr;
        if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) return SELFREG_E_TYPELIB;
        bool ours = false;
        TLIBATTR* attr = nullptr;
        if (SUCCEEDED(lib->GetLibAttr(&attr))) {
            ours = attr->guid == *typeLib_.libId;
            lib->ReleaseTLibAttr(attr);
        }
        HRESULT hr = ours ? RegisterTypeLib(lib, const_cast<OLECHAR*>(path.c_str()), nullptr) : E_FAIL;
        lib->Release();
        if (FAILED(hr)) return SELFREG_E_TYPELIB;
    }
    bool failed = false;
    for (ClassEntry* e = ClassEntry::First(); e != nullptr; e = e->Next()) {
        if (FAILED(e->Register(path))) failed = true;
    }
    return failed ? SELFREG_E_CLASS : S_OK;
}

HRESULT Module::UnregisterServer() {
    const ForgetTypeLibsOnReturn forget;
    if (typeLib_.libId != nullptr) {
        // Every registered version and locale of the library; what UnRegisterTypeLib
        // cannot remove (its file gone, say) goes with the key itself.
        const std::wstring key = L"TypeLib\\" + GuidText(*typeLib_.libId);
        for (const std::wstring& version : SubkeyNames(HKEY_CLASSES_ROOT, key)) {
            unsigned major = 0, minor = 0;
            if (swscanf(version.c_str(), L"%x.%x", &major, &minor) != 2) continue;
            for (const std::wstring& locale : SubkeyNames(HKEY_CLASSES_ROOT, key + L"\\" + version)) {
                wchar_t* end = nullptr;
                unsigned long lcid = wcstoul(locale.c_str(), &end, 16);
                if (end == locale.c_str() || *end != L'\0') continue;
                if (FAILED(UnRegisterTypeLib(*typeLib_.libId, static_cast<WORD>(major), static_cast<WORD>(minor),
                                             lcid, SYS_WIN64))) {
                    UnRegisterTypeLib(*typeLib_.libId, static_cast<WORD>(major), static_cast<WORD>(minor), lcid,
                                      SYS_WIN32);
                }
            }
        }
        if (FAILED(DeleteRegistryTree(key))) return SELFREG_E_TYPELIB;
    }
    bool failed = false;
    for (ClassEntry* e = ClassEntry::First(); e != nullptr; e = e->Next()) {
        if (FAILED(e->Unregister())) failed = true;
    }
    return failed ? SELFREG_E_CLASS : S_OK;
}

// ---------------------------------------------------------------------------------------
// Class entries

ClassEntry::ClassEntry(const CLSID& clsid) : clsid_(clsid) {
    // Appended, so that registration walks the classes in the library's order.
    ClassEntry** tail = &g_firstEntry;
    while (*tail != nullptr) tail = &(*tail)->next_;
    *tail = this;
}

ClassEntry::~ClassEntry() {
    for (ClassEntry** p = &g_firstEntry; *p != nullptr; p = &(*p)->next_) {
        if (*p == this) {
            *p = next_;
            break;
        }
    }
}

const CLSID& ClassEntry::Clsid() const { return clsid_; }
ClassEntry* ClassEntry::First() { return g_firstEntry; }
ClassEntry* ClassEntry::Next() const { return next_; }

ClassEntry* ClassEntry::Find(REFCLSID clsid) {
    for (ClassEntry* e = g_firstEntry; e != nullptr; e = e->next_) {
        if (e->clsid_ == clsid) return e;
    }
    return nullptr;
}

namespace detail {

HRESULT RegisterAutomationClass(const AutomationClassInfo& info, const std::wstring& modulePath) {
    if (info.clsid == nullptr || info.progId == nullptr) return E_INVALIDARG;
    const std::wstring clsid = GuidText(*info.clsid);
    const std::wstring progId = Widen(info.progId);
    const std::wstring classKey = L"CLSID\\" + clsid;
    HRESULT hr = SetRegistryText(classKey, nullptr, progId);
    if (SUCCEEDED(hr)) hr = SetRegistryText(classKey + L"\\ProgID", nullptr, progId);
    if (SUCCEEDED(hr)) hr = SetRegistryText(classKey + L"\\InprocServer32", nullptr, modulePath);
    if (SUCCEEDED(hr)) hr = SetRegistryText(progId, nullptr, progId);
    if (SUCCEEDED(hr)) hr = SetRegistryText(progId + L"\\CLSID", nullptr, clsid);
    return hr;
}

HRESULT UnregisterAutomationClass(const AutomationClassInfo& info) {
    if (info.clsid == nullptr || info.progId == nullptr) return E_INVALIDARG;
    HRESULT a = DeleteRegistryTree(L"CLSID\\" + GuidText(*info.clsid));
    HRESULT b = DeleteRegistryTree(Widen(info.progId));
    return FAILED(a) ? a : b;
}

}  // namespace detail

}  // namespace nvfw

// ---------------------------------------------------------------------------------------
// Exports

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            nvfw::g_instance = instance;
            DisableThreadLibraryCalls(instance);
            nvfw::Module& module = nvfw::Module::Instance();
            module.SetHandle(instance);
            return module.OnStart() ? TRUE : FALSE;
        }
        if (reason == DLL_PROCESS_DETACH) {
            const bool terminating = reserved != nullptr;
            nvfw::Module::Instance().OnExit(terminating);
            // At process end the platform's libraries may be gone already: the cached type
            // libraries go with the process instead.
            if (!terminating) nvfw::ForgetTypeLibs();
        }
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    try {
        nvfw::ClassEntry* entry = nvfw::ClassEntry::Find(clsid);
        if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
        auto* factory = new (std::nothrow) nvfw::ClassFactory(*entry);
        if (factory == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(iid, out);
        factory->Release();
        return hr;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI DllCanUnloadNow() { return nvfw::Module::Instance().CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
    try {
        return nvfw::Module::Instance().RegisterServer();
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

STDAPI DllUnregisterServer() {
    try {
        return nvfw::Module::Instance().UnregisterServer();
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
