// SHA-1: the standard's examples, splits across appends, null data, padding boundaries,
// the 64-bit length, and the processor's SHA instructions against the portable code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvcrypt.h"
#include "sha1.h"
#include "test_util.h"

using nvcrypt_test::Hex;

namespace {

std::string ShaHex(const void* data, size_t length) {
    uint8_t digest[20];
    Sha1Context::Hash(data, length, digest);
    return Hex(digest, 20);
}

TEST(Sha1, StandardExamples) {
    struct Case {
        std::string message;
        size_t repeat;
        const char* digest;
    } cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases) {
        std::string message;
        for (size_t i = 0; i < c.repeat; ++i) message += c.message;
        EXPECT_EQ(ShaHex(message.data(), message.size()), c.digest) << c.message << " x" << c.repeat;

        // The same through the exports, whole and byte by byte for the short ones.
        uint8_t digest[20];
        ASSERT_EQ(NVCryptShaOnce(reinterpret_cast<const uint8_t*>(message.data()),
                                 static_cast<uint32_t>(message.size()), digest),
                  NOERROR);
        EXPECT_EQ(Hex(digest, 20), c.digest);

        Sha1Context* ctx = nullptr;
        ASSERT_EQ(NVCryptShaStart(&ctx), NOERROR);
        ASSERT_NE(ctx, nullptr);
        if (message.size() < 1000) {
            for (char ch : message) ASSERT_EQ(NVCryptShaAppend(ctx, reinterpret_cast<const uint8_t*>(&ch), 1), NOERROR);
        } else {
            ASSERT_EQ(NVCryptShaAppend(ctx, reinterpret_cast<const uint8_t*>(message.data()),
                                       static_cast<uint32_t>(message.size())),
                      NOERROR);
        }
        Sha1Context* kept = ctx;
        ASSERT_EQ(NVCryptShaEnd(&ctx, digest), NOERROR);
        EXPECT_EQ(ctx, kept) << "end leaves the caller's variable as it was";
        EXPECT_EQ(Hex(digest, 20), c.digest);
    }
}

TEST(Sha1, SplitAppendsMatchOneAppend) {
    std::vector<uint8_t> message(128);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string whole = ShaHex(message.data(), message.size());

    Sha1Context* ctx = nullptr;
    ASSERT_EQ(NVCryptShaStart(&ctx), NOERROR);
    size_t offset = 0;
    for (uint32_t part : {1u, 63u, 0u, 64u}) {
        ASSERT_EQ(NVCryptShaAppend(ctx, message.data() + offset, part), NOERROR);
        offset += part;
    }
    uint8_t digest[20];
    ASSERT_EQ(NVCryptShaEnd(&ctx, digest), NOERROR);
    EXPECT_EQ(Hex(digest, 20), whole);
}

TEST(Sha1, NullDataStandsForZeroBytes) {
    const uint8_t zeros[3] = {0, 0, 0};
    const std::string expected = ShaHex(zeros, 3);
    EXPECT_EQ(expected, "29e2dcfbb16f63bb0254df7585a15bb6fb5e927d");

    uint8_t digest[20];
    ASSERT_EQ(NVCryptShaOnce(nullptr, 3, digest), NOERROR);
    EXPECT_EQ(Hex(digest, 20), expected);

    Sha1Context* ctx = nullptr;
    ASSERT_EQ(NVCryptShaStart(&ctx), NOERROR);
    ASSERT_EQ(NVCryptShaAppend(ctx, nullptr, 1), NOERROR);
    ASSERT_EQ(NVCryptShaAppend(ctx, zeros, 2), NOERROR);
    ASSERT_EQ(NVCryptShaEnd(&ctx, digest), NOERROR);
    EXPECT_EQ(Hex(digest, 20), expected);

    // A long run of null data crosses whole blocks too.
    std::vector<uint8_t> many(200, 0);
    ASSERT_EQ(NVCryptShaOnce(nullptr, 200, digest), NOERROR);
    EXPECT_EQ(Hex(digest, 20), ShaHex(many.data(), many.size()));
}

