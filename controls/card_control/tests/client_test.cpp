// A C++ client of the card object against the scripted card (COM3): the exact bytes of
// Transaction and Transaction2 with every parameter type, the typed values coming back,
// failures that leave the parameters as written, a loop of failures that leaks nothing; and
// the unloading of the reader services when the library is freed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "ambrel_harness.h"
#include "dispatch_client.h"
#include "wrapped_array.h"
#include "nvplib_config.h"
#include "nvaci.h"
#include "nvtal.h"

namespace {

using namespace ambreltest;
using Bytes = std::vector<uint8_t>;
constexpr int kPort = 3;
constexpr CLSID kClsidNvAmbrel = {0x9928AF07, 0x2027, 0x4713, {0x9E, 0x74, 0xF2, 0xC5, 0x9B, 0x28, 0x7B, 0x81}};

void Push(const Bytes& reply) { NvplibScriptPushReply(kPort, reply.data(), static_cast<int32_t>(reply.size())); }

std::vector<Bytes> Sent() { return NvplibScriptLog(kPort); }

// Bytes in use in every heap of the process.
size_t HeapBytesInUse() {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    size_t total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

class CardClient : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        WriteCards();
        serialtest::ResetStandIn();
        serialtest::SetValue(HKEY_CURRENT_USER, serialtest::kDllKey, "SERIAL", "NVRWSER");
        module_ = LoadLibraryA(nvtest::BinPath("NVAmbrel1.dll").c_str());
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        NVTalUnloadServices();
        if (module_ != nullptr) FreeLibrary(module_);
        serialtest::ResetStandIn();
        RemoveCards();
        CoUninitialize();
    }

    IDispatch* Create() {
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        IClassFactory* factory = nullptr;
        if (get == nullptr || FAILED(get(kClsidNvAmbrel, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            return nullptr;
        IDispatch* object = nullptr;
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
        factory->Release();
        return object;
    }

    // An object attached to the scripted card, with the command log emptied.
    IDispatch* Scripted() {
        IDispatch* d = Create();
        if (d == nullptr) return nullptr;
        Client c(d);
        d->AddRef();
        EXPECT_EQ(c.Call(L"OpenReader", {Var::Str(L"Serial:COM3")}).Long(), 0);
        c.Call(L"Connect");
        EXPECT_EQ(c.LastErr(), 0);
        EXPECT_EQ(c.Call(L"Attach").Long(), 0);
        NvplibScriptReset(kPort);
        return d;
    }

    serialtest::RegistryState registry_;
    HMODULE module_ = nullptr;
};

TEST_F(CardClient, TransactionBytesAndTypedValues) {
    Client c(Scripted());
    c.Put(L"Param1", Var::UI1(0x12));
    c.Put(L"Param2", Var::I2(-2));
    c.Put(L"Param3", Var::I4(0x01020304));
    c.Put(L"Param4", Var::R4(1.5f));
    c.Put(L"Param5", Var::R8(2.5));
    c.Put(L"Param6", Var::Str(L"AB"));
    c.Put(L"Param7", Var::Bytes({1, 2, 3}));
    c.Put(L"Param8", Var());
    EXPECT_EQ(c.hr, S_OK);
    Push({0x34, 0x00, 0x07, 0, 0, 0, 9, 0x40, 0, 0, 0, 0x3F, 0x80, 0, 0, 'X', 'Y', 0xAA, 0xBB, 0xCC, 0x90, 0x00});
    EXPECT_EQ(c.Call(L"Transaction", {Var::I2(0xC0), Var::I2(0x20), Var::I2(8)}).Long(), 0);
    EXPECT_EQ(c.SW(), 0x9000);
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0xC0, 0x20, 0, 0, 20, 0x12, 0xFF, 0xFE, 1, 2, 3, 4, 0x3F, 0xC0, 0, 0, 0x40, 0x20, 0, 0,
                              'A', 'B', 1, 2, 3, 20}));

