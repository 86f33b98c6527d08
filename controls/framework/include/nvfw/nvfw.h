// The control framework shared by the two ActiveX control libraries: module, class
// factories and self-registration, table-driven automation objects, controls and
// property pages. COM and OLE Automation are used as the platform gives them.
//
// This header is the contract between the framework and the controls built on it: it
// may grow, but what stands here keeps its meaning.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace nvfw {

// ---------------------------------------------------------------------------------------
// Module
// ---------------------------------------------------------------------------------------

// Describes the library's type library (type library resource 1 of the module). A library
// without a type library gives libId null: registration then skips the type-library step
// and its objects answer GetTypeInfoCount with 0.
struct TypeLibInfo {
    const GUID* libId;
    WORD major;
    WORD minor;
};

// The one module object of a control library, constructed statically by the library
// (a subclass overrides the hooks). The framework's DllMain, DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer (defined in the framework
// and exported through the library's .def file) all answer through it.
class Module {
public:
    explicit Module(const TypeLibInfo& typeLib);
    virtual ~Module();

    static Module& Instance();

    // Hooks: OnStart runs at DLL_PROCESS_ATTACH (false fails the load); OnExit at
    // DLL_PROCESS_DETACH, with processTerminating true when the process is ending (the
    // loader's reserved argument is not null) rather than the library being freed.
    virtual bool OnStart() { return true; }
    virtual void OnExit(bool processTerminating) { (void)processTerminating; }

    HINSTANCE Handle() const;
    const TypeLibInfo& TypeLib() const;
    std::wstring Path() const;  // full path of the library file

    // Lock count (IClassFactory::LockServer) and live-object count, behind DllCanUnloadNow.
    void Lock();
    void Unlock();
    void ObjectCreated();
    void ObjectDestroyed();
    bool CanUnload() const;

    // Loads the library's registered type library (requested locale first, then 0x409,
    // then the library's own resource as the last resort).
    HRESULT LoadTypeLib(LCID lcid, ITypeLib** out) const;
    HRESULT LoadTypeInfo(REFGUID guid, LCID lcid, ITypeInfo** out) const;

    // Self-registration: the type library from the module's resources, then every class
    // of ClassEntry's list. Results: S_OK, SELFREG_E_TYPELIB, SELFREG_E_CLASS.
    HRESULT RegisterServer();
    HRESULT UnregisterServer();

    // Set by the framework's DllMain before OnStart runs.
    void SetHandle(HINSTANCE handle);

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

private:
    TypeLibInfo typeLib_;
    HINSTANCE handle_ = nullptr;
    std::atomic<long> locks_{0};
    std::atomic<long> objects_{0};
};

// ---------------------------------------------------------------------------------------
// Class factories and registration
// ---------------------------------------------------------------------------------------

// One creatable class of the library. Instances are static objects; each joins the list
// that DllGetClassObject serves and that registration walks. Factories are single-use
// only in the registration sense (multi-instance flag off); creation works any number
// of times.
class ClassEntry {
public:
    explicit ClassEntry(const CLSID& clsid);
    virtual ~ClassEntry();
    const CLSID& Clsid() const;

    // The list of every entry of the module, in construction order.
    static ClassEntry* First();
    ClassEntry* Next() const;
    static ClassEntry* Find(REFCLSID clsid);

    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    // Writes / removes this class's keys under HKEY_CLASSES_ROOT.
    virtual HRESULT Register(const std::wstring& modulePath) = 0;
    virtual HRESULT Unregister() = 0;

    ClassEntry(const ClassEntry&) = delete;
    ClassEntry& operator=(const ClassEntry&) = delete;

private:
    CLSID clsid_;
    ClassEntry* next_ = nullptr;
};

// Registry helpers of the class entries (HKEY_CLASSES_ROOT), usable by entries of a
// library's own. Each returns S_OK or an HRESULT from the registry error.
HRESULT SetRegistryText(const std::wstring& key, const wchar_t* valueName, const std::wstring& text);
HRESULT DeleteRegistryTree(const std::wstring& key);  // an absent key is no failure
std::wstring GuidText(REFGUID guid);                  // "{xxxxxxxx-...}"
std::wstring Widen(const char* ansi, size_t length);  // ANSI code page to UTF-16
inline std::wstring Widen(const char* ansi) { return Widen(ansi, ansi != nullptr ? std::strlen(ansi) : 0); }
std::string Narrow(const wchar_t* text, size_t length);  // UTF-16 to the ANSI code page
std::wstring LoadResourceText(UINT id);               // string resource of the module

