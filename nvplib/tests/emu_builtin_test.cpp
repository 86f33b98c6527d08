// The card's built-in commands, on the card model without files.
#include <gtest/gtest.h>

#include <string>

#include "card.h"
#include "crc.h"
#include "image.h"
#include "test_util.h"

using namespace nvcard;
using nvplibtest::Bytes;
using nvplibtest::HexOf;

namespace {

class Builtin : public ::testing::Test {
protected:
    std::string Exec(std::vector<uint8_t> cmd) {
        bool changed = false;
        std::string r = HexOf(card_.Process(cmd.data(), cmd.size(), &changed));
        lastChanged_ = changed;
        return r;
    }
    CardImage& Img() { return card_.image(); }

    Card card_{DefaultImage()};
    bool lastChanged_ = false;
};

TEST_F(Builtin, StateAndVersionInEachShape) {
    Img().state = 3;
    Img().versionShape = VersionShape::Bytes;
    Img().versionMajor = 1;
    Img().versionMinor = 2;
    EXPECT_EQ(Exec(Bytes({0xC0, 0x00, 0, 0, 0})), "03 01 02 90 00");
    Img().versionShape = VersionShape::StateOnly;
    EXPECT_EQ(Exec(Bytes({0xC0, 0x00, 0, 0, 0})), "03 90 00");
    Img().versionShape = VersionShape::Text;
    Img().versionText = "NV3.5";
    EXPECT_EQ(Exec(Bytes({0xC0, 0x00, 0, 0, 0})), "03 4E 56 33 2E 35 90 00");
    EXPECT_EQ(Exec(Bytes({0xC0, 0x00, 1, 0, 0})), "6A 00");
    EXPECT_EQ(Exec(Bytes({0xC0, 0x00, 0, 0, 1, 9})), "67 00");
}

TEST_F(Builtin, EepromSizeWriteReadClearAndChecksum) {
    // Default card: EEPROM from 0x0100, 0x1F00 bytes, erased to FF.
    EXPECT_EQ(Exec(Bytes({0xC0, 0x02, 0, 0, 4})), "01 00 1F 00 90 00");
    EXPECT_EQ(Exec(Bytes({0xC0, 0x08, 0x01, 0x00, 4})), "FF FF FF FF 90 00");

    EXPECT_EQ(Exec(Bytes({0xC0, 0x06, 0x01, 0x02, 3, 0x11, 0x22, 0x33})), "90 00");
    EXPECT_TRUE(lastChanged_);
    EXPECT_EQ(Exec(Bytes({0xC0, 0x08, 0x01, 0x00, 6})), "FF FF 11 22 33 FF 90 00");
    EXPECT_FALSE(lastChanged_);
    // Writing what is already there changes nothing.
    EXPECT_EQ(Exec(Bytes({0xC0, 0x06, 0x01, 0x02, 3, 0x11, 0x22, 0x33})), "90 00");
    EXPECT_FALSE(lastChanged_);

    const uint8_t data[] = {0xFF, 0xFF, 0x11, 0x22, 0x33, 0xFF};
    uint16_t crc = Crc16(data, 6);
    std::string crcText = HexOf(Bytes({crc >> 8, crc & 0xFF}));
    EXPECT_EQ(Exec(Bytes({0xC0, 0x0A, 0x01, 0x00, 2, 0x00, 0x06, 2})), crcText + " 90 00");
    EXPECT_EQ(Exec(Bytes({0xC0, 0x0A, 0x01, 0x00, 2, 0x00, 0x00, 2})), "FF FF 90 00");  // empty range

    EXPECT_EQ(Exec(Bytes({0xC0, 0x04, 0x01, 0x03, 2, 0x00, 0x01})), "90 00");
    EXPECT_TRUE(lastChanged_);
    EXPECT_EQ(Exec(Bytes({0xC0, 0x08, 0x01, 0x00, 6})), "FF FF 11 FF 33 FF 90 00");

    // Length 0: the header alone writes nothing; Le 0 reads nothing.
    EXPECT_EQ(Exec(Bytes({0xC0, 0x06, 0x01, 0x00})), "90 00");
    EXPECT_EQ(Exec(Bytes({0xC0, 0x08, 0x01, 0x00, 0})), "90 00");
}

TEST_F(Builtin, EepromBoundsAndLengths) {
    struct Case {
        std::vector<uint8_t> cmd;
        const char* reply;
    } cases[] = {
        {Bytes({0xC0, 0x08, 0x00, 0xFF, 1}), "6A 02"},             // below the start
        {Bytes({0xC0, 0x08, 0x1F, 0xFF, 1}), "FF 90 00"},          // last byte
        {Bytes({0xC0, 0x08, 0x1F, 0xFF, 2}), "6A 02"},             // across the end
        {Bytes({0xC0, 0x08, 0xFF, 0xFF, 0xFF}), "6A 02"},          // no wrap at 0xFFFF
        {Bytes({0xC0, 0x06, 0x20, 0x00, 1, 0}), "6A 02"},
        {Bytes({0xC0, 0x04, 0x01, 0x00, 2, 0x1F, 0x01}), "6A 02"},
        {Bytes({0xC0, 0x04, 0x01, 0x00, 2, 0x1F, 0x00}), "90 00"},  // the whole EEPROM
        {Bytes({0xC0, 0x0A, 0x01, 0x00, 2, 0xFF, 0xFF, 2}), "6A 02"},
        {Bytes({0xC0, 0x04, 0x01, 0x00, 1, 0x01}), "67 00"},       // length needs two bytes
        {Bytes({0xC0, 0x0A, 0x01, 0x00}), "67 00"},
        {Bytes({0xC0, 0x08, 0x01, 0x00}), "67 00"},                // read without Le
        {Bytes({0xC0, 0x08, 0x01, 0x00, 1, 5, 1}), "67 00"},       // read with data
    };
    for (const Case& c : cases) EXPECT_EQ(Exec(c.cmd), c.reply) << HexOf(c.cmd);
}

TEST_F(Builtin, StateChanges) {
    // from, to, answer: forward steps, TEST back to LOAD, RUN final.
    struct Case {
        uint8_t from, to;
        const char* reply;
    } cases[] = {
        {0, 0, "90 00"}, {0, 1, "90 00"}, {0, 2, "90 00"}, {0, 3, "90 00"},
        {1, 0, "69 87"}, {1, 1, "90 00"}, {1, 2, "90 00"}, {1, 3, "90 00"},
        {2, 0, "69 87"}, {2, 1, "90 00"}, {2, 2, "90 00"}, {2, 3, "90 00"},
        {3, 0, "69 85"}, {3, 1, "69 85"}, {3, 2, "69 85"}, {3, 3, "90 00"},
    };
    for (const Case& c : cases) {
        Img().state = c.from;
        EXPECT_EQ(Exec(Bytes({0xC0, 0x0C, c.to, 0})), c.reply) << int(c.from) << "->" << int(c.to);
        bool moved = std::string(c.reply) == "90 00" && c.from != c.to;
        EXPECT_EQ(Img().state, moved ? c.to : c.from);
        EXPECT_EQ(lastChanged_, moved);
    }
    Img().state = 0;
    EXPECT_EQ(Exec(Bytes({0xC0, 0x0C, 4, 0})), "6A 00");
    EXPECT_EQ(Exec(Bytes({0xC0, 0x0C, 1, 1})), "6A 00");
    EXPECT_EQ(Img().state, 0);
}

TEST_F(Builtin, ApplicationIdentifier) {
    EXPECT_EQ(Exec(Bytes({0xC0, 0x0E, 0, 0, 0})), HexOf(Bytes({'N', 'V', 'C', 'A', 'R', 'D', '-', 'E', 'M', 'U'})) + " 90 00");
    Img().applicationId.clear();
    EXPECT_EQ(Exec(Bytes({0xC0, 0x0E, 0, 0, 0})), "6A 88");
}

class Session : public Builtin {
protected:
    void SetUp() override {
        Img().keys[1].key = std::vector<uint8_t>(16, 0x42);
        Img().keys[2].key = std::vector<uint8_t>(8, 0x43);
        Img().keys[3].key = std::vector<uint8_t>(16, 0x44);
        Img().keys[3].disabled = true;
        Img().hasPoly = true;
    }
    static std::vector<uint8_t> Start(uint8_t alg, uint8_t key, int randoms, int le = 0) {
        std::vector<uint8_t> c = {0xC0, 0x10, alg, key, static_cast<uint8_t>(randoms)};
        for (int i = 0; i < randoms; ++i) c.push_back(static_cast<uint8_t>(i + 1));
        if (le >= 0) c.push_back(static_cast<uint8_t>(le));
        return c;
    }
    std::string Sw(const std::string& reply) { return reply.substr(reply.size() - 5); }
};

TEST_F(Session, StartAnswersAlgorithmAndCardRandom) {
    uint64_t counter = Img().counter;
    std::string reply = Exec(Start(0x21, 1, 4));
    ASSERT_EQ(reply.size(), 7 * 3 - 1u) << reply;  // algorithm, four random bytes, 90 00
    EXPECT_EQ(reply.substr(0, 2), "21");
    EXPECT_EQ(Sw(reply), "90 00");
    EXPECT_TRUE(lastChanged_);  // the counter moved on
    EXPECT_EQ(Img().counter, counter + 1);
    EXPECT_TRUE(card_.session().encrypting);
    EXPECT_EQ(Exec(Start(0x21, 1, 4)), "66 C0");
    EXPECT_EQ(Exec(Bytes({0xC0, 0x12, 0, 0})), "90 00");
    EXPECT_FALSE(card_.session().encrypting);
    EXPECT_EQ(Exec(Bytes({0xC0, 0x12, 0, 0})), "66 C1");

    // Eight random bytes in, eight out; the next start gives another random.
    std::string eight = Exec(Start(0x22, 1, 8));
    EXPECT_EQ(eight.size(), 11 * 3 - 1u);
    Exec(Bytes({0xC0, 0x12, 0, 0}));
    EXPECT_NE(Exec(Start(0x21, 1, 4)), reply);
    // A reset ends the session.
    card_.Reset();
    EXPECT_EQ(Exec(Bytes({0xC0, 0x12, 0, 0})), "66 C1");
}

TEST_F(Session, RefusalsTheHostReactsTo) {
    struct Case {
        std::vector<uint8_t> cmd;
        const char* reply;
    } cases[] = {
        {Start(0x23, 1, 4), "66 15"},   // not among the card's algorithms
        {Start(0x21, 9, 4), "66 11"},   // no such key
        {Start(0x21, 3, 4), "66 14"},   // key disabled
        {Start(0x22, 2, 4), "66 13"},   // triple DES wants 16 key bytes
        {Start(0x21, 1, 2), "67 00"},
        {Start(0x21, 1, 0, -1), "67 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Exec(c.cmd), c.reply) << HexOf(c.cmd);
    EXPECT_FALSE(card_.session().encrypting);

    // A card that wants eight random bytes answers four with 6700, then takes eight.
    Img().randomBytes = 8;
    EXPECT_EQ(Exec(Start(0x21, 1, 4)), "67 00");
    EXPECT_EQ(Sw(Exec(Start(0x21, 1, 8))), "90 00");
    Exec(Bytes({0xC0, 0x12, 0, 0}));
    Img().randomBytes = 4;

    // The shift-register algorithms need the polynomials on the card.
    Img().hasPoly = false;
    EXPECT_EQ(Exec(Start(0x12, 1, 4, 4)), "66 12");
    Img().hasPoly = true;
    EXPECT_EQ(Sw(Exec(Start(0x12, 1, 4, 4))), "90 00");
    Exec(Bytes({0xC0, 0x12, 0, 0}));

    // Without any key the card is not set up for sessions.
    Img().keys.clear();
    EXPECT_EQ(Exec(Start(0x21, 1, 4)), "69 86");
}

}  // namespace
