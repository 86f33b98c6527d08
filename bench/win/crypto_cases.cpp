// nvcryptx: nvDES.Encrypt of 8 KiB in CBC and nvSHA.Once of 64 KiB through IDispatch::Invoke,
// against NVCryptDesEncrypt and NVCryptShaOnce of the same nvcrypt.dll. The objects come
// from the library's own class factory, so the program needs no registration.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <vector>

#include "nvcrypt.h"
#include "win_bench.h"

namespace {

// {C14599CB-1B63-46CA-87D7-540435C40053} nvDES, {D070A220-B685-4A83-9F60-F1C5E9D7D5BD} nvSHA
const CLSID kDes = {0xc14599cb, 0x1b63, 0x46ca, {0x87, 0xd7, 0x54, 0x04, 0x35, 0xc4, 0x00, 0x53}};
const CLSID kSha = {0xd070a220, 0xb685, 0x4a83, {0x9f, 0x60, 0xf1, 0xc5, 0xe9, 0xd7, 0xd5, 0xbd}};

// The DLL is loaded once on the first call and stays loaded. Returns null if the DLL, its
// DllGetClassObject export or the factory is missing, or if CreateInstance gives no object.
IDispatch* Create(REFCLSID clsid) {
    static HMODULE lib = LoadLibraryW(L"nvcryptx.dll");
    using Entry = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = lib != nullptr ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(lib, "DllGetClassObject")))
                              : nullptr;
    IClassFactory* factory = nullptr;
    IDispatch* object = nullptr;
    if (get == nullptr || get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
        std::printf("  nvcryptx.dll or its class factory not found\n");
        return nullptr;
    }
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
    factory->Release();
    return object;
}

// Gives DISPID_UNKNOWN when the lookup fills in nothing, because its return code is ignored.
DISPID IdOf(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    object->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// A call through Invoke with one argument, the result dropped.
void Invoke(IDispatch* object, DISPID id, WORD flags, VARIANT* arg) {
    DISPID put = DISPID_PROPERTYPUT;
    // A property put must name its single argument DISPID_PROPERTYPUT. Method calls pass no named
    // arguments.
    DISPPARAMS params = {arg, flags == DISPATCH_PROPERTYPUT ? &put : nullptr, 1, flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    // Puts pass no result pointer, and clearing the still-empty result afterwards does nothing.
    object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, flags == DISPATCH_PROPERTYPUT ? nullptr : &result,
                   nullptr, nullptr);
    VariantClear(&result);
}

// Builds a one-dimensional byte SAFEARRAY with lower bound 1 and n elements, each set to fill. The
// caller owns it and frees it with VariantClear.
VARIANT ByteArray(size_t n, BYTE fill) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 1, ULONG(n));
    void* p = nullptr;
    SafeArrayAccessData(V_ARRAY(&v), &p);
    memset(p, fill, n);
    SafeArrayUnaccessData(V_ARRAY(&v));
    return v;
}

// Both paths encrypt 8192 bytes with single DES in CBC under a key of eight 0x13 bytes. Mode is
// put before Key on the object.
struct DesCase {
    static constexpr size_t kSize = 8192;
    IDispatch* object = nullptr;
    DISPID encrypt = DISPID_UNKNOWN;
    VARIANT data{};
    CipherMode* context = nullptr;
    std::vector<BYTE> buffer = std::vector<BYTE>(kSize, 0x5A);

    bool SetUp() {
        object = Create(kDes);
        if (object == nullptr) return false;
        VARIANT mode;
        VariantInit(&mode);
        V_VT(&mode) = VT_I4;
        V_I4(&mode) = CBC;
        Invoke(object, IdOf(object, L"Mode"), DISPATCH_PROPERTYPUT, &mode);
        VARIANT key = ByteArray(8, 0x13);
        Invoke(object, IdOf(object, L"Key"), DISPATCH_PROPERTYPUT, &key);
        VariantClear(&key);
        encrypt = IdOf(object, L"Encrypt");
        data = ByteArray(kSize, 0x5A);
        // The direct context uses an all-zero 8-byte IV.
        const BYTE k[8] = {0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13}, iv[8] = {};
        return NVCryptDesCreateContext(&context, DES, CBC, iv, k) == NOERROR;
    }
    void Direct() { NVCryptDesEncrypt(context, buffer.data(), kSize); }
    // The same SAFEARRAY is passed on every call. Its return value is dropped inside Invoke.
    void Automation() { Invoke(object, encrypt, DISPATCH_METHOD, &data); }
    void TearDown() {
        NVCryptDesDestroyContext(&context);
        VariantClear(&data);
        object->Release();
    }
} des;

// Both paths hash 65536 bytes of 0xA5. The object's DISPID for Once is looked up once, in SetUp.
struct ShaCase {
    static constexpr size_t kSize = 65536;
    IDispatch* object = nullptr;
    DISPID once = DISPID_UNKNOWN;
    VARIANT data{};
    std::vector<BYTE> buffer = std::vector<BYTE>(kSize, 0xA5);
    BYTE digest[20] = {};

    bool SetUp() {
        object = Create(kSha);
        if (object == nullptr) return false;
        once = IdOf(object, L"Once");
        data = ByteArray(kSize, 0xA5);
        return true;
    }
    void Direct() { NVCryptShaOnce(buffer.data(), kSize, digest); }
    void Automation() { Invoke(object, once, DISPATCH_METHOD, &data); }
    void TearDown() {
        VariantClear(&data);
        object->Release();
    }
} sha;

// Passing kSize as the byte count makes main report MB/s. A goal of 0.95 asks Invoke to keep 95%
// of direct speed.
nvwinbench::Register desCase({"nvDES.Encrypt 8 KiB CBC", DesCase::kSize, 0.95, [] { return des.SetUp(); },
                              [] { des.Direct(); }, [] { des.Automation(); }, [] { des.TearDown(); }});
nvwinbench::Register shaCase({"nvSHA.Once 64 KiB", ShaCase::kSize, 0.95, [] { return sha.SetUp(); },
                              [] { sha.Direct(); }, [] { sha.Automation(); }, [] { sha.TearDown(); }});

}  // namespace
