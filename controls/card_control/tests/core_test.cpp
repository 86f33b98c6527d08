// The card object's text grammars, lock records and transaction parameters, without COM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ambrel_core.h"

using namespace ambrel;

namespace {

// Exercises the COM-free core. ParseOpenMode and ParseLockText turn statement-like text into an
// OpenMode or a LockRequest, and FormatLockInfo goes the other way. LockFromKindBytes and
// CustomLockFromState build a LockRequest from raw bytes or a state number. ParamCountMatches and
// TransactionParams check transaction parameters and carry them to and from AciParam descriptors.
// The table-driven tests seed their outputs with sentinel values, so a success must overwrite
// every field. TransactionParams descriptors are also edited in place to test Unmarshal on values
// it did not write.
struct OpenCase {
    const char* text;
    bool ok;
    int mode;
    int length;
};

TEST(OpenFile2Text, ClausesInOrder) {
    // A clause out of order, as SHARED before FOR, or a repeated word is refused; in the long case
    // X is the eleventh word, after FOR RANDOM ACCESS READ WRITE LOCK READ WRITE LEN= 32, so it is
    // never read.
    const OpenCase cases[] = {
        {"", true, 0, 0},
        {"   \t ", true, 0, 0},
        {"for input", true, 0x30, 0},
        {"FOR OUTPUT", true, 0x40, 0},
        {"for append access write", true, 0x68, 0},
        {"FOR BINARY ACCESS READ", true, 0x24, 0},
        {"for random access read write shared len= 32", true, 0x5F, 32},
        {"FOR RANDOM LOCK READ", true, 0x52, 0},
        {"FOR RANDOM LOCK WRITE", true, 0x51, 0},
        {"FOR RANDOM LOCK READ WRITE", true, 0x50, 0},
        {"LEN= 12abc", true, 0, 12},
        {"LEN= -1", true, 0, 0xFFFF},
        {"LEN= +65568", true, 0, 32},  // 0x10020 keeps its low 16 bits
        // Only the first ten words are read.
        {"FOR RANDOM ACCESS READ WRITE LOCK READ WRITE LEN= 32 X", true, 0x5C, 32},
        {"FOR", false, 0, 0},
        {"FOR SEQUENTIAL", false, 0, 0},
        {"ACCESS", false, 0, 0},
        {"ACCESS WRITE READ", false, 0, 0},
        {"LOCK", false, 0, 0},
        {"LEN=", false, 0, 0},
        {"LEN= abc", false, 0, 0},
        {"LEN=32", false, 0, 0},
        {"LEN= 99999999999", false, 0, 0},    // leaves 32 bits
        {"LEN= -2147483648", true, 0, 0},
        {"LEN= 2147483648", false, 0, 0},
        {"SHARED FOR INPUT", false, 0, 0},   // clauses out of order
        {"FOR INPUT INPUT", false, 0, 0},
    };
    // LEN= keeps the low 16 bits of a signed 32-bit value: -1 (0xFFFFFFFF) gives 0xFFFF and
    // -2147483648 (0x80000000) gives 0, while 2147483648 and 99999999999 do not fit and are
    // refused. The number must be its own word after LEN=, and digits followed by letters, as in
    // 12abc, yield the digits.
    for (const auto& c : cases) {
        OpenMode m;
        // 0xEE is a sentinel: the empty and blank cases expect mode 0, which proves a successful
        // parse writes mode instead of leaving it alone.
        m.mode = 0xEE;
        EXPECT_EQ(ParseOpenMode(c.text, &m), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(m.mode, c.mode) << c.text;
            EXPECT_EQ(m.recordLength, c.length) << c.text;
        }
    }
}

TEST(OpenFile2Text, OverlongWordIsRefusedNotCut) {
    OpenMode m;
    // The second word is 777 followed by 251 x's, 254 characters, and parses like 12abc; one more
    // character, as in the 255-letter word after FOR, makes the whole text fail rather than being
    // shortened.
    EXPECT_TRUE(ParseOpenMode("LEN= " + std::string(254, '7').substr(0, 3) + std::string(251, 'x'), &m));
    EXPECT_FALSE(ParseOpenMode("FOR " + std::string(255, 'I'), &m));
    EXPECT_FALSE(ParseOpenMode(std::string(1000, 'A'), &m));
    // A long word beyond the tenth is never read.
    EXPECT_TRUE(ParseOpenMode("FOR RANDOM ACCESS READ WRITE LOCK READ WRITE LEN= 32 " + std::string(300, 'Z'), &m));
}

struct LockCase {
    const char* text;
    bool ok;
    LockRequest request;
};

TEST(FileLock2Text, OneLockPerCall) {
    // The second value is 1 for LOCK and 0 for UNLOCK, and only the first clause counts, so READ
    // UNLOCK WRITE LOCK is a read unlock. KEY=3 without a space leaves the keys zero, but a
    // missing or non-numeric key after a spaced KEY= fails. Keys keep their low byte: 260 (0x104)
    // gives 4 and -1 gives 0xFF. The second key also becomes 0xFF when only one key is given or a
    // word follows the keys. A bare LOCK or UNLOCK, or LOCK followed by other words, gives a
    // custom lock.
    const LockCase cases[] = {
        {"read lock key= 3 4", true, {ACI_LOCK_READ, 1, 2, 3, 4}},
        {"READ LOCK KEY= 3 4 WRITE", true, {ACI_LOCK_READ, 1, 2, 3, 0xFF}},
        {"READ LOCK KEY= 3", true, {ACI_LOCK_READ, 1, 2, 3, 0xFF}},
        {"READ LOCK KEY=3", true, {ACI_LOCK_READ, 1, 0, 0, 0}},
        {"READ LOCK", true, {ACI_LOCK_READ, 1, 0, 0, 0}},
        {"READ UNLOCK WRITE LOCK", true, {ACI_LOCK_READ, 0, 0, 0, 0}},
        {"WRITE LOCK KEY= 260 -1", true, {ACI_LOCK_WRITE, 1, 2, 4, 0xFF}},
        {"write unlock", true, {ACI_LOCK_WRITE, 0, 0, 0, 0}},
        {"READ WRITE LOCK KEY= 1 2", true, {ACI_LOCK_READWRITE, 1, 2, 1, 2}},
        {"READ WRITE UNLOCK", true, {ACI_LOCK_READWRITE, 0, 0, 0, 0}},
        {"LOCK", true, {ACI_LOCK_CUSTOM, 1, 0, 0, 0}},
        {"UNLOCK", true, {ACI_LOCK_CUSTOM, 0, 0, 0, 0}},
        {"LOCK READ", true, {ACI_LOCK_CUSTOM, 1, 0, 0, 0}},
        {"", false, {}},
        {"READ", false, {}},
        {"WRITE", false, {}},
        {"READ WRITE", false, {}},
        {"READ OPEN", false, {}},
        {"KEY= 3", false, {}},
        {"READ LOCK KEY=", false, {}},
        {"READ LOCK KEY= X", false, {}},
        {"READ LOCK KEY= 3 X", false, {}},
        {"READ LOCK KEY= 9999999999", false, {}},
    };
    for (const auto& c : cases) {
        // Sentinel 99s fill every field, so a success must write all five, zeros included.
        LockRequest r{99, 99, 99, 99, 99};
        EXPECT_EQ(ParseLockText(c.text, &r), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r, c.request) << c.text;
        }
    }
    LockRequest r;
    // A 255-digit key is refused whole, as overlong words are in ParseOpenMode.
    EXPECT_FALSE(ParseLockText("READ LOCK KEY= " + std::string(255, '1'), &r));
}

