// EC-161: the built-in sets, the scalar multiplications, key formats, Diffie-Hellman, the
// Nyberg-Rueppel verification against a signer written here, and the argument and parameter
// refusals of exports 80 to 90.
#include "ec161.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "nvcrypt.h"
#include "sha1.h"


namespace {

using Bytes = std::vector<uint8_t>;
// rng has a fixed seed, so every run draws the same values. All tests share it, so the values a
// test gets depend on the tests that ran before it.
std::mt19937_64 rng(161);

// RandomBytes keeps the low 8 bits of each 64-bit draw.
Bytes RandomBytes(size_t n) {
    Bytes b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
}

// ToBytes writes v big-endian into exactly n bytes, padding with leading zeros. For example, 1
// with n = 21 becomes twenty zero bytes followed by 01.
Bytes ToBytes(const BigNumber& v, int n) {
    Bytes b(size_t(n), 0);
    v.GetBytesBE(b.data(), n);
    return b;
}

BigNumber FromBytes(const uint8_t* p, int n) {
    BigNumber v;
    v.SetBytesBE(p, n);
    return v;
}

// The parameter record, as this file reads it, is a at byte 0, b at 1 to 21, n at 22 to 42, the
// cofactor h at 43, x of G at 44 to 64 and the y bit of G at 65.
Bytes Record(int set) { return Bytes(Ec161BuiltinParams(set), Ec161BuiltinParams(set) + kEc161ParamsSize); }

// OrderOf reads n as the 21 big-endian bytes at offset 22.
BigNumber OrderOf(int set) { return FromBytes(Ec161BuiltinParams(set) + 22, 21); }

// a*b mod n from the big-number layer's word products.
BigNumber MulMod(const BigNumber& a, const BigNumber& b, const BigNumber& n) {
    // MulMod uses Horner's rule over b's 32-bit words, from the most significant down: r = (r *
    // 2^32 + a * word) mod n. Reducing at each step keeps r below n, so each shift adds at most 32
    // bits.
    BigNumber r;
    for (int i = b.Length() - 1; i >= 0; --i) {
        r.ShiftLeft(32);
        BigNumber t(a);
        t.MultiplyWord(b.Word(i));
        r.Add(t);
        r.Mod(n);
    }
    return r;
}

// Context creates a built-in set through the export and destroys it when it goes out of scope.
struct Context {
    EC161Context* ctx = nullptr;
    // The check is EXPECT, so a failed creation lets the test go on with ctx null. The destructor
    // then skips the destroy call.
    explicit Context(int set) { EXPECT_EQ(NVCryptEC161CreateContext(&ctx, set), NOERROR); }
    ~Context() {
        if (ctx) NVCryptEC161DestroyContext(&ctx);
    }
};

struct KeyPair {
    Bytes priv, pub;
};

// MakeKeyPair lets SetupPrivateKey reduce 30 random bytes modulo n into a 21-byte private key,
// then derives the 22-byte compressed public key from it.
KeyPair MakeKeyPair(EC161Context* ctx) {
    KeyPair k{Bytes(21), Bytes(22)};
    Bytes seed = RandomBytes(30);
    EXPECT_EQ(NVCryptEC161SetupPrivateKey(ctx, k.priv.data(), seed.data(), int32_t(seed.size())), NOERROR);
    EXPECT_EQ(NVCryptEC161GetPublicKey(ctx, k.priv.data(), k.pub.data()), NOERROR);
    return k;
}

// IEEE 1363 ECSP-NR, built only on the public MultiplyG export: V = u*G, c = (x(V) + f) mod n,
// d = (u - s*c) mod n.
Bytes SignNR(EC161Context* ctx, const BigNumber& n, const Bytes& priv, const Bytes& hash) {
    // s and f are read as big-endian integers, like every other value in the record and key
    // formats.
    const BigNumber s = FromBytes(priv.data(), 21);
    const BigNumber f = FromBytes(hash.data(), 20);
    for (;;) {
        // u is drawn as 24 bytes and reduced modulo n. A zero u is drawn again because V = 0*G
        // would be the point at infinity.
        Bytes ub = RandomBytes(24);
        BigNumber u = FromBytes(ub.data(), 24);
        u.Mod(n);
        if (u.IsZero()) continue;
        uint8_t v[42];
        Bytes uraw = ToBytes(u, 21);
        EXPECT_EQ(NVCryptEC161MultiplyG(ctx, uraw.data(), 21, v), NOERROR);
        // The first 21 bytes of MultiplyG's output are x of V. They are read here as a big-endian
        // integer.
        BigNumber c = FromBytes(v, 21);   // x of V in the field packing, as an integer
        c.Mod(n);
        c.Add(f);
        c.Mod(n);
        // A zero c is drawn again because verification refuses c = 0, as
        // RefusesZeroCAndKeysWithoutAPoint checks.
        if (c.IsZero()) continue;
        BigNumber d(u);
        // u and s*c mod n are both below n, so adding n first keeps the subtraction from going
        // below zero before the final reduction.
        d.Add(n);
        d.Subtract(MulMod(s, c, n));
        d.Mod(n);
        Bytes sig = ToBytes(c, 21);
        Bytes db = ToBytes(d, 21);
        // The signature is c followed by d, 21 bytes each, 42 bytes in all.
        sig.insert(sig.end(), db.begin(), db.end());
        return sig;
    }
}

// PointOf decodes a 42-byte x-then-y output into a point.
EC161Point PointOf(const uint8_t xy[42]) { return EC161Point{Ec161Decode21(xy), Ec161Decode21(xy + 21)}; }

// A 21-byte x for which no point exists on the curve of the context.
Bytes NoPointX(const EC161Context& c) {
    for (;;) {
        Bytes key = RandomBytes(22);
        EC161Point p;
        if (!c.Decompress(key.data(), p)) return Bytes(key.begin(), key.begin() + 21);
    }
}

// The expected CofactorAdjust and Cofactor values for sets 1, 2 and 3 are indexed by set - 1.
const uint16_t kCofactorAdjust[3] = {101, 101, 19};
const uint8_t kCofactor[3] = {134, 178, 210};

}  // namespace

