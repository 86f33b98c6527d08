// The built-in commands against the fake card: the exact commands, the version decoding,
// the text output rules, the encryption retries and the refused arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aci_builtins.h"
#include "fake_card.h"

namespace {

using acitest::Bytes;
using acitest::Cat;
using acitest::FakeCard;

// Runs each nvaci built-in command against a FakeCard, which records every command it gets in
// sent, answers with the replies queued by Reply, and returns the error codes pushed onto failures
// before it uses any reply. Each test queues its answers before the call, then checks the exact
// bytes sent, the decoded outputs and the result code. kUntouched is a marker value put into
// status words that must come back unchanged, because the call is refused or gets no status word.
constexpr uint16_t kUntouched = 0xBEEF;

// The first byte of the data is the state. Two binary bytes after it give the version directly, as
// in 01 02 giving 0x0102 and "NV1.2". No bytes after it give 0x0101. A text starting "NV" has its
// two digits read as the version, so "NV3.5" gives 0x0305. Any other text gives version 0 and is
// copied unchanged, and "XV3.5" shows that the prefix must be "NV".
TEST(GetStateVersion, DecodesTheThreeVersionShapes) {
    struct Case {
        Bytes data;
        uint8_t state;
        uint16_t version;
        std::string text;
    } cases[] = {
        {{0x03, 0x01, 0x02}, 3, 0x0102, "NV1.2"},
        {{0x02}, 2, 0x0101, "NV1.1"},                         // state byte alone: old card
        {{0x01, 'N', 'V', '3', '.', '5'}, 1, 0x0305, "NV3.5"},
        {{0x01, 'a', 'b', 'c'}, 1, 0, "abc"},
        {{0x01, 'X', 'V', '3', '.', '5'}, 1, 0, "XV3.5"},
    };
    // A fresh card for each case makes sent[0] the command of this case alone.
    for (const Case& c : cases) {
        FakeCard card;
        // Cat appends the 90 00 status word to the case's data bytes.
        card.Reply(Cat(c.data, {0x90, 0x00}));
        // The values 0xFFFF and 0xFF cannot come from any case, so an output left unset would show
        // here.
        uint16_t sw = 0, version = 0xFFFF;
        uint8_t state = 0xFF;
        char text[64];
        uint32_t capacity = sizeof text;
        EXPECT_EQ(nvaci::GetStateVersion(card.Channel(), &sw, &state, &version, text, &capacity), 0);
        // GetStateVersion sends a bare header with Le 0, so the card picks the reply length.
        EXPECT_EQ(card.sent[0], (Bytes{0xC0, 0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(std::string(text), c.text);
        // capacity is in and out: it returns the bytes written including the NUL, so "NV1.2" gives
        // 6.
        EXPECT_EQ(capacity, c.text.size() + 1);
    }
}

// A bare 90 00 and a single byte 07 both succeed with version 0x0101. The single byte is taken as
// neither a state byte nor a status word.
TEST(GetStateVersion, NoDataAtAllIsVersionOneOne) {
    for (Bytes reply : {Bytes{0x90, 0x00}, Bytes{0x07}}) {
        FakeCard card;
        card.Reply(reply);
        uint16_t sw = 0, version = 0;
        uint8_t state = 0x55;
        EXPECT_EQ(nvaci::GetState(card.Channel(), &sw, &state, &version), 0);
        EXPECT_EQ(state, 0x55);  // no state byte: left as it was
        EXPECT_EQ(version, 0x0101);
    }
}

// The queued failure is used first: the transport code is returned unchanged, version is kept and
// capacity is set to 0. The second call then gets 69 85 and returns ACI_ERROR_TRANS_FAILED, with
// the card's word in sw and version still kept.
TEST(GetStateVersion, FailuresPassAndSetNothing) {
    FakeCard card;
    card.failures.push_back(TAL_ERROR_NO_CARD);
    card.Reply({0x69, 0x85});
    uint16_t sw = 0, version = 0x7777;
    uint8_t state = 0x55;
    char text[16];
    uint32_t capacity = 16;
    EXPECT_EQ(nvaci::GetStateVersion(card.Channel(), &sw, &state, &version, text, &capacity), TAL_ERROR_NO_CARD);
    EXPECT_EQ(version, 0x7777);
    EXPECT_EQ(capacity, 0u);
    // The failed call set capacity to 0, so it must be given a size again before the next call.
    capacity = 16;
    EXPECT_EQ(nvaci::GetStateVersion(card.Channel(), &sw, &state, &version, text, &capacity), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(sw, 0x6985);
    EXPECT_EQ(version, 0x7777);
}

// The reply 02 90 00 makes "NV1.1", 5 characters. A capacity of 5 still succeeds: the characters
// are written without a NUL and capacity stays 5. A capacity of 6 adds the NUL. A capacity of 4 is
// an overflow that writes nothing and returns capacity 0.
TEST(GetStateVersion, TextCapacity) {
    struct Case {
        uint32_t capacity;
        int32_t result;
        uint32_t after;
        std::string stored;  // bytes of the buffer afterwards (buffer starts as '#')
    } cases[] = {
        {5, 0, 5, "NV1.1##"},
        {6, 0, 6, std::string("NV1.1\0#", 7)},
        {4, ACI_ERROR_OVERFLOW, 0, "#######"},
    };
    for (const Case& c : cases) {
        FakeCard card;
        card.Reply({0x02, 0x90, 0x00});
        uint16_t sw = 0, version = 0;
        uint8_t state = 0;
        // The 7-byte buffer is larger than every capacity tried, so any write past the capacity
        // would change a '#'.
        char text[7];
        std::memset(text, '#', sizeof text);
        uint32_t capacity = c.capacity;
        EXPECT_EQ(nvaci::GetStateVersion(card.Channel(), &sw, &state, &version, text, &capacity), c.result);
        EXPECT_EQ(capacity, c.after);
        EXPECT_EQ(std::string(text, 7), c.stored);
        EXPECT_EQ(state, 2);  // set even when the text does not fit
        EXPECT_EQ(version, 0x0101);
    }
}

TEST(Eeprom, CommandsOnTheWire) {
    FakeCard card;
    uint16_t sw = 0, start = 0, size = 0, crc = 0;
    const uint8_t data[3] = {0xA1, 0xA2, 0xA3};
    uint8_t buffer[4] = {};

    // EepromSize sends Le 4 and reads two big-endian words: 00 10 is start 0x0010 and 02 00 is
    // size 0x0200.
    card.Reply({0x00, 0x10, 0x02, 0x00, 0x90, 0x00});
    EXPECT_EQ(nvaci::EepromSize(card.Channel(), &sw, &start, &size), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x02, 0, 0, 4}));
    EXPECT_EQ(start, 0x10);
    EXPECT_EQ(size, 0x200);

    // ClearEeprom puts the address in P1 P2 (0x0120 becomes 01 20) and the length as a two-byte
    // body after Lc 2, with no Le.
    card.Reply({0x90, 0x00});
    EXPECT_EQ(nvaci::ClearEeprom(card.Channel(), &sw, 0x0120, 0x20), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x04, 0x01, 0x20, 2, 0x00, 0x20}));

    // WriteEeprom puts the address in P1 P2 and the data after Lc 3, with no Le.
    card.Reply({0x90, 0x00});
    EXPECT_EQ(nvaci::WriteEeprom(card.Channel(), &sw, 0x0010, data, 3), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x06, 0x00, 0x10, 3, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(sw, 0x9000);

    // With zero bytes to write, no Lc is sent at all, only the four-byte header.
    card.Reply({0x90, 0x00});
    EXPECT_EQ(nvaci::WriteEeprom(card.Channel(), &sw, 0x0010, data, 0), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x06, 0x00, 0x10}));

