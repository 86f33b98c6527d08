// Differential tests against OpenSSL (native build only): random keys, initial values and
// lengths for every cipher type and mode, whole and split across calls, with the chaining
// value compared too; the MAC against padded CBC; SHA-1 on lengths around block boundaries.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aes.h"
#include "cipher_mode.h"
#include "nvcrypt.h"
#include "sha1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Single DES lives in OpenSSL 3's legacy provider.
class OpenSslProviders : public ::testing::Environment {
   public:
    // Once a provider is loaded explicitly, OpenSSL 3 no longer loads the default provider on its
    // own, so it is loaded here next to legacy for the AES ciphers.
    void SetUp() override {
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
        ASSERT_NE(legacy_, nullptr) << "OpenSSL legacy provider not available";
    }
    void TearDown() override {
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        if (default_) OSSL_PROVIDER_unload(default_);
    }

   private:
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
};
// Registering the environment makes SetUp run before any test; gtest takes ownership of the
// object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new OpenSslProviders);

struct TypeInfo {
    int32_t type;
    const char* prefix;  // OpenSSL cipher name before the mode
    size_t keyLength;
    // Block size in bytes: 8 for the DES types, 16 for AES.
    uint32_t block;
};
const TypeInfo kTypes[] = {
    {DES, "DES", 8, 8},          {DES3, "DES-EDE", 16, 8},    {AES128, "AES-128", 16, 16},
    {AES192, "AES-192", 24, 16}, {AES256, "AES-256", 32, 16},
};
// Indexed directly by the mode value, so slot 0 stays unused.
const char* const kModeNames[] = {"", "ECB", "CBC", "CFB", "OFB"};

