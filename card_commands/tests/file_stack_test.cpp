// The 35 file exports of nvaci.dll through the whole reader stack: the exact commands on the
// wire and the reply rule against the scripted card (COM3); the behaviour against the
// emulated card (COM1) as a card program uses its files; and a process killed between two
// acknowledged writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "aci_stack.h"
#include "process_start.h"

namespace {

using acistack::AciStack;
using acistack::Bytes;
using acistack::kScriptedPort;
using FileCall = std::function<int32_t(AciHandle*, uint16_t*, uint8_t*)>;

// Values the exports must not overwrite when they refuse a call. The wire cases expect both to be
// replaced.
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

// Adds the success status word. The stack then reports 61 followed by the number of reply data
// bytes, file error included, as each WireCase's sw shows.
Bytes Ok(Bytes data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

class FileStack : public AciStack {
protected:
    // Connects the scripted reader on COM3 and attaches a handle. It then resets the script, so
    // the commands a test queues and checks begin after the handle is up.
    AciHandle* Scripted() {
        AciHandle* handle = Attach(Connect("Serial:COM3"));
        NvplibScriptReset(kScriptedPort);
        return handle;
    }
};

// Outputs of the calls in the encoding table, kept outside so the lambdas stay small.
struct Outputs {
    // One set of outputs for the whole table. Each case overwrites the fields it decodes, and the
    // checks after the loop see what the last case of each kind left.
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
    // 0x61 followed by the reply's data length: {0} gives 0x6101, {0, 'A', 'B'} gives 0x6103, and
    // the eight-byte lock reply gives 0x6108.
    uint16_t sw;     // the status word reported
};

TEST_F(FileStack, EveryExportPutsItsCommandOnTheWire) {
    // COM3 runs the scripted card. The test fails early if no handle could be made.
    AciHandle* handle = Scripted();
    ASSERT_NE(handle, nullptr);
    Outputs o;
    const uint8_t three[] = {0xA1, 0xB2, 0xC3};
    // The open mode goes through the same mapping as OpenModeByte (0x51 becomes P2 0x5E), and the
    // record length 0x0120 goes first in the data as 01 20. FileWriteLong 70000 needs four bytes:
    // 03 00 01 11 70.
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
    // One case per file export. A count other than 35 stops the test before the loop.
    ASSERT_EQ(std::size(cases), 35u);
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty script, so Sent() holds this case's command alone.
        NvplibScriptReset(kScriptedPort);
        Push(Ok(c.reply));
        uint16_t sw = kUntouchedSw;
        uint8_t fe = kUntouchedFe;
        EXPECT_EQ(c.call(handle, &sw, &fe), 0);
        EXPECT_EQ(sw, c.sw);
        // Every reply here carries file error 0, and a success must still write it.
        EXPECT_EQ(fe, 0);
        const std::vector<Bytes> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.expected);
    }
    // What the last replies of each kind left in the outputs.
    EXPECT_STREQ(o.text, "ln");
    // The lock reply {0, 2, 0, 0, 7, 0xFF, 0, 0} gives readLock 1, readKey1 7 and readKey2 0; the
    // 0xFF in the reply comes back as 0.
    EXPECT_EQ(o.lock.readLock, 1);
    EXPECT_EQ(o.lock.readKey1, 7);
    EXPECT_EQ(o.lock.readKey2, 0);
    // 3F C0 00 00 from the FileReadSingle case.
    EXPECT_FLOAT_EQ(o.single, 1.5f);
    // FileReadLong's FF FF FF FD was the last value written to this field.
    EXPECT_EQ(o.value, -3);
    // FileReadUser started at capacity 8 and got the two bytes {9, 8}.
    EXPECT_EQ(o.length, 2);
}