    // ReadEeprom sends the count as Le, so 4 bytes are asked for and copied in order.
    card.Reply({1, 2, 3, 4, 0x90, 0x00});
    EXPECT_EQ(nvaci::ReadEeprom(card.Channel(), &sw, 0x0010, buffer, 4), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x08, 0x00, 0x10, 4}));
    EXPECT_EQ(buffer[3], 4);

    // A zero count is still sent, as an explicit Le 0.
    card.Reply({0x90, 0x00});
    EXPECT_EQ(nvaci::ReadEeprom(card.Channel(), &sw, 0x0010, buffer, 0), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x08, 0x00, 0x10, 0}));

    // EepromCrc sends the length 0x0100 as a two-byte body and Le 2, then reads the reply 12 34 as
    // 0x1234.
    card.Reply({0x12, 0x34, 0x90, 0x00});
    EXPECT_EQ(nvaci::EepromCrc(card.Channel(), &sw, 0x0000, 0x0100, &crc), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x0A, 0, 0, 2, 0x01, 0x00, 2}));
    EXPECT_EQ(crc, 0x1234);
}

// Two data bytes arrive for a four-byte read. The result is ACI_ERROR_MISSING_PARM, sw becomes 61
// followed by the count received (0x6102), and the buffer keeps its old bytes because data is
// copied only when all of it arrived.
TEST(Eeprom, ShortReadLeavesTheBuffer) {
    FakeCard card;
    card.Reply({1, 2, 0x90, 0x00});
    uint8_t buffer[4] = {9, 9, 9, 9};
    uint16_t sw = 0;
    EXPECT_EQ(nvaci::ReadEeprom(card.Channel(), &sw, 0, buffer, 4), ACI_ERROR_MISSING_PARM);
    EXPECT_EQ(sw, 0x6102);
    for (uint8_t b : buffer) EXPECT_EQ(b, 9);
}