    Var v = c.Get(L"Param1");
    EXPECT_EQ(v.Type(), VT_UI1);
    EXPECT_EQ(v.Long(), 0x34);
    v = c.Get(L"Param2");
    EXPECT_EQ(v.Type(), VT_I2);
    EXPECT_EQ(v.Long(), 7);
    v = c.Get(L"Param3");
    EXPECT_EQ(v.Type(), VT_I4);
    EXPECT_EQ(v.Long(), 9);
    v = c.Get(L"Param4");
    EXPECT_EQ(v.Type(), VT_R4);
    EXPECT_EQ(V_R4(&v.v), 2.0f);
    v = c.Get(L"Param5");
    EXPECT_EQ(v.Type(), VT_R4);  // a double goes out and comes back as a single
    EXPECT_EQ(V_R4(&v.v), 1.0f);
    EXPECT_EQ(c.Get(L"Param6").Text(), L"XY");
    v = c.Get(L"Param7");
    EXPECT_EQ(v.ByteVector(), (Bytes{0xAA, 0xBB, 0xCC}));
    LONG lb = 0;
    SafeArrayGetLBound(V_ARRAY(&v.v), 1, &lb);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(c.Get(L"Param8").Type(), VT_EMPTY);
}

TEST_F(CardClient, Transaction2LcAndLe) {
    Client c(Scripted());
    struct Case {
        long lc, le;
        Bytes wire;
    } cases[] = {
        {-1, -2, {0x80, 0x22, 1, 2, 2, 9, 8}},        // DEFAULT_LC, DISABLE_LE
        {-1, -1, {0x80, 0x22, 1, 2, 2, 9, 8, 0}},     // a block at the end: Le 0
        {1, 4, {0x80, 0x22, 1, 2, 1, 9, 4}},
        {0x10001, 0x10004, {0x80, 0x22, 1, 2, 1, 9, 4}},  // low 16 bits
    };
    for (const Case& k : cases) {
        NvplibScriptReset(kPort);
        c.Put(L"Param1", Var::Bytes({9, 8}));
        Push({0x55, 0x90, 0x00});
        EXPECT_EQ(c.Call(L"Transaction2", {Var::I2(0x80), Var::I2(0x22), Var::I2(1), Var::I2(2), Var::I4(k.lc),
                                           Var::I4(k.le), Var::I2(1)})
                      .Long(),
                  0)
            << k.lc << " " << k.le;
        std::vector<Bytes> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], k.wire) << k.lc << " " << k.le;
        EXPECT_EQ(c.Get(L"Param1").ByteVector(), (Bytes{0x55}));
    }
}

TEST_F(CardClient, FailuresLeaveParametersAsWritten) {
    Client c(Scripted());
    c.Put(L"Param1", Var::I4(7));
    c.Put(L"Param2", Var::Str(L"AB"));
    Push({0x6A, 0x00});
    EXPECT_EQ(c.Call(L"Transaction", {Var::I2(0xC0), Var::I2(0x30), Var::I2(2)}).Long(), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(c.SW(), 0x6A00);
    EXPECT_EQ(c.Get(L"Param1").Long(), 7);
    EXPECT_EQ(c.Get(L"Param2").Text(), L"AB");

    // A parameter that cannot be sent stops the marshalling: no command.
    c.Put(L"Param1", Var::Str(L"AB"));
    c.Put(L"Param2", Var::Bool(true));
    NvplibScriptReset(kPort);
    EXPECT_EQ(c.Call(L"Transaction", {Var::I2(0xC0), Var::I2(0x30), Var::I2(2)}).Long(), ACI_ERROR_PARM);
    EXPECT_EQ(NvplibScriptLogCount(kPort), 0);
    EXPECT_EQ(c.Get(L"Param1").Text(), L"AB");

    // A VARIANT by reference is stored as its value.
    VARIANT inner;
    V_VT(&inner) = VT_I4;
    V_I4(&inner) = 41;
    Var ref;
    V_VT(&ref.v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&ref.v) = &inner;
    c.Put(L"Param1", ref);
    V_VT(&ref.v) = VT_EMPTY;  // not owned
    V_I4(&inner) = 99;
    Var stored = c.Get(L"Param1");
    EXPECT_EQ(stored.Type(), VT_I4);
    EXPECT_EQ(stored.Long(), 41);
}

// Echo sends at most 255 characters; ExchangeAPDU passes the command through unchanged.
TEST_F(CardClient, EchoAndExchangeOnTheWire) {
    Client c(Scripted());
    std::wstring text(300, L'x');
    Push({0x90, 0x00});
    c.Call(L"Echo", {Var::I2(1), Var::Str(text.c_str())});
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].size(), 5u + 255u);
    EXPECT_EQ(sent[0][4], 255);
    EXPECT_EQ(Bytes(sent[0].begin() + 5, sent[0].begin() + 260), Bytes(255, 'x'));

    NvplibScriptReset(kPort);
    Push({0x01, 0x02, 0x90, 0x00});
    Var reply = c.Call(L"ExchangeAPDU", {Var::Bytes({0xC0, 0x00, 0x00, 0x00, 0x03})});
    EXPECT_EQ(reply.ByteVector(), (Bytes{0x01, 0x02, 0x90, 0x00}));
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0xC0, 0x00, 0x00, 0x00, 0x03}));

    // Whatever length comes back from below, the reply never reaches past its 256 bytes.
    for (int32_t reported : {300, 257, -5}) {
        Bytes reply(258, 0x77);
        NvplibScriptPushReplyLength(kPort, reply.data(), static_cast<int32_t>(reply.size()), reported);
        reply = c.Call(L"ExchangeAPDU", {Var::Bytes({0xC0, 0x00, 0x00, 0x00})}).ByteVector();
        EXPECT_LE(reply.size(), 256u) << reported;
    }
}

