// EC-161 exports 80 to 90 through nvcrypt.dll, bound by ordinal as the crypto control binds
// them: the export table, and every export called once through the loaded library.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "nvcrypt.h"
#include "pe_image.h"

namespace {

using CreateFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context**, int32_t);
using FromParamsFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context**, const uint8_t*);
using DestroyFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context**);
using PublicKeyFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, uint8_t*, uint8_t*);
using GenerateFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, uint8_t*, uint8_t*, const uint8_t*, int32_t);
using VerifyFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, const uint8_t*, const uint8_t*, const uint8_t*);
using HashVerifyFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
using SecretFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, const uint8_t*, const uint8_t*, uint8_t*);
using SessionFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                                            uint8_t*);
using SetupFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, uint8_t*, const uint8_t*, int32_t);
using MultiplyGFn = NVCRYPTERROR(NVCRYPTAPI*)(EC161Context*, const uint8_t*, int32_t, uint8_t*);
using VoidFn = NVCRYPTERROR(NVCRYPTAPI*)(void);

const nvtest::PeExport kExports[] = {
    {80, "NVCryptEC161CreateContext"},  {81, "NVCryptEC161CreateContextFromParams"},
    {82, "NVCryptEC161DestroyContext"}, {83, "NVCryptEC161GetPublicKey"},
    {84, "NVCryptEC161GenerateKeyPair"}, {85, "NVCryptEC161Verify"},
    {86, "NVCryptEC161HashAndVerify"},  {87, "NVCryptEC161SharedSecret"},
    {88, "NVCryptEC161SessionKey"},     {89, "NVCryptEC161SetupPrivateKey"},
    {90, "NVCryptEC161MultiplyG"},
};

// Built-in set 1 as a 66-byte record.
const uint8_t kSet1[66] = {
    0x2D, 0x21, 0x24, 0x29, 0x8D, 0x6C, 0xC4, 0x08, 0x69, 0xC7, 0x2D, 0x73, 0xDC, 0x60, 0x6D, 0x82, 0x61,
    0xE1, 0xB7, 0xF3, 0xE1, 0x95, 0x01, 0xE9, 0x13, 0x1A, 0xBF, 0x0B, 0x76, 0x72, 0xA0, 0x7A, 0x44, 0xBE,
    0x6A, 0xA1, 0xF7, 0xBD, 0x46, 0x8B, 0x42, 0x7B, 0x11, 0x86, 0xE2, 0xB6, 0x07, 0xC4, 0x94, 0x3E, 0x2B,
    0x28, 0xB9, 0x6E, 0x4C, 0xB6, 0x23, 0x9D, 0x5B, 0xF9, 0x65, 0xAA, 0xC9, 0x2D, 0xD0, 0x01,
};

// Ec161Dll loads the library for each test and frees it afterwards, as the fixture in the
// export-table test does.
class Ec161Dll : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(nvtest::BinPath("nvcrypt.dll").c_str());
        ASSERT_NE(module_, nullptr) << "nvcrypt.dll not loaded, error " << GetLastError();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    // Bind turns the ordinal into an LPCSTR through uintptr_t, which makes GetProcAddress look it
    // up by ordinal. A failed lookup adds a failure and returns null.
    template <typename T>
    T Bind(int ordinal) {
        T fn = reinterpret_cast<T>(reinterpret_cast<void*>(
            GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal)))));
        EXPECT_NE(fn, nullptr) << ordinal;
        return fn;
    }
    HMODULE module_ = nullptr;
};

TEST_F(Ec161Dll, ExportsCarryTheirOrdinalsAndNames) {
    std::vector<nvtest::PeExport> exports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeExports(nvtest::BinPath("nvcrypt.dll"), &exports, &error)) << error;
    std::vector<nvtest::PeExport> mine;
    for (const auto& e : exports)
        if (e.ordinal >= 80 && e.ordinal <= 90) mine.push_back(e);
    EXPECT_EQ(mine, std::vector<nvtest::PeExport>(std::begin(kExports), std::end(kExports)));
    for (const auto& e : kExports) {
        void* byName = reinterpret_cast<void*>(GetProcAddress(module_, e.name.c_str()));
        void* byOrdinal = reinterpret_cast<void*>(
            GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(e.ordinal))));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name;
    }
}