TEST(FileLock2Text, ReadText) {
    // Each case pins the exact text, spacing included: keys print as KEY=7 or KEY=1, 2 with no
    // space after the equals sign, and some records print a single combined clause or a bare LOCK.
    EXPECT_EQ(FormatLockInfo(AciLockInfo{0, 0, 0, 0, 0, 0, 0}), "READ UNLOCK WRITE UNLOCK");
    EXPECT_EQ(FormatLockInfo(AciLockInfo{1, 2, 1, 7, 0, 1, 2}), "READ LOCK KEY=7 WRITE LOCK KEY=1, 2");
    EXPECT_EQ(FormatLockInfo(AciLockInfo{2, 3, 0, 9, 0xFF, 0, 0}), "READ LOCK KEY=9 WRITE LOCK");
    EXPECT_EQ(FormatLockInfo(AciLockInfo{3, 0, 0, 0, 0, 0, 0}), "READ LOCK WRITE UNLOCK");
    EXPECT_EQ(FormatLockInfo(AciLockInfo{7, 0, 0, 0, 0, 0, 0}), "READ WRITE UNLOCK");
    EXPECT_EQ(FormatLockInfo(AciLockInfo{1, 1, 2, 5, 0, 5, 0}), "LOCK");
}

TEST(LockBytes, KindsMapToTheSetCall) {
    // The first byte selects the result. A value of 0 unlocks with all zeros, 1 locks with one key
    // and 0xFF in the second slot, 2 locks with both keys, 3 locks with no keys, and 4 is refused.
    // Fewer than three bytes are refused as well, and the kind passed separately becomes the first
    // field.
    const uint8_t keyed1[] = {1, 5, 9}, keyed2[] = {2, 5, 9}, allowed[] = {0, 5, 9}, forbidden[] = {3, 5, 9},
                  bad[] = {4, 0, 0};
    LockRequest r;
    ASSERT_TRUE(LockFromKindBytes(keyed1, 3, ACI_LOCK_READ, &r));
    EXPECT_EQ(r, (LockRequest{ACI_LOCK_READ, 1, 2, 5, 0xFF}));
    ASSERT_TRUE(LockFromKindBytes(keyed2, 3, ACI_LOCK_WRITE, &r));
    EXPECT_EQ(r, (LockRequest{ACI_LOCK_WRITE, 1, 2, 5, 9}));
    ASSERT_TRUE(LockFromKindBytes(allowed, 3, ACI_LOCK_READ, &r));
    EXPECT_EQ(r, (LockRequest{ACI_LOCK_READ, 0, 0, 0, 0}));
    ASSERT_TRUE(LockFromKindBytes(forbidden, 3, ACI_LOCK_READ, &r));
    EXPECT_EQ(r, (LockRequest{ACI_LOCK_READ, 1, 0, 0, 0}));
    EXPECT_FALSE(LockFromKindBytes(bad, 3, ACI_LOCK_READ, &r));
    EXPECT_FALSE(LockFromKindBytes(keyed1, 2, ACI_LOCK_READ, &r));

    // State 1 gives a custom unlock and 2 a custom lock; 0 and 3 are refused.
    EXPECT_FALSE(CustomLockFromState(0, &r));
    EXPECT_FALSE(CustomLockFromState(3, &r));
    ASSERT_TRUE(CustomLockFromState(1, &r));
    EXPECT_EQ(r, (LockRequest{ACI_LOCK_CUSTOM, 0, 0, 0, 0}));
    ASSERT_TRUE(CustomLockFromState(2, &r));
    EXPECT_EQ(r, (LockRequest{ACI_LOCK_CUSTOM, 1, 0, 0, 0}));
}

