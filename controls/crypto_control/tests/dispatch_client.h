// A small IDispatch client for the tests: objects of nvcryptx.dll made through the library's
// own class factory (no registry needed), members called by name with the argument forms a
// C++ client can build.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace nvtest {

// nvcryptx.dll from the build's bin folder, loaded once for the test program.
HMODULE CryptxLibrary();
HRESULT CryptxCanUnloadNow();

// A VARIANT that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(const VARIANT& owned) : v(owned) {}
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

VARIANT Long(long value);
VARIANT Text(const wchar_t* text);           // a new BSTR
VARIANT Bytes(const std::string& hex);       // VT_ARRAY|VT_UI1, lower bound 0
VARIANT Bytes2D(const std::string& hex, ULONG rows);  // rows x (n / rows)

// "EMPTY", "BSTR <text>", "I4 <n>", or for a VT_UI1 array "lb=<l> n=<count> <HEX>".
std::string Describe(const VARIANT& v);

class Object {
public:
    explicit Object(REFCLSID clsid);
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    IDispatch* Get() const { return dispatch_; }
    void Release();

    // A method call or property read / write by name; args in the member's order.
    HRESULT Invoke(const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
                   EXCEPINFO* exception = nullptr, UINT* argError = nullptr);
    // Method call that keeps the result (the arguments are cleared after the call).
    std::string Call(const wchar_t* name, std::initializer_list<VARIANT> args = {});
    std::string Read(const wchar_t* name);
    HRESULT Write(const wchar_t* name, VARIANT value, EXCEPINFO* exception = nullptr);
    long LastError();

private:
    IDispatch* dispatch_ = nullptr;
};

}  // namespace nvtest