// Registration records.
struct AutomationClassInfo {
    const CLSID* clsid;
    const char* progId;  // e.g. "nvcryptx.nvDES"; CLSID, ProgID, InprocServer32 without
                         // a threading model
};

struct ControlClassInfo {
    const CLSID* clsid;
    const char* progId;          // e.g. "PELM.PelmCtrl.1" (the version-independent ProgID
                                 // is the text before the last ".n")
    UINT userTypeNameId;         // string resource: the class's user type name
    UINT toolboxBitmapId;        // bitmap resource for ToolboxBitmap32
    DWORD miscStatus;            // MiscStatus, registered for DVASPECT_CONTENT too
    WORD typeLibMajor;           // TypeLib / Version keys name this version
    WORD typeLibMinor;
};

struct PropertyPageClassInfo {
    const CLSID* clsid;
    const char* progId;          // may be null
    UINT nameStringId;           // registered name of the page
    UINT dialogId;               // dialog template of the page
    UINT captionStringId;        // the page's caption
};

// ---------------------------------------------------------------------------------------
// Automation objects
// ---------------------------------------------------------------------------------------

// Member kinds. Property: read and write. ReadOnly: a write raises DISP_E_EXCEPTION with
// CTL_E_SETNOTSUPPORTED (383). WriteOnly: a read raises CTL_E_GETNOTSUPPORTED (394).
// A property with arguments is an indexed property (arguments are the index).
enum class Kind : uint8_t { Method, Property, ReadOnly, WriteOnly };

// Type codes of the member table (arguments and results):
//   'h' short (VT_I2)   'l' long (VT_I4)   'f' single (VT_R4)   'd' double (VT_R8)
//   'b' VARIANT_BOOL    's' BSTR, handed to members as ANSI text   'v' VARIANT
//   0 as a result type: no result
using TypeCode = char;

// One call of a member: arguments in declaration order (index arguments of a property
// first), coerced to their declared types before the handler runs (by-reference
// arguments followed); wrong counts and types never reach a handler.
class Call {
public:
    int ArgCount() const;
    short Short(int i) const;
    long Long(int i) const;
    float Single(int i) const;
    double Double(int i) const;
    bool Bool(int i) const;
    const std::string& Text(int i) const;  // a BSTR argument as text in the ANSI code page
    // True when a text argument (or a written text value) holds a NUL character: such a
    // text cannot reach a library as a C string whole, so members that pass names, paths
    // or command texts on refuse it with their parameter error.
    bool AnyTextHasNul() const;
    // A VARIANT argument exactly as the client passed it (it may be VT_BYREF|VT_VARIANT).
    VARIANT* Variant(int i) const;

    // The value of a property write, coerced to the property's type (same accessors,
    // index Value()); only in a put handler.
    int Value() const;  // index of the written value for the accessors above

    // Results (only one per call). Text results go back through the ANSI code page.
    void ReturnShort(short v);
    void ReturnLong(long v);
    void ReturnSingle(float v);
    void ReturnDouble(double v);
    void ReturnBool(bool v);
    void ReturnText(const std::string& text);
    void ReturnBstr(BSTR owned);          // takes ownership; null is a null BSTR
    void ReturnVariant(VARIANT* owned);   // moves the VARIANT out (it is left VT_EMPTY)

    // Implementation access for the framework.
    struct Impl;
    explicit Call(Impl& impl);
private:
    Impl& impl_;
};

template <class T>
struct Member {
    const wchar_t* name;
    Kind kind;
    TypeCode type;          // method result or property type
    const char* args;       // argument type codes, "" for none
    void (T::*get)(Call&);  // method, or property read
    void (T::*put)(Call&);  // property write (Property and WriteOnly), else null
    DISPID dispid;          // 0: the member's position in the table, counted from 1
};

