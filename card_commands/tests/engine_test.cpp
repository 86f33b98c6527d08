// The command engine against the fake card: exact command bytes, Lc/Le rules, the reply
// parse into each descriptor type, and the status-word rewriting of the exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_card.h"

namespace {

using acitest::Bytes;
using acitest::Counted;
using acitest::FakeCard;
using acitest::Sized;
using acitest::Value;

// Tests nvaci::Transaction2, the generic engine that builds a command from CLA, INS, P1 and P2
// plus an array of AciParam descriptors, sends it through FakeCard and parses the reply back into
// the same descriptors in order. It also covers ExpectedReplyLength and ResultText. Descriptors
// come from Value (a number), Sized (a pointer and a size) and Counted (a pointer, a maximum and a
// count). Lc and Le are either given as numbers or set by the engine through ACI_LC_AUTO,
// ACI_LE_AUTO and ACI_LE_DISABLE. kUntouched marks status words that refused calls must not write.
constexpr uint16_t kUntouched = 0xBEEF;

// Send fixes CLA 0x80 and INS 0x10, and passes nullptr for an empty list so that the pointer and
// the count agree.
int32_t Send(FakeCard& card, uint8_t p1, uint8_t p2, uint16_t lc, uint16_t le, std::vector<AciParam>& params,
            uint16_t* sw) {
    return nvaci::Transaction2(card.Channel(), 0x80, 0x10, p1, p2, lc, le, params.empty() ? nullptr : params.data(),
                               static_cast<uint32_t>(params.size()), sw);
}

// With no descriptors and automatic lengths, only the header and Le 0 go out.
TEST(Engine, NoParametersSendsHeaderAndLeZero) {
    FakeCard card;
    card.Reply({0x90, 0x00});
    uint16_t sw = kUntouched;
    EXPECT_EQ(nvaci::Transaction2(card.Channel(), 0xC0, 0x20, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, nullptr, 0, &sw), 0);
    ASSERT_EQ(card.sent.size(), 1u);
    EXPECT_EQ(card.sent[0], (Bytes{0xC0, 0x20, 0, 0, 0}));
    EXPECT_EQ(sw, 0x9000);
}

// ACI_INTEGER is two big-endian bytes, 12 34, and the automatic Le is 2 because the same
// descriptor is received too. FF FE comes back as 65534, not -1.
TEST(Engine, IntegerRoundTripIsZeroExtended) {
    FakeCard card;
    card.Reply({0xFF, 0xFE, 0x90, 0x00});
    std::vector<AciParam> params = {Value(ACI_INTEGER, 0x1234)};
    uint16_t sw = 0;
    EXPECT_EQ(Send(card, 1, 2, ACI_LC_AUTO, ACI_LE_AUTO, params, &sw), 0);
    EXPECT_EQ(card.sent[0], (Bytes{0x80, 0x10, 1, 2, 2, 0x12, 0x34, 2}));
    EXPECT_EQ(params[0].u.value, 65534);
    EXPECT_EQ(sw, 0x9000);
}

// Lc 0 keeps the buffer out of the command. Five bytes arrive for an eight-byte ACI_BYTES. With
// the automatic Le of 8 this is ACI_ERROR_MISSING_PARM, but with Le disabled it succeeds. In both
// cases sw is 0x6105 and the buffer is untouched.
TEST(Engine, ShortReplyForBytesDependsOnLe) {
    struct Case {
        uint16_t le;
        Bytes command;
        int32_t result;
    } cases[] = {
        {ACI_LE_AUTO, {0x80, 0x10, 0, 0, 8}, ACI_ERROR_MISSING_PARM},
        {ACI_LE_DISABLE, {0x80, 0x10, 0, 0}, 0},  // no Le: nothing was expected
    };
    for (const Case& c : cases) {
        FakeCard card;
        card.Reply({1, 2, 3, 4, 5, 0x90, 0x00});
        uint8_t buffer[8];
        std::memset(buffer, 0xAA, sizeof buffer);
        std::vector<AciParam> params = {Sized(ACI_BYTES, buffer, 8)};
        uint16_t sw = 0;
        EXPECT_EQ(Send(card, 0, 0, 0, c.le, params, &sw), c.result);
        EXPECT_EQ(card.sent[0], c.command);
        EXPECT_EQ(sw, 0x6105);
        for (uint8_t b : buffer) EXPECT_EQ(b, 0xAA);
    }
}

TEST(Engine, LcCutsWhatIsSentButNotTheAutomaticLe) {
    FakeCard card;
    card.Reply({0x90, 0x00});
    std::vector<AciParam> params = {Value(ACI_LONG, 0x01020304), Value(ACI_INTEGER, 0x0506)};
    uint16_t sw = 0;
    // Lc 2 sends only the first two bytes of the long, 01 02, while the automatic Le still counts
    // all six bytes of the descriptors.
    Send(card, 0, 0, 2, ACI_LE_AUTO, params, &sw);
    EXPECT_EQ(card.sent[0], (Bytes{0x80, 0x10, 0, 0, 2, 1, 2, 6}));
}

TEST(Engine, StringLastGetsLeZeroAndReplyIsCutToSize) {
    FakeCard card;
    card.Reply({'h', 'e', 'l', 'l', 'o', 0x90, 0x00});
    char text[4] = {'a', 'b', 'c', 0};
    std::vector<AciParam> params = {Sized(ACI_STRING, text, 4)};
    uint16_t sw = 0;
    // A string sent last goes out without its NUL. Its reply length is open, so Le is 0. The five
    // reply bytes are cut to size 4, which is three characters and a NUL. sw becomes 61 05 because
    // five bytes differ from Le 0.
    EXPECT_EQ(Send(card, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, params, &sw), 0);
    EXPECT_EQ(card.sent[0], (Bytes{0x80, 0x10, 0, 0, 3, 'a', 'b', 'c', 0}));
    EXPECT_STREQ(text, "hel");
    EXPECT_EQ(sw, 0x6105);
}

TEST(Engine, OutputOnlyStringIsNeverRead) {
    // Lc 0: the buffer is output only, so it need not hold a text (no NUL in it at all).
    FakeCard card;
    card.Reply({'i', 'd', 0x90, 0x00});
    char buffer[4] = {'x', 'x', 'x', 'x'};
    std::vector<AciParam> params = {Sized(ACI_STRING, buffer, 4)};
    uint16_t sw = 0;
    // Lc 0 and Le 0 are both given, so only the header and Le 0 go out, and "id" is stored with
    // its NUL.
    EXPECT_EQ(Send(card, 0, 0, 0, 0, params, &sw), 0);
    EXPECT_EQ(card.sent[0], (Bytes{0x80, 0x10, 0, 0, 0}));
    EXPECT_STREQ(buffer, "id");
}

TEST(Engine, BlockLastTakesAtMost255) {
    FakeCard card;
    Bytes reply(300, 0x5A);
    reply.push_back(0x90);
    reply.push_back(0x00);
    card.Reply(reply);
    uint8_t block[255] = {};
    std::vector<AciParam> params = {Sized(ACI_BLOCK, block, 10)};
    uint16_t sw = 0;
    // A block in the last place takes up to 255 of the 300 reply bytes whatever its stated size of
    // 10. Its size is updated to 255, so its buffer must hold 255 bytes.
    EXPECT_EQ(Send(card, 0, 0, 0, ACI_LE_AUTO, params, &sw), 0);
    EXPECT_EQ(params[0].u.sized.size, 255);
    EXPECT_EQ(block[254], 0x5A);
    EXPECT_EQ(sw, 0x612C);  // 300 mod 256
}

TEST(Engine, RefusedDescriptorsSendNothing) {
    char text[] = "ab";
    uint8_t bytes[4] = {};
    uint8_t big1[255] = {}, big2[255] = {};
    struct Case {
        const char* name;
        std::vector<AciParam> params;
    } cases[] = {
        {"string not last", {Sized(ACI_STRING, text, 3), Value(ACI_BYTE, 1)}},
        {"counted string not last", {Counted(ACI_COUNTED_STRING, bytes, 4, 1), Value(ACI_BYTE, 1)}},
        {"buffer with a second descriptor", {Counted(ACI_BUFFER, bytes, 4, 4), Value(ACI_BYTE, 1)}},
        {"buffer not first", {Value(ACI_BYTE, 1), Counted(ACI_BUFFER, bytes, 4, 4)}},
        {"type 12", {Value(12, 0)}},
        {"negative type", {Value(-1, 0)}},
        {"null string", {Sized(ACI_STRING, nullptr, 3)}},
        {"null bytes", {Sized(ACI_BYTES, nullptr, 4)}},
        {"null counted", {Counted(ACI_COUNTED_STRING, nullptr, 4, 0)}},
        {"past the data area", {Sized(ACI_BYTES, bytes, 4), Sized(ACI_BLOCK, big1, 255),
                                Sized(ACI_FIXED_BYTES, big2, 100)}},
    };
    for (Case& c : cases) {
        FakeCard card;
        uint16_t sw = kUntouched;
        EXPECT_EQ(Send(card, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, c.params, &sw), ACI_ERROR_PARM) << c.name;
        EXPECT_TRUE(card.sent.empty()) << c.name;
        EXPECT_EQ(sw, kUntouched) << c.name;
    }
}

// A null array with a count of 2 and a null status word are each refused before anything is sent.
TEST(Engine, NullArraysAndStatusWordAreRefused) {
    FakeCard card;
    uint16_t sw = kUntouched;
    EXPECT_EQ(nvaci::Transaction2(card.Channel(), 0xC0, 0, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, nullptr, 2, &sw), ACI_ERROR_PARM);
    AciParam p = Value(ACI_BYTE, 1);
    EXPECT_EQ(nvaci::Transaction2(card.Channel(), 0xC0, 0, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, &p, 1, nullptr), ACI_ERROR_PARM);
    EXPECT_TRUE(card.sent.empty());
    EXPECT_EQ(sw, kUntouched);
}

TEST(Engine, LeAndLcAreCappedAt255) {
    FakeCard card;
    std::vector<uint8_t> a(255, 1), b(5, 2);
    std::vector<AciParam> params = {Sized(ACI_BYTES, a.data(), 255), Sized(ACI_BYTES, b.data(), 5)};
    uint16_t sw = 0;
    // The descriptors total 260 bytes. Lc is capped at 255, so all of a goes out and nothing of b.
    // The requested Le of 300 goes out as 255.
    Send(card, 0, 0, ACI_LC_AUTO, 300, params, &sw);
    ASSERT_EQ(card.sent[0].size(), 4u + 1 + 255 + 1);
    EXPECT_EQ(card.sent[0][4], 255);
    EXPECT_EQ(card.sent[0][5 + 254], 1);
    EXPECT_EQ(card.sent[0].back(), 255);
}

TEST(Engine, ReceiveFormsOfEveryType) {
    FakeCard card;
    card.Reply({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 'A', 'B', 0x77, 0x88, 0x99, 0x90, 0x00});
    char fixed[4] = {'z', 'z', 'z', 'z'};
    uint8_t counted[8];
    std::memset(counted, 0xEE, sizeof counted);
    std::vector<AciParam> params = {
        Value(ACI_BYTE, 0x7F7F7F7F),          // low byte replaced, the rest kept
        Value(ACI_LONG, 0),
        Value(ACI_NONE, 0),
        Sized(ACI_FIXED_STRING, fixed, 2),    // zeroed, then 2 copied
        Counted(ACI_COUNTED_STRING, counted, 8, 0),
    };
    uint16_t sw = 0;
    // The reply is used in descriptor order. The byte takes 11. The long takes 22 33 44 55,
    // big-endian. ACI_NONE takes nothing. The fixed string takes 66 'A' and leaves the bytes past
    // its size 2 as they were. The counted string, last, takes the remaining four bytes, sets its
    // count to 4, adds a NUL and leaves the rest unchanged.
    EXPECT_EQ(Send(card, 0, 0, 0, ACI_LE_AUTO, params, &sw), 0);
    EXPECT_EQ(params[0].u.value, 0x7F7F7F11);
    EXPECT_EQ(static_cast<uint32_t>(params[1].u.value), 0x22334455u);
    EXPECT_EQ(std::string(fixed, 4), std::string("\x66" "Azz", 4));
    EXPECT_EQ(params[4].u.counted.count, 4);
    EXPECT_EQ(counted[0], 'B');
    EXPECT_EQ(counted[3], 0x99);
    EXPECT_EQ(counted[4], 0);  // NUL after fewer than max bytes
    EXPECT_EQ(counted[5], 0xEE);
}

TEST(Engine, FixedStringIsSentPaddedWithZeros) {
    FakeCard card;
    char name[] = "ab";
    std::vector<AciParam> params = {Sized(ACI_FIXED_STRING, name, 5)};
    uint16_t sw = 0;
    // A fixed string always sends exactly its size, 5, with zeros after "ab". Le is disabled, so
    // no byte follows the data.
    Send(card, 0, 0, ACI_LC_AUTO, ACI_LE_DISABLE, params, &sw);
    EXPECT_EQ(card.sent[0], (Bytes{0x80, 0x10, 0, 0, 5, 'a', 'b', 0, 0, 0}));
}

// Status-word handling of the exchange, command by command.
TEST(Exchange, StatusWordRewriting) {
    struct Case {
        const char* name;
        uint16_t le;
        uint8_t leBytes;  // descriptors of this many bytes (ACI_BLOCK, not last)
        Bytes reply;
        int32_t result;
        uint16_t sw;
    } cases[] = {
        {"Le 4, 4 data bytes", 4, 0, {1, 2, 3, 4, 0x90, 0x00}, 0, 0x9000},
        {"Le 4, 3 data bytes", 4, 0, {1, 2, 3, 0x90, 0x00}, 0, 0x6103},
        {"no Le, no data", ACI_LE_DISABLE, 0, {0x90, 0x00}, 0, 0x9000},
        {"no Le, 1 data byte", ACI_LE_DISABLE, 0, {7, 0x90, 0x00}, 0, 0x6101},
        {"card 61xx with exactly Le", 4, 0, {1, 2, 3, 4, 0x61, 0x04}, 0, 0x9000},
        {"card error", 4, 0, {0x6A, 0x00}, ACI_ERROR_TRANS_FAILED, 0x6A00},
        {"card error with data", 4, 0, {1, 0x69, 0x85}, ACI_ERROR_TRANS_FAILED, 0x6985},
    };
    // Case by case: when the data length equals Le, the card's 90 00 is kept. Any other length
    // becomes 61 followed by the count, even with no Le. The card's own 61 xx, when its data
    // matches Le, becomes 90 00. Any other status is ACI_ERROR_TRANS_FAILED, and that status is
    // kept even when data came with it.
    for (const Case& c : cases) {
        FakeCard card;
        card.Reply(c.reply);
        std::vector<AciParam> params;
        uint16_t sw = kUntouched;
        EXPECT_EQ(Send(card, 0, 0, ACI_LC_AUTO, c.le, params, &sw), c.result) << c.name;
        EXPECT_EQ(sw, c.sw) << c.name;
    }
}

TEST(Exchange, ReplyWithoutStatusKeepsThePreviousStatusWord) {
    FakeCard card;
    card.Reply({0x6A, 0x82});
    card.Reply({0x01});
    std::vector<AciParam> params;
    uint16_t sw = 0;
    // The first exchange leaves 0x6A82. The second reply is one byte with no status word, which
    // gives ACI_ERROR_MISSING_PARM while both the caller's sw and the card's io.statusWord keep
    // 0x6A82.
    EXPECT_EQ(Send(card, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, params, &sw), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(Send(card, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, params, &sw), ACI_ERROR_MISSING_PARM);
    EXPECT_EQ(sw, 0x6A82);
    EXPECT_EQ(card.io.statusWord, 0x6A82);
}

TEST(Exchange, ExchangeFailureLeavesStatusAndDescriptors) {
    FakeCard card;
    card.failures.push_back(TAL_ERROR_NO_CARD);
    std::vector<AciParam> params = {Value(ACI_INTEGER, 42)};
    uint16_t sw = kUntouched;
    // A transport failure is returned as its own code, before any status word or descriptor is
    // written.
    EXPECT_EQ(Send(card, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, params, &sw), TAL_ERROR_NO_CARD);
    EXPECT_EQ(sw, kUntouched);
    EXPECT_EQ(params[0].u.value, 42);
}

TEST(Exchange, ExpectedLengthFromTheBuiltCommand) {
    const uint8_t headerLe[] = {0xC0, 0, 0, 0, 7};
    const uint8_t lcDataLe[] = {0xC0, 0, 0, 0, 2, 1, 2, 9};
    const uint8_t lcData[] = {0xC0, 0, 0, 0, 2, 1, 2};
    // A 5-byte command is a header plus Le, so byte 4 (7) is read. With Lc 2 and two data bytes,
    // the byte after the data (9) is Le. With no byte after the data, or only 4 bytes, the result
    // is 0.
    EXPECT_EQ(nvaci::ExpectedReplyLength(headerLe, 5), 7u);
    EXPECT_EQ(nvaci::ExpectedReplyLength(lcDataLe, 8), 9u);
    EXPECT_EQ(nvaci::ExpectedReplyLength(lcData, 7), 0u);
    EXPECT_EQ(nvaci::ExpectedReplyLength(lcData, 4), 0u);
}

TEST(ResultTexts, EveryCodeHasItsText) {
    // The texts are compared as written, spelling included. Status words added to
    // ACI_ERROR_BASE_SW and unknown codes both give the general ACI error text.
    EXPECT_STREQ(nvaci::ResultText(0), "No error occured");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_PARM), "Invalid parameter was passed to ACI function.");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_MISC), "A ACI error has occured");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_MEM), "ACI out of memory error");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_OVERFLOW), "Buffer overflow in ACI");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_TRANS_FAILED), "Smart card transaction failed");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_MISSING_PARM), "To few parameters in ACI");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_INVALID_FILE), "Invalid file name");
    EXPECT_STREQ(nvaci::ResultText(ACI_ERROR_BASE_SW + 0x6985), "A ACI error has occured");
    EXPECT_STREQ(nvaci::ResultText(12345), "A ACI error has occured");
}

}  // namespace
