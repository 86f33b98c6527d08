// The framework's module, registration and table-driven IDispatch, through the test library
// nvfwtest.dll: registered in the real registry, created by COM from its ProgID's class,
// and called from C++ through IDispatch with the argument forms scripts and C++ clients use.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvfwtest.h"
#include "registry_check.h"

namespace {

using nvfw_test::GuidText;
using nvfw_test::KeyExists;
using nvfw_test::KeyText;

// Builds a path next to the running test executable: GetModuleFileNameW with a null module gives
// the executable's own path, which is cut after its last backslash before the file name is
// appended. Each char is widened on its own, so the names passed here must be plain ASCII.
std::wstring BinPath(const char* file) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    p.resize(p.find_last_of(L'\\') + 1);
    for (const char* c = file; *c; ++c) p += static_cast<wchar_t>(*c);
    return p;
}

using Entry = HRESULT(STDAPICALLTYPE*)();

// Loads one of the test DLLs from the executable's folder and frees it when it goes out of scope.
// The tests call its exports directly instead of going through regsvr32 or COM's own loading.
struct Library {
    HMODULE module = nullptr;
    explicit Library(const char* file) { module = LoadLibraryW(BinPath(file).c_str()); }
    ~Library() {
        if (module != nullptr) FreeLibrary(module);
    }
    // Looks up an exported entry that takes no arguments and returns an HRESULT. An export that
    // cannot be found gives E_NOTIMPL, so a missing entry fails the comparison rather than
    // crashing.
    HRESULT Call(const char* name) const {
        auto f = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        return f != nullptr ? f() : E_NOTIMPL;
    }
};

