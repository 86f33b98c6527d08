// nvaci.dll through the whole stack: nvtal loads the serial service from the registry, the
// service reaches the stand-in's readers, and behind them stand the scripted card (COM3,
// exact bytes on the wire) and an emulated card (COM1, the built-in commands).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aci_stack.h"

namespace {

using acistack::AciStack;
using acistack::Bytes;
using acistack::WriteImageWithKey;
using acistack::kScriptedPort;
// Preset into sw so a test can tell that a refused call never wrote the status word.
constexpr uint16_t kUntouched = 0xBEEF;

// The scripted card on COM3 records every command byte for byte and answers with the replies
// pushed in order.
TEST_F(AciStack, ExactBytesAndStatusWordsOnTheWire) {
    AciHandle* handle = Attach(Connect("Serial:COM3"));
    ASSERT_NE(handle, nullptr);
    NvplibScriptReset(kScriptedPort);

    Push({0xFF, 0xFE, 0x90, 0x00});
    AciParam param{};
    param.type = ACI_INTEGER;
    param.u.value = 0x1234;
    uint16_t sw = 0;
    // With ACI_LC_AUTO and ACI_LE_AUTO the integer goes out as two big-endian bytes, and Lc and Le
    // both become 2 (see sent[0]). The reply FF FE comes back as 65534, not sign-extended.
    EXPECT_EQ(NVAciTransaction2(handle, 0x80, 0x10, 1, 2, ACI_LC_AUTO, ACI_LE_AUTO, &param, 1, &sw), 0);
    EXPECT_EQ(param.u.value, 65534);
    EXPECT_EQ(sw, 0x9000);

    // Each case asks for four bytes (Lc 0, Le 4). Three data bytes followed by 90 00 still
    // succeed, but report 0x6103. Four data bytes followed by 61 04 report 0x9000. A bare 6A00
    // fails. One lone byte is too short to hold a status word.
    struct Case {
        Bytes reply;
        int32_t result;
        uint16_t sw;
    } cases[] = {
        {{1, 2, 3, 0x90, 0x00}, 0, 0x6103},
        {{1, 2, 3, 4, 0x61, 0x04}, 0, 0x9000},
        {{0x6A, 0x00}, ACI_ERROR_TRANS_FAILED, 0x6A00},
        {{0x01}, ACI_ERROR_MISSING_PARM, 0x6A00},  // the previous status word stays
    };
    for (const Case& c : cases) {
        Push(c.reply);
        uint8_t four[4] = {};
        AciParam bytes{};
        bytes.type = ACI_FIXED_BYTES;
        bytes.u.sized.size = 4;
        bytes.u.sized.data = four;
        EXPECT_EQ(NVAciTransaction2(handle, 0xC0, 0x20, 0, 0, 0, 4, &bytes, 1, &sw), c.result);
        EXPECT_EQ(sw, c.sw);
    }
    std::vector<Bytes> sent = Sent();
    // One command from the integer call plus one from each of the four cases.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], (Bytes{0x80, 0x10, 1, 2, 2, 0x12, 0x34, 2}));
    // With Lc 0 no data byte goes out: the header is followed by Le alone.
    EXPECT_EQ(sent[1], (Bytes{0xC0, 0x20, 0, 0, 4}));
}

// Each of the seven calls is refused before anything reaches the wire, and sw keeps its preset
// value.
TEST_F(AciStack, RefusedArgumentsSendNothing) {
    AciHandle* handle = Attach(Connect("Serial:COM3"));
    ASSERT_NE(handle, nullptr);
    NvplibScriptReset(kScriptedPort);
    uint16_t sw = kUntouched;
    AciParam param{};
    // A descriptor of type 12 with no data.
    param.type = 12;
    char longText[300];
    std::memset(longText, 'a', sizeof longText);
    longText[299] = 0;
    char id[8];
    const int32_t results[] = {
        NVAciTransaction2(handle, 0xC0, 0, 0, 0, 0, 0, &param, 1, &sw),
        NVAciTransaction2(handle, 0xC0, 0, 0, 0, 0, 0, nullptr, 1, &sw),
        NVAciTransaction(handle, 0xC0, 0, nullptr, 0, nullptr),
        NVAciEcho(handle, &sw, 0, longText),
        NVAciGetApplicationID(handle, &sw, id, 0),
        NVAciReadEeprom(handle, &sw, 0x100, nullptr, 4),
        NVAciGetState(handle, &sw, nullptr, nullptr),
    };
    for (int32_t r : results) EXPECT_EQ(r, ACI_ERROR_PARM);
    EXPECT_EQ(NvplibScriptLogCount(kScriptedPort), 0);
    EXPECT_EQ(sw, kUntouched);
}

// Failures raised by the reader are mapped by kind. A card status becomes ACI_ERROR_TRANS_FAILED
// with that status in sw. A missing card passes the reader interface's own code through.
TEST_F(AciStack, ReaderAndCardFailuresPassThrough) {
    AciHandle* handle = Attach(Connect("Serial:COM3"));
    ASSERT_NE(handle, nullptr);
    uint16_t sw = kUntouched;
    // A card status raised by the reader comes back as a two-byte reply with that status.
    NvplibScriptPushRaise(kScriptedPort, 1, 0x6F01);
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(sw, 0x6F01);
    // No card: the reader interface's code, the status word as it was.
    NvplibScriptPushRaise(kScriptedPort, 1, 0x6792);
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), TAL_ERROR_NO_CARD);
    EXPECT_EQ(sw, 0x6F01);
}

