// The session transform on its own: a host side and a card side built from the same start
// values, as the crypt object and the emulated card hold them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "session_transform.h"
#include "test_util.h"

using namespace nvplibtest;
using nvcard::SessionStart;
using nvcard::SessionTransform;
using Vec = std::vector<uint8_t>;

namespace {

const uint8_t kAlgorithms[] = {nvcard::kAlgLfsr, nvcard::kAlgLfsrCrc, nvcard::kAlgDes, nvcard::kAlgDes3};

SessionStart Start(uint8_t algorithm, size_t randoms = 4) {
    SessionStart s;
    s.algorithm = algorithm;
    s.keyNumber = 1;
    s.key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    s.polyA = 0x8000000B;
    s.polyS = 0x80000057;
    for (size_t i = 0; i < randoms; ++i) {
        s.hostRandom.push_back(static_cast<uint8_t>(0x10 + i));
        s.cardRandom.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    return s;
}

Vec Pattern(size_t n, uint8_t seed = 1) {
    Vec v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
    return v;
}

Vec Command(Vec header, const Vec& data, int le = -1) {
    if (!data.empty()) {
        header.push_back(static_cast<uint8_t>(data.size()));
        header.insert(header.end(), data.begin(), data.end());
    }
    if (le >= 0) header.push_back(static_cast<uint8_t>(le));
    return header;
}

Vec Reply(Vec data, uint16_t sw = 0x9000) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

// Largest command data that still fits 255 bytes once wrapped.
size_t MaxData(uint8_t algorithm) {
    switch (algorithm) {
    case nvcard::kAlgDes:
    case nvcard::kAlgDes3: return 247;
    case nvcard::kAlgLfsrCrc: return 253;
    default: return 255;
    }
}

// The algorithms with a check, and the status word of a failed one.
struct Checked {
    uint8_t alg;
    uint16_t status;
};
const Checked kChecked[] = {{nvcard::kAlgDes, 0x66C3}, {nvcard::kAlgDes3, 0x66C3}, {nvcard::kAlgLfsrCrc, 0x66C2}};

class EachAlgorithm : public ::testing::TestWithParam<uint8_t> {};

TEST_P(EachAlgorithm, CommandsAndRepliesOfEveryShapeComeThroughAndDataIsHidden) {
    const uint8_t alg = GetParam();
    for (size_t randoms : {4, 8}) {
        SessionTransform host(Start(alg, randoms)), card(Start(alg, randoms));
        const Vec header = {0xC0, 0x06, 0x01, 0x00};
        struct Case {
            Vec data;
            int le;
            Vec reply;
        } cases[] = {
            {{}, -1, {}},                      // header alone, status alone
            {{}, 4, Pattern(4)},               // Le only
            {Pattern(1), -1, {}},              // one data byte
            {Pattern(7), 0, Pattern(7, 9)},    // one block short of padding room
            {Pattern(8), 8, Pattern(8, 3)},    // a whole block: DES pads a full block more
            {Pattern(MaxData(alg)), 0, Pattern(256, 5)},
        };
        for (const Case& c : cases) {
            const Vec plain = Command(header, c.data, c.le);
            Vec wire = plain;
            ASSERT_EQ(host.WrapCommand(wire), 0);
            ASSERT_LE(wire.size(), 261u);
            EXPECT_EQ(Vec(wire.begin(), wire.begin() + 4), header) << "header in clear";
            if (c.le >= 0) {
                EXPECT_EQ(wire.back(), c.le) << "Le in clear";
            }
            if (!c.data.empty()) {
                EXPECT_EQ(wire[4], wire.size() - 5 - (c.le >= 0));
                const Vec sealed(wire.begin() + 5, wire.begin() + 5 + wire[4]);
                if (c.data.size() >= 4) {
                    EXPECT_EQ(HexOf(sealed).find(HexOf(c.data)), std::string::npos) << "data hidden";
                }
            } else {
                EXPECT_EQ(wire, plain);
            }
            ASSERT_EQ(card.UnwrapCommand(wire), 0);
            EXPECT_EQ(wire, plain);

            const Vec answer = Reply(c.reply, 0x9000);
            Vec back = answer;
            card.WrapReply(back);
            EXPECT_EQ(Vec(back.end() - 2, back.end()), Vec({0x90, 0x00})) << "status in clear";
            if (c.reply.empty()) {
                EXPECT_EQ(back, answer);
            } else {
                EXPECT_NE(back, answer);
            }
            ASSERT_LE(back.size(), 350u);
            ASSERT_EQ(host.UnwrapReply(back), 0);
            EXPECT_EQ(back, answer);
        }
    }
}

TEST_P(EachAlgorithm, EveryMessageHasItsOwnKeystream) {
    const uint8_t alg = GetParam();
    SessionTransform host(Start(alg)), card(Start(alg));
    const Vec plain = Command({0xC0, 0x06, 0x01, 0x00}, Pattern(16));
    std::set<Vec> seen;
    for (int i = 0; i < 4; ++i) {
        Vec wire = plain;
        ASSERT_EQ(host.WrapCommand(wire), 0);
        seen.insert(wire);
        ASSERT_EQ(card.UnwrapCommand(wire), 0);
        EXPECT_EQ(wire, plain);
    }
    EXPECT_EQ(seen.size(), 4u);
    // Another card random gives another session key.
    SessionStart other = Start(alg);
    other.cardRandom[0] ^= 1;
    Vec a = plain, b = plain;
    SessionTransform(Start(alg)).WrapCommand(a);
    SessionTransform(other).WrapCommand(b);
    EXPECT_NE(a, b);
}

TEST_P(EachAlgorithm, ALongerCommandThanTheCardTakesIsRefusedUntouched) {
    const uint8_t alg = GetParam();
    SessionTransform host(Start(alg)), card(Start(alg));
    if (MaxData(alg) < 255) {
        Vec tooLong = Command({0xC0, 0x06, 0x01, 0x00}, Pattern(MaxData(alg) + 1), 0);
        Vec before = tooLong;
        EXPECT_EQ(host.WrapCommand(tooLong), 0x6781);
        EXPECT_EQ(tooLong, before);
    }
    Vec broken = {0xC0, 0x06, 0x01, 0x00, 5, 1, 2};  // Lc says more than there is
    EXPECT_EQ(host.WrapCommand(broken), 0x6700);
    // Refusals are not counted: the two sides stay in step.
    Vec plain = Command({0xC0, 0x14, 0, 0}, Pattern(3), 3), wire = plain;
    ASSERT_EQ(host.WrapCommand(wire), 0);
    ASSERT_EQ(card.UnwrapCommand(wire), 0);
    EXPECT_EQ(wire, plain);
}

INSTANTIATE_TEST_SUITE_P(Session, EachAlgorithm, ::testing::ValuesIn(kAlgorithms),
                         [](const ::testing::TestParamInfo<uint8_t>& p) { return "Alg" + HexOf(&p.param, 1); });

// A changed reply fails the check of the checked algorithms, and is left as it came.
TEST(SessionTransform, ChangedOrCutRepliesFailTheCheck) {
    for (const Checked& c : kChecked) {
        SessionTransform host(Start(c.alg)), card(Start(c.alg));
        Vec command = Command({0xC0, 0x08, 0x01, 0x00}, {}, 20);
        ASSERT_EQ(host.WrapCommand(command), 0);
        ASSERT_EQ(card.UnwrapCommand(command), 0);
        Vec reply = Reply(Pattern(20));
        card.WrapReply(reply);
        const size_t dataLength = reply.size() - 2;
        for (size_t at : {size_t{0}, dataLength - 1}) {
            Vec changed = reply;
            changed[at] ^= 0x01;
            // DES: a change before the last block only garbles the data; the padding
            // check sees changes in the last block.
            if (c.alg != nvcard::kAlgLfsrCrc && at + 8 < dataLength) continue;
            Vec kept = changed;
            EXPECT_EQ(host.UnwrapReply(changed), c.status) << int(c.alg) << " at " << at;
            EXPECT_EQ(changed, kept);
        }
        Vec cut(reply.begin() + 1, reply.end());
        EXPECT_EQ(host.UnwrapReply(cut), c.status) << int(c.alg);
        Vec whole = reply;
        EXPECT_EQ(host.UnwrapReply(whole), 0) << "the session goes on after a refused reply";
        EXPECT_EQ(whole, Reply(Pattern(20)));
    }
}

TEST(SessionTransform, ACardWithAnotherKeyRefusesTheCommand) {
    for (const Checked& c : kChecked) {
        SessionStart other = Start(c.alg);
        other.key[3] ^= 0x40;
        SessionTransform host(Start(c.alg)), card(other);
        Vec command = Command({0xC0, 0x06, 0x01, 0x00}, Pattern(30)), before;
        ASSERT_EQ(host.WrapCommand(command), 0);
        before = command;
        EXPECT_EQ(card.UnwrapCommand(command), c.status) << int(c.alg);
        EXPECT_EQ(command, before);
    }
    // Without a check the plain register algorithm gives other bytes.
    SessionStart other = Start(nvcard::kAlgLfsr);
    other.polyS ^= 0x100;
    SessionTransform host(Start(nvcard::kAlgLfsr)), card(other);
    Vec plain = Command({0xC0, 0x06, 0x01, 0x00}, Pattern(30)), command = plain;
    ASSERT_EQ(host.WrapCommand(command), 0);
    ASSERT_EQ(card.UnwrapCommand(command), 0);
    EXPECT_NE(command, plain);
}

// Polynomials and start values that would stop a plain register at zero (and the selecting
// register from ever choosing a bit) give a stream all the same: the test returns.
TEST(SessionTransform, DegenerateRegistersDoNotStall) {
    const uint8_t zero[8] = {};
    for (uint32_t poly : {0u, 1u, 0x2Du}) {
        nvcard::ShrinkingKeystream ks(poly, poly, zero);
        Vec stream(4096);
        ks.Apply(stream.data(), stream.size());
    }
    const uint8_t seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    nvcard::ShrinkingKeystream a(0x8000000B, 0x80000057, seed), b(0x8000000B, 0x80000057, seed),
        c(0x8000000B, 0x80000059, seed);
    Vec x(64), y(64), z(64);
    a.Apply(x.data(), x.size());
    b.Apply(y.data(), y.size());
    c.Apply(z.data(), z.size());
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
}

}  // namespace