TEST(Ec161Sets, BuiltinSetsValidate) {
    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE(set);
        EC161Context c;
        // Each built-in record is checked at the level of the context class, and then the export
        // must also create a context for the same set.
        ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(set), true));
        EXPECT_EQ(c.Cofactor(), kCofactor[set - 1]);
        EXPECT_EQ(c.CofactorAdjust(), kCofactorAdjust[set - 1]);
        EXPECT_TRUE(c.Curve().IsOnCurve(c.Generator()));
        EXPECT_FALSE(EC161Curve::IsInfinity(c.Generator()));
        EXPECT_EQ(c.Order().BitLength(), 161);
        // n*G = O by every multiplication method
        EXPECT_TRUE(EC161Curve::IsInfinity(c.Curve().MultiplyDoubling(c.Generator(), c.Order())));
        EXPECT_TRUE(EC161Curve::IsInfinity(c.MultiplyHalving(c.Generator(), c.Order())));
        EXPECT_TRUE(EC161Curve::IsInfinity(c.MultiplyG(c.Order())));
        Context ctx(set);
        EXPECT_NE(ctx.ctx, nullptr);
    }
    // The handle starts at the value 1, so the test can see that a refused set leaves it unchanged
    // instead of setting it to null.
    EC161Context* ctx = reinterpret_cast<EC161Context*>(uintptr_t(1));
    for (int set : {0, 4, -1, 256}) {
        EXPECT_EQ(NVCryptEC161CreateContext(&ctx, set), ERRORPARM) << set;
        EXPECT_EQ(ctx, reinterpret_cast<EC161Context*>(uintptr_t(1)));
    }
}

TEST(Ec161Scalar, MultiplicationMethodsAgree) {
    for (int set = 1; set <= 3; ++set) {
        EC161Context c;
        ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(set), true));
        for (int i = 0; i < 6; ++i) {
            // The scalar is one byte for i = 0 and 22 to 26 bytes otherwise, so most scalars
            // exceed n. MultiplyG and MultiplyHalving get k unreduced, while MultiplyDoubling gets
            // k mod n.
            Bytes kb = RandomBytes(i == 0 ? 1 : 21 + size_t(i));
            BigNumber k = FromBytes(kb.data(), int(kb.size()));
            BigNumber kr(k);
            kr.Mod(c.Order());
            const EC161Point a = c.MultiplyG(k);
            const EC161Point b = c.MultiplyHalving(c.Generator(), k);
            const EC161Point d = c.Curve().MultiplyDoubling(c.Generator(), kr);
            ASSERT_TRUE(EC161Curve::Equal(a, b)) << set;
            ASSERT_TRUE(EC161Curve::Equal(a, d)) << set;
            ASSERT_TRUE(c.Curve().IsOnCurve(a));
            // (k + 1)G = kG + G, and the halving of 2P is P
            BigNumber k1(kr);
            k1.AddWord(1);
            EC161Point sum = a;
            c.Curve().Add(sum, c.Generator());
            ASSERT_TRUE(EC161Curve::Equal(sum, c.MultiplyG(k1)));
            EC161Point twice = a;
            c.Curve().Double(twice);
            // Halving after doubling must give back the original point a.
            c.Curve().Halve(twice);
            ASSERT_TRUE(EC161Curve::Equal(twice, a));
        }
    }
}