TEST_F(Ec161Dll, EveryExportWorksThroughTheLibrary) {
    auto create = Bind<CreateFn>(80);
    auto fromParams = Bind<FromParamsFn>(81);
    auto destroy = Bind<DestroyFn>(82);
    auto publicKey = Bind<PublicKeyFn>(83);
    auto generate = Bind<GenerateFn>(84);
    auto verify = Bind<VerifyFn>(85);
    auto hashVerify = Bind<HashVerifyFn>(86);
    auto secret = Bind<SecretFn>(87);
    auto session = Bind<SessionFn>(88);
    auto setup = Bind<SetupFn>(89);
    auto multiplyG = Bind<MultiplyGFn>(90);
    // Ordinals 60 and 61 are bound as argument-less calls and used here to start and stop the
    // random generator that key generation needs.
    auto randomInit = Bind<VoidFn>(60);
    auto randomTerm = Bind<VoidFn>(61);
    // Any null binding has already added a failure, and this stops the test before it calls
    // through a null pointer.
    ASSERT_FALSE(HasFailure());

    EC161Context* ctx = nullptr;
    // Set 4 is refused and valid sets are 1 to 3. Set 3 then gives the context used for the rest
    // of the test.
    EXPECT_EQ(create(&ctx, 4), ERRORPARM);
    ASSERT_EQ(create(&ctx, 3), NOERROR);
    EC161Context* fromRecord = nullptr;
    ASSERT_EQ(fromParams(&fromRecord, kSet1), NOERROR);
    uint8_t bad[66];
    std::memcpy(bad, kSet1, 66);
    // Byte 43 of the record holds the cofactor. The value 4 is a multiple of 4, which the record
    // check refuses with ERRORECBADPARAMS.
    bad[43] = 4;
    EC161Context* refused = nullptr;
    EXPECT_EQ(fromParams(&refused, bad), ERRORECBADPARAMS);
    // A refused creation leaves the handle as it was, here nullptr.
    EXPECT_EQ(refused, nullptr);

    // keys from numbers, and the public key of 1 is G
    const uint8_t numA[3] = {0x12, 0x34, 0x56}, numB[30] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    uint8_t privA[21], privB[21], pubA[22], pubB[22];
    ASSERT_EQ(setup(ctx, privA, numA, 3), NOERROR);
    ASSERT_EQ(setup(ctx, privB, numB, 30), NOERROR);
    ASSERT_EQ(publicKey(ctx, privA, pubA), NOERROR);
    ASSERT_EQ(publicKey(ctx, privB, pubB), NOERROR);
    uint8_t point[42];
    const uint8_t one = 1;
    // Multiplying G by the scalar 1 gives G itself. Its x, the first 21 bytes of the output, must
    // equal the x the record stores at offset 44.
    ASSERT_EQ(multiplyG(fromRecord, &one, 1, point), NOERROR);
    EXPECT_EQ(0, std::memcmp(point, kSet1 + 44, 21));

    uint8_t s1[21], s2[21], k1[20], k2[20];
    ASSERT_EQ(secret(ctx, privA, pubB, s1), NOERROR);
    ASSERT_EQ(secret(ctx, privB, pubA, s2), NOERROR);
    // Each side combines its own private key with the other side's public key, and both must reach
    // the same 21-byte secret.
    EXPECT_EQ(0, std::memcmp(s1, s2, 21));
    ASSERT_EQ(session(ctx, privA, pubB, numB, 30, k1), NOERROR);
    ASSERT_EQ(session(ctx, privB, pubA, numB, 30, k2), NOERROR);
    // Session keys derived from the same secret and the same extra bytes must match too.
    EXPECT_EQ(0, std::memcmp(k1, k2, 20));

    // c = 0 never verifies
    uint8_t sig[42] = {}, hash[20] = {};
    // c is the first 21 bytes of the signature and stays zero, while d is the last 21 bytes and
    // becomes 1. Verification must refuse a zero c whatever d is.
    sig[41] = 1;
    EXPECT_EQ(verify(ctx, sig, pubA, hash), ERRORECBADSIGNATURE);
    // A null data pointer with length 10 is hashed as ten zero bytes. The signature is still
    // refused because of its zero c.
    EXPECT_EQ(hashVerify(ctx, sig, pubA, nullptr, 10), ERRORECBADSIGNATURE);

    // key generation needs the random generator
    uint8_t privG[21], pubG[22];
    // Before randomInit the generator isn't running, and key generation returns ERRORRNDNOTINIT.
    EXPECT_EQ(generate(ctx, privG, pubG, nullptr, 0), ERRORRNDNOTINIT);
    ASSERT_EQ(randomInit(), NOERROR);
    EXPECT_EQ(generate(ctx, privG, pubG, numB, 30), NOERROR);
    uint8_t pubCheck[22];
    EXPECT_EQ(publicKey(ctx, privG, pubCheck), NOERROR);
    // The public key recomputed from the generated private key must equal the one generation
    // produced.
    EXPECT_EQ(0, std::memcmp(pubG, pubCheck, 22));
    EXPECT_EQ(randomTerm(), NOERROR);

    EXPECT_EQ(destroy(&fromRecord), NOERROR);
    EXPECT_EQ(destroy(&ctx), NOERROR);
    EXPECT_EQ(ctx, nullptr);
    // The first destroy set ctx to nullptr, so the second call gets a null handle and ERRORPARM.
    EXPECT_EQ(destroy(&ctx), ERRORPARM);
}

}  // namespace
