// Cipher contexts and one-shot calls through the exports: argument checks, the family check,
// partial blocks, the chaining value between calls, and the version export.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nvcrypt.h"
#include "test_util.h"

using nvcrypt_test::Bytes;
using nvcrypt_test::Hex;

namespace {

// One 32-byte key is handed to every create and one-shot call, whatever the type. Thirty-two bytes
// is the longest AES key, so the buffer is long enough for any type in either family.
const uint8_t kKey[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                          0x98, 0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                          0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
// The initial value is 16 bytes, one AES block. DES contexts get the same pointer; the later
// checks compare only its first f.block bytes.
const uint8_t kIv[16] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef,
                         0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Builds deterministic test data where byte i is seed + 29 * i, kept to 8 bits. Seed 1 gives 01 1e
// 3b 58 and so on. Because 29 is odd, no byte repeats within 256 bytes.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 29);
    return v;
}

// The two families behind one table, so every case runs for both.
struct Family {
    const char* name;
    // The block size in bytes: 8 for DES, 16 for AES. Every length and buffer size in the
    // parameterised tests is derived from it.
    uint32_t block;
    // Only the first ntypes entries are meaningful. The DES row has two types and leaves the third
    // slot as 0.
    int32_t types[3];
    int ntypes;
    // A type that belongs to the other family. Create and one-shot calls must refuse it.
    int32_t foreignType;
    // The function pointers are typed after the DES exports, and the AES exports are stored in the
    // same types. This only compiles because both families share each signature.
    decltype(&NVCryptDesCreateContext) create;
    decltype(&NVCryptDesDestroyContext) destroy;
    decltype(&NVCryptDesSetIV) setIv;
    decltype(&NVCryptDesGetIV) getIv;
    decltype(&NVCryptDesEncrypt) encrypt;
    decltype(&NVCryptDesDecrypt) decrypt;
    decltype(&NVCryptDesEncryptOnce) encryptOnce;
    decltype(&NVCryptDesDecryptOnce) decryptOnce;
};

// The DES row: 8-byte blocks, DES and DES3, with AES128 as the foreign type.
const Family kDes{"des", 8, {DES, DES3, 0}, 2, AES128, NVCryptDesCreateContext, NVCryptDesDestroyContext,
                  NVCryptDesSetIV, NVCryptDesGetIV, NVCryptDesEncrypt, NVCryptDesDecrypt, NVCryptDesEncryptOnce,
                  NVCryptDesDecryptOnce};
// The AES row: 16-byte blocks, all three key sizes, with DES as the foreign type.
const Family kAes{"aes", 16, {AES128, AES192, AES256}, 3, DES, NVCryptAesCreateContext, NVCryptAesDestroyContext,
                  NVCryptAesSetIV, NVCryptAesGetIV, NVCryptAesEncrypt, NVCryptAesDecrypt, NVCryptAesEncryptOnce,
                  NVCryptAesDecryptOnce};

// Each TEST_P below runs once with kDes and once with kAes.
class Contexts : public ::testing::TestWithParam<Family> {
protected:
    // Creates a context and checks it with EXPECT rather than ASSERT. If creation fails, the test
    // goes on and the later calls see a null context.
    CipherMode* Make(int32_t type, int32_t mode, const uint8_t* iv = kIv) {
        CipherMode* ctx = nullptr;
        EXPECT_EQ(GetParam().create(&ctx, type, mode, iv, kKey), NOERROR);
        EXPECT_NE(ctx, nullptr);
        return ctx;
    }
    // Reads the current chaining value into a vector of exactly one block.
    std::vector<uint8_t> Iv(CipherMode* ctx) {
        std::vector<uint8_t> v(GetParam().block);
        EXPECT_EQ(GetParam().getIv(ctx, v.data()), NOERROR);
        return v;
    }
};

TEST_P(Contexts, CreateRejectsBadArgumentsAndLeavesVariableNull) {
    const Family& f = GetParam();
    struct Case {
        int32_t type, mode;
        const uint8_t* key;
    } cases[] = {
        {f.foreignType, CBC, kKey}, {0, CBC, kKey}, {f.types[0], 0, kKey},
        {f.types[0], 5, kKey},      {f.types[0], -1, kKey}, {f.types[0], CBC, nullptr},
    };
    // The cases cover a foreign type, type 0, modes 0, 5 and -1, and a null key. Each must give
    // ERRORPARM.
    for (const auto& c : cases) {
        // The variable starts as a non-null sentinel. The check below can then show that a failed
        // create writes null, rather than leaving the variable as it was.
        CipherMode* ctx = reinterpret_cast<CipherMode*>(0x1234);
        EXPECT_EQ(f.create(&ctx, c.type, c.mode, kIv, c.key), ERRORPARM) << c.type << "/" << c.mode;
        EXPECT_EQ(ctx, nullptr) << c.type << "/" << c.mode;
    }
    // A null pointer to the result variable is refused too.
    EXPECT_EQ(f.create(nullptr, f.types[0], CBC, kIv, kKey), ERRORPARM);
}

TEST_P(Contexts, DestroyKeepsCallerVariableAndChecksArguments) {
    const Family& f = GetParam();
    CipherMode* ctx = Make(f.types[0], CBC);
    CipherMode* kept = ctx;
    EXPECT_EQ(f.destroy(&ctx), NOERROR);
    // Destroy does not null the caller's variable. The old pointer is only compared, never
    // dereferenced.
    EXPECT_EQ(ctx, kept);
    CipherMode* none = nullptr;
    // Both a variable holding null and a null pointer to the variable give ERRORPARM.
    EXPECT_EQ(f.destroy(&none), ERRORPARM);
    EXPECT_EQ(f.destroy(nullptr), ERRORPARM);
}

// A partial last block is left as it is on a context; a one-shot call refuses it outright.
TEST_P(Contexts, PartialBlocks) {
    const Family& f = GetParam();
    // Two whole blocks plus 4 trailing bytes.
    const uint32_t length = f.block * 2 + 4;  // 20 for DES, 36 for AES
    for (int32_t type : {f.types[0], f.types[f.ntypes - 1]}) {
        CipherMode* ctx = Make(type, CBC);
        auto data = Pattern(length);
        const auto orig = data;
        EXPECT_EQ(f.encrypt(ctx, data.data(), length), NOERROR);
        // Both whole blocks must have changed.
        EXPECT_NE(0, memcmp(data.data(), orig.data(), 2 * f.block));
        // The 4 bytes after the last whole block must come back untouched.
        EXPECT_EQ(0, memcmp(data.data() + 2 * f.block, orig.data() + 2 * f.block, 4));
        // The chaining value is the last whole ciphertext block.
        EXPECT_EQ(Iv(ctx), std::vector<uint8_t>(data.begin() + f.block, data.begin() + 2 * f.block));
        EXPECT_EQ(f.destroy(&ctx), NOERROR);

        // The one-shot calls get the original 20 or 36 bytes. Both directions must refuse them and
        // leave the buffer unchanged.
        auto once = orig;
        EXPECT_EQ(f.encryptOnce(type, CBC, kIv, kKey, once.data(), length), ERRORPARM);
        EXPECT_EQ(f.decryptOnce(type, CBC, kIv, kKey, once.data(), length), ERRORPARM);
        EXPECT_EQ(once, orig);
    }
}

TEST_P(Contexts, ZeroLengthChangesNothing) {
    const Family& f = GetParam();
    // Covers every mode, because each mode handles its chaining value in its own way.
    for (int32_t mode : {ECB, CBC, CFB, OFB}) {
        CipherMode* ctx = Make(f.types[0], mode);
        const auto before = Iv(ctx);
        auto data = Pattern(f.block);
        const auto orig = data;
        EXPECT_EQ(f.encrypt(ctx, data.data(), 0), NOERROR);
        EXPECT_EQ(f.decrypt(ctx, data.data(), 0), NOERROR);
        // A null buffer with length 0 is accepted on a context. Compare the one-shot call with
        // null data and length 0 further down, which is refused.
        EXPECT_EQ(f.encrypt(ctx, nullptr, 0), NOERROR);
        EXPECT_EQ(data, orig);
        // Zero-length calls must not move the chaining value.
        EXPECT_EQ(Iv(ctx), before);
        EXPECT_EQ(f.destroy(&ctx), NOERROR);
        // A one-shot call of length 0 passes its checks and changes nothing.
        EXPECT_EQ(f.encryptOnce(f.types[0], mode, kIv, kKey, data.data(), 0), NOERROR);
        EXPECT_EQ(data, orig);
    }
}

// One call over four blocks equals two calls of two blocks, for every chaining mode and both
// directions, and the chaining value ends the same.
TEST_P(Contexts, SplitCallsMatchOneCall) {
    const Family& f = GetParam();
    for (int t = 0; t < f.ntypes; ++t) {
        for (int32_t mode : {ECB, CBC, CFB, OFB}) {
            for (bool enc : {true, false}) {
                // Encrypt and decrypt share one signature, so the same loop body covers both
                // directions.
                auto run = enc ? f.encrypt : f.decrypt;
                CipherMode* one = Make(f.types[t], mode);
                CipherMode* two = Make(f.types[t], mode);
                // b is a copy of a, so both contexts start from identical input.
                auto a = Pattern(4 * f.block), b = a;
                EXPECT_EQ(run(one, a.data(), 4 * f.block), NOERROR);
                EXPECT_EQ(run(two, b.data(), 2 * f.block), NOERROR);
                EXPECT_EQ(run(two, b.data() + 2 * f.block, 2 * f.block), NOERROR);
                EXPECT_EQ(a, b) << f.types[t] << " mode " << mode << (enc ? " enc" : " dec");
                // Splitting the call must also leave the same chaining value behind, not just the
                // same bytes.
                EXPECT_EQ(Iv(one), Iv(two));
                f.destroy(&one);
                f.destroy(&two);
            }
        }
    }
}

// What the chaining value holds after a call, mode by mode.
TEST_P(Contexts, ChainingValueAfterCalls) {
    const Family& f = GetParam();
    const uint32_t b = f.block;
    const auto plain = Pattern(3 * b, 7);
    // ECB is left out here; its chaining value is covered by its own test.
    for (int32_t mode : {CBC, CFB, OFB}) {
        CipherMode* ctx = Make(f.types[0], mode);
        auto data = plain;
        ASSERT_EQ(f.encrypt(ctx, data.data(), 3 * b), NOERROR);
        // For CBC and CFB the expected chaining value is the last ciphertext block.
        std::vector<uint8_t> last(data.end() - b, data.end());
        if (mode == OFB) {
            // The last keystream block: ciphertext xor plaintext.
            for (uint32_t i = 0; i < b; ++i) last[i] ^= plain[2 * b + i];
        }
        // With 8-byte DES blocks and three blocks of data, the expected value is bytes 16 to 23 of
        // the output.
        EXPECT_EQ(Iv(ctx), last) << "mode " << mode;
        f.destroy(&ctx);
    }
    // OFB deciphers by enciphering again from the same chaining value.
    CipherMode* ctx = Make(f.types[0], OFB);
    auto data = plain;
    ASSERT_EQ(f.encrypt(ctx, data.data(), 3 * b), NOERROR);
    // The chaining value must go back to kIv first. After the first pass it holds the last
    // keystream block, and a second pass from there would apply a different keystream.
    ASSERT_EQ(f.setIv(ctx, kIv), NOERROR);
    ASSERT_EQ(f.encrypt(ctx, data.data(), 3 * b), NOERROR);
    EXPECT_EQ(data, plain);
    f.destroy(&ctx);
}

TEST_P(Contexts, EcbKeepsButIgnoresChainingValue) {
    const Family& f = GetParam();
    CipherMode* ctx = Make(f.types[0], ECB, kIv);
    // ECB ignores the given initial value: the context reads back as zeros even though kIv was
    // passed.
    EXPECT_EQ(Iv(ctx), std::vector<uint8_t>(f.block, 0)) << "ECB ignores the initial value it is given";
    auto a = Pattern(2 * f.block);
    ASSERT_EQ(f.encrypt(ctx, a.data(), 2 * f.block), NOERROR);
    ASSERT_EQ(f.setIv(ctx, kIv), NOERROR);
    // SetIV still stores the value, and GetIV returns it.
    EXPECT_EQ(Iv(ctx), std::vector<uint8_t>(kIv, kIv + f.block));
    auto b = Pattern(2 * f.block);
    ASSERT_EQ(f.encrypt(ctx, b.data(), 2 * f.block), NOERROR);
    // Identical plaintext gives identical ciphertext before and after SetIV, so the stored value
    // has no effect on ECB output.
    EXPECT_EQ(a, b);
    f.destroy(&ctx);
}

TEST_P(Contexts, NullInitialValueMeansZeros) {
    const Family& f = GetParam();
    // Uses the family's last type with a null initial value.
    CipherMode* ctx = Make(f.types[f.ntypes - 1], CBC, nullptr);
    EXPECT_EQ(Iv(ctx), std::vector<uint8_t>(f.block, 0));
    ASSERT_EQ(f.setIv(ctx, kIv), NOERROR);
    // A null pointer passed to SetIV resets the chaining value to zeros instead of being refused.
    ASSERT_EQ(f.setIv(ctx, nullptr), NOERROR);
    EXPECT_EQ(Iv(ctx), std::vector<uint8_t>(f.block, 0));
    f.destroy(&ctx);
}

TEST_P(Contexts, NullPointersGiveParameterError) {
    const Family& f = GetParam();
    uint8_t buf[32] = {0};
    EXPECT_EQ(f.setIv(nullptr, kIv), ERRORPARM);
    EXPECT_EQ(f.getIv(nullptr, buf), ERRORPARM);
    EXPECT_EQ(f.encrypt(nullptr, buf, f.block), ERRORPARM);
    EXPECT_EQ(f.decrypt(nullptr, buf, f.block), ERRORPARM);
    CipherMode* ctx = Make(f.types[0], CBC);
    EXPECT_EQ(f.getIv(ctx, nullptr), ERRORPARM);
    EXPECT_EQ(f.encrypt(ctx, nullptr, f.block), ERRORPARM);
    // A null buffer is refused even when the length of 3 is not a whole number of blocks.
    EXPECT_EQ(f.decrypt(ctx, nullptr, 3), ERRORPARM);
    f.destroy(&ctx);
    EXPECT_EQ(f.encryptOnce(f.types[0], CBC, kIv, nullptr, buf, f.block), ERRORPARM);
    // Unlike a context call, a one-shot call with null data is refused even at length 0.
    EXPECT_EQ(f.encryptOnce(f.types[0], CBC, kIv, kKey, nullptr, 0), ERRORPARM);
    EXPECT_EQ(f.decryptOnce(f.types[0], CBC, kIv, kKey, nullptr, f.block), ERRORPARM);
}

TEST_P(Contexts, OneShotRejectsTypeAndModeLeavingDataUnchanged) {
    const Family& f = GetParam();
    struct Case {
        int32_t type, mode;
    } cases[] = {{f.foreignType, CBC}, {0x20, CBC}, {f.types[0], 0}, {f.types[0], 5}};
    for (const auto& c : cases) {
        auto data = Pattern(2 * f.block);
        const auto orig = data;
        EXPECT_EQ(f.encryptOnce(c.type, c.mode, kIv, kKey, data.data(), 2 * f.block), ERRORPARM);
        EXPECT_EQ(f.decryptOnce(c.type, c.mode, kIv, kKey, data.data(), 2 * f.block), ERRORPARM);
        // Neither direction may touch the data when it refuses the arguments.
        EXPECT_EQ(data, orig);
    }
}

// The name generator turns the family name into the test suffix, /des or /aes.
INSTANTIATE_TEST_SUITE_P(Families, Contexts, ::testing::Values(kDes, kAes),
                         [](const auto& info) { return std::string(info.param.name); });

// A context of the other family is refused by every context export, and nothing is touched:
// counting 16-byte blocks on a DES context would run past the caller's data.
TEST(FamilyCheck, ContextsOfTheOtherFamilyAreRefused) {
    CipherMode* des = nullptr;
    CipherMode* aes = nullptr;
    ASSERT_EQ(NVCryptDesCreateContext(&des, DES3, CBC, kIv, kKey), NOERROR);
    ASSERT_EQ(NVCryptAesCreateContext(&aes, AES128, CBC, kIv, kKey), NOERROR);
    // The chaining values are saved so the end of the test can show that refused calls did not
    // change them.
    uint8_t desIv[8], aesIv[16];
    ASSERT_EQ(NVCryptDesGetIV(des, desIv), NOERROR);
    ASSERT_EQ(NVCryptAesGetIV(aes, aesIv), NOERROR);

    auto data = Pattern(32);
    const auto orig = data;
    uint8_t out[16];
    // The output buffer is filled with 0xee. A GetIV that wrote nothing leaves it reading as 32
    // 'e' characters in hex.
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(NVCryptAesEncrypt(des, data.data(), 32), ERRORPARM);
    EXPECT_EQ(NVCryptAesDecrypt(des, data.data(), 32), ERRORPARM);
    EXPECT_EQ(NVCryptAesSetIV(des, kIv), ERRORPARM);
    EXPECT_EQ(NVCryptAesGetIV(des, out), ERRORPARM);
    EXPECT_EQ(NVCryptDesEncrypt(aes, data.data(), 32), ERRORPARM);
    EXPECT_EQ(NVCryptDesDecrypt(aes, data.data(), 32), ERRORPARM);
    EXPECT_EQ(NVCryptDesSetIV(aes, kIv), ERRORPARM);
    EXPECT_EQ(NVCryptDesGetIV(aes, out), ERRORPARM);
    // A destroy through the wrong family is refused, so both contexts are still alive and are
    // destroyed properly at the end.
    EXPECT_EQ(NVCryptDesDestroyContext(&aes), ERRORPARM);
    EXPECT_EQ(NVCryptAesDestroyContext(&des), ERRORPARM);
    EXPECT_EQ(data, orig);
    EXPECT_EQ(Hex(out, 16), std::string(32, 'e'));

    // The buffer is 16 bytes so the same one fits both the DES and the AES chaining value.
    uint8_t after[16];
    ASSERT_EQ(NVCryptDesGetIV(des, after), NOERROR);
    EXPECT_EQ(0, memcmp(after, desIv, 8));
    ASSERT_EQ(NVCryptAesGetIV(aes, after), NOERROR);
    EXPECT_EQ(0, memcmp(after, aesIv, 16));
    EXPECT_EQ(NVCryptDesDestroyContext(&des), NOERROR);
    EXPECT_EQ(NVCryptAesDestroyContext(&aes), NOERROR);
}

TEST(Version, GetVer) {
    uint32_t v = 0;
    EXPECT_EQ(NVCryptGetVer(&v), NOERROR);
    // Pins the exact value the version export reports.
    EXPECT_EQ(v, 0x0102u);
    EXPECT_EQ(NVCryptGetVer(nullptr), ERRORPARM);
}

TEST(ResultCodes, ValuesAndAliases) {
    // Pins the numeric value of every result code.
    EXPECT_EQ(NOERROR, 0u);
    EXPECT_EQ(ERRORPARM, 0x3000000u);
    EXPECT_EQ(ERRORMISC, 0x3000001u);
    EXPECT_EQ(ERRORMEM, 0x3000002u);
    EXPECT_EQ(ERRORNOTALLOWED, 0x3000003u);
    EXPECT_EQ(ERRORMISSINGPARM, 0x3000004u);
    EXPECT_EQ(ERROREC161BADPARAMS, 0x3001000u);
    // Each EC alias must equal its 161-named code.
    EXPECT_EQ(ERRORECBADPARAMS, ERROREC161BADPARAMS);
    EXPECT_EQ(ERROREC161BADSIGNATURE, 0x3001001u);
    EXPECT_EQ(ERRORECBADSIGNATURE, ERROREC161BADSIGNATURE);
    EXPECT_EQ(ERRORRNDNOTINIT, 0x3002000u);
    EXPECT_EQ(ERRORRNDALREADYINIT, 0x3002001u);
}

}  // namespace
