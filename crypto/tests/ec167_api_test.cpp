// The EC-167 exports: argument checks, context lifetime, fixed vectors, key generation, the
// even-scalar rule and the point at infinity through the exports, and concurrent use of one
// context from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bignum.h"
#include "ec167.h"
#include "nvcrypt.h"
#include "ec167_vectors.h"
#include "sha1.h"

namespace {

using namespace ec167_vectors;

// Fixture that opens a context on built-in set 1 before each test and closes it afterwards. The
// vectors kPub, kSig and kOrder1 are checked against this context, and kRecord1 equals the set 1
// record.
class Ec167Api : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test if creation fails. ctx then stays null, so TearDown does not
    // try to destroy it.
    void SetUp() override { ASSERT_EQ(NVCryptEC167CreateContext(&ctx, 1), NOERROR); }
    // The destroy call must still report NOERROR here, so a test body that corrupted or freed the
    // context would show up as a failure.
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(NVCryptEC167DestroyContext(&ctx), NOERROR);
        }
    }
    EC167Context* ctx = nullptr;
};

// Runs without the fixture because it creates and destroys its own contexts. Sets 1 to 5 are
// accepted; 0, 6, negative and large set numbers are refused.
TEST(Ec167ApiContext, CreateAndDestroy) {
    // A non-null sentinel that is never dereferenced. Comparing the handle with it after a refused
    // call proves the export left the handle alone, which a null start value could not prove.
    EC167Context* const sentinel = reinterpret_cast<EC167Context*>(uintptr_t{0x1234});
    for (int set : {0, 6, -1, 1000}) {
        EC167Context* c = sentinel;
        EXPECT_EQ(NVCryptEC167CreateContext(&c, set), ERRORPARM) << set;
        EXPECT_EQ(c, sentinel);
    }
    EXPECT_EQ(NVCryptEC167CreateContext(nullptr, 1), ERRORPARM);
    // For each valid set, destroy must null the caller's handle. A second destroy on that null
    // handle must then give ERRORPARM.
    for (int set = 1; set <= 5; ++set) {
        EC167Context* c = nullptr;
        ASSERT_EQ(NVCryptEC167CreateContext(&c, set), NOERROR) << set;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(NVCryptEC167DestroyContext(&c), NOERROR);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(NVCryptEC167DestroyContext(&c), ERRORPARM) << "second destroy";
    }
    EXPECT_EQ(NVCryptEC167DestroyContext(nullptr), ERRORPARM);

    // From records: a built-in one, a null one, refused ones (the handle stays as it was).
    EXPECT_EQ(Bytes(Ec167BuiltinParams(1), Ec167BuiltinParams(1) + 64), kRecord1);
    EC167Context* c = nullptr;
    ASSERT_EQ(NVCryptEC167CreateContextFromParams(&c, Ec167BuiltinParams(3)), NOERROR);
    EXPECT_EQ(NVCryptEC167DestroyContext(&c), NOERROR);
    EXPECT_EQ(NVCryptEC167CreateContextFromParams(&c, nullptr), ERRORPARM);
    EXPECT_EQ(NVCryptEC167CreateContextFromParams(nullptr, Ec167BuiltinParams(3)), ERRORPARM);
    // The existing comments here and in the DLL test put n at record bytes 22 to 42. XOR 1 on byte
    // 42 flips the parity of n, so an odd built-in n becomes even and the record must be refused.
    Bytes rec(Ec167BuiltinParams(3), Ec167BuiltinParams(3) + 64);
    rec[42] ^= 1;  // even n
    c = sentinel;
    EXPECT_EQ(NVCryptEC167CreateContextFromParams(&c, rec.data()), ERRORECBADPARAMS);
    EXPECT_EQ(c, sentinel);
}