TEST_F(FileStack, FileErrorsStatusFailuresAndReaderFailures) {
    AciHandle* handle = Scripted();
    ASSERT_NE(handle, nullptr);
    // script queues what the card does for one FileLength call. result, sw and fe are what that
    // call must return and leave in the outputs.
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
        // Each script is consumed by a single call, so nothing has to be reset between cases. A
        // status of 61 01 with file error 15 still fails, a one-byte reply writes neither output,
        // and the raised reader error comes back as TAL_ERROR_NO_CARD.
        c.script();
        uint16_t sw = kUntouchedSw;
        uint8_t fe = kUntouchedFe;
        // Every case fails, so the length must keep 77.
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
    // A handle that was created and then detached is no longer live, although its address was
    // real.
    ASSERT_EQ(NVAciCreateHandle(&stale), 0);
    ASSERT_EQ(NVAciDetach(stale), 0);
    // Zeroed memory passed as a handle; it was never returned by the interface.
    uint32_t foreign[128] = {};
    for (AciHandle* bad : {static_cast<AciHandle*>(nullptr), stale, reinterpret_cast<AciHandle*>(foreign)}) {
        uint16_t sw = kUntouchedSw;
        uint8_t fe = kUntouchedFe;
        // Apart from the handle, every call here has valid arguments, so only the handle check can
        // refuse them. All 35 share one sw and one fe, so a write by any of them shows in the
        // checks below.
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
    // The log was reset when the handle was attached, so a count of 0 means no call in this test
    // reached the card.
    EXPECT_EQ(NvplibScriptLogCount(kScriptedPort), 0);
}

TEST_F(FileStack, ShortRepliesKeepTheirOldAnswers) {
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
    // Three data bytes where four are read: FileLength gives 0, not an error.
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

// ---- the emulated card ----------------------------------------------------------------------

// A file call's result and the file error it left (0 when it wrote none).
struct Outcome {
    int32_t result;
    uint8_t fileError;
    // The defaulted comparison covers both fields, so EXPECT_EQ against kDone also checks that no
    // file error was written.
    bool operator==(const Outcome&) const = default;
};
constexpr Outcome kDone{0, 0};
// The result a call gives when the card answers with a non-zero file error, paired with that
// error.
constexpr Outcome Refused(uint8_t fileError) { return {ACI_ERROR_TRANS_FAILED, fileError}; }

// Lets gtest print an Outcome in failure messages: the result in hex and the file error in
// decimal.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{result 0x" << std::hex << o.result << ", file error " << std::dec << int(o.fileError) << "}";
}

// Every test in this fixture works on the emulated card on COM1 through one handle, h. sw and fe
// are shared by all the helpers.
class EmulatedFiles : public FileStack {
protected:
    void SetUp() override {
        FileStack::SetUp();
        // The image is prepared before the COM1 connection, so a subclass that overrides
        // PrepareImage (KeyedFiles) has its card ready when the handle attaches.
        PrepareImage();
        h = Attach(Connect("Serial:COM1"));
        ASSERT_NE(h, nullptr);
    }
    virtual void PrepareImage() {}

    // Sets fe to 0 first, so a call that writes no file error yields 0 instead of the previous
    // call's value. sw is not reset.
    Outcome Do(const FileCall& call) {
        fe = 0;
        const int32_t result = call(h, &sw, &fe);
        return {result, fe};
    }

    // Expects the open to succeed and returns the card's file number. On failure it returns the 0
    // it started with, after the expectation has been recorded.
    uint16_t Open(const char* path, uint8_t mode, uint16_t recordLength = 0) {
        uint16_t number = 0;
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, path, mode, recordLength, &number); }), kDone)
            << path;
        return number;
    }
    void Close(uint16_t number) { EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciCloseFile(h, s, e, number); }), kDone); }
    void Print(uint16_t number, const char* text) {
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFilePrint(h, s, e, number, text); }), kDone) << text;
    }
    std::string Line(uint16_t number) {
        // A zeroed 255-byte buffer, so the returned string always ends inside it.
        char line[255] = {};
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadLine(h, s, e, number, line, sizeof line); }), kDone);
        return line;
    }
    int32_t Length(uint16_t number) {
        // -1 shows whether the call wrote the length.
        int32_t length = -1;
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileLength(h, s, e, number, &length); }), kDone);
        return length;
    }
    bool AtEnd(uint16_t number) {
        int32_t flag = -1;
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciQueryEof(h, s, e, number, &flag); }), kDone);
        // QueryEof reports 1 at the end of the file, as the reply decoding tests show; any other
        // value counts as not at the end.
        return flag == 1;
    }
    void Session(bool on) {
        if (on) {
            // Starts a DES3 session with key number 1. KeyedFiles loads key 1 into the handle, and
            // a keyed lock on key 1 is then set, read through and removed only while this session
            // is on. Because an ASSERT inside a void helper returns only from the helper, the
            // caller continues after a failure.
            ASSERT_EQ(NVAciStartEncryption(h, &sw, ACI_ENC_DES3, 1, 0x5A5A1234), 0);
        } else {
            ASSERT_EQ(NVAciEndEncryption(h, &sw), 0);
        }
    }

    AciHandle* h = nullptr;
    uint16_t sw = 0;
    uint8_t fe = 0;
};

// Shared input is used for most reads, so opening the same file several times does not run into
// the share rules.
constexpr uint8_t kInputShared = ACI_FILE_INPUT + ACI_FILE_SHARED;