TEST(Ec161Keys, GetPublicKeyEdgeCases) {
    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE(set);
        Context ctx(set);
        const BigNumber n = OrderOf(set);
        const uint8_t* rec = Ec161BuiltinParams(set);
        // d = n reduces to 0: refused, both buffers left alone
        Bytes priv = ToBytes(n, 21), pub(22, 0xAA);
        EXPECT_EQ(NVCryptEC161GetPublicKey(ctx.ctx, priv.data(), pub.data()), ERRORECBADPARAMS);
        EXPECT_EQ(priv, ToBytes(n, 21));
        EXPECT_EQ(pub, Bytes(22, 0xAA));
        Bytes zero(21, 0);
        EXPECT_EQ(NVCryptEC161GetPublicKey(ctx.ctx, zero.data(), pub.data()), ERRORECBADPARAMS);
        // d = n + 1 is rewritten to 1 and gives G's compressed form
        BigNumber n1(n);
        n1.AddWord(1);
        priv = ToBytes(n1, 21);
        ASSERT_EQ(NVCryptEC161GetPublicKey(ctx.ctx, priv.data(), pub.data()), NOERROR);
        Bytes one(21, 0);
        one[20] = 1;
        EXPECT_EQ(priv, one);
        EXPECT_EQ(Bytes(pub.begin(), pub.begin() + 21), Bytes(rec + 44, rec + 65));
        EXPECT_EQ(pub[21], 1);
    }
}

TEST(Ec161Keys, MultiplyGEdgeCases) {
    Context ctx(2);
    EC161Context c;
    ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(2), true));
    const BigNumber n = OrderOf(2);
    uint8_t out[42];
    // n*G is the point at infinity, which the export writes as 42 zero bytes. The buffer is filled
    // with 0xAA first so the zeros can be seen to be written.
    Bytes nb = ToBytes(n, 21);
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(NVCryptEC161MultiplyG(ctx.ctx, nb.data(), 21, out), NOERROR);
    EXPECT_EQ(Bytes(out, out + 42), Bytes(42, 0));
    const uint8_t one = 1;
    ASSERT_EQ(NVCryptEC161MultiplyG(ctx.ctx, &one, 1, out), NOERROR);
    EXPECT_TRUE(EC161Curve::Equal(PointOf(out), c.Generator()));
    EXPECT_EQ(Bytes(out, out + 21), Bytes(Ec161BuiltinParams(2) + 44, Ec161BuiltinParams(2) + 65));
    // n + 1 with leading zeros, 40 bytes long
    BigNumber n1(n);
    n1.AddWord(1);
    // n + 1 padded to 40 bytes reduces to 1, so the output must equal the output for the one-byte
    // scalar 1.
    Bytes longer = ToBytes(n1, 40);
    uint8_t out2[42];
    ASSERT_EQ(NVCryptEC161MultiplyG(ctx.ctx, longer.data(), 40, out2), NOERROR);
    EXPECT_EQ(0, std::memcmp(out, out2, 42));
    // 2^320 + 5: reduced modulo n first
    Bytes big(41, 0);
    // The 41 bytes encode 2^320 + 5: byte 0 = 1 is 2^320 and the last byte adds 5. The result is
    // compared with MultiplyHalving on the same unreduced value.
    big[0] = 1;
    big[40] = 5;
    BigNumber k = FromBytes(big.data(), 41);
    ASSERT_EQ(NVCryptEC161MultiplyG(ctx.ctx, big.data(), 41, out), NOERROR);
    EXPECT_TRUE(EC161Curve::Equal(PointOf(out), c.MultiplyHalving(c.Generator(), k)));
}

TEST(Ec161Keys, SetupPrivateKeyReducesModuloN) {
    Context ctx(1);
    const BigNumber n = OrderOf(1);
    // The private key must equal the 40-byte number mod n, written as 21 big-endian bytes.
    Bytes number = RandomBytes(40), priv(21, 0xAA);
    ASSERT_EQ(NVCryptEC161SetupPrivateKey(ctx.ctx, priv.data(), number.data(), 40), NOERROR);
    BigNumber expect = FromBytes(number.data(), 40);
    expect.Mod(n);
    EXPECT_EQ(priv, ToBytes(expect, 21));
    Bytes untouched(21, 0xAA);
    priv = untouched;
    // A zero length is refused. So is n itself, given as 25 bytes, since it reduces to 0. Both
    // refusals leave priv untouched.
    EXPECT_EQ(NVCryptEC161SetupPrivateKey(ctx.ctx, priv.data(), number.data(), 0), ERRORECBADPARAMS);
    Bytes nb = ToBytes(n, 25);
    EXPECT_EQ(NVCryptEC161SetupPrivateKey(ctx.ctx, priv.data(), nb.data(), 25), ERRORECBADPARAMS);
    EXPECT_EQ(priv, untouched);
}