TEST_F(Ec167Api, FixedVectors) {
    Bytes priv = kPriv, pub(21);
    ASSERT_EQ(NVCryptEC167GetPublicKey(ctx, priv.data(), pub.data()), NOERROR);
    // The private key buffer is writable, and a later test shows GetPublicKey may write back a
    // reduced key. kPriv is already below n, so it must come back byte for byte.
    EXPECT_EQ(priv, kPriv);
    EXPECT_EQ(pub, kPub);
    EXPECT_EQ(NVCryptEC167Verify(ctx, kSig.data(), kPub.data(), kHashAbc.data()), NOERROR);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(NVCryptEC167HashAndVerify(ctx, kSig.data(), kPub.data(), abc, 3), NOERROR);
    // Hashing only "ab" gives another digest. The valid signature then fails as
    // ERRORECBADSIGNATURE, not as a parameter error.
    EXPECT_EQ(NVCryptEC167HashAndVerify(ctx, kSig.data(), kPub.data(), abc, 2), ERRORECBADSIGNATURE);
    EXPECT_EQ(NVCryptEC167HashAndVerify(ctx, kSig.data(), kPub2.data(), abc, 3), ERRORECBADSIGNATURE);

    // The two sides of the exchange, each private key with the other's public key, must reach the
    // same kSecret.
    Bytes s1(21), s2(21);
    ASSERT_EQ(NVCryptEC167SharedSecret(ctx, kPriv.data(), kPub2.data(), s1.data()), NOERROR);
    ASSERT_EQ(NVCryptEC167SharedSecret(ctx, kPriv2.data(), kPub.data(), s2.data()), NOERROR);
    EXPECT_EQ(s1, kSecret);
    EXPECT_EQ(s2, kSecret);

    // Session keys: SHA-1 of the secret, then of the secret and the extra data.
    uint8_t key[20], want[20];
    ASSERT_EQ(NVCryptEC167SessionKey(ctx, kPriv.data(), kPub2.data(), nullptr, 0, key), NOERROR);
    Sha1Context::Hash(kSecret.data(), 21, want);
    EXPECT_EQ(0, std::memcmp(key, want, 20));
    // A nonzero length with a null extra pointer is accepted here, unlike a negative length, which
    // gives ERRORPARM below.
    ASSERT_EQ(NVCryptEC167SessionKey(ctx, kPriv.data(), kPub2.data(), nullptr, 9, key), NOERROR);
    EXPECT_EQ(0, std::memcmp(key, want, 20)) << "a null extra pointer hashes the secret alone";
    // The expected key is one SHA-1 over the 21 secret bytes followed by "abc".
    Bytes withExtra = kSecret;
    withExtra.insert(withExtra.end(), abc, abc + 3);
    ASSERT_EQ(NVCryptEC167SessionKey(ctx, kPriv.data(), kPub2.data(), abc, 3, key), NOERROR);
    Sha1Context::Hash(withExtra.data(), withExtra.size(), want);
    EXPECT_EQ(0, std::memcmp(key, want, 20));
}

TEST_F(Ec167Api, NullPointersAndNegativeLengthsGiveParm) {
    // num is five bytes of value 1. out is 42 zero bytes, twice a secret's size, so a stray write
    // anywhere in it shows.
    Bytes priv = kPriv, pub(21), out(42), num(5, 1);
    uint8_t key[20];
    const uint8_t* k = kPub.data();
    const uint8_t* s = kSig.data();
    const uint8_t* h = kHashAbc.data();
    // Every call runs during array initialization, before any check, so an export that wrote
    // output despite refusing would be caught after the loop. The null-context SetupPrivateKey
    // cases with lengths 0 and -3 show the context is checked before the length.
    const NVCRYPTERROR results[] = {
        NVCryptEC167GetPublicKey(nullptr, priv.data(), pub.data()),
        NVCryptEC167GetPublicKey(ctx, nullptr, pub.data()),
        NVCryptEC167GetPublicKey(ctx, priv.data(), nullptr),
        NVCryptEC167GenerateKeyPair(nullptr, priv.data(), pub.data(), nullptr, 0),
        NVCryptEC167GenerateKeyPair(ctx, nullptr, pub.data(), nullptr, 0),
        NVCryptEC167GenerateKeyPair(ctx, priv.data(), nullptr, nullptr, 0),
        NVCryptEC167GenerateKeyPair(ctx, priv.data(), pub.data(), num.data(), -1),
        NVCryptEC167Verify(nullptr, s, k, h),
        NVCryptEC167Verify(ctx, nullptr, k, h),
        NVCryptEC167Verify(ctx, s, nullptr, h),
        NVCryptEC167Verify(ctx, s, k, nullptr),
        NVCryptEC167HashAndVerify(nullptr, s, k, num.data(), 5),
        NVCryptEC167HashAndVerify(ctx, nullptr, k, num.data(), 5),
        NVCryptEC167HashAndVerify(ctx, s, nullptr, num.data(), 5),
        NVCryptEC167HashAndVerify(ctx, s, k, num.data(), -5),
        NVCryptEC167SharedSecret(nullptr, kPriv.data(), k, out.data()),
        NVCryptEC167SharedSecret(ctx, nullptr, k, out.data()),
        NVCryptEC167SharedSecret(ctx, kPriv.data(), nullptr, out.data()),
        NVCryptEC167SharedSecret(ctx, kPriv.data(), k, nullptr),
        NVCryptEC167SessionKey(nullptr, kPriv.data(), k, nullptr, 0, key),
        NVCryptEC167SessionKey(ctx, nullptr, k, nullptr, 0, key),
        NVCryptEC167SessionKey(ctx, kPriv.data(), nullptr, nullptr, 0, key),
        NVCryptEC167SessionKey(ctx, kPriv.data(), k, nullptr, 0, nullptr),
        NVCryptEC167SessionKey(ctx, kPriv.data(), k, num.data(), -1, key),
        NVCryptEC167SetupPrivateKey(nullptr, priv.data(), num.data(), 5),
        NVCryptEC167SetupPrivateKey(nullptr, priv.data(), num.data(), 0),
        NVCryptEC167SetupPrivateKey(nullptr, priv.data(), num.data(), -3),
        NVCryptEC167SetupPrivateKey(ctx, nullptr, num.data(), 5),
        NVCryptEC167SetupPrivateKey(ctx, priv.data(), nullptr, 5),
        NVCryptEC167SetupPrivateKey(ctx, priv.data(), num.data(), -1),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], ERRORPARM) << "case " << i;
    // priv is also passed as an output to GetPublicKey and SetupPrivateKey, so it must keep kPriv.
    EXPECT_EQ(priv, kPriv) << "nothing written";
    EXPECT_EQ(pub, Bytes(21));
    EXPECT_EQ(out, Bytes(42));
}

