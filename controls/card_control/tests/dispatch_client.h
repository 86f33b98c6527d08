// A small IDispatch client for the tests: members by name, arguments as VARIANTs, property
// reads and writes, the HRESULT of each call kept.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ambreltest {

// An owned VARIANT.
struct Var {
    // The VARIANT this object owns; it is cleared on destruction and before reassignment, so any
    // BSTR or SAFEARRAY it holds is freed with it.
    VARIANT v;
    Var() { VariantInit(&v); }
    // VariantCopy gives the new Var its own deep copy of any string or array, so two Vars never
    // free the same one.
    Var(const Var& o) { VariantInit(&v); VariantCopy(&v, const_cast<VARIANT*>(&o.v)); }
    // Without the self check, clearing first would leave nothing to copy back when a Var is
    // assigned to itself.
    Var& operator=(const Var& o) { if (this != &o) { VariantClear(&v); VariantCopy(&v, const_cast<VARIANT*>(&o.v)); } return *this; }
    ~Var() { VariantClear(&v); }
    static Var I2(short x) { Var r; V_VT(&r.v) = VT_I2; V_I2(&r.v) = x; return r; }
    static Var I4(long x) { Var r; V_VT(&r.v) = VT_I4; V_I4(&r.v) = x; return r; }
    static Var UI1(BYTE x) { Var r; V_VT(&r.v) = VT_UI1; V_UI1(&r.v) = x; return r; }
    static Var R4(float x) { Var r; V_VT(&r.v) = VT_R4; V_R4(&r.v) = x; return r; }
    static Var R8(double x) { Var r; V_VT(&r.v) = VT_R8; V_R8(&r.v) = x; return r; }
    static Var Bool(bool x) { Var r; V_VT(&r.v) = VT_BOOL; V_BOOL(&r.v) = x ? VARIANT_TRUE : VARIANT_FALSE; return r; }
    static Var Str(const wchar_t* s) { Var r; V_VT(&r.v) = VT_BSTR; V_BSTR(&r.v) = SysAllocString(s); return r; }
    // Builds a one-dimensional VT_UI1 SAFEARRAY with lower bound 1, so {0x01, 0x02} fills elements
    // 1 and 2; the returned Var owns the array.
    static Var Bytes(std::initializer_list<BYTE> bytes) {
        Var r;
        SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(bytes.size()));
        BYTE* data = nullptr;
        SafeArrayAccessData(a, reinterpret_cast<void**>(&data));
        for (BYTE b : bytes) *data++ = b;
        SafeArrayUnaccessData(a);
        V_VT(&r.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&r.v) = a;
        return r;
    }
    // Converts through a temporary Var, which leaves the held value unchanged; when the conversion
    // fails, -12345 is returned rather than an error.
    long Long() const { Var c; return SUCCEEDED(VariantChangeType(&c.v, const_cast<VARIANT*>(&v), 0, VT_I4)) ? V_I4(&c.v) : -12345; }
    VARTYPE Type() const { return V_VT(&v); }
    // Anything but a byte array gives an empty vector; the length is ub - lb + 1, so bounds 1 to 3
    // yield three bytes.
    std::vector<BYTE> ByteVector() const {
        std::vector<BYTE> out;
        if (V_VT(&v) != (VT_ARRAY | VT_UI1)) return out;
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(V_ARRAY(&v), 1, &lb);
        SafeArrayGetUBound(V_ARRAY(&v), 1, &ub);
        BYTE* data = nullptr;
        SafeArrayAccessData(V_ARRAY(&v), reinterpret_cast<void**>(&data));
        out.assign(data, data + (ub - lb + 1));
        SafeArrayUnaccessData(V_ARRAY(&v));
        return out;
    }
    // SysStringLen keeps any embedded nulls; a null BSTR or a non-string yields the text "<not a
    // string>".
    std::wstring Text() const { return V_VT(&v) == VT_BSTR && V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : L"<not a string>"; }
};

class Client {
public:
    // Takes over the reference passed in: the destructor releases it, and copying is deleted so it
    // is released only once.
    explicit Client(IDispatch* d) : d_(d) {}
    ~Client() { if (d_) d_->Release(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // An unknown name records a non-fatal failure tagged with that name and returns
    // DISPID_UNKNOWN, which Invoke then receives.
    DISPID Id(const wchar_t* name) {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR n = const_cast<LPOLESTR>(name);
        EXPECT_EQ(d_->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK) << name;
        return id;
    }

    // Arguments in declaration order.
    Var Call(const wchar_t* name, std::vector<Var> args = {}, WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
        // Each raw entry is a bitwise copy of a Var's VARIANT; args lives until CallRaw returns,
        // so the strings and arrays those copies point to stay valid.
        std::vector<VARIANT> raw;
        for (const Var& a : args) raw.push_back(a.v);
        return CallRaw(name, raw, flags);
    }
    // The same with VARIANTs handed over as they are, never copied (a hostile value that the
    // platform's own copy would trip over).
    Var CallRaw(const wchar_t* name, const std::vector<VARIANT>& args, WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
        // Invoke takes positional arguments last first, so {a, b} is passed as rgvarg {b, a}.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS p{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        Var result;
        EXCEPINFO ei{};
        UINT argErr = 0;
        // The HRESULT is stored in hr and not checked here; the result is whatever the object left
        // in result.v.
        hr = d_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &p, &result.v, &ei, &argErr);
        // ei starts zeroed, so fields a call didn't fill are null, and SysFreeString ignores a
        // null BSTR.
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrHelpFile);
        return result;
    }
    Var Get(const wchar_t* name, std::vector<Var> index = {}) { return Call(name, std::move(index), DISPATCH_PROPERTYGET); }
    void Put(const wchar_t* name, const Var& value, std::vector<Var> index = {}) {
        // The value sits at rgvarg[0], named by DISPID_PROPERTYPUT, followed by the index
        // reversed: index {i, j} with value v becomes {v, j, i}.
        std::vector<VARIANT> reversed{value.v};
        for (auto it = index.rbegin(); it != index.rend(); ++it) reversed.push_back(it->v);
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS p{reversed.data(), &named, static_cast<UINT>(reversed.size()), 1};
        EXCEPINFO ei{};
        UINT argErr = 0;
        hr = d_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &p, nullptr, &ei, &argErr);
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrHelpFile);
    }
    // Both go through Get, so each one also overwrites hr.
    long LastErr() { return Get(L"LastErr").Long(); }
    long SW() { return Get(L"SW1SW2").Long(); }
    IDispatch* Raw() { return d_; }

    // HRESULT of the most recent Invoke made through this client.
    HRESULT hr = S_OK;

private:
    IDispatch* d_;
};

}  // namespace ambreltest