// Registers and unregisters in the real registry. The keys checked for removal are the same ones
// checked for presence, so a partial unregistration shows up here.
TEST(Registration, WritesAndRemovesTheClassAndTheTypeLibrary) {
    CoInitialize(nullptr);
    Library lib("nvfwtest.dll");
    ASSERT_NE(lib.module, nullptr);
    const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_Sample);
    const std::wstring typeLibKey = L"TypeLib\\" + GuidText(LIBID_NVFWTestLib);
    const std::wstring interfaceKey = L"Interface\\" + GuidText(DIID_ISample);

    ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
    EXPECT_EQ(KeyText(clsidKey + L"\\InprocServer32", nullptr), BinPath("nvfwtest.dll"));
    EXPECT_EQ(KeyText(clsidKey + L"\\InprocServer32", L"ThreadingModel"), L"<none>");
    EXPECT_EQ(KeyText(clsidKey + L"\\ProgID", nullptr), L"NVFWTest.Sample");
    EXPECT_EQ(KeyText(L"NVFWTest.Sample\\CLSID", nullptr), GuidText(CLSID_Sample));
    // The type library's key carries version 1.0 and locale 409, which match the TypeLibInfo the
    // test library's module is built with.
    EXPECT_TRUE(KeyExists(typeLibKey + L"\\1.0\\409\\win64"));
    EXPECT_TRUE(KeyExists(interfaceKey));

    // The ProgID key is checked at its top level as well as under the CLSID, because
    // unregistration has to remove both.
    ASSERT_EQ(lib.Call("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(clsidKey));
    EXPECT_FALSE(KeyExists(L"NVFWTest.Sample"));
    EXPECT_FALSE(KeyExists(typeLibKey));
    EXPECT_FALSE(KeyExists(interfaceKey));
    // Removing what is not there is no failure.
    EXPECT_EQ(lib.Call("DllUnregisterServer"), S_OK);
    CoUninitialize();
}

// The twin library's module names a library identifier its resource does not carry.
TEST(Registration, TypeLibraryFailureStopsBeforeTheClasses) {
    CoInitialize(nullptr);
    Library lib("nvfwbadlib.dll");
    ASSERT_NE(lib.module, nullptr);
    // The type-library step's own failure code comes back unchanged from DllRegisterServer.
    EXPECT_EQ(lib.Call("DllRegisterServer"), static_cast<HRESULT>(0x80040200));
    // No class keys are written: the bad library's ProgID is absent, and so is the shared library
    // identifier's TypeLib key.
    EXPECT_FALSE(KeyExists(L"NVFWTest.BadSample"));
    EXPECT_FALSE(KeyExists(L"TypeLib\\" + GuidText(LIBID_NVFWTestLib)));
    CoUninitialize();
}

// ---------------------------------------------------------------------------------------
// IDispatch

class Dispatch : public ::testing::Test {
protected:
    // The library is already loaded by lib_'s initialiser before SetUp runs. Each test gets a
    // freshly registered library and a new object, so property values start at zero in every test.
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_EQ(lib_.Call("DllRegisterServer"), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Sample, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object_)),
                  S_OK);
    }
    // The object is released before unregistering and before CoUninitialize, and object_ is nulled
    // so a test that released it itself is not released twice.
    void TearDown() override {
        if (object_ != nullptr) object_->Release();
        object_ = nullptr;
        EXPECT_EQ(lib_.Call("DllUnregisterServer"), S_OK);
        CoUninitialize();
    }

    // On an unknown name the EXPECT reports the name, and DISPID_UNKNOWN goes on to Invoke, which
    // then fails that call's own check.
    DISPID Id(const wchar_t* name) {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR n = const_cast<LPOLESTR>(name);
        EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, &n, 1, 0x409, &id), S_OK) << name;
        return id;
    }

    // Calls with the arguments in declaration order (they go in reverse, as clients pass
    // them); a write passes its value last, named DISPID_PROPERTYPUT.
    HRESULT Invoke(const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr) {
        // The VARIANTs are shallow copies. Strings stay owned by strings_, and references still
        // point at the caller's variables, which must outlive the call.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        // 0xFFFF is not a valid argument index, so a test can tell whether the object wrote
        // puArgErr at all.
        argErr_ = 0xFFFF;
        // Frees any strings the previous failing call left in EXCEPINFO, so each call's scode is
        // read fresh.
        excep_.Reset();
        return object_->Invoke(Id(name), IID_NULL, 0x409, flags, &params, result, &excep_.info, &argErr_);
    }

    // Numeric VARIANTs own nothing, so they are never cleared and need no VariantInit once vt and
    // the value are set.
    static VARIANT I2(short v) {
        VARIANT r;
        V_VT(&r) = VT_I2;
        V_I2(&r) = v;
        return r;
    }
    static VARIANT I4(long v) {
        VARIANT r;
        V_VT(&r) = VT_I4;
        V_I4(&r) = v;
        return r;
    }
    static VARIANT R8(double v) {
        VARIANT r;
        V_VT(&r) = VT_R8;
        V_R8(&r) = v;
        return r;
    }
    // Owned by the test's list of strings, freed at the end.
    VARIANT Str(const wchar_t* text) {
        VARIANT r;
        V_VT(&r) = VT_BSTR;
        V_BSTR(&r) = SysAllocString(text);
        // The BSTR is recorded so the destructor frees it. Callers must not VariantClear these
        // arguments, or the string would be freed twice.
        strings_.push_back(V_BSTR(&r));
        return r;
    }
    // A by-reference VARIANT, as scripts pass their variables. It owns nothing and points at the
    // caller's VARIANT.
    static VARIANT Ref(VARIANT* target) {
        VARIANT r;
        V_VT(&r) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&r) = target;
        return r;
    }

    struct Excep {
        EXCEPINFO info{};
        void Reset() {
            // SysFreeString ignores null, so Reset is harmless on an EXCEPINFO the object never
            // filled. Zeroing afterwards keeps the destructor from freeing the same strings again.
            SysFreeString(info.bstrDescription);
            SysFreeString(info.bstrSource);
            SysFreeString(info.bstrHelpFile);
            info = EXCEPINFO{};
        }
        ~Excep() { Reset(); }
    };

    ~Dispatch() override {
        for (BSTR b : strings_) SysFreeString(b);
    }

    Library lib_{"nvfwtest.dll"};
    IDispatch* object_ = nullptr;
    UINT argErr_ = 0;
    Excep excep_;
    std::vector<BSTR> strings_;
};