TEST_F(EmulatedFiles, EdgeCasesGiveTheirFileErrors) {
    // \D gets an entry, \D\SUB, so the rmdir and recursive-rename cases below have something to
    // refuse.
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "\\D"); }), kDone);
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "\\D\\SUB"); }), kDone);
    uint16_t f = Open("F.TXT", ACI_FILE_OUTPUT);
    // Eight bytes in two lines. The later reads show which of them a call consumed.
    Print(f, "abc\nxyz\n");
    Close(f);
    f = Open("F.TXT", kInputShared);
    // The earlier OUTPUT open was closed, so this number must be 1 again.
    ASSERT_EQ(f, 1) << "file numbers start at 1";
    // path254 has 254 characters, which the interface sends (it refuses only 255), so the card
    // itself must refuse the length.
    const std::string name33(33, 'N'), path254 = "\\" + std::string(253, 'P');
    Outputs o;
    const struct {
        const char* name;
        FileCall call;
        Outcome expected;
    } cases[] = {
        {"mkdir of an existing directory", [](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "\\D"); }, Refused(ACI_FILEERR_FILE_ALREADY_EXISTS)},
        {"mkdir below a missing directory", [](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "\\X\\Y"); }, Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"mkdir of a 33-character name", [&](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, name33.c_str()); }, Refused(ACI_FILEERR_NAME_TOO_LONG)},
        {"mkdir of a 254-character path", [&](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, path254.c_str()); }, Refused(ACI_FILEERR_NAME_TOO_LONG)},
        {"rmdir of a directory with entries", [](auto h, auto s, auto e) { return NVAciRmDir(h, s, e, "\\D"); }, Refused(ACI_FILEERR_DIR_NOT_EMPTY)},
        {"rmdir of a file", [](auto h, auto s, auto e) { return NVAciRmDir(h, s, e, "F.TXT"); }, Refused(ACI_FILEERR_NOT_DIRECTORY)},
        {"chdir to a missing directory", [](auto h, auto s, auto e) { return NVAciChDir(h, s, e, "\\NONE"); }, Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"chdir to a file", [](auto h, auto s, auto e) { return NVAciChDir(h, s, e, "F.TXT"); }, Refused(ACI_FILEERR_NOT_DIRECTORY)},
        {"open of a missing file for input", [&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, "NONE.TXT", ACI_FILE_INPUT, 0, &o.word); },
         Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"open of a directory", [&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, "\\D", kInputShared, 0, &o.word); },
         Refused(ACI_FILEERR_NOT_DATA_FILE)},
        {"open mode refused before sending", [&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, "F.TXT", 0x67, 0, &o.word); },
         Outcome{ACI_ERROR_PARM, ACI_FILEERR_INVALID_ACCESS}},
        {"close of a number not open", [](auto h, auto s, auto e) { return NVAciCloseFile(h, s, e, 9); }, Refused(ACI_FILEERR_FILE_NOT_OPEN)},
        {"close of a number the card never gives", [](auto h, auto s, auto e) { return NVAciCloseFile(h, s, e, 200); }, Refused(ACI_FILEERR_BAD_FILENUM)},
        {"length of a number not open", [&](auto h, auto s, auto e) { return NVAciFileLength(h, s, e, 9, &o.value); }, Refused(ACI_FILEERR_FILE_NOT_OPEN)},
        {"erase of an open file", [](auto h, auto s, auto e) { return NVAciEraseFile(h, s, e, "F.TXT"); }, Refused(ACI_FILEERR_FILE_OPEN)},
        {"erase of a missing file", [](auto h, auto s, auto e) { return NVAciEraseFile(h, s, e, "NONE.TXT"); }, Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"rename into its own subdirectory", [](auto h, auto s, auto e) { return NVAciRename(h, s, e, "\\D", "\\D\\SUB\\D"); },
         Refused(ACI_FILEERR_RECURSIVE_RENAME)},
        {"rename onto an existing name", [](auto h, auto s, auto e) { return NVAciRename(h, s, e, "F.TXT", "\\D"); },
         Refused(ACI_FILEERR_FILE_ALREADY_EXISTS)},
        {"get from an INPUT file", [&](auto h, auto s, auto e) { return NVAciFileGet(h, s, e, f, o.bytes, 1); }, Refused(ACI_FILEERR_INVALID_MODE)},
        {"write to an INPUT file", [&](auto h, auto s, auto e) { return NVAciFileWriteLong(h, s, e, f, 1); }, Refused(ACI_FILEERR_INVALID_ACCESS)},
        {"long where a line stands", [&](auto h, auto s, auto e) { return NVAciFileReadLong(h, s, e, f, &o.value); }, Refused(ACI_FILEERR_READ_ERROR)},
        {"string where a line stands", [&](auto h, auto s, auto e) { return NVAciFileReadString(h, s, e, f, o.text, sizeof o.text); },
         Refused(ACI_FILEERR_READ_ERROR)},
        {"read past the end", [&](auto h, auto s, auto e) { return NVAciFileRead(h, s, e, f, o.bytes, 9); }, Refused(ACI_FILEERR_READ_ERROR)},
        {"position 0", [&](auto h, auto s, auto e) { return NVAciSetFilepos(h, s, e, f, 0); }, Refused(ACI_FILEERR_SEEK_ERROR)},
        {"listing entry beyond the count", [&](auto h, auto s, auto e) { return NVAciDirFile(h, s, e, "*", 3, o.text, sizeof o.text); },
         Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"listing entry 0", [&](auto h, auto s, auto e) { return NVAciDirFile(h, s, e, "*", 0, o.text, sizeof o.text); },
         Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"count in a missing directory", [&](auto h, auto s, auto e) { return NVAciDirCount(h, s, e, "\\NONE\\*", &o.word); },
         Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"attributes of a missing file", [&](auto h, auto s, auto e) { return NVAciGetAttr(h, s, e, "NONE", &o.word); }, Refused(ACI_FILEERR_FILE_NOT_FOUND)},
        {"lock information of a directory", [&](auto h, auto s, auto e) { return NVAciGetLockInfo(h, s, e, "\\D", &o.lock); },
         Refused(ACI_FILEERR_NOT_DATA_FILE)},
        {"a name cut to the caller's buffer", [&](auto h, auto s, auto e) { return NVAciDirFile(h, s, e, "*", 2, o.text, 2); },
         Outcome{ACI_ERROR_OVERFLOW, 0}},
        // The card has handed the line over; the interface never cuts one.
        {"a line longer than the caller's buffer", [&](auto h, auto s, auto e) { return NVAciFileReadLine(h, s, e, f, o.text, 3); },
         Outcome{ACI_ERROR_OVERFLOW, 0}},
    };
    // The cases run in table order on one card, one file and one file number. The refused reads
    // move nothing, but the final line read that overflows does take "abc", even though the
    // interface writes none of it.
    for (const auto& c : cases) EXPECT_EQ(Do(c.call), c.expected) << c.name;
    // The card's refusals moved nothing: the second line comes next.
    EXPECT_STREQ(o.text, "F") << "the cut name";
    // The first line went to the overflowing read, so the next line is the second one.
    EXPECT_EQ(Line(f), "xyz");
    EXPECT_TRUE(AtEnd(f));
}