TEST(Ec161Keys, ZeroXDecompressesToTheSquareRootOfB) {
    EC161Context c;
    ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(3), true));
    // With x = 0, the y bytes 0, 1 and 0x80 must all decompress, and each gives a y whose square
    // is b from record offset 1.
    for (uint8_t ybit : {0, 1, 0x80}) {
        uint8_t key[22] = {};
        key[21] = ybit;
        EC161Point p;
        ASSERT_TRUE(c.Decompress(key, p));
        EXPECT_TRUE(EC161Field::IsZero(p.x));
        EC161Element y2 = p.y;
        EC161Field::Square(y2);
        EXPECT_TRUE(EC161Field::Equal(y2, Ec161Decode21(Ec161BuiltinParams(3) + 1)));
        EXPECT_TRUE(c.Curve().IsOnCurve(p));
    }
}

TEST(Ec161Dh, SharedSecretAndSessionKeyAreSymmetric) {
    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE(set);
        Context ctx(set);
        KeyPair a = MakeKeyPair(ctx.ctx), b = MakeKeyPair(ctx.ctx);
        uint8_t s1[21], s2[21];
        ASSERT_EQ(NVCryptEC161SharedSecret(ctx.ctx, a.priv.data(), b.pub.data(), s1), NOERROR);
        ASSERT_EQ(NVCryptEC161SharedSecret(ctx.ctx, b.priv.data(), a.pub.data(), s2), NOERROR);
        EXPECT_EQ(0, std::memcmp(s1, s2, 21));
        // the secret is x of (a*b)G
        EC161Context c;
        ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(set), true));
        // The secret must equal x of (a*b mod n)G, computed with the test's own MulMod and the
        // class-level MultiplyG.
        BigNumber ab = MulMod(FromBytes(a.priv.data(), 21), FromBytes(b.priv.data(), 21), c.Order());
        uint8_t expect[21];
        Ec161Encode21(c.MultiplyG(ab).x, expect);
        EXPECT_EQ(0, std::memcmp(s1, expect, 21));

        const Bytes extra = RandomBytes(13);
        uint8_t k1[20], k2[20], k3[20], ref[20];
        ASSERT_EQ(NVCryptEC161SessionKey(ctx.ctx, a.priv.data(), b.pub.data(), extra.data(), 13, k1), NOERROR);
        ASSERT_EQ(NVCryptEC161SessionKey(ctx.ctx, b.priv.data(), a.pub.data(), extra.data(), 13, k2), NOERROR);
        EXPECT_EQ(0, std::memcmp(k1, k2, 20));
        // The session key must equal the SHA-1 of the 21-byte secret followed by the extra bytes.
        Sha1Context sha;
        sha.Init();
        sha.Append(s1, 21);
        sha.Append(extra.data(), 13);
        sha.Final(ref);
        EXPECT_EQ(0, std::memcmp(k1, ref, 20));
        // a null extra pointer hashes the secret alone, whatever the length
        for (int32_t len : {0, 7, -3}) {
            ASSERT_EQ(NVCryptEC161SessionKey(ctx.ctx, a.priv.data(), b.pub.data(), nullptr, len, k3), NOERROR);
            Sha1Context::Hash(s1, 21, ref);
            EXPECT_EQ(0, std::memcmp(k3, ref, 20)) << len;
        }
    }
}

TEST(Ec161Dh, CofactorComponentsOfThePeerKeyVanish) {
    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE(set);
        Context ctx(set);
        EC161Context c;
        ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(set), true));
        KeyPair a = MakeKeyPair(ctx.ctx), b = MakeKeyPair(ctx.ctx);
        // b's key plus the point of order two
        EC161Point w, t;
        ASSERT_TRUE(c.Decompress(b.pub.data(), w));
        const uint8_t zero[22] = {};
        ASSERT_TRUE(c.Decompress(zero, t));
        c.Curve().Add(w, t);
        uint8_t tainted[22];
        ASSERT_TRUE(EC161Context::Compress(w, tainted));
        uint8_t s1[21], s2[21];
        ASSERT_EQ(NVCryptEC161SharedSecret(ctx.ctx, a.priv.data(), b.pub.data(), s1), NOERROR);
        ASSERT_EQ(NVCryptEC161SharedSecret(ctx.ctx, a.priv.data(), tainted, s2), NOERROR);
        EXPECT_EQ(0, std::memcmp(s1, s2, 21));
    }
}