// Failures injected into Wrap happen before the command is sent. Failures injected into Unwrap
// happen after the pushed reply was exchanged. If the failure carries a status, the result is
// ACI_ERROR_TRANS_FAILED and sw holds that status. Without a status, or when no object comes back,
// the result is ACI_ERROR_MISC and sw is left alone.
TEST_F(AciStack, CryptFailuresDuringTheExchange) {
    AciHandle* handle = Attach(Connect("Serial:COM3"));
    ASSERT_NE(handle, nullptr);
    NvplibScriptReset(kScriptedPort);
    uint16_t sw = kUntouched;
    NvplibTestSetFault("Wrap", 0, 1, 0x678A, 0, 1);
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(sw, 0x678A);
    NvplibTestSetFault("Wrap", 0, 0, 0, 0, 1);
    sw = kUntouched;
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_MISC);
    EXPECT_EQ(sw, kUntouched);
    // None of the Wrap failures put a command on the wire.
    EXPECT_EQ(NvplibScriptLogCount(kScriptedPort), 0);
    Push({0x90, 0x00});
    NvplibTestSetFault("Unwrap", 0, 1, 0x6788, 0, 1);
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(sw, 0x6788);
    Push({0x90, 0x00});
    NvplibTestSetFault("Unwrap", 0, NvplibFaultNullObject, 0, 0, 1);
    sw = kUntouched;
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_MISC);
    EXPECT_EQ(sw, kUntouched);

    // A library that reports a length beyond the handle's 350-byte buffers: an error, never
    // an index. A command that grew too long is not sent.
    const int32_t sent = NvplibScriptLogCount(kScriptedPort);
    // Wrap reports 351 bytes, one past the 350-byte buffers. The command is refused and the log
    // count stays at the baseline.
    NvplibTestSetFault("Wrap", 0, NvplibFaultLength, 351, 0, 1);
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_MISC);
    EXPECT_EQ(sw, kUntouched);
    EXPECT_EQ(NvplibScriptLogCount(kScriptedPort), sent);
    Push({0x90, 0x00});
    // Here the command was already sent (count goes up by one), and only the unwrapped length of
    // 0xFFFF is rejected.
    NvplibTestSetFault("Unwrap", 0, NvplibFaultLength, 0xFFFF, 0, 1);
    EXPECT_EQ(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_MISC);
    EXPECT_EQ(sw, kUntouched);
    EXPECT_EQ(NvplibScriptLogCount(kScriptedPort), sent + 1);
    // At the limit itself the exchange goes on: 350 bytes of reply are a reply.
    Push({0x90, 0x00});
    NvplibTestSetFault("Unwrap", 0, NvplibFaultLength, 350, 0, 1);
    EXPECT_NE(NVAciTransaction(handle, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_MISC);
}