// The member table without its handlers, as the dispatcher sees it.
struct MemberInfo {
    const wchar_t* name;
    Kind kind;
    TypeCode type;
    const char* args;
    bool hasGet;
    bool hasPut;
    DISPID dispid;  // resolved: never 0
};

namespace detail {

// Runs one member's handler: put selects the write handler.
using Runner = void (*)(void* object, const void* member, bool put, Call& call);

// The dispatcher of every automation object and control. Finds nothing: the caller has
// found the member already.
HRESULT InvokeMember(const MemberInfo& member, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excepInfo, UINT* argErr, Runner run, void* object, const void* entry);

// IDispatch::GetTypeInfo of an object: the dispinterface from the registered type library.
HRESULT DispatchTypeInfo(const IID* dispIid, UINT index, LCID lcid, ITypeInfo** out);

// Case-insensitive comparison of a member name.
bool SameName(const wchar_t* a, const wchar_t* b);

// Fills an EXCEPINFO for the standard control errors (CTL_E_SETNOTSUPPORTED and
// CTL_E_GETNOTSUPPORTED) and returns DISP_E_EXCEPTION.
HRESULT RaiseControlError(HRESULT scode, EXCEPINFO* excepInfo);

template <class T>
MemberInfo Describe(const Member<T>& m, size_t position) {
    return MemberInfo{m.name, m.kind, m.type, m.args ? m.args : "", m.get != nullptr, m.put != nullptr,
                      m.dispid != 0 ? m.dispid : static_cast<DISPID>(position + 1)};
}

template <class T>
void Run(void* object, const void* entry, bool put, Call& call) {
    const auto* m = static_cast<const Member<T>*>(entry);
    T* self = static_cast<T*>(object);
    if (put) {
        (self->*(m->put))(call);
    } else {
        (self->*(m->get))(call);
    }
}

// GetIDsOfNames and Invoke over a member table; shared by automation objects and controls.
template <class T>
HRESULT TableIdsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    for (size_t k = 0; k < T::kMemberCount; ++k) {
        if (names[0] != nullptr && SameName(T::kMembers[k].name, names[0])) {
            ids[0] = Describe(T::kMembers[k], k).dispid;
            break;
        }
    }
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Members have no named arguments: any argument name is unknown.
    if (count > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
}

template <class T>
HRESULT TableInvoke(T* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* excepInfo, UINT* argErr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    for (size_t k = 0; k < T::kMemberCount; ++k) {
        MemberInfo info = Describe(T::kMembers[k], k);
        if (info.dispid == id) {
            return InvokeMember(info, flags, params, result, excepInfo, argErr, &Run<T>, self, &T::kMembers[k]);
        }
    }
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace detail

// Base of every automation object: IUnknown and IDispatch over a member table, a module
// object count for its life, and the dispinterface's IID answered by QueryInterface.
// T provides:  static const nvfw::Member<T> kMembers[];  static const size_t kMemberCount;
//              static const IID& DispIid();
// Handlers never throw out: the dispatcher catches anything and reports E_UNEXPECTED.
class DispatchBase : public IDispatch {
public:
    // IUnknown / IDispatch as usual. GetTypeInfo answers from the registered type library.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;

    DispatchBase(const DispatchBase&) = delete;
    DispatchBase& operator=(const DispatchBase&) = delete;

protected:
    DispatchBase();
    virtual ~DispatchBase();
    virtual const IID& DispatchIid() const = 0;

private:
    std::atomic<ULONG> refs_{1};
};

namespace detail {
// GetIDsOfNames and Invoke of Base answered from T's member table.
template <class T, class Base>
class TableDispatch : public Base {
public:
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return TableIdsOfNames<T>(names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        return TableInvoke<T>(static_cast<T*>(this), id, riid, flags, params, result, excepInfo, argErr);
    }

protected:
    using Base::Base;
};
}  // namespace detail

// An automation object: class T : public nvfw::AutomationObject<T>. Created with one
// reference (the creator's); deleted on its final release.
template <class T>
class AutomationObject : public detail::TableDispatch<T, DispatchBase> {
protected:
    const IID& DispatchIid() const override { return T::DispIid(); }
};

namespace detail {
// Class keys of a plain automation object: CLSID (default: the ProgID), ProgID,
// InprocServer32 (the path, no threading model); and their removal.
HRESULT RegisterAutomationClass(const AutomationClassInfo& info, const std::wstring& modulePath);
HRESULT UnregisterAutomationClass(const AutomationClassInfo& info);

// Creates with new (nothrow), hands out the asked interface and drops the creator's reference.
template <class T>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
        T* object = new (std::nothrow) T();
        if (object == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Class keys of a control: CLSID (default: the user type name), ProgID,
// VersionIndependentProgID, InprocServer32 (ThreadingModel Apartment), Control,
// ToolboxBitmap32 ("path, id"), MiscStatus (default "0", subkey "1" the value), TypeLib,
// Version; the ProgID keys with CLSID (and CurVer for the version-independent one).
HRESULT RegisterControlClass(const ControlClassInfo& info, const std::wstring& modulePath);
HRESULT UnregisterControlClass(const ControlClassInfo& info);

inline HRESULT RegisterClassKeys(const AutomationClassInfo& info, const std::wstring& modulePath) {
    return RegisterAutomationClass(info, modulePath);
}
inline HRESULT UnregisterClassKeys(const AutomationClassInfo& info) { return UnregisterAutomationClass(info); }
inline HRESULT RegisterClassKeys(const ControlClassInfo& info, const std::wstring& modulePath) {
    return RegisterControlClass(info, modulePath);
}
inline HRESULT UnregisterClassKeys(const ControlClassInfo& info) { return UnregisterControlClass(info); }

// The factory entry of a class whose objects are T, registered by RegisterClassKeys for
// its kind of record (AutomationClassInfo or ControlClassInfo).
template <class T, class Info>
class FactoryEntry : public ClassEntry {
public:
    explicit FactoryEntry(const Info& info) : ClassEntry(*info.clsid), info_(info) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return CreateObject<T>(outer, iid, out);
    }
    HRESULT Register(const std::wstring& modulePath) override { return RegisterClassKeys(info_, modulePath); }
    HRESULT Unregister() override { return UnregisterClassKeys(info_); }

private:
    Info info_;
};
}  // namespace detail

// The factory entry of an automation object: a static object of the library,
//   static nvfw::AutomationClass<Foo> fooClass({&CLSID_Foo, "lib.Foo"});
template <class T>
class AutomationClass : public detail::FactoryEntry<T, AutomationClassInfo> {
public:
    explicit AutomationClass(const AutomationClassInfo& info) : detail::FactoryEntry<T, AutomationClassInfo>(info) {}
};

// ---------------------------------------------------------------------------------------
// Controls and property pages
// ---------------------------------------------------------------------------------------

struct ControlInfo {
    const CLSID* clsid;
    const IID* dispIid;        // the control's dispatch interface
    const IID* eventIid;       // its (empty) event interface
    UINT userTypeNameId;
    DWORD miscStatus;
    const CLSID* propPage;     // its one property page
    DWORD persistVersion;      // e.g. 0x00010000; other stored versions are accepted
    UINT aboutDialogId;        // 0: no About box
};

// The interfaces a container needs, for every control (see Control<T> below). Not used
// directly.
class ControlBase : public IDispatch,
                    public IOleObject,
                    public IOleInPlaceObject,
                    public IOleInPlaceActiveObject,
                    public IViewObject2,
                    public IOleControl,
                    public IPersistStreamInit,
                    public IPersistPropertyBag,
                    public IPersistStorage,
                    public IProvideClassInfo2,
                    public ISpecifyPropertyPages,
                    public IConnectionPointContainer {
public:
    // Drawing hook: paint the control into `bounds` of `dc` (window painting and
    // IViewObject::Draw both come here).
    virtual void OnDraw(HDC dc, const RECT& bounds) = 0;

    // Shows the About dialog (ControlInfo::aboutDialogId) modally with no parent.
    void AboutBox();
    // The About member's handler:  {L"AboutBox", Kind::Method, 0, "", &T::AboutBoxMember,
    // nullptr, DISPID_ABOUTBOX}
    void AboutBoxMember(Call&) { AboutBox(); }
    // Opens the property frame with the control's page (the Properties verb).
    HRESULT ShowProperties();

    // The persisted version last loaded (0 before any load); InitNew sets the control's own.
    DWORD LoadedVersion() const { return loadedVersion_; }
    HWND Window() const { return window_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch (GetIDsOfNames and Invoke come from Control<T>)
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                                     LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** out) override;
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* name) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** out) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
    // IOleWindow (both in-place interfaces)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return INPLACE_E_NOTUNDOABLE; }
    // IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // IViewObject2
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                   HDC targetDevice, HDC dc, LPCRECTL bounds, LPCRECTL windowBounds,
                                   BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR), ULONG_PTR contArg) override;
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;
    // IOleControl
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL) override { return S_OK; }
    // IPersist (all three persistence interfaces)
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // IPersistStreamInit
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    // IPersistPropertyBag
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
    // IPersistStorage
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override;
    HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override;
    HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }
    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;
    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID, IConnectionPoint** out) override;

    ControlBase(const ControlBase&) = delete;
    ControlBase& operator=(const ControlBase&) = delete;