TEST(Ec161Dh, PointAtInfinityIsRefused) {
    Context ctx(1);
    KeyPair a = MakeKeyPair(ctx.ctx), b = MakeKeyPair(ctx.ctx);
    uint8_t secret[21];
    std::memset(secret, 0xAA, 21);
    uint8_t key[20];
    std::memset(key, 0xAA, 20);
    // the point of order two (x = 0): the cofactor rule sends it to O
    const uint8_t orderTwo[22] = {};
    // The order-two point alone becomes the point at infinity. SharedSecret and SessionKey both
    // refuse it with ERRORECBADPARAMS.
    EXPECT_EQ(NVCryptEC161SharedSecret(ctx.ctx, a.priv.data(), orderTwo, secret), ERRORECBADPARAMS);
    EXPECT_EQ(NVCryptEC161SessionKey(ctx.ctx, a.priv.data(), orderTwo, nullptr, 0, key), ERRORECBADPARAMS);
    // a private key that is a multiple of n
    Bytes n = ToBytes(OrderOf(1), 21);
    EXPECT_EQ(NVCryptEC161SharedSecret(ctx.ctx, n.data(), b.pub.data(), secret), ERRORECBADPARAMS);
    // zero, and a key with no point
    Bytes zero(21, 0);
    EXPECT_EQ(NVCryptEC161SharedSecret(ctx.ctx, zero.data(), b.pub.data(), secret), ERRORECBADPARAMS);
    EC161Context c;
    ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(1), true));
    Bytes bad = NoPointX(c);
    bad.push_back(0);
    EXPECT_EQ(NVCryptEC161SharedSecret(ctx.ctx, a.priv.data(), bad.data(), secret), ERRORECBADPARAMS);
    // None of the refused calls wrote to the output buffers, which still hold their 0xAA fill.
    EXPECT_EQ(Bytes(secret, secret + 21), Bytes(21, 0xAA));
    EXPECT_EQ(Bytes(key, key + 20), Bytes(20, 0xAA));
}