// After a card error the crc output is not left alone: it holds the length that was sent, 0x0155.
TEST(Eeprom, CrcAfterFailureIsTheLengthSent) {
    FakeCard card;
    card.Reply({0x6A, 0x00});
    uint16_t sw = 0, crc = 0;
    EXPECT_EQ(nvaci::EepromCrc(card.Channel(), &sw, 0, 0x0155, &crc), ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(crc, 0x0155);
}

TEST(Eeprom, OldCardsWithoutStatusCountAsDone) {
    // Kept for old cards: a clear or write answered without a status word succeeds.
    FakeCard card;
    const uint8_t data[1] = {1};
    // The marker shows that neither the one-byte reply nor the empty reply writes a status word.
    uint16_t sw = kUntouched;
    card.Reply({0x01});
    EXPECT_EQ(nvaci::ClearEeprom(card.Channel(), &sw, 0, 1), 0);
    card.Reply({});
    EXPECT_EQ(nvaci::WriteEeprom(card.Channel(), &sw, 0, data, 1), 0);
    EXPECT_EQ(sw, kUntouched);
}

TEST(Commands, StateApplicationIdEndAndEcho) {
    FakeCard card;
    uint16_t sw = 0;
    card.Reply({0x90, 0x00});
    // SetState sends the state value in P1 (ACI_STATE_RUN goes out as 03), with no Lc and no Le.
    EXPECT_EQ(nvaci::SetState(card.Channel(), &sw, ACI_STATE_RUN), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x0C, 0x03, 0x00}));

    // The six-byte id is cut to fit a buffer of size 5: four characters and a NUL.
    card.Reply({'A', 'M', 'B', 'R', 'E', 'L', 0x90, 0x00});
    char id[5];
    std::memset(id, 'x', sizeof id);  // output only: not a text before the call
    EXPECT_EQ(nvaci::GetApplicationId(card.Channel(), &sw, id, 5), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x0E, 0, 0, 0}));
    EXPECT_STREQ(id, "AMBR");

    card.Reply({0x90, 0x00});
    // EndEncryption is a bare four-byte header with neither Lc nor Le.
    EXPECT_EQ(nvaci::EndEncryption(card.Channel(), &sw), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x12, 0, 0}));

    char text[] = "abc";
    // Echo puts its number in P1, sends the text without its NUL after Lc 3, asks for Le 3 back,
    // and writes the reply over the text in place.
    card.Reply({'b', 'c', 'd', 0x90, 0x00});
    EXPECT_EQ(nvaci::Echo(card.Channel(), &sw, 1, text), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x14, 0x01, 0x00, 3, 'a', 'b', 'c', 3}));
    EXPECT_EQ(sw, 0x9000);
    EXPECT_STREQ(text, "bcd");
}

