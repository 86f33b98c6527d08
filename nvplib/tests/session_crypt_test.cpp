// Encrypted sessions end to end through the library's interface: the crypt object wraps each
// command, the emulated card behind a configured reader unwraps it, runs it and wraps its
// reply, and the crypt object unwraps that. Under Windows this runs against nvplib.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "catch_raised.h"
#include "nvplib.h"
#include "nvplib_testing.h"
#include "test_util.h"

using namespace nvplibtest;
using Vec = std::vector<uint8_t>;

namespace {

// Key 01 as the host loads it, byte for byte the key 01 line of kImage.
const uint8_t kKey1[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The eight-byte key 02, the same bytes as the image's key 02 line and the key file that
// KeysFromAKeyFileAndTheEightByteKey writes.
const uint8_t kKey2[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
// The two polynomials, equal to the image's poly line; LoadKeys hands both to the crypt object.
constexpr uint32_t kPolyA = 0x8000000B, kPolyS = 0x80000057;
// The algorithms the loops run through; 0x31, used further on, is left out because the card has no
// transform for it.
const uint8_t kAlgorithms[] = {0x11, 0x12, 0x21, 0x22};

// The card holds key 01 (16 bytes), key 02 (8 bytes) and the polynomials.
const char kImage[] =
    "NVCARD-IMAGE 1\n"
    "state 3\n"
    "version bytes 0102\n"
    "key 01 00112233445566778899AABBCCDDEEFF\n"
    "key 02 1032547698BADCFE\n"
    "poly 8000000B 80000057\n"
    "end\n";

// The algorithm and key number follow the two header bytes, then a length of 4, four fixed host
// bytes and a trailing 0; StartOk expects a seven-byte reply.
Vec Start(uint8_t algorithm, uint8_t key = 1) { return {0xC0, 0x10, algorithm, key, 4, 0x5A, 0x12, 0x34, 0x56, 0}; }
const Vec kEnd = {0xC0, 0x12, 0, 0};

// Bytes rising by 5 from 0x30 and wrapping past 0xFF: Pattern(3) is 30 35 3A, and entry 52 is 0x30
// + 260 = 0x134, kept as 0x34.
Vec Pattern(size_t n) {
    Vec v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x30 + 5 * i);
    return v;
}

// Five header bytes ending in the data length, then the data; the length is cast to one byte, so
// 248 bytes give F8.
Vec WriteEeprom(const Vec& data) {
    Vec c(5 + data.size());
    const uint8_t header[5] = {0xC0, 0x06, 0x01, 0x00, static_cast<uint8_t>(data.size())};
    std::copy(header, header + 5, c.begin());
    std::copy(data.begin(), data.end(), c.begin() + 5);
    return c;
}
Vec ReadEeprom(uint8_t n) { return {0xC0, 0x08, 0x01, 0x00, n}; }

// Appends the status word high byte first: WithSw({}, 0x6A02) is 6A 02, and WithSw(data) ends in
// 90 00.
Vec WithSw(Vec data, uint16_t sw = 0x9000) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

// Compares the spaced hex forms; spaces fall only between bytes, so a hit always starts on a byte
// boundary, and an empty needle always matches.
bool Contains(const Vec& hay, const Vec& needle) {
    return HexOf(hay).find(HexOf(needle)) != std::string::npos;
}

class Session : public ::testing::Test {
protected:
    // The configuration must be in place before GetReader; connecting the reader here means every
    // test starts with the card connected and no session begun.
    void SetUp() override {
        NvplibTestClearFaults();
        WriteFile(dir_.File("card.img"), kImage);
        UseConfig(dir_, "COM1 card image=card.img\n");
        reader_ = NvplibManagerGetReader(GetManager(), 1);
        ASSERT_NE(reader_, nullptr);
        NvplibReaderConnect(reader_);
        crypt_ = CreateAmbrelCrypt();
        ASSERT_NE(crypt_, nullptr);
    }
    void TearDown() override {
        FreeAmbrelCrypt(crypt_);
        NvplibManagerReleasePort(GetManager(), 1);
        UnsetEnv("NVPLIB_CONFIG");
    }

    void LoadKeys() {
        NvplibCryptSetKey(crypt_, 1, kKey1, 16);
        NvplibCryptSetKey(crypt_, 2, kKey2, 8);
        NvplibCryptSetPolyA(crypt_, kPolyA);
        NvplibCryptSetPolyS(crypt_, kPolyS);
    }

    // One command the way the card command interface sends it: Wrap, the reader's
    // transaction, Unwrap. What went over the wire is kept in wire_ and raw_.
    Vec Send(const Vec& command) {
        // The buffer is 350 bytes, the capacity handed to the transaction.
        uint8_t buf[350] = {};
        std::copy(command.begin(), command.end(), buf);
        uint16_t length = static_cast<uint16_t>(command.size());
        // Cleared first, so a Wrap that raises leaves wire_ and raw_ empty instead of holding the
        // previous command's bytes.
        wire_.clear();
        raw_.clear();
        NvplibCryptWrap(crypt_, buf, &length);
        // wire_ holds the command as wrapped and sent; raw_ holds the reply exactly as the card
        // sent it, before Unwrap.
        wire_.assign(buf, buf + length);
        NvplibReaderTransaction(reader_, buf, &length, 350);
        raw_.assign(buf, buf + length);
        NvplibCryptUnwrap(crypt_, buf, &length);
        return Vec(buf, buf + length);
    }

    // A raised failure's status word, or 0 when nothing was raised.
    int32_t StatusOf(const Vec& command) {
        // A failure raised anywhere in Send, whether by Wrap, the transaction or Unwrap, ends up
        // here.
        Raised r = Catch([&] { Send(command); });
        if (!r.raised) return 0;
        EXPECT_EQ(r.kind, NvplibKindComms) << r.text;
        return r.status;
    }

    void StartOk(uint8_t algorithm, uint8_t key = 1) {
        Vec reply = Send(Start(algorithm, key));
        // Five data bytes plus the status word: the algorithm is echoed first and 90 00 fills the
        // last five hex characters.
        ASSERT_EQ(reply.size(), 7u) << HexOf(reply);
        EXPECT_EQ(reply[0], algorithm);
        EXPECT_EQ(HexOf(reply).substr(HexOf(reply).size() - 5), "90 00");
    }

    TempDir dir_;
    CardReaderInterface* reader_ = nullptr;
    AmbrelCryptInterface* crypt_ = nullptr;
    Vec wire_, raw_;
};

TEST_F(Session, EveryCardCommandWorksInsideASessionOfEachAlgorithm) {
    LoadKeys();
    for (uint8_t alg : kAlgorithms) {
        // Failures inside the loop are labelled with the algorithm in hex, such as 21.
        SCOPED_TRACE(HexOf(&alg, 1));
        StartOk(alg);
        const Vec data = Pattern(16);
        EXPECT_EQ(Send(WriteEeprom(data)), WithSw({}));
        EXPECT_FALSE(Contains(wire_, data)) << "written data travels enciphered";
        EXPECT_EQ(Send(ReadEeprom(16)), WithSw(data));
        EXPECT_FALSE(Contains(raw_, data)) << "read data travels enciphered";
        // The test expects each input byte plus one back: a b c gives b c d.
        EXPECT_EQ(Send({0xC0, 0x14, 0x01, 0x00, 3, 'a', 'b', 'c', 3}), WithSw({'b', 'c', 'd'}));
        EXPECT_EQ(Send({0xC0, 0x00, 0, 0, 0}), WithSw({3, 1, 2}));
        EXPECT_EQ(Send({0xC0, 0x02, 0, 0, 4}), WithSw({0x01, 0x00, 0x1F, 0x00}));
        EXPECT_EQ(Send({0xC0, 0x08, 0x00, 0x00, 4}), WithSw({}, 0x6A02)) << "a refusal as outside one";
        // A start inside the session goes in clear and is refused; the session goes on.
        EXPECT_EQ(Send(Start(alg)), WithSw({}, 0x66C0));
        // The refused start left the session as it was: the data still reads back through it.
        EXPECT_EQ(Send(ReadEeprom(16)), WithSw(data));
        EXPECT_EQ(Send(kEnd), WithSw({}));
        // Out of the session everything is in clear again.
        EXPECT_EQ(Send(ReadEeprom(16)), WithSw(data));
        // raw_ holding the plain bytes shows the reply itself came unenciphered, not merely that
        // Unwrap restored it.
        EXPECT_EQ(raw_, WithSw(data));
        EXPECT_EQ(Send(kEnd), WithSw({}, 0x66C1));
    }
}

TEST_F(Session, KeysFromAKeyFileAndTheEightByteKey) {
    WriteFile(dir_.File("s.keys"),
              "# the card's keys\nkey 02 1032547698BADCFE\npoly 8000000B 80000057\n");
    // The key file gives only key 02 and the polynomials, so the loop starts its sessions with key
    // 2.
    NvplibCryptReadKeyFile(crypt_, dir_.File("s.keys").c_str(), 1);
    // These are the algorithms tried with the eight-byte key; 0x22 refuses it, as the cases of
    // ASessionTheHostCannotFollowIsRefusedBeforeSending show.
    for (uint8_t alg : {0x12, 0x21}) {
        StartOk(alg, 2);
        EXPECT_EQ(Send({0xC0, 0x14, 0x00, 0x00, 2, 'o', 'k', 2}), WithSw({'o', 'k'}));
        EXPECT_EQ(Send(kEnd), WithSw({}));
    }
}

// Nothing is sent, so the card starts no session: an end command afterwards finds none.
TEST_F(Session, ASessionTheHostCannotFollowIsRefusedBeforeSending) {
    struct Case {
        const char* what;
        bool key1, key2, polyA, polyS;
        uint8_t alg, key;
        int32_t status;
    } cases[] = {
        {"no key at all", false, false, true, true, 0x21, 1, 0x6789},
        {"no such key", true, true, true, true, 0x21, 7, 0x6789},
        {"8-byte key for triple DES", true, true, true, true, 0x22, 2, 0x6613},
        {"no polynomials", true, true, false, false, 0x11, 1, 0x678A},
        {"polynomial S missing", true, true, true, false, 0x12, 1, 0x678A},
        {"an algorithm without a transform", true, true, true, true, 0x31, 1, 0x6615},
    };
    for (const Case& c : cases) {
        AmbrelCryptInterface* crypt = CreateAmbrelCrypt();
        if (c.key1) NvplibCryptSetKey(crypt, 1, kKey1, 16);
        if (c.key2) NvplibCryptSetKey(crypt, 2, kKey2, 8);
        if (c.polyA) NvplibCryptSetPolyA(crypt, kPolyA);
        if (c.polyS) NvplibCryptSetPolyS(crypt, kPolyS);
        // The case's crypt object takes the place of crypt_ so Send and StatusOf use it; swapping
        // back lets TearDown free the fixture's own object.
        std::swap(crypt, crypt_);
        // Comparing the reader's transaction count on port 1 before and after shows the start
        // never reached the card.
        int before = NvplibTestCallCount("Transaction", 1);
        EXPECT_EQ(StatusOf(Start(c.alg, c.key)), c.status) << c.what;
        EXPECT_EQ(NvplibTestCallCount("Transaction", 1), before) << c.what;
        // The end goes out in clear, and 66C1 from the card shows no session was started there.
        EXPECT_EQ(Send(kEnd), WithSw({}, 0x66C1)) << c.what;
        std::swap(crypt, crypt_);
        FreeAmbrelCrypt(crypt);
    }
}

// Whatever its image lists, the card starts no session it has no transform for.
TEST_F(Session, TheCardRefusesAlgorithmsWithoutATransform) {
    std::string image = kImage;
    // The algorithms line goes just before end and lists 31 beside the four that have a transform.
    image.insert(image.find("end\n"), "algorithms 11 12 21 22 31\n");
    WriteFile(dir_.File("card.img"), image);
    // A start sent in clear straight to the reader, bypassing the crypt object: algorithm 31, key
    // 1, a length of 8, eight bytes and a trailing 0, fourteen bytes in all.
    uint8_t buf[350] = {0xC0, 0x10, 0x31, 0x01, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0};
    uint16_t length = 14;
    NvplibReaderTransaction(reader_, buf, &length, 350);
    EXPECT_EQ(HexOf(buf, length), "66 15");
    LoadKeys();
    StartOk(0x21);
    EXPECT_EQ(Send(kEnd), WithSw({}));
}

TEST_F(Session, AHostWithAnotherKeyGetsTheCardsCheckError) {
    uint8_t wrong[16];
    std::copy(kKey1, kKey1 + 16, wrong);
    // Flipping the top bit of the last byte makes the host's key differ from the card's key 01 by
    // one bit.
    wrong[15] ^= 0x80;
    NvplibCryptSetKey(crypt_, 1, wrong, 16);
    NvplibCryptSetPolyA(crypt_, kPolyA);
    NvplibCryptSetPolyS(crypt_, kPolyS);
    struct Case {
        uint8_t alg;
        uint16_t sw;
    } cases[] = {{0x21, 0x66C3}, {0x22, 0x66C3}, {0x12, 0x66C2}};
    for (const Case& c : cases) {
        StartOk(c.alg);  // the randoms travel in clear: the start itself succeeds
        // The first command that carries data is the one the card checks with its own key, so it
        // fails there with the status for that algorithm.
        EXPECT_EQ(Send(WriteEeprom(Pattern(8))), WithSw({}, c.sw)) << int(c.alg);
        // The end carries no data, so it succeeds even with the mismatched key.
        EXPECT_EQ(Send(kEnd), WithSw({})) << int(c.alg);
        // Eight FF bytes read back in clear show that the refused write changed nothing.
        EXPECT_EQ(Send(ReadEeprom(8)), WithSw(Vec(8, 0xFF))) << "nothing written";
    }
}

TEST_F(Session, AChangedReplyFailsItsCheckAndTheSessionGoesOn) {
    LoadKeys();
    struct Case {
        uint8_t alg;
        int32_t status;
    } cases[] = {{0x21, 0x66C3}, {0x22, 0x66C3}, {0x12, 0x66C2}};
    for (const Case& c : cases) {
        StartOk(c.alg);
        // The read is wrapped and sent by hand so the reply can be changed between the transaction
        // and Unwrap.
        uint8_t buf[350] = {0xC0, 0x08, 0x01, 0x00, 12};
        uint16_t length = 5;
        NvplibCryptWrap(crypt_, buf, &length);
        NvplibReaderTransaction(reader_, buf, &length, 350);
        buf[length - 3] ^= 0x04;  // the last byte before SW1 SW2
        // Unwrap raises with the check's status, yet both sides keep their session, as the next
        // read shows.
        Raised r = Catch([&] { NvplibCryptUnwrap(crypt_, buf, &length); });
        EXPECT_EQ(r.kind, NvplibKindComms) << int(c.alg);
        EXPECT_EQ(r.status, c.status) << int(c.alg);
        EXPECT_EQ(Send(ReadEeprom(2)), WithSw(Vec(2, 0xFF))) << int(c.alg);
        EXPECT_EQ(Send(kEnd), WithSw({}));
    }
}

TEST_F(Session, AResetEndsTheSessionOnBothSides) {
    LoadKeys();
    StartOk(0x22);
    // Resetting the crypt object ends the host's session and reconnecting the reader ends the
    // card's, so both are out before the next command.
    NvplibCryptReset(crypt_);
    NvplibReaderConnect(reader_);
    EXPECT_EQ(Send({0xC0, 0x14, 0x00, 0x00, 2, 'h', 'i', 2}), WithSw({'h', 'i'}));
    // The command went out unwrapped, exactly as given.
    EXPECT_EQ(wire_, Vec({0xC0, 0x14, 0x00, 0x00, 2, 'h', 'i', 2}));
    EXPECT_EQ(Send(kEnd), WithSw({}, 0x66C1));

    // A card reset the host was not told of: the end command, which carries no data, finds
    // no session there, and the host leaves its own too.
    StartOk(0x21);
    // Only the card is reset here; the crypt object still holds its session.
    NvplibReaderConnect(reader_);
    EXPECT_EQ(Send(kEnd), WithSw({}, 0x66C1));
    EXPECT_EQ(Send({0xC0, 0x14, 0x00, 0x00, 2, 'h', 'i', 2}), WithSw({'h', 'i'}));
}

TEST_F(Session, KeysOfOtherLengthsAreRefusedAndNotKept) {
    // Lengths on either side of 8 and 16, and 24 too, are each refused with 0x6613.
    for (int32_t length : {0, 7, 9, 12, 15, 17, 24}) {
        Raised r = Catch([&] { NvplibCryptSetKey(crypt_, 1, kKey1, length); });
        EXPECT_EQ(r.kind, NvplibKindComms) << length;
        EXPECT_EQ(r.status, 0x6613) << length;
    }
    // A null key is refused even with an accepted length.
    EXPECT_EQ(Catch([&] { NvplibCryptSetKey(crypt_, 1, nullptr, 8); }).status, 0x6613);
    // 0x6789 is the status that a crypt object without key 1 gives, so none of the refused keys
    // was stored.
    EXPECT_EQ(StatusOf(Start(0x21)), 0x6789);
    NvplibCryptSetKey(crypt_, 1, kKey1, 16);
    StartOk(0x21);
    EXPECT_EQ(Send(kEnd), WithSw({}));
}

TEST_F(Session, WrappedCommandsStayWithinTheCardsLimits) {
    LoadKeys();
    StartOk(0x21);
    // 247 data bytes become 248 with the padding; 248 would need 256.
    EXPECT_EQ(Send(WriteEeprom(Pattern(247))), WithSw({}));
    // Five header bytes and 248 wrapped data bytes with no trailing length, 253 in all.
    EXPECT_EQ(wire_.size(), 5u + 248u);
    uint8_t buf[350] = {};
    Vec tooLong = WriteEeprom(Pattern(248));
    std::copy(tooLong.begin(), tooLong.end(), buf);
    uint16_t length = static_cast<uint16_t>(tooLong.size());
    Raised r = Catch([&] { NvplibCryptWrap(crypt_, buf, &length); });
    // 248 bytes would need 256 once wrapped, more than a one-byte length holds, so Wrap refuses
    // with 0x6781.
    EXPECT_EQ(r.status, 0x6781);
    EXPECT_EQ(length, tooLong.size());
    EXPECT_EQ(Vec(buf, buf + length), tooLong) << "left as it was";
    // 351 claims more than the 350-byte buffer holds, and both Wrap and Unwrap refuse it as a
    // general failure, not a comms one.
    length = 351;
    EXPECT_EQ(Catch([&] { NvplibCryptWrap(crypt_, buf, &length); }).kind, NvplibKindGeneral);
    EXPECT_EQ(Catch([&] { NvplibCryptUnwrap(crypt_, buf, &length); }).kind, NvplibKindGeneral);
    // The refusals sent nothing and the two sides are still in step.
    EXPECT_EQ(Send(ReadEeprom(247)), WithSw(Pattern(247)));
    // The 247 data bytes come back as 248 wrapped bytes plus the status word.
    EXPECT_EQ(raw_.size(), 248u + 2u);
    EXPECT_EQ(Send(kEnd), WithSw({}));
}

}  // namespace