// Binding and freeing of handles. A handle without a reader refuses transactions with
// ACI_ERROR_PARM until NVAciAttachHandle binds it. Binding to nullptr unbinds it again.
TEST_F(AciStack, HandleLifecycle) {
    TalReader* reader = Connect("Serial:COM3");
    ASSERT_NE(reader, nullptr);
    // Non-null preset: the failed attach must leave the output pointer as it was.
    AciHandle* handle = reinterpret_cast<AciHandle*>(0x1234);
    // The error code depends on which argument is null. A null reader gives TAL_ERROR_PARM; a null
    // output gives ACI_ERROR_PARM.
    EXPECT_EQ(NVAciAttach(nullptr, &handle), TAL_ERROR_PARM);
    EXPECT_EQ(handle, reinterpret_cast<AciHandle*>(0x1234));
    EXPECT_EQ(NVAciAttach(reader, nullptr), ACI_ERROR_PARM);
    EXPECT_EQ(NVAciCreateHandle(nullptr), ACI_ERROR_PARM);

    NvplibScriptReset(kScriptedPort);
    AciHandle* loose = nullptr;
    ASSERT_EQ(NVAciCreateHandle(&loose), 0);
    uint16_t sw = 0;
    EXPECT_EQ(NVAciTransaction(loose, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_PARM);  // no card
    EXPECT_EQ(NVAciAttachHandle(reader, loose), 0);
    Push({0x90, 0x00});
    EXPECT_EQ(NVAciTransaction(loose, 0xC0, 0, nullptr, 0, &sw), 0);
    // Exactly one command reached the port, and only from the bound handle.
    EXPECT_EQ(NvplibScriptLogCount(kScriptedPort), 1);
    EXPECT_EQ(NVAciAttachHandle(nullptr, loose), 0);
    EXPECT_EQ(NVAciTransaction(loose, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_PARM);

    // Foreign and freed pointers are refused without being read.
    uint32_t foreign[200] = {};
    // A zero-filled block the library never handed out is refused like a null one.
    EXPECT_EQ(NVAciDetach(reinterpret_cast<AciHandle*>(foreign)), ACI_ERROR_PARM);
    EXPECT_EQ(NVAciDetach(nullptr), ACI_ERROR_PARM);
    EXPECT_EQ(NVAciDetach(loose), 0);
    // A second detach of the same handle is refused, and so is every later use of it.
    EXPECT_EQ(NVAciDetach(loose), ACI_ERROR_PARM);
    EXPECT_EQ(NVAciTransaction(loose, 0xC0, 0, nullptr, 0, &sw), ACI_ERROR_PARM);
    EXPECT_EQ(NVAciSetPoly(loose, 1, 2), ACI_ERROR_PARM);

    // If the crypt object cannot be created, creating a handle reports ACI_ERROR_MEM and leaves no
    // crypt object alive.
    NvplibTestSetFault("CreateAmbrelCrypt", 0, NvplibFaultNoResult, 0, 0, 1);
    EXPECT_EQ(NVAciCreateHandle(&loose), ACI_ERROR_MEM);
    EXPECT_EQ(serialtest::Counters().liveCrypts, 0);  // every crypt object released
}

// Each reconnect of a reader calls Reset exactly once for its attached handle. A failing Reset
// does not fail the reconnect. After detach, Reset is no longer called.
TEST_F(AciStack, ConnectResetsTheSessionOnce) {
    TalReader* reader = Connect("Serial:COM3");
    AciHandle* handle = Attach(reader);
    ASSERT_NE(handle, nullptr);
    AtrRecord atr{};
    int before = NvplibTestCallCount("Reset", 0);
    ASSERT_EQ(NVTalReconnect(reader, &atr), 0);
    EXPECT_EQ(NvplibTestCallCount("Reset", 0), before + 1);

    NvplibTestSetFault("Reset", 0, 1, 0x6F00, 0, 1);
    EXPECT_EQ(NVTalReconnect(reader, &atr), 0);  // the failing reset stays inside

    // Detached: the callback is gone, and a stale context would be refused anyway.
    ASSERT_EQ(NVAciDetach(handle), 0);
    Forget(handle);
    before = NvplibTestCallCount("Reset", 0);
    EXPECT_EQ(NVTalReconnect(reader, &atr), 0);
    EXPECT_EQ(NvplibTestCallCount("Reset", 0), before);
}

// The key and poly exports work on a handle that has no reader. Unlike transactions, a
// status-bearing failure here comes back as ACI_ERROR_BASE_SW plus the status. A failure without a
// status gives ACI_ERROR_MISC.
TEST_F(AciStack, KeyExports) {
    AciHandle* handle = nullptr;
    ASSERT_EQ(NVAciCreateHandle(&handle), 0);
    handles_.push_back(handle);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Only 8- and 16-byte keys pass. The refused lengths and the null key never reach SetKey (call
    // count stays 0).
    for (uint8_t length : {0, 7, 12, 15, 17}) EXPECT_EQ(NVAciSetKey(handle, 1, key, length), ACI_ERROR_PARM);
    EXPECT_EQ(NVAciSetKey(handle, 1, nullptr, 8), ACI_ERROR_PARM);
    EXPECT_EQ(NvplibTestCallCount("SetKey", 0), 0);
    EXPECT_EQ(NVAciSetKey(handle, 1, key, 8), 0);
    EXPECT_EQ(NVAciSetKey(handle, 2, key, 16), 0);
    EXPECT_EQ(NvplibTestCallCount("SetKey", 0), 2);
    EXPECT_EQ(NVAciSetPoly(handle, 0x2D, 0xC5), 0);  // no card needed

    NvplibTestSetFault("SetKey", 0, 1, 0x678A, 0, 1);
    EXPECT_EQ(NVAciSetKey(handle, 1, key, 8), ACI_ERROR_BASE_SW + 0x678A);
    NvplibTestSetFault("SetKey", 0, 0, 0, 0, 1);
    EXPECT_EQ(NVAciSetKey(handle, 1, key, 8), ACI_ERROR_MISC);

    // With the counters cleared, a zero SetPolyS count shows that SetPolyA runs first and that its
    // failure stops the pair.
    NvplibTestResetCounters();
    NvplibTestSetFault("SetPolyA", 0, 1, 0x678A, 0, 1);
    EXPECT_EQ(NVAciSetPoly(handle, 1, 2), ACI_ERROR_BASE_SW + 0x678A);
    EXPECT_EQ(NvplibTestCallCount("SetPolyS", 0), 0);

    EXPECT_EQ(NVAciReadKeyFile(handle, nullptr), ACI_ERROR_PARM);
    NvplibTestSetFault("ReadKeyFile", 0, 1, 0x678A, 0, 1);
    EXPECT_EQ(NVAciReadKeyFile(handle, "whatever.keys"), ACI_ERROR_BASE_SW + 0x678A);
    NvplibTestSetFault("ReadKeyFile", 0, NvplibFaultNullObject, 0, 0, 1);
    EXPECT_EQ(NVAciReadKeyFile(handle, "whatever.keys"), ACI_ERROR_MISC);
}

// The emulated card on COM1 carries out the built-in commands for real, so EEPROM changes can be
// read back.
TEST_F(AciStack, BuiltInCommandsOnTheEmulatedCard) {
    AciHandle* handle = Attach(Connect("Serial:COM1"));
    ASSERT_NE(handle, nullptr);
    uint16_t sw = 0, version = 0, start = 0, size = 0, crc1 = 0, crc2 = 0;
    // 0xFF preset, so a state the call writes can be told apart from the initial value.
    uint8_t state = 0xFF;
    char text[32];
    // In: capacity of text. Out: what the call filled in.
    uint32_t capacity = sizeof text;
    ASSERT_EQ(NVAciGetStateVersion(handle, &sw, &state, &version, text, &capacity), 0);
    EXPECT_EQ(version, 0x0102);
    EXPECT_STREQ(text, "NV1.2");
    EXPECT_EQ(sw, 0x6103);  // Le 0 asked for no data: three bytes came

    ASSERT_EQ(NVAciEepromSize(handle, &sw, &start, &size), 0);
    EXPECT_EQ(sw, 0x9000);
    // Leaves room for the 16-byte round trip at start.
    ASSERT_GE(size, 32);

    uint8_t data[16], back[16] = {};
    for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(NVAciWriteEeprom(handle, &sw, start, data, 16), 0);
    EXPECT_EQ(NVAciReadEeprom(handle, &sw, start, back, 16), 0);
    EXPECT_EQ(std::memcmp(data, back, 16), 0);
    EXPECT_EQ(sw, 0x9000);
    // A CRC before and after clearing, and a readback after clearing: each must differ from the
    // written data's.
    EXPECT_EQ(NVAciEepromCRC(handle, &sw, start, 16, &crc1), 0);
    EXPECT_EQ(NVAciClearEeprom(handle, &sw, start, 16), 0);
    EXPECT_EQ(NVAciEepromCRC(handle, &sw, start, 16, &crc2), 0);
    EXPECT_NE(crc1, crc2);
    EXPECT_EQ(NVAciReadEeprom(handle, &sw, start, back, 16), 0);
    EXPECT_NE(std::memcmp(data, back, 16), 0);

    char id[64];
    EXPECT_EQ(NVAciGetApplicationID(handle, &sw, id, sizeof id), 0);
    EXPECT_STREQ(id, "NVCARD-EMU");

    char echo[] = "abc";
    EXPECT_EQ(NVAciEcho(handle, &sw, 1, echo), 0);
    EXPECT_EQ(sw, 0x9000);
    // The echo adds 1 to each character: "abc" comes back as "bcd".
    EXPECT_STREQ(echo, "bcd");

    // Reading outside the EEPROM: the card's status word.
    EXPECT_EQ(NVAciReadEeprom(handle, &sw, 0x0000, back, 4), ACI_ERROR_TRANS_FAILED);
    EXPECT_NE(sw, 0x9000);
}

// WriteImageWithKey runs before Connect, so the emulated card already holds the key the handle
// then sets. Each algorithm gets a full start, command, end cycle, and the card must confirm the
// algorithm it was offered.
TEST_F(AciStack, EncryptedSessionAndReconnect) {
    WriteImageWithKey();
    TalReader* reader = Connect("Serial:COM1");
    AciHandle* handle = Attach(reader);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(NVAciSetKey(handle, 1, acistack::kSessionKey, 16), 0);
    ASSERT_EQ(NVAciSetPoly(handle, acistack::kPolyA, acistack::kPolyS), 0);
    uint16_t sw = 0, start = 0, size = 0;
    for (uint8_t algorithm : {ACI_ENC_DES, ACI_ENC_DES3, ACI_ENC_SG_LFSR, ACI_ENC_SG_LFSR_CRC}) {
        uint8_t chosen = algorithm;
        ASSERT_EQ(NVAciStartProEncryption(handle, &sw, &chosen, 1, 0x01020304, 0x05060708), 0) << int(algorithm);
        EXPECT_EQ(chosen, algorithm);
        EXPECT_EQ(NVAciEepromSize(handle, &sw, &start, &size), 0);
        EXPECT_EQ(sw, 0x9000);
        EXPECT_EQ(NVAciEndEncryption(handle, &sw), 0) << int(algorithm);
    }
    // A reconnect ends the session on both sides.
    ASSERT_EQ(NVAciStartEncryption(handle, &sw, ACI_ENC_DES, 1, 0x11111111), 0);
    AtrRecord atr{};
    // The reconnect ends the session on the card too, so the later end is refused with the card's
    // status.
    ASSERT_EQ(NVTalReconnect(reader, &atr), 0);
    EXPECT_EQ(NVAciEndEncryption(handle, &sw), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(sw, 0x66C1);  // NotEncrypting
}

}  // namespace