TEST(Commands, EchoAtAndBeyond255Characters) {
    FakeCard card;
    uint16_t sw = 0;
    std::string text255(255, 'q');
    std::vector<char> buffer(text255.begin(), text255.end());
    buffer.push_back(0);
    Bytes reply(255, 'r');
    card.Reply(Cat(reply, {0x90, 0x00}));
    EXPECT_EQ(nvaci::Echo(card.Channel(), &sw, 0, buffer.data()), 0);
    // 4 header bytes, Lc, 255 text bytes and Le make 261 bytes. 255 characters is the largest text
    // that fits in Lc.
    ASSERT_EQ(card.sent.back().size(), 4u + 1 + 255 + 1);
    EXPECT_EQ(card.sent.back()[4], 255);
    EXPECT_EQ(card.sent.back().back(), 0);  // Le 0
    EXPECT_EQ(buffer[0], 0);                // size 0 receives nothing: the text comes back empty

    // A 256-character text cannot be sent: the call returns ACI_ERROR_PARM and the unchanged count
    // of sent commands shows nothing went out.
    std::string text256(256, 'q');
    size_t before = card.sent.size();
    EXPECT_EQ(nvaci::Echo(card.Channel(), &sw, 0, text256.data()), ACI_ERROR_PARM);
    EXPECT_EQ(card.sent.size(), before);
}

// Every null output, null status word, null data pointer or zero capacity is refused with
// ACI_ERROR_PARM before any command is built.
TEST(Commands, NullOutputsAndSizeZeroSendNothing) {
    FakeCard card;
    uint16_t sw = kUntouched, v16 = 0;
    uint8_t v8 = 0, buffer[4];
    char text[4] = "ab";
    uint32_t capacity = 4;
    const nvaci::Channel ch = card.Channel();
    const int32_t results[] = {
        nvaci::GetState(ch, nullptr, &v8, &v16),
        nvaci::GetState(ch, &sw, nullptr, &v16),
        nvaci::GetState(ch, &sw, &v8, nullptr),
        nvaci::GetStateVersion(ch, &sw, &v8, &v16, text, nullptr),
        nvaci::GetStateVersion(ch, nullptr, &v8, &v16, text, &capacity),
        nvaci::EepromSize(ch, &sw, nullptr, &v16),
        nvaci::EepromSize(ch, &sw, &v16, nullptr),
        nvaci::ClearEeprom(ch, nullptr, 0, 1),
        nvaci::WriteEeprom(ch, &sw, 0, nullptr, 4),
        nvaci::ReadEeprom(ch, &sw, 0, nullptr, 4),
        nvaci::ReadEeprom(ch, nullptr, 0, buffer, 4),
        nvaci::EepromCrc(ch, &sw, 0, 4, nullptr),
        nvaci::SetState(ch, nullptr, 1),
        nvaci::GetApplicationId(ch, &sw, nullptr, 4),
        nvaci::GetApplicationId(ch, &sw, text, 0),
        nvaci::StartProEncryption(ch, &sw, nullptr, 1, 2, 3),
        nvaci::StartEncryption(ch, nullptr, 0x21, 1, 2),
        nvaci::EndEncryption(ch, nullptr),
        nvaci::Echo(ch, &sw, 0, nullptr),
        nvaci::Echo(ch, nullptr, 0, text),
    };
    // The index in the message tells which call in the list returned something other than
    // ACI_ERROR_PARM.
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], ACI_ERROR_PARM) << "case " << i;
    EXPECT_TRUE(card.sent.empty());
    EXPECT_EQ(sw, kUntouched);
}