TEST(Ec161Verify, SignaturesVerifyAndFailAfterAnyBitFlip) {
    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE(set);
        Context ctx(set);
        const BigNumber n = OrderOf(set);
        KeyPair k = MakeKeyPair(ctx.ctx);
        const Bytes hash = RandomBytes(20);
        const Bytes sig = SignNR(ctx.ctx, n, k.priv, hash);
        ASSERT_EQ(NVCryptEC161Verify(ctx.ctx, sig.data(), k.pub.data(), hash.data()), NOERROR);
        // every bit of the signature and the hash for set 1, a sample for the others
        const int step = set == 1 ? 1 : 7;
        for (int bit = 0; bit < 42 * 8; bit += step) {
            Bytes s = sig;
            s[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
            ASSERT_EQ(NVCryptEC161Verify(ctx.ctx, s.data(), k.pub.data(), hash.data()), ERRORECBADSIGNATURE) << bit;
        }
        for (int bit = 0; bit < 20 * 8; bit += step) {
            Bytes h = hash;
            h[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
            ASSERT_EQ(NVCryptEC161Verify(ctx.ctx, sig.data(), k.pub.data(), h.data()), ERRORECBADSIGNATURE) << bit;
        }
        for (int bit = 0; bit < 22 * 8; bit += step) {
            Bytes p = k.pub;
            p[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
            // Flips that leave byte 21 non-zero are skipped. ASSERT_NE accepts any error, since a
            // flipped x may have no point and give ERRORECBADPARAMS instead of a bad signature.
            if (bit / 8 == 21 && p[21] != 0) continue;   // any non-zero y byte means 1
            ASSERT_NE(NVCryptEC161Verify(ctx.ctx, sig.data(), p.data(), hash.data()), NOERROR) << bit;
        }
        // y bytes other than 1 still mean 1
        Bytes p = k.pub;
        // Setting a non-zero y byte to 0x40 must still verify, since any non-zero y byte counts as
        // 1.
        if (p[21]) {
            p[21] = 0x40;
            EXPECT_EQ(NVCryptEC161Verify(ctx.ctx, sig.data(), p.data(), hash.data()), NOERROR);
        }
    }
}

TEST(Ec161Verify, HashAndVerify) {
    Context ctx(3);
    const BigNumber n = OrderOf(3);
    KeyPair k = MakeKeyPair(ctx.ctx);
    const Bytes data = RandomBytes(100);
    Bytes digest(20);
    // The signature is made over SHA-1 of the 100 bytes. With length 99 the hash differs, so
    // verification fails.
    Sha1Context::Hash(data.data(), data.size(), digest.data());
    Bytes sig = SignNR(ctx.ctx, n, k.priv, digest);
    EXPECT_EQ(NVCryptEC161HashAndVerify(ctx.ctx, sig.data(), k.pub.data(), data.data(), 100), NOERROR);
    EXPECT_EQ(NVCryptEC161HashAndVerify(ctx.ctx, sig.data(), k.pub.data(), data.data(), 99), ERRORECBADSIGNATURE);
    // a null data pointer stands for that many zero bytes
    Bytes zeros(37, 0);
    Sha1Context::Hash(zeros.data(), zeros.size(), digest.data());
    sig = SignNR(ctx.ctx, n, k.priv, digest);
    // A null data pointer with length 37 is hashed as 37 zero bytes. A negative length with null
    // data gives ERRORPARM.
    EXPECT_EQ(NVCryptEC161HashAndVerify(ctx.ctx, sig.data(), k.pub.data(), nullptr, 37), NOERROR);
    EXPECT_EQ(NVCryptEC161HashAndVerify(ctx.ctx, sig.data(), k.pub.data(), nullptr, -37), ERRORPARM);
}

TEST(Ec161Verify, RefusesZeroCAndKeysWithoutAPoint) {
    Context ctx(1);
    EC161Context c;
    ASSERT_TRUE(c.InitFromParams(Ec161BuiltinParams(1), true));
    KeyPair k = MakeKeyPair(ctx.ctx);
    Bytes hash = RandomBytes(20);
    Bytes sig = SignNR(ctx.ctx, c.Order(), k.priv, hash);
    Bytes zeroC = sig;
    // c is set to zero while d is kept, and verification must refuse the signature.
    std::fill(zeroC.begin(), zeroC.begin() + 21, 0);
    EXPECT_EQ(NVCryptEC161Verify(ctx.ctx, zeroC.data(), k.pub.data(), hash.data()), ERRORECBADSIGNATURE);
    Bytes bad = NoPointX(c);
    bad.push_back(1);
    // A public key without a point gives ERRORECBADPARAMS, which is a different code from a
    // signature that doesn't verify.
    EXPECT_EQ(NVCryptEC161Verify(ctx.ctx, sig.data(), bad.data(), hash.data()), ERRORECBADPARAMS);
}

TEST(Ec161Params, ValidationRefusals) {
    const Bytes good = Record(1);
    EC161Context c;
    ASSERT_TRUE(c.InitFromParams(good.data(), true));
    const BigNumber n = c.Order();
    // withN copies the valid record and puts v into the n field at bytes 22 to 42.
    auto withN = [&](BigNumber v) {
        Bytes r = good;
        Bytes nb = ToBytes(v, 21);
        std::copy(nb.begin(), nb.end(), r.begin() + 22);
        return r;
    };
    struct Case {
        const char* what;
        Bytes record;
    };
    std::vector<Case> cases;
    {
        Bytes r = good;
        // Byte 43 is the cofactor h. Each value written here must be refused.
        r[43] = 4;
        cases.push_back({"h mod 4 = 0", r});
        r[43] = 0;
        cases.push_back({"h = 0", r});
        r[43] = 2;
        cases.push_back({"h = 2 (outside the Hasse bound)", r});
        r[43] = 138;
        cases.push_back({"h = 138 (outside the Hasse bound)", r});
    }
    {
        // n - 1 is even, because a 161-bit n can only pass this record check if it is odd.
        BigNumber even(n);
        even.SubtractWord(1);
        cases.push_back({"even n", withN(even)});
        BigNumber shorter(n);
        // Half of n, made odd, is a 160-bit candidate. Doubling n and adding 1 gives an odd
        // 162-bit one.
        shorter.ShiftRight(1);
        if (!shorter.TestBit(0)) shorter.AddWord(1);
        cases.push_back({"n of 160 bits", withN(shorter)});
        BigNumber longer(n);
        longer.ShiftLeft(1);
        longer.AddWord(1);
        cases.push_back({"n of 162 bits", withN(longer)});
        BigNumber other(n);
        // n + 2 is still odd and 161 bits long, but n + 2 times G is not the point at infinity.
        other.AddWord(2);
        cases.push_back({"n does not annihilate G", withN(other)});
    }
    {
        // G's x is replaced by an x with no point on the curve.
        Bytes r = good;
        Bytes x = NoPointX(c);
        std::copy(x.begin(), x.end(), r.begin() + 44);
        cases.push_back({"x of G without a point", r});
    }
    for (uint8_t a : {0x80, 0xAD, 0xFF}) {
        Bytes r = good;
        r[0] = a;   // a + 0x80 keeps the low 7 bits of the valid value
        cases.push_back({"a above 127", r});
    }
    for (const Case& k : cases) {
        // The handle starts at 8 so the test can see that each refusal leaves it unchanged.
        EC161Context* handle = reinterpret_cast<EC161Context*>(uintptr_t(8));
        EXPECT_EQ(NVCryptEC161CreateContextFromParams(&handle, k.record.data()), ERRORECBADPARAMS) << k.what;
        EXPECT_EQ(handle, reinterpret_cast<EC161Context*>(uintptr_t(8))) << k.what;
    }
    // y bit values other than 0 and 1
    Bytes r = good;
    // The y bit byte 0x77 is accepted, since values other than 0 and 1 are not refused.
    r[65] = 0x77;
    EC161Context* handle = nullptr;
    ASSERT_EQ(NVCryptEC161CreateContextFromParams(&handle, r.data()), NOERROR);
    NVCryptEC161DestroyContext(&handle);
}

TEST(Ec161Args, NullPointersAndNegativeLengths) {
    Context ctx(1);
    EC161Context* c = ctx.ctx;
    KeyPair k = MakeKeyPair(c);
    uint8_t priv[21], pub[22], sig[42] = {1}, hash[20] = {}, out[42], key[20];
    std::memcpy(priv, k.priv.data(), 21);
    std::memcpy(pub, k.pub.data(), 22);
    const uint8_t data[4] = {1, 2, 3, 4};
    const Bytes rec = Record(1);
    EC161Context* h = nullptr;
    // All the calls run while the vector is built, in list order. The two calls that take &h
    // either refuse or find it null, so h must still be null afterwards.
    const std::vector<std::pair<const char*, NVCRYPTERROR>> calls = {
        {"create null", NVCryptEC161CreateContext(nullptr, 1)},
        {"from params null handle", NVCryptEC161CreateContextFromParams(nullptr, rec.data())},
        {"from params null record", NVCryptEC161CreateContextFromParams(&h, nullptr)},
        {"destroy null", NVCryptEC161DestroyContext(nullptr)},
        {"destroy null handle", NVCryptEC161DestroyContext(&h)},
        {"pubkey null ctx", NVCryptEC161GetPublicKey(nullptr, priv, pub)},
        {"pubkey null priv", NVCryptEC161GetPublicKey(c, nullptr, pub)},
        {"pubkey null pub", NVCryptEC161GetPublicKey(c, priv, nullptr)},
        {"gen null ctx", NVCryptEC161GenerateKeyPair(nullptr, priv, pub, nullptr, 0)},
        {"gen null priv", NVCryptEC161GenerateKeyPair(c, nullptr, pub, nullptr, 0)},
        {"gen null pub", NVCryptEC161GenerateKeyPair(c, priv, nullptr, nullptr, 0)},
        {"gen negative seed", NVCryptEC161GenerateKeyPair(c, priv, pub, data, -1)},
        {"verify null ctx", NVCryptEC161Verify(nullptr, sig, pub, hash)},
        {"verify null sig", NVCryptEC161Verify(c, nullptr, pub, hash)},
        {"verify null pub", NVCryptEC161Verify(c, sig, nullptr, hash)},
        {"verify null hash", NVCryptEC161Verify(c, sig, pub, nullptr)},
        {"hashverify null ctx", NVCryptEC161HashAndVerify(nullptr, sig, pub, data, 4)},
        {"hashverify null sig", NVCryptEC161HashAndVerify(c, nullptr, pub, data, 4)},
        {"hashverify null pub", NVCryptEC161HashAndVerify(c, sig, nullptr, data, 4)},
        {"hashverify negative", NVCryptEC161HashAndVerify(c, sig, pub, data, -4)},
        {"secret null ctx", NVCryptEC161SharedSecret(nullptr, priv, pub, out)},
        {"secret null priv", NVCryptEC161SharedSecret(c, nullptr, pub, out)},
        {"secret null peer", NVCryptEC161SharedSecret(c, priv, nullptr, out)},
        {"secret null out", NVCryptEC161SharedSecret(c, priv, pub, nullptr)},
        {"session null ctx", NVCryptEC161SessionKey(nullptr, priv, pub, data, 4, key)},
        {"session null priv", NVCryptEC161SessionKey(c, nullptr, pub, data, 4, key)},
        {"session null peer", NVCryptEC161SessionKey(c, priv, nullptr, data, 4, key)},
        {"session null key", NVCryptEC161SessionKey(c, priv, pub, data, 4, nullptr)},
        {"session negative extra", NVCryptEC161SessionKey(c, priv, pub, data, -1, key)},
        {"setup null ctx", NVCryptEC161SetupPrivateKey(nullptr, priv, data, 4)},
        {"setup null ctx, length 0", NVCryptEC161SetupPrivateKey(nullptr, priv, data, 0)},
        {"setup null priv", NVCryptEC161SetupPrivateKey(c, nullptr, data, 4)},
        {"setup null number", NVCryptEC161SetupPrivateKey(c, priv, nullptr, 4)},
        {"setup negative", NVCryptEC161SetupPrivateKey(c, priv, data, -4)},
        {"mulg null ctx", NVCryptEC161MultiplyG(nullptr, data, 4, out)},
        {"mulg null scalar", NVCryptEC161MultiplyG(c, nullptr, 4, out)},
        {"mulg null out", NVCryptEC161MultiplyG(c, data, 4, nullptr)},
        {"mulg length 0", NVCryptEC161MultiplyG(c, data, 0, out)},
        {"mulg negative", NVCryptEC161MultiplyG(c, data, -1, out)},
    };
    // Every call in the list must return ERRORPARM, whichever argument is wrong.
    for (const auto& [what, rc] : calls) EXPECT_EQ(rc, ERRORPARM) << what;
    EXPECT_EQ(h, nullptr);
    // nothing was written by the refused calls
    EXPECT_EQ(Bytes(priv, priv + 21), k.priv);
    EXPECT_EQ(Bytes(pub, pub + 22), k.pub);
}

TEST(Ec161Context, DestroySetsTheHandleToNull) {
    EC161Context* h = nullptr;
    ASSERT_EQ(NVCryptEC161CreateContextFromParams(&h, Ec161BuiltinParams(2)), NOERROR);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(NVCryptEC161DestroyContext(&h), NOERROR);
    EXPECT_EQ(h, nullptr);
    // After destroy the handle is null, so a second destroy is refused with ERRORPARM.
    EXPECT_EQ(NVCryptEC161DestroyContext(&h), ERRORPARM);
}

TEST(Ec161Keys, GenerateKeyPairDrawsFromTheRandomGenerator) {
    Context ctx(1);
    uint8_t priv[21], pub[22];
    std::memset(priv, 0xAA, 21);
    // not running: the generator's code comes back and nothing is written
    ASSERT_EQ(NVCryptEC161GenerateKeyPair(ctx.ctx, priv, pub, nullptr, 0), ERRORRNDNOTINIT);
    EXPECT_EQ(Bytes(priv, priv + 21), Bytes(21, 0xAA));
    const uint8_t seed[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(NVCryptEC161GenerateKeyPair(ctx.ctx, priv, pub, seed, 5), ERRORRNDNOTINIT);
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    Bytes first;
    for (int i = 0; i < 3; ++i) {
        // The seed is passed only on the second round. The other rounds pass nullptr with length
        // 5, which the call accepts.
        ASSERT_EQ(NVCryptEC161GenerateKeyPair(ctx.ctx, priv, pub, i == 1 ? seed : nullptr, 5), NOERROR);
        BigNumber d = FromBytes(priv, 21);
        EXPECT_FALSE(d.IsZero());
        // Every generated key must lie in 1 to n - 1.
        EXPECT_TRUE(d.IsLess(OrderOf(1)));
        uint8_t again[21], pub2[22];
        std::memcpy(again, priv, 21);
        ASSERT_EQ(NVCryptEC161GetPublicKey(ctx.ctx, again, pub2), NOERROR);
        // GetPublicKey may rewrite a private key to its reduced form. Here the key is already
        // reduced, so it stays the same and the recomputed public key matches.
        EXPECT_EQ(0, std::memcmp(again, priv, 21));
        EXPECT_EQ(0, std::memcmp(pub, pub2, 22));
        // The first key is kept, and each later key must differ from it.
        if (i == 0) first.assign(priv, priv + 21);
        else EXPECT_NE(first, Bytes(priv, priv + 21));
    }
    EXPECT_EQ(NVCryptRandomTerm(), NOERROR);
}

// Four threads each run 8 shared-secret calls on one context, switching roles by the parity of t +
// i. Both directions must give the secret computed before the threads start.
TEST(Ec161Threads, ConcurrentCallsOnOneContextAgree) {
    Context ctx(2);
    std::vector<KeyPair> keys;
    for (int i = 0; i < 4; ++i) keys.push_back(MakeKeyPair(ctx.ctx));
    std::array<uint8_t, 21> expect{};
    ASSERT_EQ(NVCryptEC161SharedSecret(ctx.ctx, keys[0].priv.data(), keys[1].pub.data(), expect.data()), NOERROR);
    std::vector<std::thread> threads;
    // Each thread counts its failures in its own slot, so no two threads write the same element.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                std::array<uint8_t, 21> s{};
                const KeyPair& mine = keys[(t + i) % 2 == 0 ? 0 : 1];
                const KeyPair& peer = keys[(t + i) % 2 == 0 ? 1 : 0];
                if (NVCryptEC161SharedSecret(ctx.ctx, mine.priv.data(), peer.pub.data(), s.data()) != NOERROR ||
                    s != expect)
                    ++failures[size_t(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}