protected:
    explicit ControlBase(const ControlInfo& info);
    virtual ~ControlBase();

private:
    HRESULT ActivateInPlace(bool uiActivate, IOleClientSite* site, HWND parent, LPCRECT rect);
    HRESULT CreateControlWindow(HWND parent, const RECT& position);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    ControlInfo info_;
    std::atomic<ULONG> refs_{1};
    IOleClientSite* site_ = nullptr;
    IOleInPlaceSite* inPlaceSite_ = nullptr;
    IOleInPlaceFrame* frame_ = nullptr;
    IOleInPlaceUIWindow* uiWindow_ = nullptr;
    IOleAdviseHolder* adviseHolder_ = nullptr;
    IAdviseSink* viewSink_ = nullptr;
    DWORD viewAspects_ = 0;
    DWORD viewFlags_ = 0;
    HWND window_ = nullptr;
    bool uiActive_ = false;
    bool dirty_ = false;
    SIZEL extent_{2540, 1270};  // HIMETRIC, about 96 by 48 pixels
    DWORD loadedVersion_ = 0;
};

// A control: class MyCtrl : public nvfw::Control<MyCtrl>. T provides
//   static const nvfw::ControlInfo& Info();
//   static const nvfw::Member<T> kMembers[];  static const size_t kMemberCount;  (or none)
//   void OnDraw(HDC dc, const RECT& bounds) override;
// IDispatch dispatches T's table (an About member uses &T::AboutBoxMember, DISPID_ABOUTBOX).
// Persistence writes and reads only the version (ControlInfo::persistVersion); any stored
// version loads. The Properties verb (OLEIVERB_PROPERTIES) opens the property frame.
template <class T>
class Control : public detail::TableDispatch<T, ControlBase> {
public:

