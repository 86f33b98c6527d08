// The file commands against the fake card: the exact bytes of each sub-command, the file
// error byte and reply rule, the argument checks (nothing sent) and the reply decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fake_card.h"
#include "file_frame.h"

namespace {

using acitest::Bytes;
using acitest::FakeCard;
namespace f = nvaci::files;

// Each test gets a fresh fake card. The status word and file error outputs start as the values
// 0x1234 and 0xEE, which no reply in these tests produces, so a test can tell whether a call wrote
// them.
struct Fixture : ::testing::Test {
    FakeCard card;
    uint16_t sw = 0x1234;
    uint8_t fe = 0xEE;

    // Builds a new Channel on every call. Each one points at the same card, its io buffers and its
    // static Exchange, so queued replies, failures and the sent log carry over from one call to
    // the next.
    nvaci::Channel ch() { return card.Channel(); }
    // Reply data (file error byte first) followed by the status word 90 00.
    void Reply(Bytes data) {
        // The status word 90 00 goes after the data, file error byte first. The tests then expect
        // a reply of n data bytes to be reported as 61 nn: {0} gives 0x6101 and {0, 7, 8} gives
        // 0x6103.
        data.push_back(0x90);
        data.push_back(0x00);
        card.Reply(data);
    }
    // Gives an empty vector rather than indexing an empty log, so a call that sent nothing fails
    // the comparison instead of reading out of range.
    Bytes Sent() { return card.sent.empty() ? Bytes{} : card.sent.back(); }
};

// Every file command starts with C0 18. P1 picks the sub-command (0x80 for MkDir, 0x81 for RmDir
// and so on), and P2 carries a file number, an open mode byte or a lock byte.
Bytes Header(uint8_t p1, uint8_t p2) { return {0xC0, 0x18, p1, p2}; }
// Lc and the data appear only when there are data. The Le byte follows unless le is negative, and
// it defaults to 0. Frame(0x8A, 7, {}) gives C0 18 8A 07 00, and Frame(0x91, 3, {}, 10) gives C0
// 18 91 03 0A. The size cast keeps only the low byte, so callers keep data to 255 bytes.
Bytes Frame(uint8_t p1, uint8_t p2, const Bytes& data, int le = 0) {
    Bytes b = Header(p1, p2);
    if (!data.empty()) {
        b.push_back(static_cast<uint8_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    if (le >= 0) b.push_back(static_cast<uint8_t>(le));
    return b;
}
// Copies only the characters, without a terminating NUL, matching how paths and specs go on the
// wire.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- the encoders, byte for byte ---------------------------------------------------------

struct EncodeCase {
    const char* name;
    // The call gets the channel and the addresses of the fixture's status word and file error. Its
    // result is not checked here; only the bytes it sent are.
    std::function<int32_t(const nvaci::Channel&, uint16_t*, uint8_t*)> call;
    // The one command the call must send, byte for byte.
    Bytes expected;
};

TEST_F(Fixture, EachSubCommandIsEncodedAsTheCardExpectsIt) {
    // These are static so that the captureless lambdas in the table can name them: a static local
    // needs no capture. The cases that use longPath or spec253 capture by reference instead.
    static uint8_t buf[256];
    static char text[256];
    static int32_t i32;
    static uint16_t u16;
    static float single;
    static AciLockInfo info;
    // Three distinct bytes, so a payload that is reordered or cut is visible in the expected
    // frame.
    const uint8_t three[] = {0xA1, 0xB2, 0xC3};
    // 254 characters is the longest path MkDir sends. The refusal test shows 255 is refused
    // without sending.
    const std::string longPath(254, 'p');
    // 253 characters is the longest spec DirCount sends. The refusal test shows 254 is refused.
    const std::string spec253(253, 's');
    // Worked encodings from this table. FileWriteLong writes a tag 01, 02 or 03, then 1, 2 or 4
    // big-endian bytes: 200 is 01 C8, 300 is 02 01 2C, -1 is 02 FF FF, and 32768 and -32769 take
    // four bytes. A single is 04 with its four IEEE bytes (1.0 is 3F 80 00 00). User data and
    // strings are 05, a count, then the bytes. FileWrite and FilePrint send raw bytes with no tag.
    // Positions are four big-endian bytes, so 300 becomes 00 00 01 2C.
    const EncodeCase cases[] = {
        {"mkdir", [](auto c, auto s, auto e) { return f::MkDir(c, s, e, "\\DATA"); }, Frame(0x80, 0, Text("\\DATA"))},
        {"mkdir 254", [&](auto c, auto s, auto e) { return f::MkDir(c, s, e, longPath.c_str()); }, Frame(0x80, 0, Text(longPath))},
        {"mkdir empty", [](auto c, auto s, auto e) { return f::MkDir(c, s, e, ""); }, Bytes{0xC0, 0x18, 0x80, 0x00, 0x00}},
        {"rmdir", [](auto c, auto s, auto e) { return f::RmDir(c, s, e, "D"); }, Frame(0x81, 0, Text("D"))},
        {"chdir", [](auto c, auto s, auto e) { return f::ChDir(c, s, e, ".."); }, Frame(0x82, 0, Text(".."))},
        {"curdir", [](auto c, auto s, auto e) { return f::CurDir(c, s, e, text, 10); }, Frame(0x83, 0, {})},
        {"dircount", [](auto c, auto s, auto e) { return f::DirCount(c, s, e, "*.TXT", &u16); }, Frame(0x84, 0, Text("*.TXT"))},
        {"dircount 253", [&](auto c, auto s, auto e) { return f::DirCount(c, s, e, spec253.c_str(), &u16); }, Frame(0x84, 0, Text(spec253))},
        {"dirfile", [](auto c, auto s, auto e) { return f::DirFile(c, s, e, "*", 0x0102, text, 10); },
         Frame(0x85, 0, acitest::Cat({0x01, 0x02}, Text("*")))},
        {"erase", [](auto c, auto s, auto e) { return f::EraseFile(c, s, e, "F"); }, Frame(0x86, 0, Text("F"))},
        {"rename A BC", [](auto c, auto s, auto e) { return f::Rename(c, s, e, "A", "BC"); }, Frame(0x87, 0, {0x01, 0x41, 0x42, 0x43})},
        {"getattr", [](auto c, auto s, auto e) { return f::GetAttr(c, s, e, "X", &u16); }, Frame(0xA9, 0, Text("X"))},
        {"open mode 0", [](auto c, auto s, auto e) { return f::OpenFile(c, s, e, "F", 0, 0x0080, &u16); },
         Frame(0x89, 0x37, {0x00, 0x80, 'F'})},
        {"open shared", [](auto c, auto s, auto e) { return f::OpenFile(c, s, e, "F", 3, 0, &u16); }, Frame(0x89, 0x34, {0, 0, 'F'})},
        {"open write shared", [](auto c, auto s, auto e) { return f::OpenFile(c, s, e, "F", 11, 0, &u16); }, Frame(0x89, 0x48, {0, 0, 'F'})},
        {"open random lockwrite", [](auto c, auto s, auto e) { return f::OpenFile(c, s, e, "F", 0x51, 16, &u16); },
         Frame(0x89, 0x5E, {0, 16, 'F'})},
        {"close", [](auto c, auto s, auto e) { return f::CloseFile(c, s, e, 7); }, Frame(0x8A, 7, {})},
        {"close all", [](auto c, auto s, auto e) { return f::CloseAllFiles(c, s, e); }, Frame(0x8B, 0, {})},
        {"length", [](auto c, auto s, auto e) { return f::FileLength(c, s, e, 255, &i32); }, Frame(0x8D, 255, {})},
        {"getpos", [](auto c, auto s, auto e) { return f::GetFilepos(c, s, e, 2, &i32); }, Frame(0x8E, 2, {})},
        {"setpos", [](auto c, auto s, auto e) { return f::SetFilepos(c, s, e, 2, 0x01020304); }, Frame(0x8F, 2, {1, 2, 3, 4})},
        {"setpos -1", [](auto c, auto s, auto e) { return f::SetFilepos(c, s, e, 2, -1); }, Frame(0x8F, 2, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"eof", [](auto c, auto s, auto e) { return f::QueryEof(c, s, e, 3, &i32); }, Frame(0x90, 3, {})},
        {"get", [](auto c, auto s, auto e) { return f::FileGet(c, s, e, 3, buf, 10); }, Frame(0x91, 3, {}, 10)},
        {"getpos data", [](auto c, auto s, auto e) { return f::FileGetPos(c, s, e, 3, 300, buf, 4); }, Frame(0x92, 3, {0, 0, 1, 0x2C}, 4)},
        {"put", [&](auto c, auto s, auto e) { return f::FilePut(c, s, e, 3, three, 3); }, Frame(0x93, 3, {0xA1, 0xB2, 0xC3})},
        {"put 0", [&](auto c, auto s, auto e) { return f::FilePut(c, s, e, 3, three, 0); }, Frame(0x93, 3, {})},
        {"putpos", [&](auto c, auto s, auto e) { return f::FilePutPos(c, s, e, 3, 1, three, 3); },
         Frame(0x94, 3, {0, 0, 0, 1, 0xA1, 0xB2, 0xC3})},
        {"read", [](auto c, auto s, auto e) { return f::FileRead(c, s, e, 4, buf, 254); }, Frame(0x97, 4, {}, 254)},
        {"read 0", [](auto c, auto s, auto e) { return f::FileRead(c, s, e, 4, buf, 0); }, Frame(0x97, 4, {}, 0)},
        {"readlong", [](auto c, auto s, auto e) { return f::FileReadLong(c, s, e, 4, &i32); }, Frame(0x98, 4, {})},
        {"readsingle", [](auto c, auto s, auto e) { return f::FileReadSingle(c, s, e, 4, &single); }, Frame(0x99, 4, {})},
        {"readuser", [](auto c, auto s, auto e) { uint8_t n = 9; return f::FileReadUser(c, s, e, 4, buf, &n); }, Frame(0x9A, 4, {})},
        {"readstring", [](auto c, auto s, auto e) { return f::FileReadString(c, s, e, 4, text, 9); }, Frame(0x9A, 4, {})},
        {"readuser2", [](auto c, auto s, auto e) { return f::FileReadUser2(c, s, e, 4, buf, 5); }, Frame(0x9B, 4, {}, 5)},
        {"readline", [](auto c, auto s, auto e) { return f::FileReadLine(c, s, e, 4, text, 9); }, Frame(0x9C, 4, {})},
        {"long 200", [](auto c, auto s, auto e) { return f::FileWriteLong(c, s, e, 1, 200); }, Frame(0xA2, 1, {0x01, 0xC8})},
        {"long 300", [](auto c, auto s, auto e) { return f::FileWriteLong(c, s, e, 1, 300); }, Frame(0xA2, 1, {0x02, 0x01, 0x2C})},
        {"long -1", [](auto c, auto s, auto e) { return f::FileWriteLong(c, s, e, 1, -1); }, Frame(0xA2, 1, {0x02, 0xFF, 0xFF})},
        {"long 32768", [](auto c, auto s, auto e) { return f::FileWriteLong(c, s, e, 1, 32768); },
         Frame(0xA2, 1, {0x03, 0x00, 0x00, 0x80, 0x00})},
        {"long -32769", [](auto c, auto s, auto e) { return f::FileWriteLong(c, s, e, 1, -32769); },
         Frame(0xA2, 1, {0x03, 0xFF, 0xFF, 0x7F, 0xFF})},
        {"single 1.0", [](auto c, auto s, auto e) { return f::FileWriteSingle(c, s, e, 1, 1.0f); },
         Frame(0xA2, 1, {0x04, 0x3F, 0x80, 0x00, 0x00})},
        {"user 3", [&](auto c, auto s, auto e) { return f::FileWriteUser(c, s, e, 1, three, 3); },
         Frame(0xA2, 1, {0x05, 0x03, 0xA1, 0xB2, 0xC3})},
        {"string", [](auto c, auto s, auto e) { return f::FileWriteString(c, s, e, 1, "Hi"); }, Frame(0xA2, 1, {0x05, 0x02, 'H', 'i'})},
        {"raw", [&](auto c, auto s, auto e) { return f::FileWrite(c, s, e, 1, three, 3); }, Frame(0xA2, 1, {0xA1, 0xB2, 0xC3})},
        {"raw 0", [&](auto c, auto s, auto e) { return f::FileWrite(c, s, e, 1, three, 0); }, Frame(0xA2, 1, {})},
        {"print", [](auto c, auto s, auto e) { return f::FilePrint(c, s, e, 1, "ab\n"); }, Frame(0xA2, 1, {'a', 'b', '\n'})},
        {"lockinfo", [](auto c, auto s, auto e) { return f::GetLockInfo(c, s, e, "F", &info); }, Frame(0xA8, 0, Text("F"))},
        {"lock read one key", [](auto c, auto s, auto e) { return f::SetFileLock(c, s, e, "F", 4, 1, 1, 7, 9); },
         Frame(0xA7, 6, {0x07, 0xFF, 'F'})},
        {"lock write two keys", [](auto c, auto s, auto e) { return f::SetFileLock(c, s, e, "F", 8, 1, 2, 7, 9); },
         Frame(0xA7, 10, {0x07, 0x09, 'F'})},
        {"lock readwrite forbidden", [](auto c, auto s, auto e) { return f::SetFileLock(c, s, e, "F", 12, 1, 0, 1, 2); },
         Frame(0xA7, 12, {0x01, 0x02, 'F'})},
        {"unlock read", [](auto c, auto s, auto e) { return f::SetFileLock(c, s, e, "F", 4, 0, 0, 0, 0); },
         Frame(0xA7, 0x14, {0x00, 0x00, 'F'})},
        {"custom lock", [](auto c, auto s, auto e) { return f::SetFileLock(c, s, e, "F", 0, 1, 0, 0, 0); },
         Frame(0xA7, 0x00, {0x00, 0x00, 'F'})},
    };
    // Each case runs against the same card. The loop clears the log, queues one success reply,
    // makes the call, and requires exactly one command equal to the expected frame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so that Sent() and the size check see only this case's command.
        card.sent.clear();
        // A file error of 0 and no further data, enough for any sub-command to get a well-formed
        // reply.
        Reply({0x00});
        c.call(ch(), &sw, &fe);
        ASSERT_EQ(card.sent.size(), 1u);
        EXPECT_EQ(Sent(), c.expected);
        // Drops any reply the call did not consume, so it cannot answer the next case.
        card.replies.clear();
    }
}

// ---- argument checks: ACI_ERROR_PARM, nothing sent, file error untouched ------------------

TEST_F(Fixture, RefusedArgumentsSendNothing) {
    uint8_t buf[256];
    char text[256];
    int32_t i32 = 0;
    uint16_t u16 = 0;
    float single = 0;
    AciLockInfo info{};
    // Each string is one past a limit that is accepted elsewhere. Paths allow 254 and open and
    // lock paths allow 253, so p255 and p254 are refused. DirCount and DirFile specs allow 253, so
    // s254 is refused. WriteString allows 253 characters, so t254 is refused.
    const std::string p255(255, 'p'), p254(254, 'p'), s254(254, 's'), t254(254, 't');
    // Together 127 + 128 characters make 256 data bytes with the leading rename byte. The
    // accepted-limits test sends 127 + 127, which is Lc 255.
    const std::string half127(127, 'a'), half128(128, 'b');
    // FilePutPos adds four position bytes, so 252 data bytes would need Lc 256. The
    // accepted-limits test sends 251.
    const std::string pdata(252, 'x');
    const uint8_t* data = reinterpret_cast<const uint8_t*>(pdata.data());
    // The calls take only a channel. sw and fe are the fixture's, captured by reference, so the
    // loop can check them after each refusal.
    const std::pair<const char*, std::function<int32_t(const nvaci::Channel&)>> cases[] = {
        {"mkdir null", [&](auto c) { return f::MkDir(c, &sw, &fe, nullptr); }},
        {"mkdir 255", [&](auto c) { return f::MkDir(c, &sw, &fe, p255.c_str()); }},
        {"rmdir 255", [&](auto c) { return f::RmDir(c, &sw, &fe, p255.c_str()); }},
        {"chdir 255", [&](auto c) { return f::ChDir(c, &sw, &fe, p255.c_str()); }},
        {"erase 255", [&](auto c) { return f::EraseFile(c, &sw, &fe, p255.c_str()); }},
        {"null status word", [&](auto c) { return f::MkDir(c, nullptr, &fe, "A"); }},
        {"curdir null", [&](auto c) { return f::CurDir(c, &sw, &fe, nullptr, 10); }},
        {"curdir size 0", [&](auto c) { return f::CurDir(c, &sw, &fe, text, 0); }},
        {"dircount 254", [&](auto c) { return f::DirCount(c, &sw, &fe, s254.c_str(), &u16); }},
        {"dircount null count", [&](auto c) { return f::DirCount(c, &sw, &fe, "*", nullptr); }},
        {"dirfile 254", [&](auto c) { return f::DirFile(c, &sw, &fe, s254.c_str(), 1, text, 10); }},
        {"dirfile null buffer", [&](auto c) { return f::DirFile(c, &sw, &fe, "*", 1, nullptr, 10); }},
        {"dirfile size 0", [&](auto c) { return f::DirFile(c, &sw, &fe, "*", 1, text, 0); }},
        {"rename null", [&](auto c) { return f::Rename(c, &sw, &fe, "A", nullptr); }},
        {"rename 255 together", [&](auto c) { return f::Rename(c, &sw, &fe, half127.c_str(), half128.c_str()); }},
        {"getattr null", [&](auto c) { return f::GetAttr(c, &sw, &fe, "A", nullptr); }},
        {"getattr 255", [&](auto c) { return f::GetAttr(c, &sw, &fe, p255.c_str(), &u16); }},
        {"open 254", [&](auto c) { return f::OpenFile(c, &sw, &fe, p254.c_str(), 0, 0, &u16); }},
        {"open null number", [&](auto c) { return f::OpenFile(c, &sw, &fe, "F", 0, 0, nullptr); }},
        {"close 256", [&](auto c) { return f::CloseFile(c, &sw, &fe, 256); }},
        {"length null", [&](auto c) { return f::FileLength(c, &sw, &fe, 1, nullptr); }},
        {"length 256", [&](auto c) { return f::FileLength(c, &sw, &fe, 256, &i32); }},
        {"getpos null", [&](auto c) { return f::GetFilepos(c, &sw, &fe, 1, nullptr); }},
        {"setpos 300", [&](auto c) { return f::SetFilepos(c, &sw, &fe, 300, 1); }},
        {"eof null", [&](auto c) { return f::QueryEof(c, &sw, &fe, 1, nullptr); }},
        {"get n 0", [&](auto c) { return f::FileGet(c, &sw, &fe, 1, buf, 0); }},
        {"get null", [&](auto c) { return f::FileGet(c, &sw, &fe, 1, nullptr, 4); }},
        {"getpos n 0", [&](auto c) { return f::FileGetPos(c, &sw, &fe, 1, 1, buf, 0); }},
        {"put null", [&](auto c) { return f::FilePut(c, &sw, &fe, 1, nullptr, 0); }},
        {"putpos 252", [&](auto c) { return f::FilePutPos(c, &sw, &fe, 1, 1, data, 252); }},
        {"read 255", [&](auto c) { return f::FileRead(c, &sw, &fe, 1, buf, 255); }},
        {"read null", [&](auto c) { return f::FileRead(c, &sw, &fe, 1, nullptr, 1); }},
        {"readuser2 255", [&](auto c) { return f::FileReadUser2(c, &sw, &fe, 1, buf, 255); }},
        {"readlong null", [&](auto c) { return f::FileReadLong(c, &sw, &fe, 1, nullptr); }},
        {"readsingle null", [&](auto c) { return f::FileReadSingle(c, &sw, &fe, 1, nullptr); }},
        {"readuser null length", [&](auto c) { return f::FileReadUser(c, &sw, &fe, 1, buf, nullptr); }},
        {"readstring size 0", [&](auto c) { return f::FileReadString(c, &sw, &fe, 1, text, 0); }},
        {"readline null", [&](auto c) { return f::FileReadLine(c, &sw, &fe, 1, nullptr, 5); }},
        {"writelong 256", [&](auto c) { return f::FileWriteLong(c, &sw, &fe, 256, 1); }},
        {"writeuser 254", [&](auto c) { return f::FileWriteUser(c, &sw, &fe, 1, data, 254); }},
        {"writestring 254", [&](auto c) { return f::FileWriteString(c, &sw, &fe, 1, t254.c_str()); }},
        {"writestring null", [&](auto c) { return f::FileWriteString(c, &sw, &fe, 1, nullptr); }},
        {"write null", [&](auto c) { return f::FileWrite(c, &sw, &fe, 1, nullptr, 1); }},
        {"print 255", [&](auto c) { return f::FilePrint(c, &sw, &fe, 1, p255.c_str()); }},
        {"lockinfo null", [&](auto c) { return f::GetLockInfo(c, &sw, &fe, "F", nullptr); }},
        {"lockinfo 255", [&](auto c) { return f::GetLockInfo(c, &sw, &fe, p255.c_str(), &info); }},
        {"lock 3 keys", [&](auto c) { return f::SetFileLock(c, &sw, &fe, "F", 4, 1, 3, 1, 2); }},
        {"unlock with a key", [&](auto c) { return f::SetFileLock(c, &sw, &fe, "F", 4, 0, 1, 1, 2); }},
        {"custom unlock", [&](auto c) { return f::SetFileLock(c, &sw, &fe, "F", 0, 0, 0, 0, 0); }},
        {"lock path 254", [&](auto c) { return f::SetFileLock(c, &sw, &fe, p254.c_str(), 4, 1, 0, 0, 0); }},
        {"lock null path", [&](auto c) { return f::SetFileLock(c, &sw, &fe, nullptr, 4, 1, 0, 0, 0); }},
    };
    // The log is never cleared inside this loop. A single case that sends makes the empty-log
    // check fail for it and for every case after it.
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        // The values are reset before each case, so a case that writes an output is caught even if
        // an earlier case wrote the same value.
        sw = 0x1234;
        fe = 0xEE;
        EXPECT_EQ(call(ch()), ACI_ERROR_PARM);
        EXPECT_TRUE(card.sent.empty());
        EXPECT_EQ(sw, 0x1234);
        EXPECT_EQ(fe, 0xEE);
    }
    (void)single;
}

// Each call here sits exactly on a length limit, and each must be sent with Lc 255.
TEST_F(Fixture, AcceptedLimitsAreSent) {
    const std::string t253(253, 't');
    const std::string pdata(251, 'x');
    Reply({0});
    EXPECT_EQ(f::FileWriteString(ch(), &sw, &fe, 1, t253.c_str()), 0);
    // 4 header bytes, Lc, then 255 data bytes (tag 05, a length byte and 253 characters), then Le.
    EXPECT_EQ(Sent().size(), 4u + 1 + 255 + 1);
    EXPECT_EQ(Sent()[4], 255);
    Reply({0});
    EXPECT_EQ(f::FilePutPos(ch(), &sw, &fe, 1, 1, reinterpret_cast<const uint8_t*>(pdata.data()), 251), 0);
    // 4 position bytes plus 251 data bytes make 255.
    EXPECT_EQ(Sent()[4], 255) << "Lc 255";
    Reply({0});
    const std::string a(127, 'a'), b(127, 'b');
    // The leading byte plus 127 and 127 name characters make 255.
    EXPECT_EQ(f::Rename(ch(), &sw, &fe, a.c_str(), b.c_str()), 0);
    EXPECT_EQ(Sent()[4], 255);
}

// ---- open mode byte ------------------------------------------------------------------------

TEST(OpenMode, FillInAndRefusalRules) {
    // in is the caller's mode. out is the P2 byte sent with the open sub-command 0x89, as the
    // encoding table also shows (0x51 becomes 0x5E).
    struct Case { uint8_t in; int out; };  // -1: refused
    const Case cases[] = {
        {0x00, 0x37}, {0x03, 0x34}, {0x0B, 0x48}, {0x51, 0x5E}, {0x67, -1},
        {0x07, 0x34}, {0x0F, 0x6C}, {0x23, 0x2C}, {0x33, 0x34}, {0x43, 0x48}, {0x63, 0x68},
        {0x13, 0x10}, {0x73, 0x70}, {0xF0, 0xF3},
        {0x3B, -1}, {0x3F, -1}, {0x47, -1}, {0x4F, -1}, {0x64, -1},
        {0x2F, 0x2C}, {0x5A, 0x59},
    };
    for (const auto& c : cases) {
        // 0xAA is not among the expected outputs, so a success that leaves p2 unwritten fails the
        // comparison. On a refusal p2 is not checked.
        uint8_t p2 = 0xAA;
        const bool ok = f::OpenModeByte(c.in, &p2);
        if (c.out < 0) {
            EXPECT_FALSE(ok) << std::hex << int(c.in);
        } else {
            EXPECT_TRUE(ok) << std::hex << int(c.in);
            EXPECT_EQ(p2, c.out) << std::hex << int(c.in);
        }
    }
}

// A mode that OpenModeByte refuses (0x67 is refused in the table above) stops the open before
// anything is sent.
TEST_F(Fixture, ARefusedOpenModeSetsInvalidAccessAndSendsNothing) {
    uint16_t number = 0x5555;
    EXPECT_EQ(f::OpenFile(ch(), &sw, &fe, "F", 0x67, 0, &number), ACI_ERROR_PARM);
    // This is the one refusal in these tests that writes a file error. 12 is the value the stack
    // test checks as ACI_FILEERR_INVALID_ACCESS. The file number stays 0x5555.
    EXPECT_EQ(fe, 12);
    EXPECT_TRUE(card.sent.empty());
    EXPECT_EQ(number, 0x5555);
    // Without a file error address the same refusal still returns ACI_ERROR_PARM.
    EXPECT_EQ(f::OpenFile(ch(), &sw, nullptr, "F", 0x67, 0, &number), ACI_ERROR_PARM);
}

// ---- reply rule ------------------------------------------------------------------------------

TEST_F(Fixture, ReplyRule) {
    // No data: CommsError.
    card.Reply({0x90, 0x00});
    // 90 00 with no data has no file error byte. The call fails and reports file error 26, and the
    // status word stays 0x9000 rather than becoming 61 xx.
    EXPECT_EQ(f::MkDir(ch(), &sw, &fe, "A"), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(fe, 26);
    EXPECT_EQ(sw, 0x9000);
    // A file error: its byte, the success status word.
    Reply({4});
    // File error 4 with a good status word: the call fails even though the reported status word
    // 0x6101 is a success.
    EXPECT_EQ(f::MkDir(ch(), &sw, &fe, "A"), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(fe, 4);
    EXPECT_EQ(sw, 0x6101);
    // A card status failure: the status word, the file error byte untouched.
    fe = 0xEE;
    // A failing card status is passed through as the status word, and the file error output is
    // left alone.
    card.Reply({0x6A, 0x00});
    EXPECT_EQ(f::MkDir(ch(), &sw, &fe, "A"), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(sw, 0x6A00);
    EXPECT_EQ(fe, 0xEE);
    // A failing exchange: its code, neither output written.
    card.failures.push_back(0x1000005);
    // Reset so the check below shows that a failed exchange writes no status word.
    sw = 0x1234;
    EXPECT_EQ(f::MkDir(ch(), &sw, &fe, "A"), 0x1000005);
    EXPECT_EQ(sw, 0x1234);
    EXPECT_EQ(fe, 0xEE);
    // A null file error address changes no result.
    card.Reply({0x90, 0x00});
    EXPECT_EQ(f::MkDir(ch(), &sw, nullptr, "A"), ACI_ERROR_TRANS_FAILED);
    Reply({4});
    EXPECT_EQ(f::MkDir(ch(), &sw, nullptr, "A"), ACI_ERROR_TRANS_FAILED);
    Reply({0});
    EXPECT_EQ(f::MkDir(ch(), &sw, nullptr, "A"), 0);
    EXPECT_EQ(sw, 0x6101);
}

// ---- reply decoding --------------------------------------------------------------------------

TEST_F(Fixture, NumbersFromTheReply) {
    int32_t v = 77;
    // Four big-endian bytes: 00 00 01 00 is 256.
    Reply({0, 0x00, 0x00, 0x01, 0x00});
    EXPECT_EQ(f::FileLength(ch(), &sw, &fe, 1, &v), 0);
    EXPECT_EQ(v, 256);
    // Only two bytes where four are read. FileLength accepts this and reports 0 instead of
    // failing.
    Reply({0, 0x00, 0x01});
    EXPECT_EQ(f::FileLength(ch(), &sw, &fe, 1, &v), 0);
    EXPECT_EQ(v, 0) << "a short reply reads as 0";
    // The four bytes are read as a signed value, so FF FF FF FE is -2.
    Reply({0, 0xFF, 0xFF, 0xFF, 0xFE});
    EXPECT_EQ(f::GetFilepos(ch(), &sw, &fe, 1, &v), 0);
    EXPECT_EQ(v, -2);
    // For QueryEof, a two-byte FF FF gives 1, 00 00 gives 0, and a single byte is too short and
    // gives 0.
    Reply({0, 0xFF, 0xFF});
    EXPECT_EQ(f::QueryEof(ch(), &sw, &fe, 1, &v), 0);
    EXPECT_EQ(v, 1);
    Reply({0, 0x00, 0x00});
    EXPECT_EQ(f::QueryEof(ch(), &sw, &fe, 1, &v), 0);
    EXPECT_EQ(v, 0);
    Reply({0, 0xFF});
    EXPECT_EQ(f::QueryEof(ch(), &sw, &fe, 1, &v), 0);
    EXPECT_EQ(v, 0);

    // 9 is the starting value, so a short reply is shown to write 0 rather than leave the output
    // alone.
    uint16_t w = 9;
    Reply({0, 0x01, 0x02});
    EXPECT_EQ(f::DirCount(ch(), &sw, &fe, "*", &w), 0);
    EXPECT_EQ(w, 0x0102);
    Reply({0, 0x01});
    EXPECT_EQ(f::DirCount(ch(), &sw, &fe, "*", &w), 0);
    EXPECT_EQ(w, 0);
    Reply({0, 0x00, 0x50});
    EXPECT_EQ(f::GetAttr(ch(), &sw, &fe, "D", &w), 0);
    EXPECT_EQ(w, 0x50);
    Reply({0, 0x00, 0x03});
    EXPECT_EQ(f::OpenFile(ch(), &sw, &fe, "F", 0, 0, &w), 0);
    EXPECT_EQ(w, 3);
    // An open reply with only the file error byte still succeeds, and reports file number 0xFFFF.
    Reply({0});
    EXPECT_EQ(f::OpenFile(ch(), &sw, &fe, "F", 0, 0, &w), 0);
    EXPECT_EQ(w, 0xFFFF) << "an open without a file number";

    // Bit 31 set: the result must be negative, not clipped.
    Reply({0, 0x80, 0x00, 0x00, 0x01});
    EXPECT_EQ(f::FileReadLong(ch(), &sw, &fe, 1, &v), 0);
    EXPECT_EQ(v, static_cast<int32_t>(0x80000001u));
    v = 5;
    // Unlike FileLength, FileReadLong fails on a short reply with ACI_ERROR_MISSING_PARM and
    // leaves the output unwritten.
    Reply({0, 1, 2, 3});
    EXPECT_EQ(f::FileReadLong(ch(), &sw, &fe, 1, &v), ACI_ERROR_MISSING_PARM);
    EXPECT_EQ(v, 5);
    float s = 0;
    // The four reply bytes are read as a big-endian IEEE single and compared with the value the
    // test names.
    Reply({0, 0x40, 0x49, 0x0F, 0xDB});
    EXPECT_EQ(f::FileReadSingle(ch(), &sw, &fe, 1, &s), 0);
    EXPECT_FLOAT_EQ(s, 3.14159265f);
}

TEST_F(Fixture, ExactReads) {
    // The 9s show exactly how many bytes each call writes.
    uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Five data bytes for a get of four: the call succeeds and copies only four, so buf[4] keeps
    // its 9.
    Reply({0, 1, 2, 3, 4, 5});
    EXPECT_EQ(f::FileGet(ch(), &sw, &fe, 1, buf, 4), 0);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{1, 2, 3, 4, 9}));
    std::memset(buf, 9, sizeof buf);
    // A read needs its full count. Three bytes for a read of four fail with ACI_ERROR_MISSING_PARM
    // and leave the buffer untouched.
    Reply({0, 1, 2, 3});
    EXPECT_EQ(f::FileRead(ch(), &sw, &fe, 1, buf, 4), ACI_ERROR_MISSING_PARM);
    EXPECT_EQ(buf[0], 9) << "a short reply leaves the buffer";
    // A read of 0 bytes is sent (with Le 0) and succeeds without writing.
    Reply({0});
    EXPECT_EQ(f::FileRead(ch(), &sw, &fe, 1, buf, 0), 0);
    EXPECT_EQ(buf[0], 9);
    // Le asks for 2 bytes. The reply holds 3 data bytes with the file error, so the status word is
    // 0x6103 while the buffer gets the 2 bytes.
    Reply({0, 7, 8});
    EXPECT_EQ(f::FileReadUser2(ch(), &sw, &fe, 1, buf, 2), 0);
    EXPECT_EQ(sw, 0x6103) << "Le 2 and 3 data bytes";
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{7, 8}));
    Reply({0, 1, 2, 3, 4});
    EXPECT_EQ(f::FileGetPos(ch(), &sw, &fe, 1, 5, buf, 4), 0);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(Fixture, FileGetOf255BytesCannotSucceed) {
    // The reply frame holds 255 bytes, the file error byte among them.
    uint8_t buf[255];
    // The file error plus 255 bytes of 0x41, one more than the 255-byte frame holds. FileGet
    // accepts a count of 255 but cannot succeed with it, while FileRead refuses 255 outright.
    Bytes reply(256, 0x41);
    reply[0] = 0;
    Reply(reply);
    EXPECT_EQ(f::FileGet(ch(), &sw, &fe, 1, buf, 255), ACI_ERROR_MISSING_PARM);
}

TEST_F(Fixture, NamesAreCutToTheBuffer) {
    char name[8];
    // The 'Z' fill shows where each copy stops and where its NUL goes.
    std::memset(name, 'Z', sizeof name);
    // Five characters into a 4-byte buffer: three characters and a NUL are written, the call
    // returns ACI_ERROR_OVERFLOW, and name[4] stays 'Z'.
    Reply({0, 'A', 'B', 'C', 'D', 'E'});
    EXPECT_EQ(f::CurDir(ch(), &sw, &fe, name, 4), ACI_ERROR_OVERFLOW);
    EXPECT_STREQ(name, "ABC");
    EXPECT_EQ(name[4], 'Z');
    Reply({0, 'A', 'B', 'C', 'D', 'E'});
    // Six bytes hold the five characters and the NUL, so the call succeeds.
    EXPECT_EQ(f::CurDir(ch(), &sw, &fe, name, 6), 0);
    EXPECT_STREQ(name, "ABCDE");
    std::memset(name, 'Z', sizeof name);
    Reply({0, 'X', 'Y'});
    // A one-byte buffer takes only the NUL, and the call still reports the overflow.
    EXPECT_EQ(f::DirFile(ch(), &sw, &fe, "*", 1, name, 1), ACI_ERROR_OVERFLOW);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(name[1], 'Z');
}

TEST_F(Fixture, UserDataStringsAndLines) {
    uint8_t buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // The length is used in both directions. It goes in as the buffer capacity and comes out as
    // the byte count, but only on success.
    uint8_t length = 4;
    // Six bytes into a capacity of four: four are copied, length stays 4, buf[4] is untouched, and
    // the result is an overflow.
    Reply({0, 'a', 'b', 'c', 'd', 'e', 'f'});
    EXPECT_EQ(f::FileReadUser(ch(), &sw, &fe, 1, buf, &length), ACI_ERROR_OVERFLOW);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{'a', 'b', 'c', 'd', 'Z'}));
    length = 8;
    // Two bytes fit in a capacity of 8, and length becomes 2.
    Reply({0, 'a', 'b'});
    EXPECT_EQ(f::FileReadUser(ch(), &sw, &fe, 1, buf, &length), 0);
    EXPECT_EQ(length, 2);