Bytes Random(std::mt19937& rng, size_t n) {
    Bytes v(n);
    // Each 32-bit draw is cut to its low byte.
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// OpenSSL's result and its chaining value afterwards.
void OpenSsl(const TypeInfo& t, int mode, bool encrypt, const Bytes& key, const Bytes& iv, Bytes& data, Bytes* chain) {
    // Builds names such as "AES-128-CBC" or "DES-EDE-OFB"; a 16-byte key with "DES-EDE" is two-key
    // triple DES.
    const std::string name = std::string(t.prefix) + "-" + kModeNames[mode];
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
    ASSERT_NE(cipher, nullptr) << name;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB takes no IV, so null is passed.
    ASSERT_EQ(EVP_CipherInit_ex2(ctx, cipher, key.data(), mode == ECB ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr),
              1);
    // Padding is off, so output length equals input length; the callers always pass whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(data.size() + 32);
    int n = 0;
    ASSERT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size())), 1);
    ASSERT_EQ(size_t(n), data.size());
    std::copy(out.begin(), out.begin() + n, data.begin());
    if (mode != ECB) {
        // Reads the IV as it stands after the update, which the split test compares with the
        // chaining value the context reports.
        chain->assign(t.block, 0);
        ASSERT_EQ(EVP_CIPHER_CTX_get_updated_iv(ctx, chain->data(), t.block), 1);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

TEST(AgainstOpenSsl, EveryCipherTypeAndModeWholeAndSplit) {
    // A fixed seed makes every key, length and split repeat from run to run.
    std::mt19937 rng(20261217);
    for (const auto& t : kTypes) {
        const bool aes = t.block == 16;
        for (int mode = ECB; mode <= OFB; ++mode) {
            for (int trial = 0; trial < 24; ++trial) {
                SCOPED_TRACE(std::string(t.prefix) + "-" + kModeNames[mode] + " trial " + std::to_string(trial));
                const Bytes key = Random(rng, t.keyLength);
                const Bytes iv = Random(rng, t.block);
                // Zero to 39 blocks, so empty messages are covered too.
                const size_t blocks = rng() % 40;
                const Bytes plain = Random(rng, blocks * t.block);
                for (bool encrypt : {true, false}) {
                    Bytes expected = plain, expectedChain;
                    OpenSsl(t, mode, encrypt, key, iv, expected, &expectedChain);

                    // One-shot export.
                    Bytes once = plain;
                    auto onceFn = aes ? (encrypt ? NVCryptAesEncryptOnce : NVCryptAesDecryptOnce)
                                      : (encrypt ? NVCryptDesEncryptOnce : NVCryptDesDecryptOnce);
                    // An empty message still needs a valid pointer: the one-shot calls refuse null data.
                    uint8_t spare = 0;
                    // The one-shot exports take the same arguments, so the choice by type and
                    // direction is made once.
                    uint8_t* onceData = once.empty() ? &spare : once.data();
                    ASSERT_EQ(onceFn(t.type, mode, iv.data(), key.data(), onceData, uint32_t(once.size())), NOERROR);
                    EXPECT_EQ(once, expected) << (encrypt ? "encrypt" : "decrypt");

                    // A context, split at random block boundaries, with its chaining value.
                    CipherMode* ctx = nullptr;
                    auto create = aes ? NVCryptAesCreateContext : NVCryptDesCreateContext;
                    auto run = aes ? (encrypt ? NVCryptAesEncrypt : NVCryptAesDecrypt)
                                   : (encrypt ? NVCryptDesEncrypt : NVCryptDesDecrypt);
                    ASSERT_EQ(create(&ctx, t.type, mode, iv.data(), key.data()), NOERROR);
                    Bytes split = plain;
                    size_t done = 0;
                    while (done < blocks) {
                        // Each call takes between 1 and all remaining blocks, so the loop always
                        // ends and never makes an empty call.
                        const size_t take = 1 + rng() % (blocks - done);
                        ASSERT_EQ(run(ctx, split.data() + done * t.block, uint32_t(take * t.block)), NOERROR);
                        done += take;
                    }
                    EXPECT_EQ(split, expected) << (encrypt ? "encrypt split" : "decrypt split");
                    // The chaining value is compared only when at least one block went through the
                    // context.
                    if (mode != ECB && blocks > 0) {
                        Bytes chain(t.block);
                        auto getIv = aes ? NVCryptAesGetIV : NVCryptDesGetIV;
                        ASSERT_EQ(getIv(ctx, chain.data()), NOERROR);
                        EXPECT_EQ(chain, expectedChain) << "chaining value";
                    }
                    (aes ? NVCryptAesDestroyContext : NVCryptDesDestroyContext)(&ctx);

                    // The portable AES code on its own, whatever the exports chose.
                    if (aes) {
                        // The third argument is the key length in 32-bit words, e.g. 32 bytes for
                        // AES-256 gives 8.
                        auto* c = new AesCipher(key.data(), uint32_t(t.keyLength / 4), AesCipher::Impl::Portable);
                        std::unique_ptr<CipherMode> m;
                        switch (mode) {
                            case ECB:
                                m = std::make_unique<EcbMode>(c);
                                break;
                            case CBC:
                                m = std::make_unique<CbcMode>(c, iv.data());
                                break;
                            case CFB:
                                m = std::make_unique<CfbMode>(c, iv.data());
                                break;
                            default:
                                m = std::make_unique<OfbMode>(c, iv.data());
                                break;
                        }
                        Bytes portable = plain;
                        if (encrypt) {
                            // The mode classes take a count of blocks, not of bytes.
                            m->EncryptBlocks(portable.data(), blocks);
                        } else {
                            m->DecryptBlocks(portable.data(), blocks);
                        }
                        EXPECT_EQ(portable, expected) << "portable AES";
                    }
                }
            }
        }
    }
}

// The MAC equals the last block of OpenSSL's CBC with a zero IV over the message, 0x80 and
// zero bytes, for random keys, lengths and splits.
TEST(AgainstOpenSsl, MacIsCbcOverPaddedMessage) {
    std::mt19937 rng(97);
    for (int32_t type : {DES, DES3}) {
        // DES uses row 0 of kTypes and DES3 row 1.
        const TypeInfo& t = kTypes[type == DES ? 0 : 1];
        for (int trial = 0; trial < 200; ++trial) {
            const Bytes key = Random(rng, t.keyLength);
            const size_t n = rng() % 100;
            const Bytes msg = Random(rng, n);
            Bytes padded = msg;
            // Appends 0x80, then zeros to a multiple of 8. For n = 5 that gives 8 bytes; for n = 8
            // it gives 16.
            padded.push_back(0x80);
            while (padded.size() % 8) padded.push_back(0);
            Bytes chain;
            OpenSsl(t, CBC, true, key, Bytes(8, 0), padded, &chain);
            // CBC with a zero IV over the padded message; its last 8 bytes are the expected MAC.
            const Bytes expected(padded.end() - 8, padded.end());

            uint8_t mac[8];
            ASSERT_EQ(NVCryptDesCertificateOnce(type, key.data(), msg.data(), int32_t(n), mac), NOERROR);
            EXPECT_EQ(Bytes(mac, mac + 8), expected) << type << " n=" << n;

            DesMac* ctx = nullptr;
            ASSERT_EQ(NVCryptDesStartCertificate(&ctx, type, key.data()), NOERROR);
            size_t done = 0;
            while (done < n) {
                // A take of zero is allowed, so empty updates are exercised along with the rest.
                const size_t take = rng() % (n - done + 1);
                ASSERT_EQ(NVCryptDesUpdateCertificate(ctx, msg.data() + done, int32_t(take)), NOERROR);
                done += take;
            }
            ASSERT_EQ(NVCryptDesEndCertificate(&ctx, mac), NOERROR);
            EXPECT_EQ(Bytes(mac, mac + 8), expected) << type << " streamed n=" << n;
        }
    }
}

TEST(AgainstOpenSsl, Sha1AroundBlockBoundaries) {
    std::mt19937 rng(4242);
    std::vector<size_t> lengths;
    // Lengths within 9 bytes on each side of 0, 64, 128, 4096 and 65536, negatives skipped, then
    // 50 random lengths below 3000.
    for (size_t base : {0, 64, 128, 4096, 65536}) {
        for (int d = -9; d <= 9; ++d) {
            if (int(base) + d >= 0) lengths.push_back(size_t(int(base) + d));
        }
    }
    for (int i = 0; i < 50; ++i) lengths.push_back(rng() % 3000);
    for (size_t n : lengths) {
        const Bytes msg = Random(rng, n);
        uint8_t expected[20];
        unsigned int len = 0;
        // OpenSSL's one-shot digest gives the reference value.
        ASSERT_EQ(EVP_Digest(msg.data(), n, expected, &len, EVP_sha1(), nullptr), 1);
        uint8_t digest[20];
        ASSERT_EQ(NVCryptShaOnce(msg.data(), uint32_t(n), digest), NOERROR);
        EXPECT_EQ(Bytes(digest, digest + 20), Bytes(expected, expected + 20)) << "n=" << n;

        Sha1Context* ctx = nullptr;
        ASSERT_EQ(NVCryptShaStart(&ctx), NOERROR);
        size_t done = 0;
        while (done < n) {
            // As with the MAC, a take of zero sends empty appends between the real ones.
            const size_t take = rng() % (n - done + 1);
            ASSERT_EQ(NVCryptShaAppend(ctx, msg.data() + done, uint32_t(take)), NOERROR);
            done += take;
        }
        ASSERT_EQ(NVCryptShaEnd(&ctx, digest), NOERROR);
        EXPECT_EQ(Bytes(digest, digest + 20), Bytes(expected, expected + 20)) << "split n=" << n;
    }
}

}  // namespace