TEST(TransactionCount, MaskMustMatchExactly) {
    // The mask must have exactly the low count bits set: 3 matches 2, but 2 (only bit 1) and 7
    // (three bits) do not. Twelve is the largest count, so 0xFFF with 12 passes and 0x1FFF with 13
    // fails, and the negative counts fail.
    const struct { uint16_t mask; int count; bool ok; } cases[] = {
        {0, 0, true}, {1, 1, true}, {3, 2, true}, {0xFFF, 12, true},
        {3, 1, false}, {2, 2, false}, {7, 2, false}, {0, 1, false},
        {0x1FFF, 13, false}, {0xFFFF, 16, false}, {0xFFFF, -1, false}, {0, -1, false},
        {0xFFFF, 32767, false}, {0, -32768, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ParamCountMatches(c.mask, c.count), c.ok) << c.mask << " " << c.count;
}

TEST(TransactionParamsTest, ValuesTravelBothWays) {
    TransactionParams p;
    const uint8_t bytes[] = {1, 2, 3};
    const char* text = "AB";
    ParamIn in[8];
    // 0x1AB does not fit a byte; the descriptor below keeps 0xAB.
    in[0].kind = ParamIn::Byte; in[0].value = 0x1AB;
    in[1].kind = ParamIn::Integer; in[1].value = -2;
    in[2].kind = ParamIn::Long; in[2].value = 0x12345678;
    in[3].kind = ParamIn::Single; in[3].single = 1.5f;
    // Text and Bytes are placed in blocks: the text block has a zero after its two bytes and 0xFF
    // just before its data, while the bytes block has 0 just before its data.
    in[4].kind = ParamIn::Text; in[4].data = reinterpret_cast<const uint8_t*>(text); in[4].length = 2;
    in[5].kind = ParamIn::Bytes; in[5].data = bytes; in[5].length = 3;
    in[6].kind = ParamIn::None;
    // An empty text with no data pointer still gets a block of size 0, so LiveBlocks counts three:
    // entries 4, 5 and 7.
    in[7].kind = ParamIn::Text; in[7].length = 0;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(p.Marshal(i, in[i]), 0) << i;
    const AciParam* d = p.Descriptors();
    EXPECT_EQ(d[0].type, ACI_BYTE);
    EXPECT_EQ(d[0].u.value, 0xAB);
    EXPECT_EQ(d[1].type, ACI_INTEGER);
    EXPECT_EQ(d[1].u.value, -2);
    EXPECT_EQ(d[2].type, ACI_LONG);
    EXPECT_EQ(d[3].type, ACI_SINGLE);
    EXPECT_EQ(d[4].type, ACI_BLOCK);
    EXPECT_EQ(d[4].u.sized.size, 2);
    EXPECT_EQ(std::memcmp(d[4].u.sized.data, "AB\0", 3), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(d[4].u.sized.data)[-1], 0xFF);
    EXPECT_EQ(static_cast<const uint8_t*>(d[5].u.sized.data)[-1], 0);
    EXPECT_EQ(d[6].type, ACI_NONE);
    EXPECT_EQ(d[7].u.sized.size, 0);
    EXPECT_EQ(p.LiveBlocks(), 3u);

    ParamOut out;
    ASSERT_EQ(p.Unmarshal(0, &out), 0);
    EXPECT_EQ(out.kind, ParamOut::Byte);
    EXPECT_EQ(out.value, 0xAB);
    // 0x18000 keeps its low 16 bits, 0x8000, which read as signed give -32768.
    p.Descriptors()[1].u.value = 0x18000;  // the engine's value: only 16 bits come back
    ASSERT_EQ(p.Unmarshal(1, &out), 0);
    EXPECT_EQ(out.kind, ParamOut::Integer);
    EXPECT_EQ(out.value, -32768);
    ASSERT_EQ(p.Unmarshal(3, &out), 0);
    EXPECT_EQ(out.single, 1.5f);
    ASSERT_EQ(p.Unmarshal(4, &out), 0);
    EXPECT_EQ(out.kind, ParamOut::Text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), out.length), "AB");
    // 255 is the largest block size Marshal accepts, and a reply of that size is returned whole.
    p.Descriptors()[5].u.sized.size = 255;  // a reply fills the whole data area
    ASSERT_EQ(p.Unmarshal(5, &out), 0);
    EXPECT_EQ(out.kind, ParamOut::Bytes);
    EXPECT_EQ(out.length, 255u);
    ASSERT_EQ(p.Unmarshal(6, &out), 0);
    EXPECT_EQ(out.kind, ParamOut::None);
}