    char text[8];
    std::memset(text, 'Z', sizeof text);
    // A string is cut to the buffer like a name: size 5 takes "abcd" and its NUL.
    Reply({0, 'a', 'b', 'c', 'd', 'e', 'f'});
    EXPECT_EQ(f::FileReadString(ch(), &sw, &fe, 1, text, 5), ACI_ERROR_OVERFLOW);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(text[5], 'Z');
    std::memset(text, 'Z', sizeof text);
    // Size 1 leaves room only for the NUL.
    Reply({0, 'a'});
    EXPECT_EQ(f::FileReadString(ch(), &sw, &fe, 1, text, 1), ACI_ERROR_OVERFLOW);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'Z');

    std::memset(text, 'Z', sizeof text);
    // Five characters need six bytes, so the overflow leaves the buffer untouched instead of
    // cutting the line.
    Reply({0, 'l', 'i', 'n', 'e', '5'});
    EXPECT_EQ(f::FileReadLine(ch(), &sw, &fe, 1, text, 5), ACI_ERROR_OVERFLOW);
    EXPECT_EQ(text[0], 'Z') << "a line is never cut";
    Reply({0, 'l', 'i', 'n', 'e'});
    EXPECT_EQ(f::FileReadLine(ch(), &sw, &fe, 1, text, 5), 0);
    EXPECT_STREQ(text, "line");
    // A size of 0 is sent and reported as an overflow here, whereas FileReadString with size 0 is
    // refused with ACI_ERROR_PARM before sending.
    Reply({0});
    EXPECT_EQ(f::FileReadLine(ch(), &sw, &fe, 1, text, 0), ACI_ERROR_OVERFLOW);
}