// StartProEncryption sends the algorithm in P1, its fifth argument in P2, the first random as four
// big-endian bytes after Lc 4, and Le 0. For algorithm 0x21, status 66 15 makes it retry with
// algorithm 0x12 and Le 4, and the caller's algorithm becomes 0x12. Status 67 00 makes it retry
// with both randoms after Lc 8. Algorithm 0x31 sends eight bytes from the start, and none of the
// other cases retries.
TEST(Encryption, Retries) {
    const Bytes r4 = {0x11, 0x22, 0x33, 0x44};
    const Bytes r8 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    struct Case {
        const char* name;
        uint8_t algorithm;
        Bytes firstAnswer;
        std::vector<Bytes> commands;
        int32_t result;
        uint16_t sw;
        uint8_t algorithmAfter;
    } cases[] = {
        {"unknown algorithm falls back", 0x21, {0x66, 0x15},
         {Cat(Cat({0xC0, 0x10, 0x21, 0x05, 4}, r4), {0}), Cat(Cat({0xC0, 0x10, 0x12, 0x05, 4}, r4), {4})},
         0, 0x6100, 0x12},
        {"wrong length gets eight bytes", 0x21, {0x67, 0x00},
         {Cat(Cat({0xC0, 0x10, 0x21, 0x05, 4}, r4), {0}), Cat(Cat({0xC0, 0x10, 0x21, 0x05, 8}, r8), {0})},
         0, 0x9000, 0x21},
        {"other failure, no retry", 0x21, {0x69, 0x85},
         {Cat(Cat({0xC0, 0x10, 0x21, 0x05, 4}, r4), {0})}, ACI_ERROR_TRANS_FAILED, 0x6985, 0x21},
        {"0x31 sends eight, no retry", 0x31, {0x67, 0x00},
         {Cat(Cat({0xC0, 0x10, 0x31, 0x05, 8}, r8), {0})}, ACI_ERROR_TRANS_FAILED, 0x6700, 0x31},
        {"0x23 no retry", 0x23, {0x66, 0x15},
         {Cat(Cat({0xC0, 0x10, 0x23, 0x05, 4}, r4), {0})}, ACI_ERROR_TRANS_FAILED, 0x6615, 0x23},
    };
    for (const Case& c : cases) {
        FakeCard card;
        card.Reply(c.firstAnswer);
        // The second answer is queued in every case but is used only when a retry happens. In the
        // fallback case its 90 00 with no data under Le 4 becomes 0x6100.
        card.Reply({0x90, 0x00});
        uint16_t sw = 0;
        uint8_t algorithm = c.algorithm;
        EXPECT_EQ(nvaci::StartProEncryption(card.Channel(), &sw, &algorithm, 5, 0x11223344, 0x55667788), c.result) << c.name;
        EXPECT_EQ(card.sent, c.commands) << c.name;
        EXPECT_EQ(sw, c.sw) << c.name;
        EXPECT_EQ(algorithm, c.algorithmAfter) << c.name;
    }
}

TEST(Encryption, CardChosenAlgorithmAndLocalCopy) {
    FakeCard card;
    card.Reply({0x22, 1, 2, 3, 4, 0x90, 0x00});
    uint16_t sw = 0;
    uint8_t algorithm = 0x21;
    // The first reply byte, 0x22, is the algorithm the card chose, and it replaces the caller's
    // 0x21.
    EXPECT_EQ(nvaci::StartProEncryption(card.Channel(), &sw, &algorithm, 1, 1, 2), 0);
    EXPECT_EQ(algorithm, 0x22);

    // The by-value form sends its one random twice when the card wants eight bytes.
    card.Reply({0x67, 0x00});
    card.Reply({0x90, 0x00});
    // The single random 0xA0B0C0D0 goes out big-endian twice in the retry with Lc 8, which is the
    // last command sent.
    EXPECT_EQ(nvaci::StartEncryption(card.Channel(), &sw, 0x21, 1, 0xA0B0C0D0), 0);
    EXPECT_EQ(card.sent.back(), (Bytes{0xC0, 0x10, 0x21, 0x01, 8, 0xA0, 0xB0, 0xC0, 0xD0, 0xA0, 0xB0, 0xC0, 0xD0, 0}));
}

}  // namespace
