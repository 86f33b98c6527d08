// The 35 file exports of nvaci.dll through the whole reader stack: the exact commands on the
// wire and the reply rule against the scripted card (COM3).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "aci_stack.h"

namespace {

using acistack::AciStack;
using acistack::Bytes;
using acistack::kScriptedPort;
using FileCall = std::function<int32_t(AciHandle*, uint16_t*, uint8_t*)>;

constexpr uint16_t kUntouchedSw = 0xBEEF;
constexpr uint8_t kUntouchedFe = 0xEE;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// C0 18 p1 p2, then Lc and the data when there are data, then the Le byte (none for le < 0).
Bytes Frame(uint8_t p1, uint8_t p2, const Bytes& data, int le = 0) {
    Bytes b = {0xC0, 0x18, p1, p2};
    if (!data.empty()) {
        b.push_back(static_cast<uint8_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    if (le >= 0) b.push_back(static_cast<uint8_t>(le));
    return b;
}

Bytes Ok(Bytes data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

class FileStack : public AciStack {
protected:
    AciHandle* Scripted() {
        AciHandle* handle = Attach(Connect("Serial:COM3"));
        NvplibScriptReset(kScriptedPort);
        return handle;
    }
};

// Outputs of the calls in the encoding table, kept outside so the lambdas stay small.
struct Outputs {
    char text[64] = {};
    uint8_t bytes[64] = {};
    uint8_t length = 0;
    uint16_t word = 0;
    int32_t value = 0;
    float single = 0;
    AciLockInfo lock{};
};

struct WireCase {
    const char* name;
    FileCall call;
    Bytes reply;     // reply data, file error byte first
    Bytes expected;  // the command on the wire
    uint16_t sw;     // the status word reported
};

TEST_F(FileStack, EveryExportPutsItsCommandOnTheWire) {
    AciHandle* handle = Scripted();
    ASSERT_NE(handle, nullptr);
    Outputs o;
    const uint8_t three[] = {0xA1, 0xB2, 0xC3};
    const WireCase cases[] = {
        {"MkDir", [](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "\\DATA"); }, {0}, Frame(0x80, 0, Text("\\DATA")), 0x6101},
        {"RmDir", [](auto h, auto s, auto e) { return NVAciRmDir(h, s, e, "D"); }, {0}, Frame(0x81, 0, Text("D")), 0x6101},
        {"ChDir", [](auto h, auto s, auto e) { return NVAciChDir(h, s, e, ".."); }, {0}, Frame(0x82, 0, Text("..")), 0x6101},
        {"CurDir", [&](auto h, auto s, auto e) { return NVAciCurDir(h, s, e, o.text, 10); }, {0, 'A', 'B'}, Frame(0x83, 0, {}), 0x6103},
        {"Rename", [](auto h, auto s, auto e) { return NVAciRename(h, s, e, "A", "BC"); }, {0}, Frame(0x87, 0, {1, 'A', 'B', 'C'}), 0x6101},
        {"DirCount", [&](auto h, auto s, auto e) { return NVAciDirCount(h, s, e, "*.TXT", &o.word); }, {0, 0, 7},
         Frame(0x84, 0, Text("*.TXT")), 0x6103},
        {"DirFile", [&](auto h, auto s, auto e) { return NVAciDirFile(h, s, e, "*", 0x0102, o.text, 10); }, {0, 'F'},
         Frame(0x85, 0, {0x01, 0x02, '*'}), 0x6102},
        {"GetAttr", [&](auto h, auto s, auto e) { return NVAciGetAttr(h, s, e, "X", &o.word); }, {0, 0, 0x40}, Frame(0xA9, 0, Text("X")), 0x6103},
        {"EraseFile", [](auto h, auto s, auto e) { return NVAciEraseFile(h, s, e, "F"); }, {0}, Frame(0x86, 0, Text("F")), 0x6101},
        {"OpenFile", [&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, "F", 0x51, 0x0120, &o.word); }, {0, 0, 2},
         Frame(0x89, 0x5E, {0x01, 0x20, 'F'}), 0x6103},
        {"CloseFile", [](auto h, auto s, auto e) { return NVAciCloseFile(h, s, e, 255); }, {0}, Frame(0x8A, 255, {}), 0x6101},
        {"CloseAllFiles", [](auto h, auto s, auto e) { return NVAciCloseAllFiles(h, s, e); }, {0}, Frame(0x8B, 0, {}), 0x6101},
        {"FileLength", [&](auto h, auto s, auto e) { return NVAciFileLength(h, s, e, 2, &o.value); }, {0, 0, 0, 1, 0},
         Frame(0x8D, 2, {}), 0x6105},
        {"GetFilepos", [&](auto h, auto s, auto e) { return NVAciGetFilepos(h, s, e, 2, &o.value); }, {0, 0, 0, 0, 9},
         Frame(0x8E, 2, {}), 0x6105},
        {"SetFilepos", [](auto h, auto s, auto e) { return NVAciSetFilepos(h, s, e, 2, -2); }, {0},
         Frame(0x8F, 2, {0xFF, 0xFF, 0xFF, 0xFE}), 0x6101},
        {"QueryEof", [&](auto h, auto s, auto e) { return NVAciQueryEof(h, s, e, 2, &o.value); }, {0, 0xFF, 0xFF}, Frame(0x90, 2, {}), 0x6103},
        {"FileGet", [&](auto h, auto s, auto e) { return NVAciFileGet(h, s, e, 2, o.bytes, 3); }, {0, 1, 2, 3}, Frame(0x91, 2, {}, 3), 0x6104},
        {"FileGetPos", [&](auto h, auto s, auto e) { return NVAciFileGetPos(h, s, e, 2, 300, o.bytes, 2); }, {0, 1, 2},
         Frame(0x92, 2, {0, 0, 1, 0x2C}, 2), 0x6103},
        {"FilePut", [&](auto h, auto s, auto e) { return NVAciFilePut(h, s, e, 2, three, 3); }, {0}, Frame(0x93, 2, {0xA1, 0xB2, 0xC3}), 0x6101},
        {"FilePutPos", [&](auto h, auto s, auto e) { return NVAciFilePutPos(h, s, e, 2, 1, three, 3); }, {0},
         Frame(0x94, 2, {0, 0, 0, 1, 0xA1, 0xB2, 0xC3}), 0x6101},
        {"GetLockInfo", [&](auto h, auto s, auto e) { return NVAciGetLockInfo(h, s, e, "F", &o.lock); }, {0, 2, 0, 0, 7, 0xFF, 0, 0},
         Frame(0xA8, 0, Text("F")), 0x6108},
        {"SetFileLock", [](auto h, auto s, auto e) { return NVAciSetFileLock(h, s, e, "F", 4, 1, 1, 7, 0); }, {0},
         Frame(0xA7, 6, {0x07, 0xFF, 'F'}), 0x6101},
        {"FileRead", [&](auto h, auto s, auto e) { return NVAciFileRead(h, s, e, 2, o.bytes, 2); }, {0, 5, 6}, Frame(0x97, 2, {}, 2), 0x6103},
        {"FileReadLong", [&](auto h, auto s, auto e) { return NVAciFileReadLong(h, s, e, 2, &o.value); }, {0, 0xFF, 0xFF, 0xFF, 0xFD},
         Frame(0x98, 2, {}), 0x6105},
        {"FileReadSingle", [&](auto h, auto s, auto e) { return NVAciFileReadSingle(h, s, e, 2, &o.single); }, {0, 0x3F, 0xC0, 0, 0},
         Frame(0x99, 2, {}), 0x6105},
        {"FileReadString", [&](auto h, auto s, auto e) { return NVAciFileReadString(h, s, e, 2, o.text, 10); }, {0, 'h', 'i'},
         Frame(0x9A, 2, {}), 0x6103},
        {"FileReadUser", [&](auto h, auto s, auto e) { o.length = 8; return NVAciFileReadUser(h, s, e, 2, o.bytes, &o.length); },
         {0, 9, 8}, Frame(0x9A, 2, {}), 0x6103},
        {"FileReadUser2", [&](auto h, auto s, auto e) { return NVAciFileReadUser2(h, s, e, 2, o.bytes, 1); }, {0, 4}, Frame(0x9B, 2, {}, 1), 0x6102},
        {"FileReadLine", [&](auto h, auto s, auto e) { return NVAciFileReadLine(h, s, e, 2, o.text, 10); }, {0, 'l', 'n'}, Frame(0x9C, 2, {}), 0x6103},
        {"FileWriteLong", [](auto h, auto s, auto e) { return NVAciFileWriteLong(h, s, e, 2, 70000); }, {0},
         Frame(0xA2, 2, {0x03, 0x00, 0x01, 0x11, 0x70}), 0x6101},
        {"FileWriteSingle", [](auto h, auto s, auto e) { return NVAciFileWriteSingle(h, s, e, 2, -2.0f); }, {0},
         Frame(0xA2, 2, {0x04, 0xC0, 0x00, 0x00, 0x00}), 0x6101},
        {"FileWriteUser", [&](auto h, auto s, auto e) { return NVAciFileWriteUser(h, s, e, 2, three, 3); }, {0},
         Frame(0xA2, 2, {0x05, 0x03, 0xA1, 0xB2, 0xC3}), 0x6101},
        {"FileWriteString", [](auto h, auto s, auto e) { return NVAciFileWriteString(h, s, e, 2, "ok"); }, {0},
         Frame(0xA2, 2, {0x05, 0x02, 'o', 'k'}), 0x6101},
        {"FileWrite", [&](auto h, auto s, auto e) { return NVAciFileWrite(h, s, e, 2, three, 2); }, {0}, Frame(0xA2, 2, {0xA1, 0xB2}), 0x6101},
        {"FilePrint", [](auto h, auto s, auto e) { return NVAciFilePrint(h, s, e, 2, "x\n"); }, {0}, Frame(0xA2, 2, {'x', '\n'}), 0x6101},
    };
    ASSERT_EQ(std::size(cases), 35u);
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        NvplibScriptReset(kScriptedPort);
        Push(Ok(c.reply));
        uint16_t sw = kUntouchedSw;
        uint8_t fe = kUntouchedFe;
        EXPECT_EQ(c.call(handle, &sw, &fe), 0);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(fe, 0);
        const std::vector<Bytes> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.expected);
    }
    // What the last replies of each kind left in the outputs.
    EXPECT_STREQ(o.text, "ln");
    EXPECT_EQ(o.lock.readLock, 1);
    EXPECT_EQ(o.lock.readKey1, 7);
    EXPECT_EQ(o.lock.readKey2, 0);
    EXPECT_FLOAT_EQ(o.single, 1.5f);
    EXPECT_EQ(o.value, -3);
    EXPECT_EQ(o.length, 2);
}

