// DES MAC (ISO/IEC 9797-1 algorithm 1, padding method 2) through its exports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "des.h"
#include "nvcrypt.h"
#include "test_util.h"

using nvcrypt_test::Bytes;
using nvcrypt_test::Hex;

namespace {

// Sixteen key bytes: KnownAnswers takes the first 8 for DES and all 16 for DES3, and
// TripleWithEqualHalvesIsSingle repeats its first half.
const auto kKey16 = Bytes("0123456789abcdeffedcba9876543210");
// Exactly three 8-byte blocks, so a length of 24 exercises the whole-block case that needs a full
// extra padding block.
const auto kMessage = Bytes("4e6f772069732074" "68652074696d6520" "666f7220616c6c20");  // "Now is the time for all "

// The length is narrowed to int32_t because the export takes a signed length; the MAC comes back
// as 16 lowercase hex digits.
std::string MacOnce(int32_t type, const std::vector<uint8_t>& key, const uint8_t* data, size_t n) {
    uint8_t mac[8];
    EXPECT_EQ(NVCryptDesCertificateOnce(type, key.data(), data, int32_t(n), mac), NOERROR);
    return Hex(mac, 8);
}

// Feeds the message in consecutive pieces whose sizes come from parts, moving the pointer past
// each one; an empty list makes no update call at all.
std::string MacStreamed(int32_t type, const std::vector<uint8_t>& key, const uint8_t* data,
                        std::initializer_list<size_t> parts) {
    DesMac* ctx = nullptr;
    EXPECT_EQ(NVCryptDesStartCertificate(&ctx, type, key.data()), NOERROR);
    for (size_t p : parts) {
        EXPECT_EQ(NVCryptDesUpdateCertificate(ctx, data, int32_t(p)), NOERROR);
        data += p;
    }
    uint8_t mac[8];
    EXPECT_EQ(NVCryptDesEndCertificate(&ctx, mac), NOERROR);
    // End takes the address of the context variable so that it can clear it.
    EXPECT_EQ(ctx, nullptr) << "end sets the caller's variable to null";
    return Hex(mac, 8);
}

// Values cross-checked with OpenSSL's CBC over the padded message and a zero IV.
TEST(DesMac, KnownAnswers) {
    // Each case gives the cipher, how many bytes of kKey16 form the key, how many message bytes
    // are MACed, and the expected MAC in hex.
    struct Case {
        int32_t type;
        size_t keyLength;
        size_t messageLength;
        const char* mac;
    } cases[] = {
        {DES, 8, 24, "10e1f0f108341b6d"},
        {DES3, 16, 24, "805036d50bb76107"},
        {DES, 8, 0, "caee534c523e1e79"},  // the encipherment of 80 00 00 00 00 00 00 00
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> key(kKey16.begin(), kKey16.begin() + c.keyLength);
        EXPECT_EQ(MacOnce(c.type, key, kMessage.data(), c.messageLength), c.mac);
        // A single update covering the whole message must give the same MAC as the one-shot call.
        EXPECT_EQ(MacStreamed(c.type, key, kMessage.data(), {c.messageLength}), c.mac);
    }
}

// The MAC is the last block of CBC with a zero IV over the message, 0x80 and zeros; a
// message of whole blocks gets a whole extra padding block; DES3 applies triple DES to every
// block (not single DES on all but the last).
TEST(DesMac, EqualsCbcOverPaddedMessage) {
    for (int32_t type : {DES, DES3}) {
        for (size_t n : {0, 1, 7, 8, 9, 15, 16, 24}) {
            // Pads by hand: n=9 gives 9 bytes, then 0x80, then 6 zeros, for 16 bytes; n=8 gives 8
            // bytes, then 0x80, then 7 zeros, for a whole extra block.
            std::vector<uint8_t> padded(kMessage.begin(), kMessage.begin() + n);
            padded.push_back(0x80);
            while (padded.size() % 8 != 0) padded.push_back(0);
            uint8_t zero[8] = {0};
            // Encrypts in place with CBC and a zero IV, so the last 8 bytes of ciphertext are the
            // final chained block, which is the expected MAC.
            ASSERT_EQ(NVCryptDesEncryptOnce(type, CBC, zero, kKey16.data(), padded.data(), uint32_t(padded.size())),
                      NOERROR);
            const std::string expected = Hex(padded.data() + padded.size() - 8, 8);
            EXPECT_EQ(MacOnce(type, kKey16, kMessage.data(), n), expected) << type << " n=" << n;
            // The padded length is always the next multiple of 8 above n: n=7 gives 8 and n=16
            // gives 24.
            EXPECT_EQ(padded.size(), (n / 8 + 1) * 8);
        }
    }
}

TEST(DesMac, SplitUpdatesMatchOneUpdateAndOneShot) {
    for (int32_t type : {DES, DES3}) {
        // Fourteen bytes are one full block plus 6, so the splits below cross the block boundary
        // in the middle of an update, and one split is zero length.
        const std::string once = MacOnce(type, kKey16, kMessage.data(), 14);
        EXPECT_EQ(MacStreamed(type, kKey16, kMessage.data(), {3, 0, 10, 1}), once);
        EXPECT_EQ(MacStreamed(type, kKey16, kMessage.data(), {14}), once);
        EXPECT_EQ(MacStreamed(type, kKey16, kMessage.data(), {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), once);
        // No update at all is the empty message.
        EXPECT_EQ(MacStreamed(type, kKey16, kMessage.data(), {}), MacOnce(type, kKey16, nullptr, 0));
    }
}

TEST(DesMac, TripleWithEqualHalvesIsSingle) {
    // k11 is the 8-byte DES key written twice, giving 16 bytes whose two halves are equal.
    std::vector<uint8_t> k1(kKey16.begin(), kKey16.begin() + 8), k11 = k1;
    k11.insert(k11.end(), k1.begin(), k1.end());
    for (size_t n : {0, 5, 8, 24}) EXPECT_EQ(MacOnce(DES3, k11, kMessage.data(), n), MacOnce(DES, k1, kMessage.data(), n));
}

TEST(DesMac, StartRejectsBadArguments) {
    // A non-null sentinel shows that a refused start writes nullptr into the caller's variable.
    DesMac* ctx = reinterpret_cast<DesMac*>(0x1234);
    EXPECT_EQ(NVCryptDesStartCertificate(&ctx, AES128, kKey16.data()), ERRORPARM);
    EXPECT_EQ(ctx, nullptr);
    ctx = reinterpret_cast<DesMac*>(0x1234);
    EXPECT_EQ(NVCryptDesStartCertificate(&ctx, DES, nullptr), ERRORPARM);
    EXPECT_EQ(NVCryptDesStartCertificate(nullptr, DES, kKey16.data()), ERRORPARM);
    uint8_t mac[8];
    // The one-shot call refuses non-DES cipher types in the same way.
    EXPECT_EQ(NVCryptDesCertificateOnce(AES128, kKey16.data(), kMessage.data(), 8, mac), ERRORPARM);
}

// Null pointers and negative lengths are refused; the context survives the refusal and still
// gives the right MAC.
TEST(DesMac, BadArgumentsLoseNothing) {
    uint8_t mac[8];
    DesMac* ctx = nullptr;
    ASSERT_EQ(NVCryptDesStartCertificate(&ctx, DES3, kKey16.data()), NOERROR);
    ASSERT_EQ(NVCryptDesUpdateCertificate(ctx, kMessage.data(), 5), NOERROR);
    EXPECT_EQ(NVCryptDesUpdateCertificate(ctx, kMessage.data() + 5, -1), ERRORPARM);
    EXPECT_EQ(NVCryptDesUpdateCertificate(ctx, kMessage.data() + 5, INT32_MIN), ERRORPARM);
    EXPECT_EQ(NVCryptDesUpdateCertificate(ctx, nullptr, 3), ERRORPARM);
    // A null pointer with zero length counts as an empty update and is accepted.
    EXPECT_EQ(NVCryptDesUpdateCertificate(ctx, nullptr, 0), NOERROR);
    EXPECT_EQ(NVCryptDesUpdateCertificate(nullptr, kMessage.data(), 3), ERRORPARM);
    // End with no output buffer is refused and keeps the context, so the session can still be
    // finished below.
    EXPECT_EQ(NVCryptDesEndCertificate(&ctx, nullptr), ERRORPARM);
    EXPECT_NE(ctx, nullptr);
    // 5 + 19 = 24 bytes, the whole message, so the result must match the DES3 known answer.
    ASSERT_EQ(NVCryptDesUpdateCertificate(ctx, kMessage.data() + 5, 19), NOERROR);
    ASSERT_EQ(NVCryptDesEndCertificate(&ctx, mac), NOERROR);
    EXPECT_EQ(Hex(mac, 8), "805036d50bb76107");
    EXPECT_EQ(NVCryptDesEndCertificate(&ctx, mac), ERRORPARM) << "the variable is null after end";
    EXPECT_EQ(NVCryptDesEndCertificate(nullptr, mac), ERRORPARM);

    EXPECT_EQ(NVCryptDesCertificateOnce(DES, kKey16.data(), kMessage.data(), -8, mac), ERRORPARM);
    EXPECT_EQ(NVCryptDesCertificateOnce(DES, nullptr, kMessage.data(), 8, mac), ERRORPARM);
    EXPECT_EQ(NVCryptDesCertificateOnce(DES, kKey16.data(), nullptr, 8, mac), ERRORPARM);
    EXPECT_EQ(NVCryptDesCertificateOnce(DES, kKey16.data(), kMessage.data(), 8, nullptr), ERRORPARM);
    // Null data with zero length is the empty message.
    EXPECT_EQ(NVCryptDesCertificateOnce(DES, kKey16.data(), nullptr, 0, mac), NOERROR);
}

// The one-shot MAC may be written over its own message.
TEST(DesMac, OutputMayOverlapInput) {
    for (int32_t type : {DES, DES3}) {
        for (size_t offset : {0, 3, 8, 16}) {
            // A fresh copy each pass, because the MAC written at the offset overwrites message
            // bytes.
            std::vector<uint8_t> buf = kMessage;
            const std::string expected = MacOnce(type, kKey16, kMessage.data(), kMessage.size());
            ASSERT_EQ(NVCryptDesCertificateOnce(type, kKey16.data(), buf.data(), int32_t(buf.size()),
                                                buf.data() + offset),
                      NOERROR);
            EXPECT_EQ(Hex(buf.data() + offset, 8), expected) << type << " offset " << offset;
        }
    }
}

}  // namespace