TEST(TransactionParamsTest, RefusalsAndForeignDescriptors) {
    TransactionParams p;
    uint8_t big[256] = {};
    ParamIn in;
    in.kind = ParamIn::Bytes; in.data = big; in.length = 256;
    // One byte over the 255-byte limit is refused, and exactly 255 is accepted.
    EXPECT_EQ(p.Marshal(0, in), ACI_ERROR_PARM);
    in.length = 255;
    EXPECT_EQ(p.Marshal(0, in), 0);
    // The same 255 bytes marked as not convertible are refused.
    in.convertible = false;
    EXPECT_EQ(p.Marshal(1, in), ACI_ERROR_PARM);
    ParamIn bad;
    bad.kind = ParamIn::Unsupported;
    EXPECT_EQ(p.Marshal(2, bad), ACI_ERROR_PARM);
    // Index 12 is refused, while indices 0 to 7 were accepted in the previous test.
    EXPECT_EQ(p.Marshal(12, ParamIn{}), ACI_ERROR_PARM);

    ParamOut out;
    // Descriptor 0 holds the 255-byte block marshalled above; a null data pointer in it is
    // reported as ACI_ERROR_MISC.
    p.Descriptors()[0].u.sized.data = nullptr;
    EXPECT_EQ(p.Unmarshal(0, &out), ACI_ERROR_MISC);
    // Descriptor 3 was never marshalled here; typed as a block over a real buffer, it is still
    // refused with ACI_ERROR_MISC.
    p.Descriptors()[3].type = ACI_BLOCK;  // a block descriptor this side did not fill
    p.Descriptors()[3].u.sized.data = big;
    EXPECT_EQ(p.Unmarshal(3, &out), ACI_ERROR_MISC);
    p.Descriptors()[4].type = ACI_STRING;
    // An ACI_STRING descriptor is refused with ACI_ERROR_PARM, and out is left reporting no value.
    EXPECT_EQ(p.Unmarshal(4, &out), ACI_ERROR_PARM);
    EXPECT_EQ(out.kind, ParamOut::None);
}

}  // namespace