TEST_F(FileStack, FileErrorsStatusFailuresAndReaderFailures) {
    AciHandle* handle = Scripted();
    ASSERT_NE(handle, nullptr);
    struct Case {
        const char* name;
        std::function<void()> script;
        int32_t result;
        uint16_t sw;
        uint8_t fe;
    } cases[] = {
        {"reply without data: CommsError", [] { Push({0x90, 0x00}); }, ACI_ERROR_TRANS_FAILED, 0x9000, 26},
        {"FileNotFound", [] { Push({4, 0x90, 0x00}); }, ACI_ERROR_TRANS_FAILED, 0x6101, 4},
        {"SharingViolation", [] { Push({15, 0x61, 0x01}); }, ACI_ERROR_TRANS_FAILED, 0x6101, 15},
        {"card status", [] { Push({0x6A, 0x82}); }, ACI_ERROR_TRANS_FAILED, 0x6A82, kUntouchedFe},
        {"reply of one byte", [] { Push({0x90}); }, ACI_ERROR_MISSING_PARM, kUntouchedSw, kUntouchedFe},
        {"no card", [] { NvplibScriptPushRaise(kScriptedPort, 1, 0x6792); }, TAL_ERROR_NO_CARD, kUntouchedSw, kUntouchedFe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        uint16_t sw = kUntouchedSw;
        uint8_t fe = kUntouchedFe;
        int32_t length = 77;
        EXPECT_EQ(NVAciFileLength(handle, &sw, &fe, 1, &length), c.result);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(fe, c.fe);
        EXPECT_EQ(length, 77);
        // The same without a file error address: the same result.
        c.script();
        EXPECT_EQ(NVAciFileLength(handle, &sw, nullptr, 1, &length), c.result);
    }
}

TEST_F(FileStack, RefusedCallsSendNothing) {
    AciHandle* handle = Scripted();
    ASSERT_NE(handle, nullptr);
    Outputs o;
    const std::string p255(255, 'p');
    // Every export with a handle that is not a live one.
    AciHandle* stale = nullptr;
    ASSERT_EQ(NVAciCreateHandle(&stale), 0);
    ASSERT_EQ(NVAciDetach(stale), 0);
    uint32_t foreign[128] = {};
    for (AciHandle* bad : {static_cast<AciHandle*>(nullptr), stale, reinterpret_cast<AciHandle*>(foreign)}) {
        uint16_t sw = kUntouchedSw;
        uint8_t fe = kUntouchedFe;
        const int32_t results[] = {
            NVAciMkDir(bad, &sw, &fe, "A"), NVAciRmDir(bad, &sw, &fe, "A"), NVAciChDir(bad, &sw, &fe, "A"),
            NVAciCurDir(bad, &sw, &fe, o.text, 10), NVAciRename(bad, &sw, &fe, "A", "B"),
            NVAciDirCount(bad, &sw, &fe, "*", &o.word), NVAciDirFile(bad, &sw, &fe, "*", 0, o.text, 10),
            NVAciGetAttr(bad, &sw, &fe, "A", &o.word), NVAciEraseFile(bad, &sw, &fe, "A"),
            NVAciOpenFile(bad, &sw, &fe, "A", 0, 0, &o.word), NVAciCloseFile(bad, &sw, &fe, 1),
            NVAciCloseAllFiles(bad, &sw, &fe), NVAciFileLength(bad, &sw, &fe, 1, &o.value),
            NVAciGetFilepos(bad, &sw, &fe, 1, &o.value), NVAciSetFilepos(bad, &sw, &fe, 1, 0),
            NVAciQueryEof(bad, &sw, &fe, 1, &o.value), NVAciFileGet(bad, &sw, &fe, 1, o.bytes, 1),
            NVAciFileGetPos(bad, &sw, &fe, 1, 0, o.bytes, 1), NVAciFilePut(bad, &sw, &fe, 1, o.bytes, 1),
            NVAciFilePutPos(bad, &sw, &fe, 1, 0, o.bytes, 1), NVAciGetLockInfo(bad, &sw, &fe, "A", &o.lock),
            NVAciSetFileLock(bad, &sw, &fe, "A", 4, 1, 0, 0, 0), NVAciFileRead(bad, &sw, &fe, 1, o.bytes, 1),
            NVAciFileReadLong(bad, &sw, &fe, 1, &o.value), NVAciFileReadSingle(bad, &sw, &fe, 1, &o.single),
            NVAciFileReadString(bad, &sw, &fe, 1, o.text, 10), NVAciFileReadUser(bad, &sw, &fe, 1, o.bytes, &o.length),
            NVAciFileReadUser2(bad, &sw, &fe, 1, o.bytes, 1), NVAciFileReadLine(bad, &sw, &fe, 1, o.text, 10),
            NVAciFileWriteLong(bad, &sw, &fe, 1, 1), NVAciFileWriteSingle(bad, &sw, &fe, 1, 1.0f),
            NVAciFileWriteUser(bad, &sw, &fe, 1, o.bytes, 1), NVAciFileWriteString(bad, &sw, &fe, 1, "a"),
            NVAciFileWrite(bad, &sw, &fe, 1, o.bytes, 1), NVAciFilePrint(bad, &sw, &fe, 1, "a"),
        };
        ASSERT_EQ(std::size(results), 35u);
        for (int32_t r : results) EXPECT_EQ(r, ACI_ERROR_PARM);
        EXPECT_EQ(sw, kUntouchedSw);
        EXPECT_EQ(fe, kUntouchedFe);
    }

    // The size and null-output decisions, and a few limits, on a live handle.
    uint16_t sw = kUntouchedSw;
    uint8_t fe = kUntouchedFe;
    const int32_t results[] = {
        NVAciCurDir(handle, &sw, &fe, o.text, 0),
        NVAciDirFile(handle, &sw, &fe, "*", 0, o.text, 0),
        NVAciFileReadString(handle, &sw, &fe, 1, o.text, 0),
        NVAciCurDir(handle, &sw, &fe, nullptr, 10),
        NVAciDirCount(handle, &sw, &fe, "*", nullptr),
        NVAciOpenFile(handle, &sw, &fe, "F", 0, 0, nullptr),
        NVAciFileLength(handle, &sw, &fe, 1, nullptr),
        NVAciFileReadUser(handle, &sw, &fe, 1, o.bytes, nullptr),
        NVAciGetLockInfo(handle, &sw, &fe, "F", nullptr),
        NVAciMkDir(handle, nullptr, &fe, "A"),
        NVAciMkDir(handle, &sw, &fe, p255.c_str()),
        NVAciCloseFile(handle, &sw, &fe, 256),
        NVAciFileRead(handle, &sw, &fe, 1, o.bytes, 255),
        NVAciFileGet(handle, &sw, &fe, 1, o.bytes, 0),
        NVAciSetFileLock(handle, &sw, &fe, "F", 0, 0, 0, 0, 0),
    };
    for (int32_t r : results) EXPECT_EQ(r, ACI_ERROR_PARM);
    EXPECT_EQ(sw, kUntouchedSw);
    EXPECT_EQ(fe, kUntouchedFe);
    // A refused open mode: InvalidAccess, nothing sent.
    EXPECT_EQ(NVAciOpenFile(handle, &sw, &fe, "F", 0x67, 0, &o.word), ACI_ERROR_PARM);
    EXPECT_EQ(fe, 12);
    EXPECT_EQ(NvplibScriptLogCount(kScriptedPort), 0);
}

TEST_F(FileStack, KeptAsSpecified) {
    AciHandle* handle = Scripted();
    ASSERT_NE(handle, nullptr);
    uint16_t sw = 0, number = 0;
    uint8_t fe = kUntouchedFe;
    // An open without a file number in the reply succeeds with 0xFFFF.
    Push(Ok({0}));
    EXPECT_EQ(NVAciOpenFile(handle, &sw, &fe, "F", 0, 0, &number), 0);
    EXPECT_EQ(number, 0xFFFF);
    // Length and position read as 0 from a short reply.
    int32_t value = 5;
    Push(Ok({0, 1, 2}));
    EXPECT_EQ(NVAciFileLength(handle, &sw, &fe, 1, &value), 0);
    EXPECT_EQ(value, 0);
    value = 5;
    Push(Ok({0}));
    EXPECT_EQ(NVAciGetFilepos(handle, &sw, &fe, 1, &value), 0);
    EXPECT_EQ(value, 0);
    // A get of 255 bytes cannot succeed: the reply frame holds the file error byte as well.
    uint8_t buffer[255];
    Bytes reply(256, 0x41);
    reply[0] = 0;
    Push(Ok(reply));
    EXPECT_EQ(NVAciFileGet(handle, &sw, &fe, 1, buffer, 255), ACI_ERROR_MISSING_PARM);
}

}  // namespace