TEST_F(EmulatedFiles, FileNumbersRunOut) {
    // Creates F.TXT, so that the 16 input opens below find it.
    uint16_t f = Open("F.TXT", ACI_FILE_OUTPUT + ACI_FILE_SHARED);
    Close(f);
    std::vector<uint16_t> numbers;
    // Sixteen opens of one file in shared input all succeed, numbered 1 to 16.
    for (int i = 0; i < 16; ++i) numbers.push_back(Open("F.TXT", kInputShared));
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 16);
    uint16_t more = 0;
    // The seventeenth open is refused by the card with TOO_MANY_OPEN_FILES.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, "F.TXT", kInputShared, 0, &more); }),
              Refused(ACI_FILEERR_TOO_MANY_OPEN_FILES));
    // Closing every file frees all numbers, so the next open gets 1 again.
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciCloseAllFiles(h, s, e); }), kDone);
    EXPECT_EQ(Open("F.TXT", kInputShared), 1);
}

TEST_F(EmulatedFiles, ConflictingShareModes) {
    uint16_t f = Open("S.DAT", ACI_FILE_OUTPUT + ACI_FILE_SHARED);
    Print(f, "shared data\n");
    Close(f);
    // first is opened and kept open while the second open is tried. expected is the outcome of the
    // second open alone.
    const struct {
        uint8_t first, second;
        Outcome expected;
    } cases[] = {
        {ACI_FILE_INPUT + ACI_FILE_SHARED, ACI_FILE_INPUT + ACI_FILE_SHARED, kDone},
        {ACI_FILE_INPUT + ACI_FILE_SHARED, ACI_FILE_APPEND + ACI_FILE_SHARED, kDone},
        {ACI_FILE_INPUT + ACI_FILE_LOCKREADWRITE, ACI_FILE_INPUT + ACI_FILE_SHARED, Refused(ACI_FILEERR_SHARING_VIOLATION)},
        {ACI_FILE_INPUT + ACI_FILE_LOCKWRITE, ACI_FILE_INPUT + ACI_FILE_SHARED, kDone},
        {ACI_FILE_INPUT + ACI_FILE_LOCKWRITE, ACI_FILE_APPEND + ACI_FILE_SHARED, Refused(ACI_FILEERR_SHARING_VIOLATION)},
        {ACI_FILE_INPUT + ACI_FILE_LOCKREAD, ACI_FILE_APPEND + ACI_FILE_SHARED, kDone},
        {ACI_FILE_INPUT + ACI_FILE_LOCKREAD, ACI_FILE_INPUT + ACI_FILE_SHARED, Refused(ACI_FILEERR_SHARING_VIOLATION)},
        // The second opener's own share bits count against the first one's access.
        {ACI_FILE_INPUT + ACI_FILE_SHARED, ACI_FILE_INPUT + ACI_FILE_LOCKREAD, Refused(ACI_FILEERR_SHARING_VIOLATION)},
        {ACI_FILE_APPEND + ACI_FILE_SHARED, ACI_FILE_INPUT + ACI_FILE_LOCKWRITE, Refused(ACI_FILEERR_SHARING_VIOLATION)},
    };
    // Each case ends with every number closed, so no case sees an earlier case's opens.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "first 0x" << int(c.first) << ", second 0x" << int(c.second));
        const uint16_t first = Open("S.DAT", c.first);
        uint16_t second = 0;
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, "S.DAT", c.second, 0, &second); }), c.expected);
        // The second number exists only if its open succeeded.
        if (c.expected == kDone) {
            EXPECT_NE(second, first);
            Close(second);
        }
        Close(first);
    }
    // The file kept its data through all of it.
    f = Open("S.DAT", kInputShared);
    EXPECT_EQ(Line(f), "shared data");
}