// SetupPrivateKey turns a big-endian byte string of any positive length into a 21-byte key modulo
// n.
TEST_F(Ec167Api, SetupPrivateKeyReduces) {
    uint8_t priv[21];
    Bytes forty(40);
    // The bytes run 0xF1, 0xEE, 0xEB and so on, down to 0x7C at i = 39. The top byte is nonzero,
    // so the 320-bit value is far above n and the reduction really happens.
    for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(0xF1 - 3 * i);
    ASSERT_EQ(NVCryptEC167SetupPrivateKey(ctx, priv, forty.data(), 40), NOERROR);
    // The expected key is computed separately with BigNumber: the same 40 bytes mod kOrder1, then
    // padded to 21 big-endian bytes.
    BigNumber want, n;
    want.SetBytesBE(forty.data(), 40);
    n.SetBytesBE(kOrder1.data(), 21);
    want.Mod(n);
    uint8_t wantBytes[21];
    want.GetBytesBE(wantBytes, 21);
    EXPECT_EQ(0, std::memcmp(priv, wantBytes, 21));
    // Length 0 is not ERRORPARM but ERRORECBADPARAMS. The same code comes back for an input of
    // exactly n, whose remainder is 0.
    EXPECT_EQ(NVCryptEC167SetupPrivateKey(ctx, priv, forty.data(), 0), ERRORECBADPARAMS);
    EXPECT_EQ(NVCryptEC167SetupPrivateKey(ctx, priv, kOrder1.data(), 21), ERRORECBADPARAMS);
    Bytes n1 = kOrder1;
    // This input is n + 1, which must reduce to 1: 21 bytes with only the last byte set.
    n1[20] += 1;
    ASSERT_EQ(NVCryptEC167SetupPrivateKey(ctx, priv, n1.data(), 21), NOERROR);
    Bytes one(21, 0);
    one[20] = 1;
    EXPECT_EQ(Bytes(priv, priv + 21), one);
}

TEST_F(Ec167Api, InfinityAndBadKeysGiveBadParams) {
    // The outputs are pre-filled with 0x77 and 0x66 so the checks can show that failing calls
    // wrote nothing.
    Bytes secret(21, 0x77), zero(21, 0), priv = kOrder1, pub(21, 0x66);
    uint8_t key[20] = {};
    // The peer key of x = 0 is the point of order two; the even multiplier sends it to O.
    EXPECT_EQ(NVCryptEC167SharedSecret(ctx, kPriv.data(), zero.data(), secret.data()), ERRORECBADPARAMS);
    EXPECT_EQ(NVCryptEC167SessionKey(ctx, kPriv.data(), zero.data(), nullptr, 0, key), ERRORECBADPARAMS);
    // The top bit of the first byte is set while the other bytes stay zero. This form must also be
    // refused, and the secret buffer must still hold its fill.
    zero[0] = 0x80;
    EXPECT_EQ(NVCryptEC167SharedSecret(ctx, kPriv.data(), zero.data(), secret.data()), ERRORECBADPARAMS);
    EXPECT_EQ(secret, Bytes(21, 0x77));
    // A private key of 0 (not reduced: n itself is accepted as an odd scalar).
    EXPECT_EQ(NVCryptEC167SharedSecret(ctx, Bytes(21, 0).data(), kPub.data(), secret.data()), ERRORECBADPARAMS);
    // The private key n reduces to 0.
    EXPECT_EQ(NVCryptEC167GetPublicKey(ctx, priv.data(), pub.data()), ERRORECBADPARAMS);
    // A refused GetPublicKey leaves both the key buffer and the public key buffer as they were.
    EXPECT_EQ(priv, kOrder1);
    EXPECT_EQ(pub, Bytes(21, 0x66));
    // A key with no point on the curve.
    Bytes off = kPub;
    // The loop tries each last-byte value of kPub until SharedSecret reports ERRORECBADPARAMS.
    // Verify must then refuse the same key.
    for (int v = 0; v < 256; ++v) {
        off[20] = static_cast<uint8_t>(v);
        if (NVCryptEC167SharedSecret(ctx, kPriv.data(), off.data(), secret.data()) == ERRORECBADPARAMS) break;
    }
    EXPECT_EQ(NVCryptEC167Verify(ctx, kSig.data(), off.data(), kHashAbc.data()), ERRORECBADPARAMS);
    // Odd key and key + n share the secret.
    BigNumber a;
    a.SetBytesBE(kPriv.data(), 21);
    // kPriv must be odd. Since n is also odd, k + n is even, so this case shows an even scalar
    // still yields kSecret.
    ASSERT_TRUE(a.TestBit(0));
    BigNumber n;
    n.SetBytesBE(kOrder1.data(), 21);
    a.Add(n);
    Bytes an(21);
    // The ASSERT ends the test if k + n does not fit in 21 bytes.
    ASSERT_TRUE(a.GetBytesBE(an.data(), 21));
    ASSERT_EQ(NVCryptEC167SharedSecret(ctx, an.data(), kPub2.data(), secret.data()), NOERROR);
    EXPECT_EQ(secret, kSecret);
}