TEST_F(CardClient, FailingTransactionsLeakNothing) {
    Client c(Scripted());
    auto failing = [&](int kind) {
        c.Put(L"Param1", Var::Str(L"block one"));
        c.Put(L"Param2", Var::Bytes({1, 2, 3, 4}));
        c.Put(L"Param3", kind == 0 ? Var::Bool(true) : Var::Str(L"three"));
        if (kind == 1) Push({0x6A, 0x80});
        if (kind == 2) NvplibScriptPushRaise(kPort, 1, 0x6785);
        c.Call(L"Transaction", {Var::I2(0xC0), Var::I2(0x40), Var::I2(3)});
        EXPECT_NE(c.LastErr(), 0) << kind;
    };
    for (int i = 0; i < 30; ++i) failing(i % 3);
    NvplibScriptReset(kPort);
    const size_t before = HeapBytesInUse();
    for (int i = 0; i < 600; ++i) failing(i % 3);
    NvplibScriptReset(kPort);
    const size_t after = HeapBytesInUse();
    // 200 leaked transactions of each kind would hold at least 200 * 2 * 257 bytes.
    EXPECT_LT(after, before + 32 * 1024) << before << " -> " << after;
}

// ---- edges: zero bytes, stopped members and values a hostile client builds -------------

// An empty buffer is zero bytes with somewhere to put them, not "no buffer": each member
// hands it to the card command interface, which decides (on the wire or by its own check).
TEST_F(CardClient, ZeroBytesReachTheLibrary) {
    Client c(Scripted());
    const Bytes ok = {0x00, 0x90, 0x00};  // file error byte 0 and 9000
    const struct {
        const char* what;
        std::function<Var()> call;
        Bytes reply;      // pushed before the call; empty: none
        long lastErr;
        size_t sent;      // commands on the wire
        int lastByte;     // of the command sent, -1: not checked
    } cases[] = {
        {"FileRead", [&] { return c.Call(L"FileRead", {Var::I4(1), Var::I2(0)}); }, ok, 0, 1, 0},
        {"FileReadUser2", [&] { return c.Call(L"FileReadUser2", {Var::I4(1), Var::I2(0)}); }, ok, 0, 1, 0},
        {"FileGet", [&] { return c.Call(L"FileGet", {Var::I4(1), Var::I2(0)}); }, {}, ACI_ERROR_PARM, 0, -1},
        {"FileGetPos", [&] { return c.Call(L"FileGetPos", {Var::I4(1), Var::I4(0), Var::I2(0)}); }, {}, ACI_ERROR_PARM, 0, -1},
        {"FilePut", [&] { return c.Call(L"FilePut", {Var::I4(1), Var::Bytes({})}); }, ok, 0, 1, -1},
        {"FileWrite", [&] { return c.Call(L"FileWrite", {Var::I4(1), Var::Bytes({})}); }, ok, 0, 1, -1},
        {"FilePutPos", [&] { return c.Call(L"FilePutPos", {Var::I4(1), Var::I4(0), Var::Bytes({})}); }, ok, 0, 1, -1},
        {"FileWriteUser", [&] { return c.Call(L"FileWriteUser", {Var::I4(1), Var::Bytes({})}); }, ok, 0, 1, 0},
        {"WriteEeprom", [&] { return c.Call(L"WriteEeprom", {Var::I4(0), Var::Bytes({})}); }, {0x90, 0x00}, 0, 1, -1},
        {"ExchangeAPDU", [&] { return c.Call(L"ExchangeAPDU", {Var::Bytes({})}); }, {0x90, 0x00}, 0, 1, -1},
        {"SetKey", [&] { c.Put(L"SetKey", Var::Bytes({}), {Var::I2(1)}); return Var(); }, {}, ACI_ERROR_PARM, 0, -1},
        {"Transaction", [&] { c.Put(L"Param1", Var::Bytes({})); return c.Call(L"Transaction", {Var::I2(0xC0), Var::I2(0x20), Var::I2(1)}); }, {0x90, 0x00}, 0, 1, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        NvplibScriptReset(kPort);
        if (!k.reply.empty()) Push(k.reply);
        Var result = k.call();
        EXPECT_EQ(c.LastErr(), k.lastErr);
        std::vector<Bytes> sent = Sent();
        ASSERT_EQ(sent.size(), k.sent);
        if (k.lastByte >= 0) {
            EXPECT_EQ(sent[0].back(), k.lastByte);
        }
        const std::string what = k.what;
        if (what.find("Read") != std::string::npos || what.find("Get") != std::string::npos) {
            // a read returns its buffer, also when the call failed: zero bytes
            EXPECT_EQ(result.Type(), VT_ARRAY | VT_UI1);
            EXPECT_TRUE(result.ByteVector().empty());
        }
    }
}

// A member that stops before its library call (here: no default reader, so the automatic
// open fails) answers a string member with a null BSTR, not an empty one.
TEST_F(CardClient, StoppedStringMembersGiveANullBstr) {
    Client c(Create());
    ASSERT_NE(c.Raw(), nullptr);
    const struct {
        const wchar_t* name;
        std::vector<Var> args;
        bool property;
    } members[] = {
        {L"CurDir", {}, true},
        {L"DirFile", {Var::Str(L"*"), Var::I4(0)}, true},
        {L"ApplicationID", {}, true},
        {L"FileLock2", {Var::Str(L"\\F")}, true},
        {L"Echo", {Var::I2(1), Var::Str(L"hi")}, false},
        {L"FileReadLine", {Var::I4(1)}, false},
        {L"FileReadString", {Var::I4(1)}, false},
    };
    for (const auto& m : members) {
        Var result = m.property ? c.Get(m.name, m.args) : c.Call(m.name, m.args);
        EXPECT_EQ(c.hr, S_OK) << m.name;
        EXPECT_EQ(c.LastErr(), TAL_ERROR_UNKOWN_READER) << m.name;
        ASSERT_EQ(result.Type(), VT_BSTR) << m.name;
        EXPECT_EQ(V_BSTR(&result.v), nullptr) << m.name;
    }
}

// Null references written to a transaction parameter: nothing is followed, the value that
// was there stays; a malformed DECIMAL where a text is expected is a type mismatch before
// any conversion; an array whose bounds promise more than it holds is refused everywhere.
TEST_F(CardClient, HostileValuesAreRefusedUnfollowed) {
    Client c(Scripted());
    const wchar_t* params[] = {L"Param1", L"Param2", L"Param3", L"Param4", L"Param5", L"Param6",
                               L"Param7", L"Param8", L"Param9", L"Param10", L"Param11", L"Param12"};
    VARIANT inner;
    V_VT(&inner) = VT_BYREF | VT_I4;
    V_I4REF(&inner) = nullptr;
    for (const wchar_t* p : params) {
        c.Put(p, Var::I4(5));
        for (VARTYPE vt : {VARTYPE(VT_VARIANT), VARTYPE(VT_ARRAY | VT_UI1), VARTYPE(VT_BSTR), VARTYPE(VT_I4), VARTYPE(0)}) {
            Var v;
            if (vt == 0) {  // a VARIANT reference holding a null reference
                V_VT(&v.v) = VT_BYREF | VT_VARIANT;
                V_VARIANTREF(&v.v) = &inner;
            } else {
                V_VT(&v.v) = VT_BYREF | vt;
                V_BYREF(&v.v) = nullptr;
            }
            c.Put(p, v);
            V_VT(&v.v) = VT_EMPTY;  // not owned
            EXPECT_EQ(c.hr, S_OK);
            EXPECT_EQ(c.Get(p).Long(), 5) << p << " " << vt;
        }
    }

    NvplibScriptReset(kPort);
    Var decimal;
    DECIMAL d{};
    d.scale = 255;
    V_DECIMAL(&decimal.v) = d;
    V_VT(&decimal.v) = VT_DECIMAL;
    c.Call(L"EraseFile", {decimal});
    EXPECT_EQ(c.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(NvplibScriptLogCount(kPort), 0);

    for (const nvtest::WrappedShape& shape : nvtest::kWrappedShapes) {
        nvtest::WrappedArray a(shape.vt, shape.elements);
        ASSERT_NE(a.Get(), nullptr);
        for (bool byReference : {false, true}) {
            const VARIANT v = a.Variant(byReference);  // handed over uncopied, and not owned
            EXPECT_EQ(c.CallRaw(L"VariantToString", {v}).Text(), L"");
            EXPECT_EQ(c.CallRaw(L"StringToVariantByteArray", {v}).Type(), VT_EMPTY);
            EXPECT_EQ(c.CallRaw(L"WriteEeprom", {Var::I4(0).v, v}).Long(), ACI_ERROR_PARM);
            Var held;  // Put hands its value over as it is
            held.v = v;
            c.Put(L"Param1", held);
            V_VT(&held.v) = VT_EMPTY;
            EXPECT_EQ(c.hr, S_OK);
            EXPECT_EQ(c.Get(L"Param1").Long(), 5);
        }
        EXPECT_EQ(a.Get()->cLocks, 0u);
    }
    EXPECT_EQ(NvplibScriptLogCount(kPort), 0);
}

// A text with a NUL would reach the library cut at the NUL (another name, path or pattern)
// and report success: every member that passes a text on refuses it with its parameter
// error and sends nothing.
TEST_F(CardClient, TextsWithANulAreRefused) {
    Client c(Scripted());
    Var nul;
    V_VT(&nul.v) = VT_BSTR;
    V_BSTR(&nul.v) = SysAllocStringLen(L"\\E\\*\0.BAK", 9);
    const Var name = Var::Str(L"\\F");
    const struct {
        const wchar_t* name;
        std::vector<Var> args;
        int kind;  // 0 method, 1 read, 2 write (value first in args)
        long error;
    } members[] = {
        {L"MkDir", {nul}, 0, ACI_ERROR_PARM},
        {L"RmDir", {nul}, 0, ACI_ERROR_PARM},
        {L"EraseFile", {nul}, 0, ACI_ERROR_PARM},
        {L"Rename", {name, nul}, 0, ACI_ERROR_PARM},
        {L"OpenFile", {nul, Var::I2(1), Var::I4(0)}, 0, ACI_ERROR_PARM},
        {L"OpenFile2", {nul, Var::Str(L"r")}, 0, ACI_ERROR_PARM},
        {L"OpenFile2", {name, nul}, 0, ACI_ERROR_PARM},
        {L"FilePrint", {Var::I4(1), nul}, 0, ACI_ERROR_PARM},
        {L"FileWriteString", {Var::I4(1), nul}, 0, ACI_ERROR_PARM},
        {L"Echo", {Var::I2(1), nul}, 0, ACI_ERROR_PARM},
        {L"ReadKeyFile", {nul}, 0, ACI_ERROR_PARM},
        {L"DirCount", {nul}, 1, ACI_ERROR_PARM},
        {L"DirFile", {nul, Var::I4(0)}, 1, ACI_ERROR_PARM},
        {L"Attribute", {nul}, 1, ACI_ERROR_PARM},
        {L"ReadLock", {nul}, 1, ACI_ERROR_PARM},
        {L"FileLock", {nul}, 1, ACI_ERROR_PARM},
        {L"FileLock2", {nul}, 1, ACI_ERROR_PARM},
        {L"CustomLock", {nul}, 1, ACI_ERROR_PARM},
        {L"CurDir", {nul}, 2, ACI_ERROR_PARM},
        {L"FileLock2", {Var::Str(L"READ LOCKED"), nul}, 2, ACI_ERROR_PARM},
        {L"WriteLock", {Var::Bytes({0}), nul}, 2, ACI_ERROR_PARM},
        {L"CustomLock", {Var::I4(1), nul}, 2, ACI_ERROR_PARM},
        {L"OpenReader", {nul}, 0, TAL_ERROR_PARM},
        {L"RegisterService", {Var::Str(L"FUZZX"), nul}, 0, TAL_ERROR_PARM},
        {L"DeregisterService", {nul}, 0, TAL_ERROR_PARM},
        {L"DefaultReader", {nul}, 2, TAL_ERROR_PARM},
        {L"LogFile", {nul}, 2, TAL_ERROR_PARM},
    };
    for (const auto& m : members) {
        NvplibScriptReset(kPort);
        if (m.kind == 2) {
            c.Put(m.name, m.args[0], std::vector<Var>(m.args.begin() + 1, m.args.end()));
        } else {
            Var result = m.kind == 1 ? c.Get(m.name, m.args) : c.Call(m.name, m.args);
            if (result.Type() == VT_BSTR) {
                EXPECT_EQ(V_BSTR(&result.v), nullptr) << m.name;
            }
        }
        EXPECT_EQ(c.hr, S_OK) << m.name;
        EXPECT_EQ(c.LastErr(), m.error) << m.name;
        EXPECT_EQ(NvplibScriptLogCount(kPort), 0) << m.name;
    }
    // The object still has its reader and card: a refused name closed nothing.
    Push({0x00, 'A', 0x90, 0x00});
    EXPECT_EQ(c.Get(L"CurDir").Text(), L"A");
    // Conversion members keep a NUL as data.
    EXPECT_EQ(c.Call(L"StringToVariantByteArray", {nul}).ByteVector(), (Bytes{'\\', 'E', '\\', '*', 0, '.', 'B', 'A', 'K'}));
}

// Through the card object: a key file that names a device is refused at once, as a missing
// one is; a library name the service listing could not read back is refused and written
// nowhere, so every reader stays.
TEST_F(CardClient, DeviceKeyFilesAndUnreadableServiceNames) {
    Client c(Scripted());
    const long missing = c.Call(L"ReadKeyFile", {Var::Str(L"Z:\\no\\such\\file.keys")}).Long();
    EXPECT_NE(missing, 0);
    for (const wchar_t* device : {L"COM1", L"\\\\.\\COM1", L"NUL"})
        EXPECT_EQ(c.Call(L"ReadKeyFile", {Var::Str(device)}).Long(), missing) << device;

    const long readers = c.Get(L"ReaderCount").Long();
    ASSERT_GE(readers, 1);
    const std::wstring longName(1024, L'L');
    EXPECT_EQ(c.Call(L"RegisterService", {Var::Str(L"FUZZX"), Var::Str(longName.c_str())}).Long(), TAL_ERROR_PARM);
    EXPECT_EQ(c.Get(L"ReaderCount").Long(), readers);
    EXPECT_EQ(c.Call(L"OpenReader", {Var::Str(L"Serial:COM1")}).Long(), 0);
}

TEST_F(CardClient, UnloadingTheLibraryUnloadsTheServices) {
    {
        Client c(Create());
        ASSERT_NE(c.Raw(), nullptr);
        EXPECT_GE(c.Get(L"ReaderCount").Long(), 1);
    }
    ASSERT_NE(GetModuleHandleA("nvrwser.dll"), nullptr);
    FreeLibrary(module_);
    module_ = nullptr;
    EXPECT_EQ(GetModuleHandleA("NVAmbrel1.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("nvrwser.dll"), nullptr) << "export 98 did not run";
    // The next reader call of another client loads the services again.
    int count = 0;
    EXPECT_EQ(NVTalGetReaderCount(&count), 0);
    EXPECT_GE(count, 1);
    EXPECT_NE(GetModuleHandleA("nvrwser.dll"), nullptr);
}

}  // namespace