    // A control without members declares neither; its own declarations hide these.
    static inline const Member<T> kMembers[1] = {};
    static constexpr size_t kMemberCount = 0;

protected:
    Control() : detail::TableDispatch<T, ControlBase>(T::Info()) {}
};

// The factory entry of a control:
//   static nvfw::ControlClass<MyCtrl> myCtrlClass({&CLSID_MyCtrl, "LIB.MyCtrl.1", IDS_NAME,
//                                                  IDB_TOOLBOX, 0x20491, 1, 0});
template <class T>
class ControlClass : public detail::FactoryEntry<T, ControlClassInfo> {
public:
    explicit ControlClass(const ControlClassInfo& info) : detail::FactoryEntry<T, ControlClassInfo>(info) {}
};

// A property page over a dialog resource (a child dialog) with its caption string;
// registered under its CLSID with the name string as the class's name (InprocServer32 with
// ThreadingModel Apartment; the ProgID too when given):
//   static nvfw::PropertyPageClass myPage({&CLSID_MyPage, "LIB.MyPage.1", IDS_PAGE_NAME,
//                                          IDD_PAGE, IDS_PAGE_CAPTION});
// The page shows the dialog and changes nothing (Apply succeeds, never dirty).
class PropertyPageClass : public ClassEntry {
public:
    explicit PropertyPageClass(const PropertyPageClassInfo& info);
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT Register(const std::wstring& modulePath) override;
    HRESULT Unregister() override;

private:
    PropertyPageClassInfo info_;
};

}  // namespace nvfw