TEST_F(Ec167Api, GeneratedKeyPairsAgree) {
    Bytes p1(21), q1(21), p2(21), q2(21);
    // The test skips rather than fails when the random generator cannot start, because key
    // generation needs it.
    if (NVCryptRandomInit() != NOERROR) GTEST_SKIP() << "random generator did not start";
    const uint8_t seed[] = {1, 2, 3, 4};
    // One pair is generated with caller seed bytes and one without. The two private keys must
    // differ.
    ASSERT_EQ(NVCryptEC167GenerateKeyPair(ctx, p1.data(), q1.data(), seed, 4), NOERROR);
    ASSERT_EQ(NVCryptEC167GenerateKeyPair(ctx, p2.data(), q2.data(), nullptr, 0), NOERROR);
    EXPECT_NE(p1, p2);
    Bytes check(21), c2 = p1;
    // c2 must come back unchanged and the derived public key must equal q1. Together these confirm
    // the generated pair is consistent and already reduced.
    ASSERT_EQ(NVCryptEC167GetPublicKey(ctx, c2.data(), check.data()), NOERROR);
    EXPECT_EQ(c2, p1) << "generated keys are already reduced";
    EXPECT_EQ(check, q1);
    Bytes s1(21), s2(21);
    ASSERT_EQ(NVCryptEC167SharedSecret(ctx, p1.data(), q2.data(), s1.data()), NOERROR);
    ASSERT_EQ(NVCryptEC167SharedSecret(ctx, p2.data(), q1.data(), s2.data()), NOERROR);
    EXPECT_EQ(s1, s2);
    // After the generator stops, GenerateKeyPair must report ERRORRNDNOTINIT and leave p3 at its
    // 0x11 fill.
    EXPECT_EQ(NVCryptRandomTerm(), NOERROR);
    // With the generator stopped its result comes back unchanged.
    Bytes p3(21, 0x11);
    EXPECT_EQ(NVCryptEC167GenerateKeyPair(ctx, p3.data(), q2.data(), nullptr, 0), ERRORRNDNOTINIT);
    EXPECT_EQ(p3, Bytes(21, 0x11));
}

// Four threads share the fixture's single context, each running 15 rounds of SharedSecret, Verify
// and GetPublicKey against the fixed vectors.
TEST_F(Ec167Api, OneContextOnSeveralThreads) {
    std::vector<std::thread> threads;
    // Each thread counts only into its own element, so the counters need no locking.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // Odd threads use kPriv with kPub2 and expect public key kPub. Even threads use
                // kPriv2 with kPub and expect kPub2.
                Bytes s(21), pub(21), priv = (t % 2) ? kPriv : kPriv2;
                if (NVCryptEC167SharedSecret(ctx, priv.data(), (t % 2) ? kPub2.data() : kPub.data(), s.data()) !=
                        NOERROR ||
                    s != kSecret)
                    ++failures[t];
                if (NVCryptEC167Verify(ctx, kSig.data(), kPub.data(), kHashAbc.data()) != NOERROR) ++failures[t];
                if (NVCryptEC167GetPublicKey(ctx, priv.data(), pub.data()) != NOERROR ||
                    pub != ((t % 2) ? kPub : kPub2))
                    ++failures[t];
            }
        });
    }
    // All threads are joined before the counters are read and before TearDown destroys the shared
    // context.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