TEST_F(Fixture, LockInfoRecord) {
    AciLockInfo info{};
    // The decoded record is not a byte-for-byte copy of the reply: the expected seven bytes differ
    // from the reply in bytes 0 and 4. The test compares the raw first seven bytes of AciLockInfo.
    Reply({0, 0x02, 0x03, 0x00, 0x07, 0xFF, 0x01, 0x02});
    EXPECT_EQ(f::GetLockInfo(ch(), &sw, &fe, "F", &info), 0);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
    EXPECT_EQ(Bytes(raw, raw + 7), (Bytes{0x01, 0x03, 0x00, 0x07, 0x00, 0x01, 0x02}));
    Reply({0, 0x00, 0x02, 0x02, 0x00, 0x00, 0x05, 0xFF});
    EXPECT_EQ(f::GetLockInfo(ch(), &sw, &fe, "F", &info), 0);
    EXPECT_EQ(Bytes(raw, raw + 7), (Bytes{0x00, 0x01, 0x02, 0x00, 0x00, 0x05, 0x00}));
    AciLockInfo before = info;
    // Six bytes where seven are read: the call fails and the record keeps its earlier contents.
    Reply({0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(f::GetLockInfo(ch(), &sw, &fe, "F", &info), ACI_ERROR_MISSING_PARM);
    EXPECT_EQ(std::memcmp(&before, &info, 7), 0);
}

}  // namespace