TEST_F(EmulatedFiles, AppendAfterReopen) {
    uint16_t f = Open("LOG.TXT", ACI_FILE_OUTPUT);
    // "first\r\n" is 7 bytes.
    Print(f, "first\r\n");
    Close(f);
    f = Open("LOG.TXT", ACI_FILE_APPEND);
    Print(f, "second\n");
    // Four bytes of value plus the tag: 5 bytes, so the length below is 7 + 7 + 5 = 19.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileWriteLong(h, s, e, f, -40000); }), kDone);
    Close(f);
    f = Open("LOG.TXT", ACI_FILE_INPUT);
    EXPECT_EQ(Length(f), 7 + 7 + 5);
    // ReadLine returns the line without its line end, whether CR LF or LF.
    EXPECT_EQ(Line(f), "first");
    EXPECT_EQ(Line(f), "second");
    int32_t value = 0;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadLong(h, s, e, f, &value); }), kDone);
    EXPECT_EQ(value, -40000);
    EXPECT_TRUE(AtEnd(f));
    Close(f);
    // OUTPUT starts the file again.
    f = Open("LOG.TXT", ACI_FILE_OUTPUT);
    // Opening for OUTPUT empties the file.
    EXPECT_EQ(Length(f), 0);
}

TEST_F(EmulatedFiles, EveryDataFormRoundTrips) {
    // The values lie on both sides of each width boundary of the write-long encoding (one, two and
    // four bytes), plus the int32 extremes.
    const int32_t longs[] = {0, 255, 256, -1, -32768, 32767, 32768, INT32_MIN, INT32_MAX};
    const uint8_t user[] = {0x00, 0xFF, 0x0A, 0x0D};
    const uint8_t raw[] = {'r', 'a', 'w', '\n'};
    uint16_t f = Open("ALL.DAT", ACI_FILE_OUTPUT);
    for (int32_t v : longs) EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileWriteLong(h, s, e, f, v); }), kDone) << v;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileWriteSingle(h, s, e, f, -0.15625f); }), kDone);
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileWriteUser(h, s, e, f, user, 4); }), kDone);
    // 253 characters, the longest string FileWriteString accepts; 254 is refused before sending.
    const std::string s253(253, 'w');
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileWriteString(h, s, e, f, s253.c_str()); }), kDone);
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileWriteString(h, s, e, f, "tail"); }), kDone);
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileWrite(h, s, e, f, raw, 4); }), kDone);
    Close(f);

    // Each item is read back in the order it was written, by the read of the matching kind.
    f = Open("ALL.DAT", ACI_FILE_INPUT);
    for (int32_t v : longs) {
        int32_t back = 0;
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadLong(h, s, e, f, &back); }), kDone);
        EXPECT_EQ(back, v);
    }
    float single = 0;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadSingle(h, s, e, f, &single); }), kDone);
    EXPECT_EQ(single, -0.15625f);
    uint8_t bytes[255] = {};
    // The length goes in as the capacity and comes back as the item's byte count.
    uint8_t length = sizeof bytes;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadUser(h, s, e, f, bytes, &length); }), kDone);
    EXPECT_EQ(Bytes(bytes, bytes + length), Bytes(user, user + 4));
    // The longest string item comes back whole.
    char text[255] = {};
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadString(h, s, e, f, text, sizeof text); }), kDone);
    EXPECT_EQ(std::string(text), s253);
    // A fixed-length read of a user item: cut to the count asked for.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadUser2(h, s, e, f, bytes, 2); }), kDone);
    EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{'t', 'a'}));
    // The position where the raw bytes start, saved so the test can seek back to it.
    int32_t position = 0;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciGetFilepos(h, s, e, f, &position); }), kDone);
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileRead(h, s, e, f, bytes, 4); }), kDone);
    EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(raw, raw + 4));
    EXPECT_TRUE(AtEnd(f));
    // Back to the raw bytes: positions count bytes from 1.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciSetFilepos(h, s, e, f, position); }), kDone);
    EXPECT_EQ(Line(f), "raw");
    // The four raw bytes occupy positions p to p+3, and the file ends there. Counting from 1, the
    // length is p + 3: for p = 300 the bytes are at 300 to 303 and the length is 303.
    EXPECT_EQ(Length(f), position + 3);
}

