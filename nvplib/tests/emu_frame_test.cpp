// The card's command frame: APDU framing, class and instruction dispatch, malformed
// commands, echo, and the checksums.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "apdu.h"
#include "card.h"
#include "crc.h"
#include "image.h"
#include "test_util.h"

using namespace nvcard;
using nvplibtest::Bytes;
using nvplibtest::HexOf;

namespace {

// Runs one command and returns the reply as spaced hex. The image-changed flag is passed back only
// when the caller supplies a pointer.
std::string Send(Card& card, std::vector<uint8_t> cmd, bool* changed = nullptr) {
    bool c = false;
    std::string r = HexOf(card.Process(cmd.data(), cmd.size(), &c));
    if (changed) *changed = c;
    return r;
}

// Covers the short APDU shapes: header only, Le only, Lc with data, Lc with data and Le, and
// frames whose Lc disagrees with the bytes present.
TEST(EmuFrame, CommandFraming) {
    struct Case {
        std::vector<uint8_t> bytes;
        ParseStatus status;
        bool hasLc, hasLe;
        size_t lc;
        uint8_t le;
    } cases[] = {
        {Bytes({0xC0, 0x12, 0, 0}), ParseStatus::Ok, false, false, 0, 0},
        {Bytes({0xC0, 0x08, 1, 2, 0x10}), ParseStatus::Ok, false, true, 0, 0x10},
        {Bytes({0xC0, 0x08, 1, 2, 0x00}), ParseStatus::Ok, false, true, 0, 0},
        {Bytes({0xC0, 0x06, 1, 2, 0x02, 0xAA, 0xBB}), ParseStatus::Ok, true, false, 2, 0},
        {Bytes({0xC0, 0x0A, 1, 2, 0x02, 0xAA, 0xBB, 0x02}), ParseStatus::Ok, true, true, 2, 2},
        {Bytes({0xC0, 0x06, 1}), ParseStatus::TooShort, false, false, 0, 0},
        {Bytes({}), ParseStatus::TooShort, false, false, 0, 0},
        {Bytes({0xC0, 0x06, 1, 2, 0x03, 0xAA}), ParseStatus::LengthMismatch, false, false, 0, 0},
        {Bytes({0xC0, 0x06, 1, 2, 0x01, 0xAA, 0xBB, 0xCC}), ParseStatus::LengthMismatch, false, false, 0, 0},
        {Bytes({0xC0, 0x06, 1, 2, 0x00, 0xAA}), ParseStatus::LengthMismatch, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        Command cmd;
        EXPECT_EQ(ParseCommand(c.bytes.data(), c.bytes.size(), &cmd), c.status) << HexOf(c.bytes);
        // Failing cases carry no expected fields in the table, so only the status is compared for
        // them.
        if (c.status != ParseStatus::Ok) continue;
        EXPECT_EQ(cmd.hasLc, c.hasLc) << HexOf(c.bytes);
        EXPECT_EQ(cmd.hasLe, c.hasLe) << HexOf(c.bytes);
        EXPECT_EQ(cmd.lc, c.lc) << HexOf(c.bytes);
        EXPECT_EQ(cmd.le, c.le) << HexOf(c.bytes);
    }
    // 261 bytes is the largest frame that parses: 4 header bytes, Lc 255, 255 data bytes and one
    // Le byte. One more byte must give TooLong.
    std::vector<uint8_t> longest(261, 0);
    longest[4] = 255;
    Command cmd;
    EXPECT_EQ(ParseCommand(longest.data(), longest.size(), &cmd), ParseStatus::Ok);
    longest.push_back(0);
    EXPECT_EQ(ParseCommand(longest.data(), longest.size(), &cmd), ParseStatus::TooLong);
}

// A class other than C0 gives 6E 00, even with instruction 0x14, which the card does implement.
// Unknown instructions give 6D 00. A truncated header or a length mismatch gives 67 00. Anything
// over 261 bytes gives 67 81, whatever its length.
TEST(EmuFrame, DispatchAnswersClassInstructionAndFramingErrors) {
    Card card(DefaultImage());
    EXPECT_EQ(Send(card, Bytes({0x00, 0x14, 0, 0})), "6E 00");
    EXPECT_EQ(Send(card, Bytes({0xC1, 0x14, 0, 0})), "6E 00");
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x16, 0, 0})), "6D 00");
    EXPECT_EQ(Send(card, Bytes({0xC0, 0xFF, 0, 0})), "6D 00");
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x14})), "67 00");
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x14, 0, 0, 0x05, 1})), "67 00");
    std::vector<uint8_t> tooLong(262, 0xC0);
    EXPECT_EQ(Send(card, tooLong), "67 81");
    std::vector<uint8_t> fiveHundred(500, 0xC0);
    EXPECT_EQ(Send(card, fiveHundred), "67 81");
}

