// nvcrypt.dll under Wine: the EC-167 exports at ordinals 100 to 109 with their names, the
// same entry by name and by ordinal, and one call of every export through the loaded DLL.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ec167_vectors.h"
#include "nvcrypt.h"
#include "pe_image.h"

namespace {

using namespace ec167_vectors;

// The names are in ordinal order: index i is ordinal 100 + i. The export-table test and F rely on
// this order.
const char* const kNames[] = {
    "NVCryptEC167CreateContext",   "NVCryptEC167CreateContextFromParams", "NVCryptEC167DestroyContext",
    "NVCryptEC167GetPublicKey",    "NVCryptEC167GenerateKeyPair",         "NVCryptEC167Verify",
    "NVCryptEC167HashAndVerify",   "NVCryptEC167SharedSecret",            "NVCryptEC167SessionKey",
    "NVCryptEC167SetupPrivateKey",
};

// Reads the export table from the DLL file on disk. Each ordinal from 100 to 109 must exist with
// its name, and no other ordinal may carry that name.
TEST(Ec167Dll, ExportTableHasOrdinals100To109WithNames) {
    std::vector<nvtest::PeExport> exports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeExports(nvtest::BinPath("nvcrypt.dll"), &exports, &error)) << error;
    for (int i = 0; i < 10; ++i) {
        bool found = false;
        for (const auto& e : exports) {
            if (e.ordinal == static_cast<uint32_t>(100 + i)) {
                EXPECT_EQ(e.name, kNames[i]);
                found = true;
            } else {
                // A second export with the same name at another ordinal fails here.
                EXPECT_NE(e.name, kNames[i]) << "at ordinal " << e.ordinal;
            }
        }
        EXPECT_TRUE(found) << "ordinal " << 100 + i;
    }
}

// Loads the DLL for each test and resolves all ten exports by ordinal. Each must match the address
// found by name.
class Ec167DllCalls : public ::testing::Test {
protected:
    void SetUp() override {
        dll = LoadLibraryA(nvtest::BinPath("nvcrypt.dll").c_str());
        ASSERT_NE(dll, nullptr);
        for (int i = 0; i < 10; ++i) {
            // MAKEINTRESOURCEA passes the ordinal as an integer in the name argument, which
            // GetProcAddress treats as an ordinal lookup.
            FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(100 + i));
            ASSERT_NE(byOrdinal, nullptr) << 100 + i;
            EXPECT_EQ(byOrdinal, GetProcAddress(dll, kNames[i])) << kNames[i];
            fn[i] = byOrdinal;
        }
    }
    void TearDown() override {
        // FreeLibrary is called only when the load succeeded, because a failed SetUp leaves dll
        // null.
        if (dll) FreeLibrary(dll);
    }
    // Valid only for ordinals 100 to 109. For example, ordinal 105 reads fn[5].
    template <class T>
    T* F(int ordinal) {
        // The FARPROC is cast through void* to the typed function pointer taken from the export's
        // declaration.
        return reinterpret_cast<T*>(reinterpret_cast<void*>(fn[ordinal - 100]));
    }
    // Looks up an export outside the ten by ordinal each time. The callers check the result for
    // null before using it.
    template <class T>
    T* Other(int ordinal) {
        return reinterpret_cast<T*>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
    }
    HMODULE dll = nullptr;
    FARPROC fn[10] = {};
};

