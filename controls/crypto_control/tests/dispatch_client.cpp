/*
 * Drives nvcryptx.dll's objects through IDispatch for the tests without touching the registry.
 * CryptxLibrary loads the DLL once. Object asks the DLL's DllGetClassObject export for a class
 * factory, keeps the IDispatch it creates, and resolves a member name to a DISPID before each
 * call. Long, Text, Bytes and Bytes2D build argument VARIANTs that the caller owns; Call and Write
 * clear them after the call, while Invoke leaves them alone. Describe turns each result into the
 * short text the tests compare.
 */
#include "dispatch_client.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "nvtest_paths.h"

namespace nvtest {

HMODULE CryptxLibrary() {
    // A function-local static is initialised only once, on first use, and never freed, so the DLL
    // stays loaded for the whole test program; it is null if the load fails.
    static HMODULE lib = LoadLibraryW((BinDirW() + L"nvcryptx.dll").c_str());
    return lib;
}

HRESULT CryptxCanUnloadNow() {
    using Entry = HRESULT(STDAPICALLTYPE*)();
    // The cast goes through void* to turn the FARPROC into the export's real type; a missing
    // export gives E_NOTIMPL.
    auto f = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(CryptxLibrary(), "DllCanUnloadNow")));
    return f != nullptr ? f() : E_NOTIMPL;
}

VARIANT Long(long value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

VARIANT Text(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    // SysAllocString copies the text into a new BSTR that the VARIANT's owner must clear.
    V_BSTR(&v) = SysAllocString(text);
    return v;
}

namespace {
std::vector<BYTE> FromHex(const std::string& hex) {
    std::vector<BYTE> out;
    // Two hex digits make each byte, so "41FF" becomes {0x41, 0xFF}; a trailing odd digit is
    // ignored, and a non-hex pair makes std::stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

VARIANT FillArray(SAFEARRAY* a, const std::vector<BYTE>& bytes) {
    void* p = nullptr;
    // SafeArrayAccessData locks the array while its data pointer is used; the copy is skipped for
    // no bytes, since an empty array may have no storage.
    SafeArrayAccessData(a, &p);
    if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = a;
    return v;
}
}  // namespace

VARIANT Bytes(const std::string& hex) {
    const std::vector<BYTE> bytes = FromHex(hex);
    // The lower bound is 0 here, unlike the control's results with lower bound 1, so a test can
    // tell a client's array from one the control made.
    return FillArray(SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size())), bytes);
}

VARIANT Bytes2D(const std::string& hex, ULONG rows) {
    const std::vector<BYTE> bytes = FromHex(hex);
    // SAFEARRAYBOUND is {count, lower bound}; 16 bytes with rows 2 gives a 2 x 8 array.
    SAFEARRAYBOUND bounds[2] = {{rows, 0}, {ULONG(bytes.size()) / rows, 0}};
    return FillArray(SafeArrayCreate(VT_UI1, 2, bounds), bytes);
}

std::string Describe(const VARIANT& v) {
    char text[64];
    switch (V_VT(&v)) {
        case VT_EMPTY: return "EMPTY";
        case VT_I4: std::snprintf(text, sizeof text, "I4 %ld", long(V_I4(&v))); return text;
        case VT_BSTR: {
            std::string s = "BSTR ";
            // Each UTF-16 unit is narrowed to one char, so a byte string made of 0x41 and 0xFF
            // reads as "A\xFF".
            for (UINT i = 0; i < SysStringLen(V_BSTR(&v)); ++i) s += char(V_BSTR(&v)[i]);
            return s;
        }
        case VT_ARRAY | VT_UI1: {
            SAFEARRAY* a = V_ARRAY(&v);
            if (SafeArrayGetDim(a) != 1) return "UI1 array of " + std::to_string(SafeArrayGetDim(a)) + " dimensions";
            std::snprintf(text, sizeof text, "lb=%ld n=%lu", long(a->rgsabound[0].lLbound),
                          static_cast<unsigned long>(a->rgsabound[0].cElements));
            std::string s = text;
            const BYTE* p = static_cast<const BYTE*>(a->pvData);
            // The space is added only when bytes follow, so an empty array reads "lb=1 n=0".
            if (a->rgsabound[0].cElements != 0) s += ' ';
            for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
                std::snprintf(text, sizeof text, "%02X", p[i]);
                s += text;
            }
            return s;
        }
        default: std::snprintf(text, sizeof text, "VT %d", V_VT(&v)); return text;
    }
}

Object::Object(REFCLSID clsid) {
    using Entry = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(CryptxLibrary(), "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    EXPECT_NE(get, nullptr);
    // When the export or the factory fails, dispatch_ stays null and Get() shows it.
    if (get == nullptr || get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) return;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch_)), S_OK);
    factory->Release();
}

Object::~Object() { Release(); }

void Object::Release() {
    // Nulling the pointer lets Release run again, from the destructor, without a second Release on
    // the interface.
    if (dispatch_ != nullptr) dispatch_->Release();
    dispatch_ = nullptr;
}

HRESULT Object::Invoke(const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // The reversal copies the VARIANTs shallowly; the caller's args still own their BSTRs and
    // arrays.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // IDispatch takes the last first
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed.data(), nullptr, UINT(reversed.size()), 0};
    // A property put needs its value named DISPID_PROPERTYPUT, or IDispatch rejects the call.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    // The callee always gets somewhere to write exception details and the failing argument's
    // index, even when the caller passes neither.
    EXCEPINFO ignored = {};
    UINT ignoredArg = 0;
    return dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                             exception != nullptr ? exception : &ignored, argError != nullptr ? argError : &ignoredArg);
}

std::string Object::Call(const wchar_t* name, std::initializer_list<VARIANT> args) {
    std::vector<VARIANT> a(args);
    Var result;
    const HRESULT hr = Invoke(name, DISPATCH_METHOD, a, &result.v);
    // The arguments are cleared whatever the call returned, so their BSTRs and arrays must not be
    // used again after Call.
    for (VARIANT& v : a) VariantClear(&v);
    if (hr != S_OK) return "HRESULT " + std::to_string(hr);
    return Describe(result.v);
}

std::string Object::Read(const wchar_t* name) {
    Var result;
    const HRESULT hr = Invoke(name, DISPATCH_PROPERTYGET, {}, &result.v);
    if (hr != S_OK) return "HRESULT " + std::to_string(hr);
    return Describe(result.v);
}

HRESULT Object::Write(const wchar_t* name, VARIANT value, EXCEPINFO* exception) {
    const HRESULT hr = Invoke(name, DISPATCH_PROPERTYPUT, {value}, nullptr, exception);
    VariantClear(&value);
    return hr;
}

long Object::LastError() {
    Var result;
    // -1 stands for "no LastError to read": either the get failed or the value was not a VT_I4.
    if (Invoke(L"LastError", DISPATCH_PROPERTYGET, {}, &result.v) != S_OK || V_VT(&result.v) != VT_I4) return -1;
    return V_I4(&result.v);
}

}  // namespace nvtest