// Fuzzes Process with a fixed seed so any failure repeats. Odd iterations force class C0, and
// iterations with bit 1 set force an even instruction from 00 to 12, so the handlers are reached.
// Each reply must hold a status word plus at most 256 data bytes. When no change is reported, the
// image must equal the copy taken before.
TEST(EmuFrame, RandomBytesNeverCrashTheCardOrChangeItsImageWithoutSayingSo) {
    Card card(DefaultImage());
    std::mt19937 rng(1234);
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> cmd(rng() % 270);
        for (auto& b : cmd) b = static_cast<uint8_t>(rng());
        if (!cmd.empty() && (i & 1)) cmd[0] = 0xC0;  // reach the handlers too
        if (cmd.size() > 1 && (i & 2)) cmd[1] = static_cast<uint8_t>((rng() % 10) * 2);
        CardImage before = card.image();
        bool changed = false;
        std::vector<uint8_t> reply = card.Process(cmd.data(), cmd.size(), &changed);
        ASSERT_GE(reply.size(), 2u);
        ASSERT_LE(reply.size(), 258u);
        if (!changed) {
            ASSERT_TRUE(card.image() == before) << HexOf(cmd);
        }
    }
}

// Echo adds P1 modulo 256 to each data byte: with P1 2, FF becomes 01 and FE becomes 00. Le 0 is
// accepted for any length, but Le 2 for three bytes is refused with 67 00.
TEST(EmuFrame, EchoAddsP1ToEveryByte) {
    Card card(DefaultImage());
    struct Case {
        std::vector<uint8_t> cmd;
        std::string reply;
    } cases[] = {
        {Bytes({0xC0, 0x14, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x03}), "61 62 63 90 00"},
        {Bytes({0xC0, 0x14, 0x01, 0x00, 0x03, 'a', 'b', 'c', 0x03}), "62 63 64 90 00"},
        {Bytes({0xC0, 0x14, 0x02, 0x00, 0x02, 0xFF, 0xFE, 0x00}), "01 00 90 00"},  // modulo 256, Le 0
        {Bytes({0xC0, 0x14, 0x05, 0x00, 0x00}), "90 00"},                           // empty text
        {Bytes({0xC0, 0x14, 0x05, 0x00}), "90 00"},
        {Bytes({0xC0, 0x14, 0x00, 0x01, 0x01, 'x', 0x01}), "6A 00"},                // P2 not 0
        {Bytes({0xC0, 0x14, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x02}), "67 00"},      // Le too small
    };
    for (const auto& c : cases) EXPECT_EQ(Send(card, c.cmd), c.reply) << HexOf(c.cmd);

    // The longest text: 255 bytes with Le 0, each byte one up, 0xFF wrapping to 0x00.
    std::vector<uint8_t> full = {0xC0, 0x14, 0x01, 0x00, 0xFF};
    std::vector<uint8_t> expected;
    for (int i = 0; i < 255; ++i) {
        full.push_back(static_cast<uint8_t>(i + 1));
        expected.push_back(static_cast<uint8_t>(i + 2));
    }
    full.push_back(0x00);
    expected.push_back(0x90);
    expected.push_back(0x00);
    // Starts true so the final check proves Process cleared it for a read-only command.
    bool changed = true;
    EXPECT_EQ(card.Process(full.data(), full.size(), &changed), expected);
    // Input byte 0xFF plus P1 1 wraps to 00 at index 254, the last data byte.
    EXPECT_EQ(expected[254], 0x00);
    EXPECT_FALSE(changed);
}

// Known-answer checks. Crc16 of "123456789" is 0x29B1 and of no bytes is 0xFFFF, the common
// CRC-16/CCITT-FALSE values. Crc32 gives the standard CRC-32 check value 0xCBF43926.
TEST(EmuFrame, ChecksumVectors) {
    const char* check = "123456789";
    auto p = reinterpret_cast<const uint8_t*>(check);
    EXPECT_EQ(Crc16(p, 9), 0x29B1);
    EXPECT_EQ(Crc16(p, 0), 0xFFFF);
    EXPECT_EQ(Crc32(check, 9), 0xCBF43926u);
    const uint8_t zeros[4] = {};
    EXPECT_EQ(Crc16(zeros, 4), 0x84C0);
}

}  // namespace
