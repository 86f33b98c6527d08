// Known-answer tests of the block ciphers and their modes: FIPS 81 (DES modes), FIPS 197
// Appendix C (AES), SP 800-38A Appendix F (AES in ECB, CBC, CFB128, OFB). Each vector runs
// through the one-shot exports, through a context block by block, and for AES through both
// the portable code and the hardware path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "aes.h"
#include "aes_tables.h"
#include "cpu_features.h"
#include "cipher_mode.h"
#include "des.h"
#include "nvcrypt.h"
#include "test_util.h"

using nvcrypt_test::Bytes;
using nvcrypt_test::Hex;

namespace {

// One known-answer case. The strings are hex. A null iv means no initial value is passed, as in
// the ECB cases.
struct Vector {
    const char* name;
    int32_t type;
    int32_t mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

// Three 8-byte DES blocks.
const char* const kFips81Plain =
    "4e6f772069732074"
    "68652074696d6520"
    "666f7220616c6c20";  // "Now is the time for all "
// Four 16-byte AES blocks shared by every SP 800-38A case.
const char* const kSp38aPlain =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const char* const kSp38aIv = "000102030405060708090a0b0c0d0e0f";
// The key strings are 16, 24 and 32 bytes, one for each AES key size.
const char* const kAes128Key = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kAes192Key = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* const kAes256Key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// Each entry gives the plaintext and the expected ciphertext. des3-k1k1 must reproduce fips81-cbc
// exactly.
const Vector kVectors[] = {
    // FIPS 81, appendix B to D: key 0123456789abcdef, IV 1234567890abcdef.
    {"fips81-ecb", DES, ECB, "0123456789abcdef", "1234567890abcdef", kFips81Plain,
     "3fa40e8a984d4815"
     "6a271787ab8883f9"
     "893d51ec4b563b53"},
    {"fips81-cbc", DES, CBC, "0123456789abcdef", "1234567890abcdef", kFips81Plain,
     "e5c7cdde872bf27c"
     "43e934008c389c0f"
     "683788499a7c05f6"},
    {"fips81-cfb64", DES, CFB, "0123456789abcdef", "1234567890abcdef", kFips81Plain,
     "f3096249c7f46e51"
     "a69e839b1a92f784"
     "03467133898ea622"},
    {"fips81-ofb64", DES, OFB, "0123456789abcdef", "1234567890abcdef", kFips81Plain,
     "f3096249c7f46e51"
     "35f24a242eeb3d3f"
     "3d6d5be3255af8c3"},
    // The classic worked example of the DES standard's key schedule.
    {"des-worked", DES, ECB, "133457799bbcdff1", nullptr, "0123456789abcdef", "85e813540f0ab405"},
    // Two-key triple DES with K2 = K1 is single DES.
    {"des3-k1k1", DES3, CBC, "0123456789abcdef0123456789abcdef", "1234567890abcdef", kFips81Plain,
     "e5c7cdde872bf27c"
     "43e934008c389c0f"
     "683788499a7c05f6"},
    // FIPS 197 appendix C.
    {"fips197-c1", AES128, ECB, "000102030405060708090a0b0c0d0e0f", nullptr, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"fips197-c2", AES192, ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", nullptr,
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"fips197-c3", AES256, ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // SP 800-38A appendix F.
    {"sp38a-ecb-aes128", AES128, ECB, kAes128Key, nullptr, kSp38aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97"
     "f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688"
     "7b0c785e27e8ad3f8223207104725dd4"},
    {"sp38a-cbc-aes128", AES128, CBC, kAes128Key, kSp38aIv, kSp38aPlain,
     "7649abac8119b246cee98e9b12e9197d"
     "5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516"
     "3ff1caa1681fac09120eca307586e1a7"},
    {"sp38a-cfb128-aes128", AES128, CFB, kAes128Key, kSp38aIv, kSp38aPlain,
     "3b3fd92eb72dad20333449f8e83cfb4a"
     "c8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4df"
     "c04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"sp38a-ofb-aes128", AES128, OFB, kAes128Key, kSp38aIv, kSp38aPlain,
     "3b3fd92eb72dad20333449f8e83cfb4a"
     "7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc"
     "304c6528f659c77866a510d9c1d6ae5e"},
    {"sp38a-ecb-aes192", AES192, ECB, kAes192Key, nullptr, kSp38aPlain,
     "bd334f1d6e45f25ff712a214571fa5cc"
     "974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e"
     "9a4b41ba738d6c72fb16691603c18e0e"},
    {"sp38a-cbc-aes192", AES192, CBC, kAes192Key, kSp38aIv, kSp38aPlain,
     "4f021db243bc633d7178183a9fa071e8"
     "b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0"
     "08b0e27988598881d920a9e64f5615cd"},
    {"sp38a-cfb128-aes192", AES192, CFB, kAes192Key, kSp38aIv, kSp38aPlain,
     "cdc80d6fddf18cab34c25909c99a4174"
     "67ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9"
     "c05f9f9ca9834fa042ae8fba584b09ff"},
    {"sp38a-ofb-aes192", AES192, OFB, kAes192Key, kSp38aIv, kSp38aPlain,
     "cdc80d6fddf18cab34c25909c99a4174"
     "fcc28b8d4c63837c09e81700c1100401"
     "8d9a9aeac0f6596f559c6d4daf59a5f2"
     "6d9f200857ca6c3e9cac524bd9acc92a"},
    {"sp38a-ecb-aes256", AES256, ECB, kAes256Key, nullptr, kSp38aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8"
     "591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d"
     "23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"sp38a-cbc-aes256", AES256, CBC, kAes256Key, kSp38aIv, kSp38aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
     "9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461"
     "b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"sp38a-cfb128-aes256", AES256, CFB, kAes256Key, kSp38aIv, kSp38aPlain,
     "dc7e84bfda79164b7ecd8486985d3860"
     "39ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f9"
     "75a385741ab9cef82031623d55b1e471"},
    {"sp38a-ofb-aes256", AES256, OFB, kAes256Key, kSp38aIv, kSp38aPlain,
     "dc7e84bfda79164b7ecd8486985d3860"
     "4febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c408"
     "0126141d67f37be8538f5a8be740e484"},
};

// Picks the AES exports and 16-byte blocks; any other type uses the DES ones.
bool IsAes(int32_t type) { return type == AES128 || type == AES192 || type == AES256; }

using OnceFn = NVCRYPTERROR (*)(int32_t, int32_t, const uint8_t*, const uint8_t*, uint8_t*, uint32_t);

class CipherKat : public ::testing::TestWithParam<Vector> {};

TEST_P(CipherKat, OneShotExports) {
    const Vector& v = GetParam();
    const bool aes = IsAes(v.type);
    const OnceFn enc = aes ? NVCryptAesEncryptOnce : NVCryptDesEncryptOnce;
    const OnceFn dec = aes ? NVCryptAesDecryptOnce : NVCryptDesDecryptOnce;
    const auto key = Bytes(v.key);
    // An ECB case gets an empty vector, and the calls below then pass a null pointer instead of
    // that vector's data.
    const auto iv = v.iv ? Bytes(v.iv) : std::vector<uint8_t>();
    auto data = Bytes(v.plain);
    ASSERT_EQ(enc(v.type, v.mode, v.iv ? iv.data() : nullptr, key.data(), data.data(), uint32_t(data.size())), NOERROR);
    EXPECT_EQ(Hex(data), v.cipher);
    // Decrypting in place must restore the plaintext hex exactly.
    ASSERT_EQ(dec(v.type, v.mode, v.iv ? iv.data() : nullptr, key.data(), data.data(), uint32_t(data.size())), NOERROR);
    EXPECT_EQ(Hex(data), v.plain);
}

// A context fed one block per call gives the same bytes as one call over the message.
TEST_P(CipherKat, ContextBlockByBlock) {
    const Vector& v = GetParam();
    const bool aes = IsAes(v.type);
    // Every plaintext is a whole number of blocks, so stepping by bs covers the data exactly. For
    // example, the FIPS 81 text is three 8-byte calls and SP 800-38A is four 16-byte calls.
    const uint32_t bs = aes ? 16 : 8;
    const auto key = Bytes(v.key);
    const auto iv = v.iv ? Bytes(v.iv) : std::vector<uint8_t>();
    auto data = Bytes(v.plain);
    CipherMode* ctx = nullptr;
    auto create = aes ? NVCryptAesCreateContext : NVCryptDesCreateContext;
    auto encrypt = aes ? NVCryptAesEncrypt : NVCryptDesEncrypt;
    auto decrypt = aes ? NVCryptAesDecrypt : NVCryptDesDecrypt;
    auto setIv = aes ? NVCryptAesSetIV : NVCryptDesSetIV;
    auto destroy = aes ? NVCryptAesDestroyContext : NVCryptDesDestroyContext;
    ASSERT_EQ(create(&ctx, v.type, v.mode, v.iv ? iv.data() : nullptr, key.data()), NOERROR);
    for (size_t off = 0; off < data.size(); off += bs) ASSERT_EQ(encrypt(ctx, data.data() + off, bs), NOERROR);
    EXPECT_EQ(Hex(data), v.cipher);
    // Resets the chaining value before decrypting. Otherwise decryption would start from the value
    // left by the last encrypted block. For ECB cases this passes null, which resets to zeros.
    ASSERT_EQ(setIv(ctx, v.iv ? iv.data() : nullptr), NOERROR);
    for (size_t off = 0; off < data.size(); off += bs) ASSERT_EQ(decrypt(ctx, data.data() + off, bs), NOERROR);
    EXPECT_EQ(Hex(data), v.plain);
    ASSERT_EQ(destroy(&ctx), NOERROR);
}

// Test parameter names may hold only letters, digits and underscores, so a name like fips81-ecb
// becomes fips81_ecb.
INSTANTIATE_TEST_SUITE_P(Standards, CipherKat, ::testing::ValuesIn(kVectors), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Every AES path gives the standard bytes: the AES instructions, the byte-shuffle rounds and
// plain C, each with the key schedule of its own kind (the hardware case runs the portable
// code again on a CPU without AES instructions).
TEST(AesImplementations, StandardVectors) {
    using nvcrypt::InstructionPaths;
    // The destructor restores InstructionPaths::Best on any exit from the test, so later tests do
    // not run on the path chosen last here.
    struct Restore {
        ~Restore() { nvcrypt::SetInstructionPaths(InstructionPaths::Best); }
    } restore;
    for (auto paths : {InstructionPaths::Best, InstructionPaths::ShuffleOnly, InstructionPaths::Portable}) {
        for (const Vector& v : kVectors) {
            if (!IsAes(v.type)) continue;
            // Set again for each vector, inside the loop that chooses the path.
            nvcrypt::SetInstructionPaths(paths);
            SCOPED_TRACE(std::string(v.name) + " paths " + std::to_string(int(paths)));
            const auto key = Bytes(v.key);
            const auto iv = v.iv ? Bytes(v.iv) : std::vector<uint8_t>();
            // Every path choice is combined with both implementations. On a processor without AES
            // instructions, the Hardware case runs the portable code again.
            for (auto impl : {AesCipher::Impl::Portable, AesCipher::Impl::Hardware}) {
                // A fresh mode object is built for each direction. Decryption then starts from the
                // case's initial value, not from the chaining value left by encryption.
                auto make = [&]() -> std::unique_ptr<CipherMode> {
                    // The key length in 32-bit words: 16 bytes gives 4, 24 gives 6, 32 gives 8.
                    auto* c = new AesCipher(key.data(), uint32_t(key.size() / 4), impl);
                    const uint8_t* ivp = v.iv ? iv.data() : nullptr;
                    switch (v.mode) {
                        case ECB:
                            return std::make_unique<EcbMode>(c);
                        case CBC:
                            return std::make_unique<CbcMode>(c, ivp);
                        case CFB:
                            return std::make_unique<CfbMode>(c, ivp);
                        // OFB is the only mode left among the AES vectors.
                        default:
                            return std::make_unique<OfbMode>(c, ivp);
                    }
                };
                auto data = Bytes(v.plain);
                // Every AES plaintext is a whole number of 16-byte blocks, so the division is
                // exact.
                make()->EncryptBlocks(data.data(), data.size() / 16);
                EXPECT_EQ(Hex(data), v.cipher) << (impl == AesCipher::Impl::Portable ? "portable" : "hardware");
                make()->DecryptBlocks(data.data(), data.size() / 16);
                EXPECT_EQ(Hex(data), v.plain) << (impl == AesCipher::Impl::Portable ? "portable" : "hardware");
            }
        }
    }
}

// The byte-shuffle S-box (an inversion in the tower field) against the table, all 256 values.
TEST(AesImplementations, ShuffleSBoxMatchesTable) {
    // Runs only where the byte-shuffle path is available.
    if (!AesCipher::ShuffleAvailable()) GTEST_SKIP() << "no SSSE3 on this CPU";
    // Sixteen calls of 16 inputs each cover all 256 byte values.
    for (int base = 0; base < 256; base += 16) {
        uint8_t in[16], out[16], back[16];
        for (int i = 0; i < 16; ++i) in[i] = uint8_t(base + i);
        // A third argument of false is checked against the forward table, true against the inverse
        // table.
        aesvp::SubBytes(in, out, false);
        aesvp::SubBytes(in, back, true);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(out[i], aes_tables::kTables.sbox[base + i]) << base + i;
            EXPECT_EQ(back[i], aes_tables::kTables.inv[base + i]) << base + i;
        }
    }
}

// The hardware path's eight-block loops and their tails: lengths 1 to 20 blocks against the
// portable code, in every mode, encrypt and decrypt.
TEST(AesImplementations, AgreeOnEveryLengthAndMode) {
    // Runs only with AES instructions, so the Hardware implementation really differs from the
    // portable one.
    if (!AesCipher::HardwareAvailable()) GTEST_SKIP() << "no AES instructions on this CPU";
    // Twenty blocks covers two full eight-block groups plus a tail. Lengths 1 to 20 reach every
    // tail length from 0 to 7.
    std::vector<uint8_t> key(32), iv(16), msg(20 * 16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 13 + 1);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = uint8_t(i * 7 + 5);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 31 + 11);
    // The key length in words for AES-128, AES-192 and AES-256. The 32-byte key buffer is long
    // enough for nk = 8.
    for (uint32_t nk : {4u, 6u, 8u}) {
        for (int mode = ECB; mode <= OFB; ++mode) {
            for (size_t blocks = 1; blocks <= 20; ++blocks) {
                std::vector<uint8_t> out[2];
                std::vector<uint8_t> back[2];
                std::vector<uint8_t> chain[2];
                int idx = 0;
                for (auto impl : {AesCipher::Impl::Portable, AesCipher::Impl::Hardware}) {
                    AesCipher c(key.data(), nk, impl);
                    // Guards against the constructor quietly falling back, which would make the
                    // comparison below compare the portable code with itself.
                    ASSERT_EQ(c.UsesHardware(), impl == AesCipher::Impl::Hardware);
                    std::vector<uint8_t> d(msg.begin(), msg.begin() + blocks * 16), v = iv;
                    switch (mode) {
                        case ECB:
                            c.EncryptEcb(d.data(), blocks);
                            break;
                        case CBC:
                            c.EncryptCbc(d.data(), blocks, v.data());
                            break;
                        case CFB:
                            c.EncryptCfb(d.data(), blocks, v.data());
                            break;
                        default:
                            c.Ofb(d.data(), blocks, v.data());
                            break;
                    }
                    out[idx] = d;
                    // Keeps the chaining value after encryption, then resets v so decryption
                    // starts from the same initial value.
                    chain[idx] = v;
                    v = iv;
                    switch (mode) {
                        case ECB:
                            c.DecryptEcb(d.data(), blocks);
                            break;
                        case CBC:
                            c.DecryptCbc(d.data(), blocks, v.data());
                            break;
                        case CFB:
                            c.DecryptCfb(d.data(), blocks, v.data());
                            break;
                        default:
                            // OFB has a single entry point for both directions.
                            c.Ofb(d.data(), blocks, v.data());
                            break;
                    }
                    back[idx] = d;
                    ++idx;
                }
                EXPECT_EQ(out[0], out[1]) << "nk " << nk << " mode " << mode << " blocks " << blocks;
                // The implementations must agree on the final chaining value as well as the output
                // bytes.
                EXPECT_EQ(chain[0], chain[1]) << "nk " << nk << " mode " << mode << " blocks " << blocks;
                // The portable round trip must give back the message, and the hardware one must
                // match it.
                EXPECT_EQ(back[0], std::vector<uint8_t>(msg.begin(), msg.begin() + blocks * 16));
                EXPECT_EQ(back[1], back[0]);
            }
        }
    }
}

TEST(BlockCiphers, BlockSizes) {
    // Bytes after the first three are zero. Each cipher reads what it needs from a 32-byte buffer.
    const uint8_t key[32] = {1, 2, 3};
    EXPECT_EQ(DesCipher(key).BlockSize(), 8u);
    EXPECT_EQ(TripleDesCipher(key).BlockSize(), 8u);
    for (uint32_t nk : {4u, 6u, 8u}) {
        AesCipher aes(key, nk);
        EXPECT_EQ(aes.BlockSize(), 16u);
        // Round count is nk + 6: 10, 12 and 14 for the three key sizes.
        EXPECT_EQ(aes.Rounds(), nk + 6);
    }
}

// Parity bits are ignored; weak keys are accepted (a weak key's encipherment is an involution).
TEST(BlockCiphers, DesKeyParityAndWeakKeys) {
    const auto block = Bytes("0123456789abcdef");
    auto a = block, b = block;
    DesCipher(Bytes("0123456789abcdef").data()).EncryptBlock(a.data());
    DesCipher(Bytes("0022446688aaccee").data()).EncryptBlock(b.data());  // same key, parity bits cleared
    EXPECT_EQ(a, b);

    // Each of these keys must change the block on one encryption, then restore it on a second.
    for (const char* weak : {"0101010101010101", "fefefefefefefefe", "1f1f1f1f0e0e0e0e", "e0e0e0e0f1f1f1f1"}) {
        DesCipher c(Bytes(weak).data());
        auto x = block;
        c.EncryptBlock(x.data());
        EXPECT_NE(x, block) << weak;
        c.EncryptBlock(x.data());
        EXPECT_EQ(x, block) << weak;
    }
}

TEST(BlockCiphers, TripleDesWithEqualHalvesIsSingleDes) {
    const auto key = Bytes("133457799bbcdff1");
    auto key16 = key;
    // key16 is the 8-byte key twice, a two-key triple DES key with equal halves.
    key16.insert(key16.end(), key.begin(), key.end());
    DesCipher single(key.data());
    TripleDesCipher triple(key16.data());
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> x(8), y;
        for (int j = 0; j < 8; ++j) x[j] = uint8_t(i * 37 + j * 11);
        y = x;
        single.EncryptBlock(x.data());
        triple.EncryptBlock(y.data());
        // With equal halves, triple DES must match single DES in both directions, the same
        // equality the des3-k1k1 vector relies on.
        EXPECT_EQ(x, y);
        single.DecryptBlock(x.data());
        triple.DecryptBlock(y.data());
        EXPECT_EQ(x, y);
    }
}

TEST(BlockCiphers, DecryptUndoesEncrypt) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(0xa5 ^ (i * 29));
    // Each cipher is held through its BlockCipher base, so one loop tests them all through the
    // virtual calls.
    std::vector<std::unique_ptr<BlockCipher>> ciphers;
    ciphers.emplace_back(new DesCipher(key));
    ciphers.emplace_back(new TripleDesCipher(key));
    for (uint32_t nk : {4u, 6u, 8u}) {
        // Each AES key size is tested with both implementations.
        ciphers.emplace_back(new AesCipher(key, nk, AesCipher::Impl::Portable));
        ciphers.emplace_back(new AesCipher(key, nk, AesCipher::Impl::Hardware));
    }
    for (auto& c : ciphers) {
        uint8_t block[16], orig[16];
        for (int i = 0; i < 16; ++i) orig[i] = block[i] = uint8_t(i * 17);
        c->EncryptBlock(block);
        // Only the first BlockSize bytes are expected to change: 8 for DES, 16 for AES.
        EXPECT_NE(0, memcmp(block, orig, c->BlockSize()));
        c->DecryptBlock(block);
        // All 16 bytes are compared, so a DES cipher that wrote past its 8-byte block would also
        // fail here.
        EXPECT_EQ(0, memcmp(block, orig, 16));
    }
}

}  // namespace
