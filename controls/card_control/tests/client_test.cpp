// A C++ client of the card object against the scripted card (COM3): the exact bytes of
// Transaction and Transaction2 with every parameter type, the typed values coming back,
// failures that leave the parameters as written, a loop of failures that leaks nothing; and
// the unloading of the reader services when the library is freed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ambrel_harness.h"
#include "dispatch_client.h"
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