TEST(Sha1, NullPointersAreRejected) {
    uint8_t digest[20];
    Sha1Context* ctx = nullptr;
    EXPECT_EQ(NVCryptShaStart(nullptr), ERRORPARM);
    EXPECT_EQ(NVCryptShaAppend(nullptr, digest, 1), ERRORPARM);
    EXPECT_EQ(NVCryptShaEnd(nullptr, digest), ERRORPARM);
    EXPECT_EQ(NVCryptShaEnd(&ctx, digest), ERRORPARM);
    EXPECT_EQ(NVCryptShaOnce(digest, 1, nullptr), ERRORPARM);
    ASSERT_EQ(NVCryptShaStart(&ctx), NOERROR);
    EXPECT_EQ(NVCryptShaEnd(&ctx, nullptr), ERRORPARM);
    EXPECT_EQ(NVCryptShaEnd(&ctx, digest), NOERROR);
}

// A context is a plain value: a copy finalised while the original goes on absorbing gives
// the digest of the prefix, and the original is unaffected.
TEST(Sha1, CopiedContextFinalisesIndependently) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Sha1Context pool;
    pool.Init();
    pool.Append(text.data(), 20);
    Sha1Context copy = pool;
    uint8_t digest[20];
    copy.Final(digest);
    EXPECT_EQ(Hex(digest, 20), ShaHex(text.data(), 20));
    pool.Append(text.data() + 20, text.size() - 20);
    pool.Final(digest);
    EXPECT_EQ(Hex(digest, 20), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

// Message lengths around the padding boundary: 55 bytes fit the length field in one block,
// 56 to 63 need a second one. Checked against the known digests of runs of 'a'.
TEST(Sha1, PaddingBoundaries) {
    struct Case {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto& c : cases) {
        std::string message(c.length, 'a');
        EXPECT_EQ(ShaHex(message.data(), message.size()), c.digest) << c.length;
    }
}

// The length field carries all 64 bits of the bit length: a message of exactly 2^29 bytes
// (2^32 bits) and one byte more give the true digests. Null data stands for zero bytes, so
// no buffer of that size is needed; the appends cross 4 GiB of bit count in several steps.
TEST(Sha1, MessagesOf512MiBAndMoreHashCorrectly) {
    constexpr uint32_t k512MiB = 1u << 29;
    uint8_t digest[20];
    ASSERT_EQ(NVCryptShaOnce(nullptr, k512MiB, digest), NOERROR);
    EXPECT_EQ(Hex(digest, 20), "5b088492c9f4778f409b7ae61477dec124c99033");

    Sha1Context* ctx = nullptr;
    ASSERT_EQ(NVCryptShaStart(&ctx), NOERROR);
    for (uint32_t part : {k512MiB / 2 - 1, 1u, k512MiB / 2, 1u}) ASSERT_EQ(NVCryptShaAppend(ctx, nullptr, part), NOERROR);
    ASSERT_EQ(NVCryptShaEnd(&ctx, digest), NOERROR);
    EXPECT_EQ(Hex(digest, 20), "3e1bb536d18494c32e66ef9f479d65bbe0d863de");
}

// The compression through the processor's SHA instructions against the portable code, from
// the standard's initial state and from random states, on runs of 1 to 9 random blocks.
TEST(Sha1, HardwareAndPortableCompressionAgree) {
    if (!Sha1HardwareAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<uint8_t> data(9 * 64);
    for (int round = 0; round < 300; ++round) {
        for (auto& b : data) b = static_cast<uint8_t>(next());
        uint32_t a[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        if (round % 2) {
            for (auto& w : a) w = static_cast<uint32_t>(next());
        }
        uint32_t b[5];
        std::memcpy(b, a, sizeof a);
        const size_t blocks = 1 + round % 9;
        Sha1CompressBlocksPortable(a, data.data(), blocks);
        Sha1CompressBlocksHardware(b, data.data(), blocks);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "round " << round << ", " << blocks << " blocks";
    }
}

}  // namespace