TEST_F(EmulatedFiles, RandomAccessByRecord) {
    const uint16_t kRecord = 16;
    // In RANDOM mode positions count records of kRecord bytes.
    uint16_t f = Open("REC.DAT", ACI_FILE_RANDOM, kRecord);
    auto record = [](int n) { return Text("record " + std::to_string(n)); };
    // The records are written out of order; record 3 first makes the file three records long at
    // once.
    for (int n : {3, 1, 2}) {
        const Bytes r = record(n);
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFilePutPos(h, s, e, f, n, r.data(), static_cast<uint8_t>(r.size())); }),
                  kDone);
    }
    EXPECT_EQ(Length(f), 3 * kRecord);
    uint8_t back[kRecord] = {};
    // Record 2 is read with the full record length. "record 2" has 8 bytes, and the other 8 come
    // back as zeros.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileGetPos(h, s, e, f, 2, back, kRecord); }), kDone);
    Bytes expected = record(2);
    expected.resize(kRecord, 0);  // a short record is filled with zeros
    EXPECT_EQ(Bytes(back, back + kRecord), expected);
    // The position is now record 3: a put there replaces it.
    int32_t position = 0;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciGetFilepos(h, s, e, f, &position); }), kDone);
    // A record read moves the position to the next record: 2 becomes 3.
    EXPECT_EQ(position, 3);
    const Bytes replaced = record(33);
    // The put goes to the current position, record 3, and replaces it; the file keeps its 48
    // bytes.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFilePut(h, s, e, f, replaced.data(), static_cast<uint8_t>(replaced.size())); }),
              kDone);
    EXPECT_EQ(Length(f), 3 * kRecord);
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileGetPos(h, s, e, f, 3, back, 9); }), kDone);
    EXPECT_EQ(Bytes(back, back + 9), Text("record 33"));
    // A record longer than the record length is refused and changes nothing.
    const Bytes tooLong(kRecord + 1, 'x');
    // 17 bytes for 16-byte records is refused by the card; the interface itself sends up to its
    // own limit.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFilePutPos(h, s, e, f, 1, tooLong.data(), kRecord + 1); }),
              Refused(ACI_FILEERR_RECORD_TOO_LONG));
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileGetPos(h, s, e, f, 1, back, 8); }), kDone);
    EXPECT_EQ(Bytes(back, back + 8), record(1));
    // Sequential reads and writes belong to the other modes.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileRead(h, s, e, f, back, 1); }), Refused(ACI_FILEERR_INVALID_MODE));
}

TEST_F(EmulatedFiles, AReconnectClosesTheFilesAndKeepsTheirData) {
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "\\KEEP"); }), kDone);
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciChDir(h, s, e, "\\KEEP"); }), kDone);
    const uint16_t f = Open("OPEN.TXT", ACI_FILE_OUTPUT);
    // The file stays open and unclosed across the reconnect.
    Print(f, "written before the reset\n");
    AtrRecord atr{};
    // Reconnects the most recently added reader in readers_, the one the emulated card was reached
    // through.
    ASSERT_EQ(NVTalReconnect(readers_.back(), &atr), 0);
    // After the reconnect, the old file number is no longer open.
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFilePrint(h, s, e, f, "after\n"); }), Refused(ACI_FILEERR_FILE_NOT_OPEN));
    char name[255] = {};
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciCurDir(h, s, e, name, sizeof name); }), kDone);
    // The current directory goes back to the root after the reconnect.
    EXPECT_STREQ(name, "\\") << "back at the root";
    const uint16_t again = Open("\\KEEP\\OPEN.TXT", ACI_FILE_INPUT);
    // The line printed before the reconnect was kept even though the file was never closed.
    EXPECT_EQ(Line(again), "written before the reset");
    EXPECT_TRUE(AtEnd(again));
}

// A card with session key 01: a keyed lock is set and opened by a session with that key.
class KeyedFiles : public EmulatedFiles {
protected:
    // Runs before SetUp connects, through the hook in EmulatedFiles::SetUp.
    void PrepareImage() override { acistack::WriteImageWithKey(); }
    void SetUp() override {
        EmulatedFiles::SetUp();
        // Loads key 1 into the handle, the key number that Session(true) starts its encryption
        // with.
        ASSERT_EQ(NVAciSetKey(h, 1, acistack::kSessionKey, 16), 0);
        ASSERT_EQ(NVAciSetPoly(h, acistack::kPolyA, acistack::kPolyS), 0);
    }
};