// Dispatch identifiers are the member's 1-based position in the Sample table unless the entry
// gives its own: Number is 1st and gets 1, Add 7th gets 7, Concat 10th gets 10, and Explicit gets
// 42 from its table entry.
TEST_F(Dispatch, NamesAreFoundWithoutRegardToCase) {
    EXPECT_EQ(Id(L"Number"), 1);
    EXPECT_EQ(Id(L"nUMBER"), 1);
    EXPECT_EQ(Id(L"CONCAT"), 10);
    EXPECT_EQ(Id(L"explicit"), 42);
    LPOLESTR names[2] = {const_cast<LPOLESTR>(L"Nope"), nullptr};
    DISPID id = 0;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    // Members have no named arguments.
    names[0] = const_cast<LPOLESTR>(L"Add");
    names[1] = const_cast<LPOLESTR>(L"a");
    DISPID ids[2] = {};
    // Asking for an argument name alongside the member still resolves the member (Add, 7) but
    // fails the call and marks that name DISPID_UNKNOWN.
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

// Add takes a long and a short: "5" becomes 5 and 2.0 becomes 2, and the result comes back as
// VT_I4 7.
TEST_F(Dispatch, ArgumentsAreCoercedAndReferencesFollowed) {
    VARIANT r;
    VariantInit(&r);
    // A text and a double for a long and a short.
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {Str(L"5"), R8(2.0)}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_I4);
    EXPECT_EQ(V_I4(&r), 7);

    // A script variable: a reference to a VARIANT holding a reference to a long.
    LONG value = 40;
    VARIANT inner;
    V_VT(&inner) = VT_BYREF | VT_I4;
    V_I4REF(&inner) = &value;
    VARIANT outer = Ref(&inner);
    // Both levels of reference are followed: outer leads to inner, and inner leads to value 40, so
    // 40 + 2 gives 42. The combined METHOD|PROPERTYGET flags are the form scripts use for calls.
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {outer, I2(2)}, &r), S_OK);
    EXPECT_EQ(V_I4(&r), 42);

    // A property write from a script: the value by reference too.
    VARIANT held = I2(12);
    EXPECT_EQ(Invoke(L"Number", DISPATCH_PROPERTYPUT, {Ref(&held)}), S_OK);
    EXPECT_EQ(Invoke(L"Number", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_I4);
    EXPECT_EQ(V_I4(&r), 12);

    // VT_R4 and VARIANT_BOOL.
    VARIANT f;
    V_VT(&f) = VT_R4;
    V_R4(&f) = 1.5f;
    EXPECT_EQ(Invoke(L"Ratio", DISPATCH_PROPERTYPUT, {f}), S_OK);
    EXPECT_EQ(Invoke(L"Ratio", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_R4);
    EXPECT_EQ(V_R4(&r), 1.5f);
    // A long 1 written to a bool property reads back as VARIANT_TRUE, not as 1.
    EXPECT_EQ(Invoke(L"Flag", DISPATCH_PROPERTYPUT, {I4(1)}), S_OK);
    EXPECT_EQ(Invoke(L"Flag", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_BOOL);
    EXPECT_EQ(V_BOOL(&r), VARIANT_TRUE);

    // A read-only property still reads; a method without a result leaves VT_EMPTY.
    EXPECT_EQ(Invoke(L"Total", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_R8);
    // Total sums Number, Ratio and Secret: 12 + 1.5 + 0 = 13.5.
    EXPECT_EQ(V_R8(&r), 13.5);
    EXPECT_EQ(Invoke(L"Touch", DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_EMPTY);
    EXPECT_EQ(Invoke(L"Number", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    // Touch added one to Number, so the 12 written earlier now reads 13.
    EXPECT_EQ(V_I4(&r), 13);

    // A VARIANT argument arrives as passed: Echo gives back the referenced value.
    VARIANT text = Str(L"xyz");
    EXPECT_EQ(Invoke(L"Echo", DISPATCH_METHOD, {Ref(&text)}, &r), S_OK);
    EXPECT_EQ(V_VT(&r), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&r), L"xyz");
    // Clears the copy Echo returned. The string in text stays in strings_ and is freed by the
    // destructor.
    VariantClear(&r);
    EXPECT_EQ(Invoke(L"Explicit", DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(V_I4(&r), 42);
}

// The text is narrowed for the object and widened on the way back, so é must survive both
// conversions.
TEST_F(Dispatch, TextGoesThroughTheAnsiCodePage) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Invoke(L"Name", DISPATCH_PROPERTYPUT, {Str(L"caf\x00E9")}), S_OK);
    EXPECT_EQ(Invoke(L"Name", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    ASSERT_EQ(V_VT(&r), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&r), L"caf\x00E9");
    VariantClear(&r);
    // A number for a text argument, a null BSTR as the empty text.
    VARIANT nullText;
    V_VT(&nullText) = VT_BSTR;
    V_BSTR(&nullText) = nullptr;
    // The null BSTR becomes "" and 1.5 is formatted with %g, giving "1.5". In the next call 7
    // becomes "7" and "2" becomes 2.0, printed as "2", giving "72".
    EXPECT_EQ(Invoke(L"Concat", DISPATCH_METHOD, {nullText, R8(1.5)}, &r), S_OK);
    EXPECT_STREQ(V_BSTR(&r), L"1.5");
    VariantClear(&r);
    EXPECT_EQ(Invoke(L"Concat", DISPATCH_METHOD, {I4(7), Str(L"2")}, &r), S_OK);
    EXPECT_STREQ(V_BSTR(&r), L"72");
    VariantClear(&r);
}

TEST_F(Dispatch, IndexedProperty) {
    VARIANT r;
    VariantInit(&r);
    // Item's index is the first declared argument and the value is the named last one: key 3 gets
    // "three".
    EXPECT_EQ(Invoke(L"Item", DISPATCH_PROPERTYPUT, {I4(3), Str(L"three")}), S_OK);
    EXPECT_EQ(Invoke(L"Item", DISPATCH_PROPERTYGET, {Str(L"3")}, &r), S_OK);
    EXPECT_STREQ(V_BSTR(&r), L"three");
    VariantClear(&r);
    // Index 4 was never written and reads as the empty text.
    EXPECT_EQ(Invoke(L"Item", DISPATCH_PROPERTYGET, {I2(4)}, &r), S_OK);
    EXPECT_STREQ(V_BSTR(&r), L"");
    VariantClear(&r);
    // An indexed property needs its index for both a read and a write, so a missing index is a
    // wrong count, not a missing member.
    EXPECT_EQ(Invoke(L"Item", DISPATCH_PROPERTYGET, {}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Invoke(L"Item", DISPATCH_PROPERTYPUT, {Str(L"only a value")}), DISP_E_BADPARAMCOUNT);
}

TEST_F(Dispatch, WrongCountsAndTypes) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {I4(1)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {I4(1), I4(2), I4(3)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Invoke(L"Number", DISPATCH_PROPERTYGET, {I4(1)}, &r), DISP_E_BADPARAMCOUNT);

    // puArgErr is the index in rgvarg: the first declared argument is the last there.
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {Str(L"abc"), I4(1)}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr_, 1u);
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {I4(1), Str(L"abc")}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr_, 0u);
    // 70000 fits a long but not Add's short second argument, so the result is an overflow rather
    // than a type mismatch, reported at index 0.
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {I4(1), I4(70000)}, &r), DISP_E_OVERFLOW);
    EXPECT_EQ(argErr_, 0u);
    // A write's value is rgvarg[0], so its bad conversion reports index 0.
    EXPECT_EQ(Invoke(L"Number", DISPATCH_PROPERTYPUT, {Str(L"twelve")}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr_, 0u);
    VARIANT brokenRef;
    V_VT(&brokenRef) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&brokenRef) = &brokenRef;  // a reference to itself
    // A reference that points at itself is refused as a type mismatch on argument index 1, and the
    // call returns.
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {brokenRef, I4(1)}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr_, 1u);

    // What the platform's conversion would follow into nothing or choke on is refused before
    // it runs: null references (also behind a VARIANT reference) and malformed DECIMALs.
    VARIANT nullNumber;
    V_VT(&nullNumber) = VT_BYREF | VT_I4;
    V_I4REF(&nullNumber) = nullptr;
    EXPECT_EQ(Invoke(L"Add", DISPATCH_METHOD, {nullNumber, I4(1)}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr_, 1u);
    VARIANT nullText;
    V_VT(&nullText) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&nullText) = nullptr;
    EXPECT_EQ(Invoke(L"Concat", DISPATCH_METHOD, {Ref(&nullText), R8(1)}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr_, 1u);
    struct {
        BYTE scale, sign;
        HRESULT expected;
    } decimals[] = {{255, 0, DISP_E_TYPEMISMATCH}, {29, 0, DISP_E_TYPEMISMATCH}, {2, 1, DISP_E_TYPEMISMATCH},
                    {28, DECIMAL_NEG, S_OK}};
    for (const auto& d : decimals) {
        VARIANT decimal;
        DECIMAL value{};
        value.scale = d.scale;
        value.sign = d.sign;
        value.Lo32 = 5;
        // The DECIMAL fills the whole VARIANT, and its reserved first field overlaps vt, so vt
        // must be written after it.
        V_DECIMAL(&decimal) = value;
        V_VT(&decimal) = VT_DECIMAL;
        EXPECT_EQ(Invoke(L"Concat", DISPATCH_METHOD, {decimal, R8(1)}, &r), d.expected) << int(d.scale);
        VariantClear(&r);
    }

    // A write without its named value, a read or call with a named argument.
    VARIANT value = I4(1);
    // Dispid 1 is Number. Without DISPID_PROPERTYPUT naming the value, the write finds no value
    // parameter.
    DISPPARAMS unnamed{&value, nullptr, 1, 0};
    EXPECT_EQ(object_->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    DISPID named = 5;
    DISPPARAMS withName{&value, &named, 1, 1};
    UINT argErr = 99;
    EXPECT_EQ(object_->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &withName, &r, nullptr, &argErr),
              DISP_E_PARAMNOTFOUND);
    // The named argument is the one rejected, and it sits at rgvarg index 0.
    EXPECT_EQ(argErr, 0u);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(object_->Invoke(1234, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Invoke accepts only IID_NULL as its riid.
    EXPECT_EQ(object_->Invoke(7, IID_IDispatch, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // A method cannot be written.
    EXPECT_EQ(Invoke(L"Touch", DISPATCH_PROPERTYPUT, {I4(1)}), DISP_E_MEMBERNOTFOUND);
}

// A fresh object has Number and Ratio at zero, so after Secret is set to 5 Total reads 0 + 0 + 5 =
// 5.0.
TEST_F(Dispatch, ReadOnlyAndWriteOnlyRaiseTheControlErrors) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Invoke(L"Total", DISPATCH_PROPERTYPUT, {I4(1)}), DISP_E_EXCEPTION);
    EXPECT_EQ(excep_.info.scode, static_cast<SCODE>(0x800A017F));  // 383
    EXPECT_EQ(Invoke(L"Secret", DISPATCH_PROPERTYGET, {}, &r), DISP_E_EXCEPTION);
    EXPECT_EQ(excep_.info.scode, static_cast<SCODE>(0x800A018A));  // 394
    EXPECT_EQ(Invoke(L"Secret", DISPATCH_PROPERTYPUT, {I4(5)}), S_OK);
    EXPECT_EQ(Invoke(L"Total", DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(V_R8(&r), 5.0);
    // Without an EXCEPINFO the error is still reported.
    VARIANT value = I4(1);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    // Dispid 4 is the read-only Total, so this is the same refused write as the first one, made
    // with null EXCEPINFO and puArgErr.
    EXPECT_EQ(object_->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
              DISP_E_EXCEPTION);
}

TEST_F(Dispatch, TypeInfoFromTheRegisteredLibraryInAnyLocale) {
    UINT count = 0;
    EXPECT_EQ(object_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // Locales 0x409, 0x407 and neutral 0 all give the same dispinterface, so type information is
    // not tied to the library's registered locale.
    for (LCID lcid : {LCID{0x409}, LCID{0x407}, LCID{0}}) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(object_->GetTypeInfo(0, lcid, &info), S_OK) << lcid;
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, DIID_ISample);
        EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
    ITypeInfo* info = nullptr;
    // Only index 0 exists, matching the count of 1.
    EXPECT_EQ(object_->GetTypeInfo(1, 0x409, &info), DISP_E_BADINDEX);
    // The object answers for its dispinterface.
    IUnknown* own = nullptr;
    EXPECT_EQ(object_->QueryInterface(DIID_ISample, reinterpret_cast<void**>(&own)), S_OK);
    if (own != nullptr) own->Release();
}

// Shows that DllCanUnloadNow answers S_FALSE only while an object or a server lock is outstanding.
// At 598 the factory itself is still held, yet the answer is S_OK.
TEST_F(Dispatch, LibraryStaysWhileObjectsLive) {
    EXPECT_EQ(lib_.Call("DllCanUnloadNow"), S_FALSE);
    object_->Release();
    // Nulled so TearDown does not release it again.
    object_ = nullptr;
    EXPECT_EQ(lib_.Call("DllCanUnloadNow"), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Sample, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(TRUE);
    EXPECT_EQ(lib_.Call("DllCanUnloadNow"), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(lib_.Call("DllCanUnloadNow"), S_OK);
    IUnknown* aggregated = nullptr;
    // Any non-null outer unknown is refused, here the factory itself.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                      reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    factory->Release();
}

}  // namespace