TEST_F(Ec167DllCalls, EveryExportOnce) {
    auto create = F<decltype(NVCryptEC167CreateContext)>(100);
    auto createFrom = F<decltype(NVCryptEC167CreateContextFromParams)>(101);
    auto destroy = F<decltype(NVCryptEC167DestroyContext)>(102);
    auto getPublic = F<decltype(NVCryptEC167GetPublicKey)>(103);
    auto generate = F<decltype(NVCryptEC167GenerateKeyPair)>(104);
    auto verify = F<decltype(NVCryptEC167Verify)>(105);
    auto hashVerify = F<decltype(NVCryptEC167HashAndVerify)>(106);
    auto shared = F<decltype(NVCryptEC167SharedSecret)>(107);
    auto session = F<decltype(NVCryptEC167SessionKey)>(108);
    auto setup = F<decltype(NVCryptEC167SetupPrivateKey)>(109);

    const Bytes& priv = kPriv;
    const Bytes& pub = kPub;
    const Bytes& sig = kSig;
    const Bytes& hash = kHashAbc;
    const Bytes& priv2 = kPriv2;
    const Bytes& pub2 = kPub2;
    const Bytes& secret = kSecret;
    const Bytes& record = kRecord1;
    // The record must be 64 bytes, because the steps below edit byte 22 and read bytes 43 to 63.
    ASSERT_EQ(record.size(), 64u);

    EC167Context* ctx = nullptr;
    EXPECT_EQ(create(&ctx, 0), ERRORPARM);
    EXPECT_EQ(create(&ctx, 6), ERRORPARM);
    for (int set = 1; set <= 5; ++set) {
        ASSERT_EQ(create(&ctx, set), NOERROR) << set;
        EXPECT_EQ(destroy(&ctx), NOERROR);
        EXPECT_EQ(ctx, nullptr);
    }
    EXPECT_EQ(destroy(&ctx), ERRORPARM);
    Bytes bad = record;
    // 20 full bytes give 160 bits. The highest set bit of 0x20 is bit 5, so n becomes 160 + 6 =
    // 166 bits.
    bad[22] = 0x20;  // n of 166 bits
    EXPECT_EQ(createFrom(&ctx, bad.data()), ERRORECBADPARAMS);
    // This record equals built-in set 1, so the fixed vectors apply to this context.
    ASSERT_EQ(createFrom(&ctx, record.data()), NOERROR);

    Bytes p = priv, q(21);
    ASSERT_EQ(getPublic(ctx, p.data(), q.data()), NOERROR);
    EXPECT_EQ(q, pub);
    Bytes one(21, 0), g(21);
    one[20] = 1;
    ASSERT_EQ(getPublic(ctx, one.data(), g.data()), NOERROR);
    // Scalar 1 gives the generator itself, which the record stores in compressed form in its last
    // 21 bytes.
    EXPECT_EQ(g, Bytes(record.begin() + 43, record.end())) << "1*G is the compressed generator";

    EXPECT_EQ(verify(ctx, sig.data(), pub.data(), hash.data()), NOERROR);
    Bytes flipped = sig;
    // Flipping bit 2 of byte 30 turns the signature into one that must fail as
    // ERRORECBADSIGNATURE.
    flipped[30] ^= 4;
    EXPECT_EQ(verify(ctx, flipped.data(), pub.data(), hash.data()), ERRORECBADSIGNATURE);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(hashVerify(ctx, sig.data(), pub.data(), abc, 3), NOERROR);
    EXPECT_EQ(hashVerify(ctx, sig.data(), pub.data(), abc, -3), ERRORPARM);

    Bytes s(21);
    ASSERT_EQ(shared(ctx, priv2.data(), pub.data(), s.data()), NOERROR);
    EXPECT_EQ(s, secret);
    // The all-zero peer key sends the secret to the point at infinity, which is a bad-parameters
    // error.
    EXPECT_EQ(shared(ctx, priv2.data(), Bytes(21, 0).data(), s.data()), ERRORECBADPARAMS) << "secret at O";

    uint8_t key[20], want[20];
    ASSERT_EQ(session(ctx, priv.data(), pub2.data(), nullptr, 0, key), NOERROR);
    auto shaOnce = Other<decltype(NVCryptShaOnce)>(43);
    ASSERT_NE(shaOnce, nullptr);
    ASSERT_EQ(shaOnce(secret.data(), 21, want), NOERROR);
    EXPECT_EQ(0, std::memcmp(key, want, 20));

    uint8_t out[21];
    EXPECT_EQ(setup(nullptr, out, abc, 3), ERRORPARM);
    EXPECT_EQ(setup(ctx, out, abc, 0), ERRORECBADPARAMS);
    ASSERT_EQ(setup(ctx, out, abc, 3), NOERROR);
    // "abc" is below n, so no reduction happens. It lands right-aligned in big-endian order:
    // out[18] = 'a', out[19] = 'b', out[20] = 'c'.
    EXPECT_EQ(out[18], 'a');
    EXPECT_EQ(out[20], 'c');

    // Key generation needs the random generator running.
    auto rndInit = Other<decltype(NVCryptRandomInit)>(60);
    auto rndTerm = Other<decltype(NVCryptRandomTerm)>(61);
    ASSERT_NE(rndInit, nullptr);
    ASSERT_NE(rndTerm, nullptr);
    Bytes gp(21), gq(21), check(21);
    // Generation before the generator starts must report ERRORRNDNOTINIT.
    EXPECT_EQ(generate(ctx, gp.data(), gq.data(), nullptr, 0), ERRORRNDNOTINIT);
    ASSERT_EQ(rndInit(), NOERROR);
    ASSERT_EQ(generate(ctx, gp.data(), gq.data(), abc, 3), NOERROR);
    EXPECT_EQ(rndTerm(), NOERROR);
    // The generator is already stopped here, and GetPublicKey still works. The derived key must
    // match gq.
    ASSERT_EQ(getPublic(ctx, gp.data(), check.data()), NOERROR);
    EXPECT_EQ(check, gq);

    // The context from createFrom is closed at the end, and the handle must be nulled.
    EXPECT_EQ(destroy(&ctx), NOERROR);
    EXPECT_EQ(ctx, nullptr);
}

}  // namespace