TEST_F(KeyedFiles, AKeyedLockRefusesAReadUntilTheKeyIsGiven) {
    uint16_t f = Open("SECRET.TXT", ACI_FILE_OUTPUT);
    Print(f, "for key holders\nsecond line\n");
    Close(f);
    // Opened before the lock, to show that the lock also applies to a number that is already open.
    const uint16_t early = Open("SECRET.TXT", kInputShared);  // opened before the lock
    // Locking with a key that one does not hold is refused.
    auto lock = [](auto h, auto s, auto e) { return NVAciSetFileLock(h, s, e, "SECRET.TXT", ACI_LOCK_READ, 1, 1, 1, 0); };
    // Without a session, setting a keyed lock is refused with ACCESS_DENIED.
    EXPECT_EQ(Do(lock), Refused(ACI_FILEERR_ACCESS_DENIED));
    Session(true);
    EXPECT_EQ(Do(lock), kDone);
    Session(false);
    AciLockInfo info{};
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciGetLockInfo(h, s, e, "SECRET.TXT", &info); }), kDone);
    EXPECT_EQ(info.readLock, ACI_LOCKINFO_KEYED1);
    EXPECT_EQ(info.readKey1, 1);
    EXPECT_EQ(info.readKey2, 0);
    // Only reads are keyed; writes stay allowed.
    EXPECT_EQ(info.writeLock, ACI_LOCKINFO_ALLOWED);

    // Without the key: no read, neither through the file opened before nor by a new open.
    char line[64];
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciFileReadLine(h, s, e, early, line, sizeof line); }),
              Refused(ACI_FILEERR_ACCESS_DENIED));
    uint16_t number = 0;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciOpenFile(h, s, e, "SECRET.TXT", kInputShared, 0, &number); }),
              Refused(ACI_FILEERR_ACCESS_DENIED));
    // With the key given, the reads go through.
    Session(true);
    EXPECT_EQ(Line(early), "for key holders");
    f = Open("SECRET.TXT", kInputShared);
    EXPECT_EQ(Line(f), "for key holders");
    // The lock comes off only with the key, too.
    Session(false);
    auto unlock = [](auto h, auto s, auto e) { return NVAciSetFileLock(h, s, e, "SECRET.TXT", ACI_LOCK_READ, 0, 0, 0, 0); };
    EXPECT_EQ(Do(unlock), Refused(ACI_FILEERR_ACCESS_DENIED));
    Session(true);
    EXPECT_EQ(Do(unlock), kDone);
    Session(false);
    // Without the session but after the unlock, f goes on to its second line; its position
    // survived the session changes.
    EXPECT_EQ(Line(f), "second line");
}

TEST_F(EmulatedFiles, FullDirectoryListing) {
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "\\Data"); }), kDone);
    // The lookup ignores case: \data finds \Data.
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciChDir(h, s, e, "\\data"); }), kDone);
    char name[255] = {};
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciCurDir(h, s, e, name, sizeof name); }), kDone);
    EXPECT_STREQ(name, "\\Data") << "names keep the case they were made with";
    const char* const files[] = {"b.txt", "A.TXT", "c.log"};
    // Each open for OUTPUT followed by a close leaves an empty file.
    for (const char* file : files) Close(Open(file, ACI_FILE_OUTPUT));
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciMkDir(h, s, e, "Sub"); }), kDone);

    uint16_t count = 0;
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciDirCount(h, s, e, "*", &count); }), kDone);
    ASSERT_EQ(count, 4);
    std::vector<std::pair<std::string, uint16_t>> listing;
    // Listing entries count from 1 up to the DirCount result; entry 0 is refused, as the edge-case
    // test shows.
    for (uint16_t entry = 1; entry <= count; ++entry) {
        uint16_t attributes = 0;
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciDirFile(h, s, e, "*", entry, name, sizeof name); }), kDone);
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciGetAttr(h, s, e, name, &attributes); }), kDone);
        listing.emplace_back(name, attributes);
    }
    // The order expected is by name regardless of case: byte order would put Sub before b.txt. The
    // directory is sorted among the files.
    const std::vector<std::pair<std::string, uint16_t>> expected = {
        {"A.TXT", ACI_ATTR_CARDFILE}, {"b.txt", ACI_ATTR_CARDFILE}, {"c.log", ACI_ATTR_CARDFILE}, {"Sub", ACI_ATTR_CARDDIRECTORY}};
    EXPECT_EQ(listing, expected);

    // File patterns: wildcards, another directory, the root.
    const struct {
        const char* spec;
        uint16_t count;
    } specs[] = {{"*.TXT", 2}, {"?.LOG", 1}, {"*.*", 4}, {"Sub\\*", 0}, {"\\", 1}, {"..\\*", 1}, {"", 4}};
    for (const auto& c : specs) {
        EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciDirCount(h, s, e, c.spec, &count); }), kDone) << c.spec;
        EXPECT_EQ(count, c.count) << c.spec;
    }
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciDirFile(h, s, e, "*.TXT", 2, name, sizeof name); }), kDone);
    // The second match of "*.TXT", in listing order.
    EXPECT_STREQ(name, "b.txt");

    // Rename and erase show in the listing.
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciRename(h, s, e, "c.log", "Sub\\moved.log"); }), kDone);
    // Erase takes a wildcard and removes both .TXT files, leaving only Sub.
    EXPECT_EQ(Do([](auto h, auto s, auto e) { return NVAciEraseFile(h, s, e, "*.TXT"); }), kDone);
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciDirCount(h, s, e, "*", &count); }), kDone);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Do([&](auto h, auto s, auto e) { return NVAciDirFile(h, s, e, "Sub\\*", 1, name, sizeof name); }), kDone);
    EXPECT_STREQ(name, "moved.log");
}

