// The objects from C++ through IDispatch, with the argument forms a script cannot build:
// coercions, references, two-dimensional arrays, wrong counts and types, the read-only
// PublicKey; and the library's lifetime: unloading and the random generator.
#include <windows.h>
#include <objsafe.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "dispatch_client.h"
#include "nvcrypt.h"
#include "nvcryptx_ids.h"
#include "wrapped_array.h"

namespace {

using nvtest::Bytes;
using nvtest::Describe;
using nvtest::Long;
using nvtest::Object;
using nvtest::Text;
using nvtest::Var;

const std::string kAbc = "A9993E364706816ABA3E25717850C26C9CD0D89D";

class Client : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nvtest::CryptxLibrary(), nullptr); }
};

TEST_F(Client, ArgumentsAreCoercedToTheDeclaredTypes) {
    Object des(CLSID_nvDES);
    EXPECT_EQ(des.Write(L"Mode", Text(L"2")), S_OK);
    EXPECT_EQ(des.Read(L"Mode"), "I4 2");
    EXPECT_EQ(des.Write(L"LastError", Text(L"5")), S_OK);
    EXPECT_EQ(des.LastError(), 5);

    Object random(CLSID_nvRandom);
    EXPECT_EQ(random.Call(L"GetRandom", {Text(L"8")}).substr(0, 9), "lb=1 n=8 ");
    VARIANT real;
    VariantInit(&real);
    V_VT(&real) = VT_R8;
    V_R8(&real) = 3.0;
    EXPECT_EQ(random.Call(L"GetRandom", {real}).substr(0, 9), "lb=1 n=3 ");

    Var result;
    UINT argError = 99;
    std::vector<VARIANT> args = {Text(L"many")};
    EXPECT_EQ(random.Invoke(L"GetRandom", DISPATCH_METHOD, args, &result.v, nullptr, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
    VariantClear(&args[0]);
}

TEST_F(Client, ReferencesAndArraysOfEveryShape) {
    Object des(CLSID_nvDES);
    // a key by reference to a VARIANT, data by reference to an array and as a 2-D array
    Var key(Bytes("133457799bbcdff1"));
    VARIANT keyRef;
    V_VT(&keyRef) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&keyRef) = &key.v;
    ASSERT_EQ(des.Invoke(L"Key", DISPATCH_PROPERTYPUT, {keyRef}, nullptr), S_OK);
    EXPECT_EQ(des.LastError(), 0);
    Var data(Bytes("0123456789abcdef"));
    VARIANT dataRef;
    V_VT(&dataRef) = VT_BYREF | VT_ARRAY | VT_UI1;
    V_ARRAYREF(&dataRef) = &V_ARRAY(&data.v);
    Var result;
    ASSERT_EQ(des.Invoke(L"Encrypt", DISPATCH_METHOD, {dataRef}, &result.v), S_OK);
    EXPECT_EQ(Describe(result.v), "lb=1 n=8 85E813540F0AB405");
    EXPECT_EQ(des.Call(L"Encrypt", {nvtest::Bytes2D("0123456789abcdef0123456789abcdef", 2)}),
              "lb=1 n=16 85E813540F0AB40585E813540F0AB405");

    // a length by reference
    Object random(CLSID_nvRandom);
    long length = 12;
    VARIANT lengthRef;
    V_VT(&lengthRef) = VT_BYREF | VT_I4;
    V_I4REF(&lengthRef) = &length;
    Var bytes;
    ASSERT_EQ(random.Invoke(L"GetRandom", DISPATCH_METHOD, {lengthRef}, &bytes.v), S_OK);
    EXPECT_EQ(Describe(bytes.v).substr(0, 10), "lb=1 n=12 ");

    // Hash written by reference keeps its own copy: the client's array is never written
    Object sha(CLSID_nvSHA);
    Var mine(Bytes("1111111111111111111111111111111111111111"));
    VARIANT mineRef;
    V_VT(&mineRef) = VT_BYREF | VT_ARRAY | VT_UI1;
    V_ARRAYREF(&mineRef) = &V_ARRAY(&mine.v);
    ASSERT_EQ(sha.Invoke(L"Hash", DISPATCH_PROPERTYPUT, {mineRef}, nullptr), S_OK);
    EXPECT_EQ(sha.Call(L"Once", {Text(L"abc")}), "I4 0");
    EXPECT_EQ(Describe(mine.v), "lb=0 n=20 1111111111111111111111111111111111111111");
    EXPECT_EQ(sha.Read(L"Hash"), "lb=0 n=20 " + kAbc);
    // a 2-D array of 20 bytes is no place for a digest: a new array takes it
    EXPECT_EQ(sha.Write(L"Hash", nvtest::Bytes2D(std::string(40, '2'), 2)), S_OK);
    EXPECT_EQ(sha.Call(L"Once", {Text(L"abc")}), "I4 0");
    EXPECT_EQ(sha.Read(L"Hash"), "lb=1 n=20 " + kAbc);

    // single-precision numbers and null strings through the converter
    Object tools(CLSID_nvCryptTools);
    VARIANT single;
    VariantInit(&single);
    V_VT(&single) = VT_R4;
    V_R4(&single) = 1.0f;
    EXPECT_EQ(tools.Call(L"VariantToByteArray", {single}), "lb=1 n=4 0000803F");
    VARIANT nullText;
    VariantInit(&nullText);
    V_VT(&nullText) = VT_BSTR;
    V_BSTR(&nullText) = nullptr;
    EXPECT_EQ(tools.Call(L"VariantToByteArray", {nullText}), "lb=1 n=0");
    VARIANT nullRef;
    V_VT(&nullRef) = VT_BYREF | VT_I4;
    V_I4REF(&nullRef) = nullptr;
    EXPECT_EQ(tools.Call(L"VariantToByteArray", {nullRef}), "EMPTY");
    EXPECT_EQ(tools.Call(L"VariantToByteString", {Bytes("41FF")}), "BSTR A\xFF");
}

TEST_F(Client, WrongCountsTypesAndNamesGiveTheStandardErrors) {
    Object ec(CLSID_nvEC161);
    Var result;
    EXPECT_EQ(ec.Invoke(L"Verify", DISPATCH_METHOD, {Long(1), Long(2)}, &result.v), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(ec.Invoke(L"GenerateKeyPair", DISPATCH_METHOD, {}, &result.v), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(ec.Invoke(L"Curve", DISPATCH_PROPERTYGET, {Long(1)}, &result.v), DISP_E_BADPARAMCOUNT);
    UINT argError = 99;
    std::vector<VARIANT> args = {Text(L"one")};
    EXPECT_EQ(ec.Invoke(L"Curve", DISPATCH_PROPERTYPUT, args, nullptr, nullptr, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
    VariantClear(&args[0]);
    EXPECT_EQ(ec.Read(L"Curve"), "I4 -1");
    EXPECT_EQ(ec.Invoke(L"NoSuchMember", DISPATCH_METHOD, {}, &result.v), DISP_E_UNKNOWNNAME);

    // the public key is read-only: 383 through DISP_E_EXCEPTION, nothing changes
    EXPECT_EQ(ec.Write(L"Curve", Long(1)), S_OK);
    EXPECT_EQ(ec.Call(L"GenerateKeyPair", {VARIANT{}}), "I4 0");
    const std::string publicKey = ec.Read(L"PublicKey");
    EXCEPINFO exception = {};
    EXPECT_EQ(ec.Write(L"PublicKey", Bytes(std::string(44, '0')), &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, CTL_E_SETNOTSUPPORTED);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    EXPECT_EQ(ec.Read(L"PublicKey"), publicKey);
}

TEST_F(Client, ByteResultsHaveLowerBoundOneAndTheirSize) {
    auto sizeOf = [](const std::string& d) { return d.substr(0, d.find(' ', 5)); };
    Object des(CLSID_nvDES), aes(CLSID_nvAES), mac(CLSID_nvDESCert), ec161(CLSID_nvEC161), ec167(CLSID_nvEC167);
    Object random(CLSID_nvRandom), tools(CLSID_nvCryptTools);
    des.Write(L"Key", Bytes("0123456789abcdeffedcba9876543210"));
    aes.Write(L"Key", Bytes(std::string(48, '1')));
    mac.Write(L"Key", Bytes("0123456789abcdef"));
    ec161.Write(L"Curve", Long(1));
    ec167.Write(L"Curve", Long(1));
    ec161.Call(L"GenerateKeyPair", {VARIANT{}});
    ec167.Call(L"GenerateKeyPair", {VARIANT{}});
    const struct {
        std::string actual;
        const char* expected;
    } cases[] = {
        {des.Read(L"IV"), "lb=1 n=8"},
        {des.Read(L"Key"), "lb=1 n=16"},
        {des.Call(L"Encrypt", {Bytes(std::string(48, 'a'))}), "lb=1 n=24"},
        {aes.Read(L"IV"), "lb=1 n=16"},
        {aes.Read(L"Key"), "lb=1 n=24"},
        {aes.Call(L"Decrypt", {Bytes(std::string(64, 'a'))}), "lb=1 n=32"},
        {mac.Read(L"Key"), "lb=1 n=8"},
        {mac.Call(L"Once", {Text(L"data")}), "lb=1 n=8"},
        {ec161.Read(L"PrivateKey"), "lb=1 n=21"},
        {ec161.Read(L"PublicKey"), "lb=1 n=22"},
        {ec161.Call(L"SessionKey", {Bytes(ec161.Read(L"PublicKey").substr(10)), VARIANT{}}), "lb=1 n=20"},
        {ec167.Read(L"PrivateKey"), "lb=1 n=21"},
        {ec167.Read(L"PublicKey"), "lb=1 n=21"},
        {ec167.Call(L"SessionKey", {Bytes(ec167.Read(L"PublicKey").substr(10)), Text(L"kdp")}), "lb=1 n=20"},
        {random.Call(L"GetRandom", {Long(40)}), "lb=1 n=40"},
        {tools.Call(L"UnicodeVariantToByteArray", {Text(L"abc")}), "lb=1 n=6"},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeOf(c.actual), c.expected) << c.actual;

    Object sha(CLSID_nvSHA);
    EXPECT_EQ(sha.Read(L"Hash"), "lb=1 n=20 " + std::string(40, '0'));
}

// ---------------------------------------------------------------------------------------
// Edges: zero bytes, and values a hostile client builds
// ---------------------------------------------------------------------------------------

// An empty byte array is zero bytes in a buffer, not "no buffer": each member hands it to
// nvcrypt, whose answer is the member's. (VT_EMPTY and "" stay "nothing at all".)
TEST_F(Client, ZeroBytesReachTheLibrary) {
    const std::string kEmptySha1 = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
    Object des(CLSID_nvDES), aes(CLSID_nvAES), mac(CLSID_nvDESCert), sha(CLSID_nvSHA);
    Object ec161(CLSID_nvEC161), ec167(CLSID_nvEC167), random(CLSID_nvRandom), tools(CLSID_nvCryptTools);
    des.Write(L"Key", Bytes("0123456789abcdef"));
    aes.Write(L"Key", Bytes(std::string(32, '1')));
    mac.Write(L"Key", Bytes("0123456789abcdef"));
    ec161.Write(L"Curve", Long(1));
    ec167.Write(L"Curve", Long(1));
    const struct {
        const char* what;
        Object* object;
        std::function<std::string()> call;
        std::string result;
        long lastError;
    } cases[] = {
        {"nvDES.Encrypt", &des, [&] { return des.Call(L"Encrypt", {Bytes("")}); }, "lb=1 n=0", NOERROR},
        {"nvAES.Decrypt", &aes, [&] { return aes.Call(L"Decrypt", {Bytes("")}); }, "lb=1 n=0", NOERROR},
        {"nvDESCert.Once", &mac, [&] { return mac.Call(L"Once", {Bytes("")}).substr(0, 8); }, "lb=1 n=8", NOERROR},
        {"nvDESCert.Update", &mac, [&] { mac.Call(L"Start"); return mac.Call(L"Update", {Bytes("")}); }, "I4 0", NOERROR},
        {"nvSHA.Once", &sha, [&] { sha.Call(L"Once", {Bytes("")}); return sha.Read(L"Hash"); }, "lb=1 n=20 " + kEmptySha1, NOERROR},
        {"nvSHA.Append", &sha, [&] { sha.Call(L"Start"); return sha.Call(L"Append", {Bytes("")}); }, "I4 0", NOERROR},
        {"nvRandom.Seed", &random, [&] { return random.Call(L"Seed", {Bytes("")}); }, "I4 0", NOERROR},
        {"nvRandom.GetRandom", &random, [&] { return random.Call(L"GetRandom", {Long(0)}); }, "lb=1 n=0", NOERROR},
        {"nvEC161.PrivateKey", &ec161, [&] { return std::to_string(ec161.Write(L"PrivateKey", Bytes(""))); }, "0", ERRORECBADPARAMS},
        {"nvEC167.PrivateKey", &ec167, [&] { return std::to_string(ec167.Write(L"PrivateKey", Bytes(""))); }, "0", ERRORECBADPARAMS},
        {"nvEC161.GenerateKeyPair", &ec161, [&] { return ec161.Call(L"GenerateKeyPair", {Bytes("")}); }, "I4 0", NOERROR},
        {"nvCryptTools.VariantToByteArray", nullptr, [&] { return tools.Call(L"VariantToByteArray", {Bytes("")}); }, "lb=1 n=0", 0},
        {"nvCryptTools.VariantToByteString", nullptr, [&] { return tools.Call(L"VariantToByteString", {Bytes("")}); }, "BSTR ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        if (c.object != nullptr) {
            EXPECT_EQ(c.object->LastError(), c.lastError);
        }
    }
    // Nothing at all is still no buffer.
    for (VARIANT nothing : {VARIANT{}, Text(L"")}) EXPECT_EQ(random.Call(L"Seed", {nothing}), "I4 " + std::to_string(ERRORPARM));
}

// Arrays whose bounds promise more than their block holds (as the platform's own size
// arithmetic makes them when it wraps), by value and by reference, to every member that
// reads bytes: refused, and the host lives on.
TEST_F(Client, WrappedArraysAreRefused) {
    Object sha(CLSID_nvSHA), random(CLSID_nvRandom), tools(CLSID_nvCryptTools), des(CLSID_nvDES);
    des.Write(L"Key", Bytes("0123456789abcdef"));
    ASSERT_EQ(sha.Call(L"Once", {Text(L"abc")}), "I4 0");
    for (const nvtest::WrappedShape& shape : nvtest::kWrappedShapes) {
        nvtest::WrappedArray a(shape.vt, shape.elements);
        ASSERT_NE(a.Get(), nullptr);
        for (bool byReference : {false, true}) {
            SCOPED_TRACE(std::to_string(shape.elements) + (byReference ? " by reference" : " by value"));
            VARIANT v = a.Variant(byReference);
            const std::string parm = "I4 " + std::to_string(ERRORPARM);
            Var result;
            ASSERT_EQ(sha.Invoke(L"Once", DISPATCH_METHOD, {v}, &result.v), S_OK);
            EXPECT_EQ(Describe(result.v), parm);
            VariantClear(&result.v);
            ASSERT_EQ(random.Invoke(L"Seed", DISPATCH_METHOD, {v}, &result.v), S_OK);
            EXPECT_EQ(Describe(result.v), parm);
            VariantClear(&result.v);
            ASSERT_EQ(des.Invoke(L"Encrypt", DISPATCH_METHOD, {v}, &result.v), S_OK);
            EXPECT_EQ(Describe(result.v), "EMPTY");
            ASSERT_EQ(tools.Invoke(L"VariantToByteArray", DISPATCH_METHOD, {v}, &result.v), S_OK);
            EXPECT_EQ(Describe(result.v), "EMPTY");
            ASSERT_EQ(tools.Invoke(L"VariantToByteString", DISPATCH_METHOD, {v}, &result.v), S_OK);
            EXPECT_EQ(Describe(result.v), "BSTR ");
            VariantClear(&result.v);
            // a stored value that cannot be copied leaves the old one
            EXPECT_EQ(sha.Invoke(L"Hash", DISPATCH_PROPERTYPUT, {v}, nullptr), S_OK);
            EXPECT_EQ(sha.Read(L"Hash"), "lb=1 n=20 A9993E364706816ABA3E25717850C26C9CD0D89D");
        }
        EXPECT_EQ(a.Get()->cLocks, 0u);
    }
}

// References whose pointer is null, written to Hash: nothing is followed, the old value stays.
TEST_F(Client, NullReferencesLeaveTheStoredHash) {
    Object sha(CLSID_nvSHA);
    ASSERT_EQ(sha.Call(L"Once", {Text(L"abc")}), "I4 0");
    const std::string before = sha.Read(L"Hash");
    VARIANT inner;
    V_VT(&inner) = VT_BYREF | VT_I4;
    V_I4REF(&inner) = nullptr;
    for (VARTYPE vt : {VARTYPE(VT_VARIANT), VARTYPE(VT_ARRAY | VT_UI1), VARTYPE(VT_BSTR), VARTYPE(VT_I4), VARTYPE(0)}) {
        VARIANT v;
        if (vt == 0) {  // a VARIANT reference that holds a null reference
            V_VT(&v) = VT_BYREF | VT_VARIANT;
            V_VARIANTREF(&v) = &inner;
        } else {
            V_VT(&v) = VT_BYREF | vt;
            V_BYREF(&v) = nullptr;
        }
        EXPECT_EQ(sha.Invoke(L"Hash", DISPATCH_PROPERTYPUT, {v}, nullptr), S_OK) << vt;
        EXPECT_EQ(sha.Read(L"Hash"), before) << vt;
    }
    // and as arguments of the converter, not valid
    Object tools(CLSID_nvCryptTools);
    VARIANT v;
    V_VT(&v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&v) = &inner;
    Var result;
    ASSERT_EQ(tools.Invoke(L"VariantToByteArray", DISPATCH_METHOD, {v}, &result.v), S_OK);
    EXPECT_EQ(Describe(result.v), "EMPTY");
}

// ---------------------------------------------------------------------------------------
// Lifetime
// ---------------------------------------------------------------------------------------

// Not one object claims to be safe for scripting in web pages, and the library stays loaded
// while any of them lives.
TEST_F(Client, NoObjectIsMarkedSafeAndTheLibraryStaysWhileAnyLives) {
    const CLSID* classes[] = {&CLSID_nvAES,    &CLSID_nvCryptTools, &CLSID_nvDES,    &CLSID_nvDESCert,
                              &CLSID_nvEC161,  &CLSID_nvEC167,      &CLSID_nvRandom, &CLSID_nvSHA};
    ASSERT_EQ(nvtest::CryptxCanUnloadNow(), S_OK);
    std::vector<Object*> objects;
    for (const CLSID* c : classes) objects.push_back(new Object(*c));
    for (Object* o : objects) {
        ASSERT_NE(o->Get(), nullptr);
        IUnknown* safety = nullptr;
        EXPECT_EQ(o->Get()->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), E_NOINTERFACE);
        EXPECT_EQ(nvtest::CryptxCanUnloadNow(), S_FALSE);
        delete o;
    }
    EXPECT_EQ(nvtest::CryptxCanUnloadNow(), S_OK);
}

// Whether nvcrypt's generator runs, asked of the same nvcrypt.dll: a start that succeeds is
// undone at once.
bool GeneratorRuns() {
    const NVCRYPTERROR start = NVCryptRandomInit();
    if (start == NOERROR) NVCryptRandomTerm();
    return start == ERRORRNDALREADYINIT;
}

TEST_F(Client, TheGeneratorRunsWhileAnyNvRandomLives) {
    ASSERT_FALSE(GeneratorRuns());
    auto first = std::make_unique<Object>(CLSID_nvRandom);
    EXPECT_EQ(first->LastError(), 0);
    auto second = std::make_unique<Object>(CLSID_nvRandom);
    EXPECT_EQ(second->LastError(), 0);
    EXPECT_TRUE(GeneratorRuns());
    first.reset();
    EXPECT_TRUE(GeneratorRuns());
    EXPECT_EQ(second->Call(L"GetRandom", {Long(4)}).substr(0, 9), "lb=1 n=4 ");
    second.reset();
    EXPECT_FALSE(GeneratorRuns());

    // a key-pair generation runs the generator for its own length only
    Object ec(CLSID_nvEC167);
    ec.Write(L"Curve", Long(1));
    EXPECT_EQ(ec.Call(L"GenerateKeyPair", {Text(L"seed")}), "I4 0");
    EXPECT_FALSE(GeneratorRuns());
    {
        Object keeper(CLSID_nvRandom);
        EXPECT_EQ(ec.Call(L"GenerateKeyPair", {VARIANT{}}), "I4 0");
        EXPECT_TRUE(GeneratorRuns());
    }
    EXPECT_FALSE(GeneratorRuns());

    // a generator that another part of the process started: the first nvRandom reports it,
    // and the last one stops it all the same
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    {
        Object late(CLSID_nvRandom);
        EXPECT_EQ(late.LastError(), long(ERRORRNDALREADYINIT));
    }
    EXPECT_FALSE(GeneratorRuns());
}

}  // namespace