// ---- a process killed between two acknowledged writes ----------------------------------------

// Starts the writer on the card file, reads the numbers of the records the card acknowledged
// until `until` of them came, and kills the writer. Returns the last number it reported, or
// -1 when the writer could not be started or ended by itself.
int32_t WriteAndKill(const char* cardFile, int32_t until) {
    const std::string exe = nvtest::BinPath("nvaci_file_writer.exe");
    // The executable path is quoted, then the writer gets the port and the card file as its two
    // arguments.
    std::string cmdline = "\"" + exe + "\" Serial:COM1 " + cardFile;
    // The pipe handles are created inheritable so that the child can write to its standard output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
    // The read end is made non-inheritable, so that the child holds only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // Each attempt copies cmdline afresh, because CreateProcessA may change the command-line
    // buffer it is given.
    const bool started = nvtest::StartWithRetries([&] {
        std::string line = cmdline;
        return CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != FALSE;
    });
    // The parent closes its write end, so that once the child dies the pipe has no writer and
    // ReadFile stops instead of waiting.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    int32_t last = 0;
    std::string pending;
    char chunk[64];
    DWORD got = 0;
    // Reads until the reported count reaches until or the pipe ends. Chunks are joined and split
    // at each newline. Every complete line is a record number, and a partial line waits in pending
    // for the next chunk.
    while (last < until && ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        pending.append(chunk, got);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            last = std::atoi(pending.substr(0, nl).c_str());
    }
    // Killed while it is writing the next record, or between two.
    const bool running = WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
    TerminateProcess(pi.hProcess, 9);
    // After this wait the child's write end is closed, so the drain below ends once the buffered
    // numbers are read.
    WaitForSingleObject(pi.hProcess, INFINITE);
    // On a busy machine the writer may have had more records acknowledged before the kill
    // came; their numbers are still in the pipe.
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        pending.append(chunk, got);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            last = std::atoi(pending.substr(0, nl).c_str());
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(readEnd);
    // The highest number seen, including any read after the kill, and only if the writer was still
    // running when it was killed.
    return running ? last : -1;
}

TEST_F(FileStack, AKilledWriterLosesNoAcknowledgedWrite) {
    // Two runs: a kill right after the first records, and one after many. Each run uses the same
    // card file and erases it afterwards.
    for (int32_t until : {2, 40}) {
        SCOPED_TRACE(until);
        // The writer works on the card alone; this process looks at the card afterwards.
        const int32_t acknowledged = WriteAndKill("\\KILLED.DAT", until);
        // -1, or fewer numbers than asked for, means the writer never reached the point where the
        // kill was meant to happen.
        ASSERT_GE(acknowledged, until) << "the writer did not run until it was killed";

        // A new connection from this process, made only after the writer was dead.
        AciHandle* h = Attach(Connect("Serial:COM1"));
        ASSERT_NE(h, nullptr);
        uint16_t sw = 0, f = 0;
        uint8_t fe = 0;
        ASSERT_EQ(NVAciOpenFile(h, &sw, &fe, "\\KILLED.DAT", ACI_FILE_INPUT, 0, &f), 0) << int(fe);
        int32_t records = 0, value = 0;
        // The writer wrote record n as the long n. The reads go on until one fails, and each value
        // must match its place in the file.
        while (NVAciFileReadLong(h, &sw, &fe, f, &value) == 0) {
            ++records;
            ASSERT_EQ(value, records) << "records in the order they were written";
        }
        int32_t atEnd = 0;
        EXPECT_EQ(NVAciQueryEof(h, &sw, &fe, f, &atEnd), 0);
        EXPECT_EQ(atEnd, 1) << "the reads stopped at the end, not at a broken record";
        // Every acknowledged record is there; the one being written when the writer died may be too.
        EXPECT_GE(records, acknowledged);
        EXPECT_LE(records, acknowledged + 1);
        EXPECT_EQ(NVAciCloseFile(h, &sw, &fe, f), 0);
        // The file is erased so the next run starts without it.
        EXPECT_EQ(NVAciEraseFile(h, &sw, &fe, "\\KILLED.DAT"), 0);
        // Detaches the handle and closes every reader, so no handle or reader from this run stays
        // open into the next run.
        EXPECT_EQ(NVAciDetach(h), 0);
        Forget(h);
        for (TalReader* reader : readers_) NVTalCloseReader(reader);
        readers_.clear();
    }
}

}  // namespace
