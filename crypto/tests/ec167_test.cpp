// EC-167 on the shared curve template: the curve against OpenSSL's binary-curve code for all
// five built-in sets (native build), the ladder against the template's affine methods,
// validation, both key forms, the even-scalar rule, the point at infinity, and a
// Nyberg-Rueppel signer written here whose signatures must verify and fail after any flip.
#include "ec167.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef NV_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/ec.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the kEc167ParamsSize-byte built-in record for a set so a test can edit bytes without
// touching the shared table. The tests rely on this layout: a in byte 0, b in bytes 1..21, n in
// bytes 22..42 and the compressed generator in bytes 43..63.
Bytes Rec(int set) {
    const uint8_t* r = Ec167BuiltinParams(set);
    return Bytes(r, r + kEc167ParamsSize);
}

// Upper-case hex, high nibble first, so byte mismatches print readably in EXPECT_EQ messages; for
// example {0x0A, 0xF1} gives "0AF1".
std::string Hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Takes the low 8 bits of each mt19937 output; the fixed seed in each test makes the bytes
// repeatable from run to run.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// Reads the bytes as an unsigned big-endian number, so byte 0 is the most significant.
BigNumber Num(const Bytes& b) {
    BigNumber n;
    n.SetBytesBE(b.data(), static_cast<int32_t>(b.size()));
    return n;
}

// Writes exactly 21 big-endian bytes, the width of keys and of n in the record; the expectation
// fails the current test if the value needs more, e.g. 2^168 or above.
Bytes Bytes21(const BigNumber& n) {
    Bytes b(21);
    EXPECT_TRUE(n.GetBytesBE(b.data(), 21));
    return b;
}

// A private key below n: 21 random bytes reduced.
Bytes RandomKey(std::mt19937& rng, const EC167Context& ctx) {
    // 21 random bytes can reach 2^168 - 1, which is above any 167-bit order, hence the reduction.
    BigNumber k = Num(RandomBytes(rng, 21));
    k.Mod(ctx.Order());
    // A zero remainder would be a private key of 0, which SharedSecret refuses (see
    // PointAtInfinityIsRefused); 7 is nonzero and below every 167-bit n.
    if (k.IsZero()) k.AssignWord(7);
    return Bytes21(k);
}

// A validated context for one built-in set; EXPECT does not abort, so on failure the test reports
// the set and carries on.
struct Ctx {
    EC167Context c;
    explicit Ctx(int set) { EXPECT_TRUE(c.InitFromParams(Rec(set).data(), true)) << "set " << set; }
};

TEST(Ec167Params, BuiltinSetsValidateAndRefusalsAreRefused) {
    for (int set = 1; set <= 5; ++set) {
        EC167Context c;
        EXPECT_TRUE(c.InitFromParams(Rec(set).data(), true)) << set;
        // All five built-in orders must be exactly 167 bits long.
        EXPECT_EQ(c.Order().BitLength(), 167);
    }
    // Only sets 1 to 5 exist; numbers outside that range give null.
    EXPECT_EQ(Ec167BuiltinParams(0), nullptr);
    EXPECT_EQ(Ec167BuiltinParams(6), nullptr);

    // Each case edits set 1's record in one way, and the validating init must then refuse the
    // record.
    struct Case {
        const char* what;
        void (*edit)(Bytes&);
    };
    // Byte 22 is n's top byte: 0x20 puts its highest bit at 165 (166 bits) and 0x80 at 167 (168
    // bits). Byte 42 is n's lowest byte, so xor 1 makes n even, while xor 2 keeps it odd and
    // changes it by 2 so that n*G is no longer O.
    const Case cases[] = {
        {"n of 166 bits", [](Bytes& r) { r[22] = 0x20; }},
        {"n of 168 bits", [](Bytes& r) { r[22] = 0x80; }},
        {"even n", [](Bytes& r) { r[42] ^= 1; }},
        {"n = 2^166 + 2^83 + 1",
         [](Bytes& r) {
             // 2^166 + 2^83 + 1 is odd and has 167 bits, so it passes the length and parity checks
             // above and has to be refused on another ground.
             BigNumber n(1);
             n.ShiftLeft(166);
             BigNumber m(1);
             m.ShiftLeft(83);
             n.Add(m);
             n.AddWord(1);
             n.GetBytesBE(r.data() + 22, 21);
         }},
        {"n not annihilating G", [](Bytes& r) { r[42] ^= 2; }},
        {"G with no point on the curve", [](Bytes&) {}},  // filled in below
    };
    for (const Case& c : cases) {
        Bytes r = Rec(1);
        c.edit(r);
        // The last case's edit is empty because choosing its x needs a working context.
        if (std::string(c.what) == "G with no point on the curve") {
            // Find an x whose beta has trace 1.
            EC167Context ok;
            // Tries x = 1, 2, 3, ... with the y bit clear until Decompress rejects one, then
            // copies that x over G; the loop ends only when such an x is found.
            ASSERT_TRUE(ok.InitFromParams(Rec(1).data(), true));
            for (uint8_t v = 1;; ++v) {
                Bytes key(21, 0);
                key[20] = v;
                EC167Point p;
                if (!ok.Decompress(key.data(), p)) {
                    std::memcpy(r.data() + 43, key.data(), 21);
                    break;
                }
            }
        }
        EC167Context ctx;
        // Every edited record, including the G with no point, must fail validation.
        EXPECT_FALSE(ctx.InitFromParams(r.data(), true)) << c.what;
    }
    // Bit 167 of b is not part of b.
    Bytes r = Rec(2);
    // 0x80 in byte 1 is that bit; the Oracle below clears the same bit before it builds b for
    // OpenSSL.
    r[1] |= 0x80;
    EC167Context c;
    EXPECT_TRUE(c.InitFromParams(r.data(), true));
}

TEST(Ec167Curve, LadderMatchesTheAffineHalvingAndDoublingMethods) {
    std::mt19937 rng(3);
    for (int set = 1; set <= 5; ++set) {
        Ctx ctx(set);
        const EC167Curve& curve = ctx.c.Curve();
        const EC167Point& g = ctx.c.Generator();
        EXPECT_TRUE(curve.IsOnCurve(g));
        // Six scalars per set: the first two are forced to 1 and 2 to cover the smallest
        // multiples, and the rest are random 168-bit values that may exceed n.
        for (int i = 0; i < 6; ++i) {
            BigNumber k = Num(RandomBytes(rng, 21));
            if (i == 0) k.AssignWord(1);
            if (i == 1) k.AssignWord(2);
            const EC167Point viaLadder = curve.MultiplyLadder(g, k);
            const EC167Point viaHalving = curve.MultiplyHalving(g, k, ctx.c.Order());
            const EC167Point viaDoubling = curve.MultiplyDoubling(g, k);
            EXPECT_TRUE(EC167Curve::Equal(viaLadder, viaHalving)) << set << "/" << i;
            EXPECT_TRUE(EC167Curve::Equal(viaLadder, viaDoubling)) << set << "/" << i;
            EXPECT_TRUE(curve.IsOnCurve(viaLadder));
            GF167Element x{};
            // The x-only ladder must give the full ladder's x; its false result marks the point at
            // infinity, as the multiples of n show below.
            ASSERT_TRUE(curve.MultiplyLadderX(g.x, k, x));
            EXPECT_TRUE(Gf167Equal(x, viaLadder.x));
        }
        // n*G = O, (n-1)*G = -G, (n+1)*G = G.
        BigNumber n(ctx.c.Order());
        EXPECT_TRUE(EC167Curve::IsInfinity(curve.MultiplyLadder(g, n)));
        GF167Element x{};
        // O has no affine x, so the x-only ladder has to report failure here.
        EXPECT_FALSE(curve.MultiplyLadderX(g.x, n, x));
        n.SubtractWord(1);
        EC167Point neg = g;
        EC167Curve::Negate(neg);
        EXPECT_TRUE(EC167Curve::Equal(curve.MultiplyLadder(g, n), neg));
        // Adding 2 steps from n - 1 to n + 1, which must act like 1.
        n.AddWord(2);
        EXPECT_TRUE(EC167Curve::Equal(curve.MultiplyLadder(g, n), g));
        // Multiples of n on the way: 3n gives O, 3n + 1 gives G.
        BigNumber n3(ctx.c.Order());
        // 3n is wider than n, so the ladder must handle scalars longer than the order and still
        // land on O.
        n3.MultiplyWord(3);
        EXPECT_TRUE(EC167Curve::IsInfinity(curve.MultiplyLadder(g, n3)));
        EXPECT_FALSE(curve.MultiplyLadderX(g.x, n3, x));
        n3.AddWord(1);
        EXPECT_TRUE(EC167Curve::Equal(curve.MultiplyLadder(g, n3), g));
    }
}

TEST(Ec167Curve, PointOfOrderTwoAndTheOddSubgroup) {
    // On the curve y^2 + xy = x^3 + ax^2 + b that the Oracle also builds, x = 0 leaves y^2 = b
    // with the single root y = sqrt(b). The point is its own negative, so it has order two.
    Ctx ctx(4);
    const EC167Curve& curve = ctx.c.Curve();
    const Bytes zero(21, 0);
    EC167Point t, t1;
    ASSERT_TRUE(ctx.c.Decompress(zero.data(), t));
    Bytes zeroWithBit = zero;
    zeroWithBit[0] = 0x80;
    ASSERT_TRUE(ctx.c.Decompress(zeroWithBit.data(), t1));
    // The y bit is bit 0 of y/x, which has no meaning for x = 0, so both encodings decode to the
    // same point.
    EXPECT_TRUE(EC167Curve::Equal(t, t1)) << "x = 0 ignores the y bit";
    EXPECT_TRUE(curve.IsOnCurve(t));
    EXPECT_FALSE(EC167Curve::IsInfinity(t));
    EC167Point tt = t;
    // A point of order two doubles to O.
    curve.Double(tt);
    EXPECT_TRUE(EC167Curve::IsInfinity(tt));

    EXPECT_TRUE(ctx.c.InOddSubgroup(ctx.c.Generator()));
    EXPECT_FALSE(ctx.c.InOddSubgroup(t));
    EC167Point gt = ctx.c.Generator();
    // G has odd order n, so G + T has order 2n: it stays on the curve but leaves the odd subgroup.
    curve.Add(gt, t);
    EXPECT_TRUE(curve.IsOnCurve(gt));
    EXPECT_FALSE(ctx.c.InOddSubgroup(gt));
    // Neither has a compressed form.
    uint8_t out[21];
    // T has x = 0, so y/x is undefined, and O has no coordinates; Compress must return false for
    // both.
    EXPECT_FALSE(EC167Context::Compress(t, out));
    EXPECT_FALSE(EC167Context::Compress(EC167Curve::Infinity(), out));
}

TEST(Ec167Keys, BothYBitFormsGiveThePointAndItsNegative) {
    std::mt19937 rng(8);
    for (int set = 1; set <= 5; ++set) {
        Ctx ctx(set);
        for (int i = 0; i < 5; ++i) {
            Bytes priv = RandomKey(rng, ctx.c), pub(21);
            ASSERT_EQ(ec167::GetPublicKey(ctx.c, priv.data(), pub.data()), NOERROR);
            Bytes other = pub;
            // Toggles the y bit, the top bit of byte 0, leaving x unchanged.
            other[0] ^= 0x80;
            EC167Point p, q;
            ASSERT_TRUE(ctx.c.Decompress(pub.data(), p));
            ASSERT_TRUE(ctx.c.Decompress(other.data(), q));
            EXPECT_TRUE(Gf167Equal(p.x, q.x));
            // Negation maps (x, y) to (x, x + y), so the y values of a point and its negative add
            // to x; this shows the flipped key is the negative.
            GF167Element sum = p.y;
            Gf167Add(sum, q.y);
            EXPECT_TRUE(Gf167Equal(sum, p.x)) << "y + y' = x";
            Bytes back(21);
            // Recompressing the negative gives back the flipped bytes, so the y bit round-trips in
            // both directions.
            ASSERT_TRUE(EC167Context::Compress(q, back.data()));
            EXPECT_EQ(Hex(back), Hex(other));
        }
    }
}

TEST(Ec167Keys, CompressedGeneratorIsTheKeyOfOneAndKeysReduce) {
    for (int set = 1; set <= 5; ++set) {
        Ctx ctx(set);
        const Bytes rec = Rec(set);
        Bytes priv(21, 0), pub(21);
        // Private key 1, written as 21 big-endian bytes.
        priv[20] = 1;
        ASSERT_EQ(ec167::GetPublicKey(ctx.c, priv.data(), pub.data()), NOERROR);
        // 1*G is G itself, so the key must equal bytes 43..63 of the record byte for byte, y bit
        // included.
        EXPECT_EQ(Hex(pub), Hex(rec.data() + 43, 21)) << set;
        // n + 1 reduces to 1; n reduces to 0 and leaves both buffers.
        BigNumber n(ctx.c.Order());
        Bytes nb = Bytes21(n);
        // The 0xEE fill and the copy nb0 reveal any write made by the failing call.
        Bytes pubN(21, 0xEE), nb0 = nb;
        // n reduces to 0, which has no public key; the call must fail and leave both buffers as
        // they were.
        EXPECT_EQ(ec167::GetPublicKey(ctx.c, nb.data(), pubN.data()), ERRORECBADPARAMS);
        EXPECT_EQ(nb, nb0);
        EXPECT_EQ(pubN, Bytes(21, 0xEE));
        n.AddWord(1);
        Bytes n1 = Bytes21(n);
        // n + 1 reduces to 1, and GetPublicKey writes the reduced key back into its private-key
        // buffer, so n1 then equals priv.
        ASSERT_EQ(ec167::GetPublicKey(ctx.c, n1.data(), pub.data()), NOERROR);
        EXPECT_EQ(n1, priv);
        EXPECT_EQ(Hex(pub), Hex(rec.data() + 43, 21));
    }
}

TEST(Ec167Secret, EvenScalarRuleAndAgreement) {
    std::mt19937 rng(21);
    for (int set = 1; set <= 5; ++set) {
        Ctx ctx(set);
        for (int i = 0; i < 4; ++i) {
            Bytes a = RandomKey(rng, ctx.c), b = RandomKey(rng, ctx.c), A(21), B(21);
            // a is made odd, so a*T = T would not vanish; the equal secrets below hold only if the
            // multiplier applied to the peer point is even.
            a[20] |= 1;  // odd
            ASSERT_EQ(ec167::GetPublicKey(ctx.c, a.data(), A.data()), NOERROR);
            ASSERT_EQ(ec167::GetPublicKey(ctx.c, b.data(), B.data()), NOERROR);
            Bytes s1(21), s2(21), s3(21);
            ASSERT_EQ(ec167::SharedSecret(ctx.c, a.data(), B.data(), s1.data()), NOERROR);
            ASSERT_EQ(ec167::SharedSecret(ctx.c, b.data(), A.data(), s2.data()), NOERROR);
            EXPECT_EQ(Hex(s1), Hex(s2));
            // a + n (still 21 bytes) gives the same secret.
            BigNumber an = Num(a);
            // n is odd and a is odd, so a + n is even, the other parity. Since a and n are below
            // 2^167, the sum still fits 21 bytes.
            an.Add(ctx.c.Order());
            Bytes anb = Bytes21(an);
            ASSERT_EQ(ec167::SharedSecret(ctx.c, anb.data(), B.data(), s3.data()), NOERROR);
            EXPECT_EQ(Hex(s1), Hex(s3));
            // The peer key plus the point of order two gives the same secret too.
            EC167Point w;
            ASSERT_TRUE(ctx.c.Decompress(B.data(), w));
            const Bytes zero(21, 0);
            EC167Point t;
            ASSERT_TRUE(ctx.c.Decompress(zero.data(), t));
            ctx.c.Curve().Add(w, t);
            Bytes wt(21), s4(21);
            ASSERT_TRUE(EC167Context::Compress(w, wt.data()));
            // The secret with the odd key a must not change when T is added to the peer key.
            ASSERT_EQ(ec167::SharedSecret(ctx.c, a.data(), wt.data(), s4.data()), NOERROR);
            EXPECT_EQ(Hex(s1), Hex(s4));
        }
    }
}

TEST(Ec167Secret, PointAtInfinityIsRefused) {
    Ctx ctx(1);
    std::mt19937 rng(2);
    // The peer key x = 0 is the point of order two: an even multiplier sends it to O.
    const Bytes zero(21, 0);
    // The 0x5A fill shows whether a refused call wrote anything.
    Bytes priv = RandomKey(rng, ctx.c), secret(21, 0x5A);
    // Decompress accepts x = 0 (see the order-two test), so the refusal comes from the product
    // being O.
    EXPECT_EQ(ec167::SharedSecret(ctx.c, priv.data(), zero.data(), secret.data()), ERRORECBADPARAMS);
    EXPECT_EQ(secret, Bytes(21, 0x5A)) << "no secret written";
    // A private key of 0, and a peer key with no point.
    Bytes z(21, 0), pub(21);
    // Bytes 43..63 of set 1's record are the compressed G, a valid peer key, so the private key of
    // 0 is what gets refused.
    EXPECT_EQ(ec167::SharedSecret(ctx.c, z.data(), Rec(1).data() + 43, secret.data()), ERRORECBADPARAMS);
    // Same search as in the params test: the first x with the y bit clear that Decompress rejects.
    for (uint8_t v = 1;; ++v) {
        Bytes key(21, 0);
        key[20] = v;
        EC167Point p;
        if (!ctx.c.Decompress(key.data(), p)) {
            EXPECT_EQ(ec167::SharedSecret(ctx.c, priv.data(), key.data(), secret.data()), ERRORECBADPARAMS);
            break;
        }
    }
}

TEST(Ec167Keys, PublicKeyAtInfinityIsRefused) {
    // Without validation a record may carry a multiple of G's order: 3n, 168 bits. The private
    // key n is not 0 modulo 3n, yet n*G = O has no compressed form.
    Bytes r = Rec(3);
    EC167Context ok;
    // Set 3's record is validated first only to read its order.
    ASSERT_TRUE(ok.InitFromParams(r.data(), true));
    BigNumber n3(ok.Order());
    n3.MultiplyWord(3);
    // The case depends on set 3's 3n being 168 bits, the full width of the 21-byte field.
    ASSERT_EQ(n3.BitLength(), 168);
    n3.GetBytesBE(r.data() + 22, 21);
    EC167Context loose;
    // Strict init refuses 3n as an order, while the unvalidated init accepts it.
    EXPECT_FALSE(loose.InitFromParams(r.data(), true));
    ASSERT_TRUE(loose.InitFromParams(r.data(), false));
    // priv = n is nonzero modulo 3n, so reduction keeps it, yet n*G = O.
    Bytes priv = Bytes21(ok.Order()), pub(21, 0x33);
    const Bytes privBefore = priv;
    // Refused, and both buffers are left untouched.
    EXPECT_EQ(ec167::GetPublicKey(loose, priv.data(), pub.data()), ERRORECBADPARAMS);
    EXPECT_EQ(priv, privBefore);
    EXPECT_EQ(pub, Bytes(21, 0x33));
    BigNumber d(ok.Order());
    // WriteKeyPair with d = n is refused in the same way.
    EXPECT_EQ(ec167::WriteKeyPair(loose, d, priv.data(), pub.data()), ERRORECBADPARAMS);
}

TEST(Ec167Verify, RejectsZeroCAndKeysOutsideTheSubgroup) {
    Ctx ctx(2);
    // The signature is c in bytes 0..20 and d in bytes 21..41, as SignNR lays it out; setting byte
    // 41 to 5 gives d = 5 and c = 0.
    Bytes sig(42, 0), hash(20, 0);
    sig[41] = 5;
    // c = 0 is never valid.
    EXPECT_EQ(ec167::Verify(ctx.c, sig.data(), Rec(2).data() + 43, hash.data()), ERRORECBADSIGNATURE);
    // A key with no point.
    for (uint8_t v = 1;; ++v) {
        Bytes key(21, 0);
        key[20] = v;
        EC167Point p;
        if (!ctx.c.Decompress(key.data(), p)) {
            // c = 1 gets past the c = 0 check, so the failure must come from the key:
            // ERRORECBADPARAMS rather than a bad-signature verdict.
            sig[20] = 1;
            EXPECT_EQ(ec167::Verify(ctx.c, sig.data(), key.data(), hash.data()), ERRORECBADPARAMS);
            break;
        }
    }
}

TEST(Ec167Curve, PortableFieldPathGivesTheSameKeysSecretsAndVerdicts) {
    std::mt19937 rng(404);
    for (int set = 1; set <= 5; ++set) {
        Ctx ctx(set);
        Bytes a = RandomKey(rng, ctx.c), b = RandomKey(rng, ctx.c);
        Bytes pubs[2][2], secrets[2];
        for (int portable = 0; portable < 2; ++portable) {
            gf167::UsePortableOnly(portable == 1);
            pubs[portable][0] = pubs[portable][1] = secrets[portable] = Bytes(21);
            // GetPublicKey writes the reduced key back into its private-key buffer, so each pass
            // works on copies.
            Bytes a1 = a, b1 = b;
            ASSERT_EQ(ec167::GetPublicKey(ctx.c, a1.data(), pubs[portable][0].data()), NOERROR);
            ASSERT_EQ(ec167::GetPublicKey(ctx.c, b1.data(), pubs[portable][1].data()), NOERROR);
            ASSERT_EQ(ec167::SharedSecret(ctx.c, a.data(), pubs[portable][1].data(), secrets[portable].data()), NOERROR);
        }
        // Restores the default path for the tests that follow.
        gf167::UsePortableOnly(false);
        // Keys and secrets from the two field paths must match byte for byte.
        EXPECT_EQ(pubs[0][0], pubs[1][0]) << set;
        EXPECT_EQ(pubs[0][1], pubs[1][1]) << set;
        EXPECT_EQ(secrets[0], secrets[1]) << set;
    }
}

#ifdef NV_HAVE_OPENSSL
// Owns one BN_CTX for an Oracle's OpenSSL calls and frees it on destruction.
struct BnCtx {
    BN_CTX* p = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(p); }
};

// BN_bin2bn with a null target allocates a new BIGNUM, which the caller frees.
BIGNUM* BnFrom(const uint8_t* b, size_t n) { return BN_bin2bn(b, static_cast<int>(n), nullptr); }

// Left-pads with zeros to 21 bytes; BN_bn2binpad returns -1 if the value needs more.
Bytes Bn21(const BIGNUM* v) {
    Bytes b(21);
    EXPECT_EQ(BN_bn2binpad(v, b.data(), 21), 21);
    return b;
}

// The same curve in OpenSSL.
struct Oracle {
    BnCtx bc;
    EC_GROUP* group = nullptr;
    EC_POINT* g = nullptr;
    BIGNUM* n = nullptr;
    BIGNUM* poly = BN_new();

    explicit Oracle(int set) {
        const Bytes r = Rec(set);
        // The exponents of x^167 + x^6 + 1, the reduction polynomial, ending with -1 as
        // BN_GF2m_arr2poly expects.
        const int arr[] = {167, 6, 0, -1};
        BN_GF2m_arr2poly(arr, poly);
        BIGNUM* a = BN_new();
        // a is the single byte r[0].
        BN_set_word(a, r[0]);
        Bytes bb(r.begin() + 1, r.begin() + 22);
        // Clears bit 167, which belongs to the y-bit position and not to b.
        bb[0] &= 0x7F;
        BIGNUM* b = BnFrom(bb.data(), 21);
        group = EC_GROUP_new_curve_GF2m(poly, a, b, bc.p);
        EXPECT_NE(group, nullptr);
        n = BnFrom(r.data() + 22, 21);
        Bytes gx(r.begin() + 43, r.end());
        // The generator's y bit is the top bit of byte 0; the rest is x.
        const int ybit = gx[0] >> 7;
        gx[0] &= 0x7F;
        BIGNUM* x = BnFrom(gx.data(), 21);
        g = EC_POINT_new(group);
        // For binary curves OpenSSL takes y_bit as bit 0 of y/x, the same convention Compress
        // below produces.
        EXPECT_EQ(EC_POINT_set_compressed_coordinates(group, g, x, ybit, bc.p), 1);
        BIGNUM* h = BN_new();
        // 2 is passed as the cofactor h alongside the order n.
        BN_set_word(h, 2);
        EXPECT_EQ(EC_GROUP_set_generator(group, g, n, h), 1);
        BN_free(a);
        BN_free(b);
        BN_free(x);
        BN_free(h);
    }
    ~Oracle() {
        // Points are freed before the group they belong to.
        EC_POINT_free(g);
        EC_GROUP_free(group);
        BN_free(n);
        BN_free(poly);
    }
    // 21-byte compressed form: x with bit 0 of y/x in bit 7 of byte 0.
    Bytes Compress(const EC_POINT* p) {
        BIGNUM* x = BN_new();
        BIGNUM* y = BN_new();
        BIGNUM* z = BN_new();
        EXPECT_EQ(EC_POINT_get_affine_coordinates(group, p, x, y, bc.p), 1);
        // z = y/x in GF(2^167); its bit 0 becomes the y bit.
        EXPECT_EQ(BN_GF2m_mod_div(z, y, x, poly, bc.p), 1);
        Bytes out = Bn21(x);
        if (BN_is_bit_set(z, 0)) out[0] |= 0x80;
        BN_free(x);
        BN_free(y);
        BN_free(z);
        return out;
    }
    // Returns only x, as the shared secret uses; y is not requested.
    Bytes X(const EC_POINT* p) {
        BIGNUM* x = BN_new();
        EXPECT_EQ(EC_POINT_get_affine_coordinates(group, p, x, nullptr, bc.p), 1);
        Bytes out = Bn21(x);
        BN_free(x);
        return out;
    }
    // Multiplies the group generator by k without reducing k first.
    EC_POINT* MulG(const Bytes& k) {
        EC_POINT* r = EC_POINT_new(group);
        BIGNUM* kb = BnFrom(k.data(), k.size());
        EXPECT_EQ(EC_POINT_mul(group, r, kb, nullptr, nullptr, bc.p), 1);
        BN_free(kb);
        return r;
    }
    // Multiplies p by k; k is not reduced either.
    EC_POINT* Mul(const EC_POINT* p, const Bytes& k) {
        EC_POINT* r = EC_POINT_new(group);
        BIGNUM* kb = BnFrom(k.data(), k.size());
        EXPECT_EQ(EC_POINT_mul(group, r, nullptr, p, kb, bc.p), 1);
        BN_free(kb);
        return r;
    }
    EC_POINT* Decompress(const Bytes& key) {
        Bytes xb = key;
        const int ybit = xb[0] >> 7;
        xb[0] &= 0x7F;
        BIGNUM* x = BnFrom(xb.data(), 21);
        EC_POINT* p = EC_POINT_new(group);
        EXPECT_EQ(EC_POINT_set_compressed_coordinates(group, p, x, ybit, bc.p), 1);
        BN_free(x);
        return p;
    }
};

// Encodes an element as 21 big-endian bytes for comparison with OpenSSL's output.
Bytes ElementBytes(const GF167Element& e) {
    Bytes b(21);
    Gf167Encode21(e, b.data());
    return b;
}

TEST(Ec167Oracle, GeneratorKeysDecompressionAndSecretsMatchOpenSsl) {
    std::mt19937 rng(1234);
    for (int set = 1; set <= 5; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        Ctx ctx(set);
        Oracle o(set);
        ASSERT_NE(o.group, nullptr);
        EXPECT_EQ(EC_POINT_is_on_curve(o.group, o.g, o.bc.p), 1);
        // The decompressed generator.
        {
            BIGNUM* x = BN_new();
            BIGNUM* y = BN_new();
            ASSERT_EQ(EC_POINT_get_affine_coordinates(o.group, o.g, x, y, o.bc.p), 1);
            // Decompressing the record's G must give exactly OpenSSL's affine coordinates.
            EXPECT_EQ(Hex(ElementBytes(ctx.c.Generator().x)), Hex(Bn21(x)));
            EXPECT_EQ(Hex(ElementBytes(ctx.c.Generator().y)), Hex(Bn21(y)));
            BN_free(x);
            BN_free(y);
        }
        for (int i = 0; i < 8; ++i) {
            // Public keys from private keys (some at or above n, reduced first).
            Bytes priv = RandomBytes(rng, 21), pub(21);
            // A top byte of 0x7F puts the key above n whenever n's top byte is smaller, as with
            // set 1, whose order begins 0x40.
            if (i % 3 == 0) priv[0] = 0x7F;
            // privIn keeps the unreduced input, since GetPublicKey writes the reduced key back
            // into priv.
            Bytes privIn = priv;
            ASSERT_EQ(ec167::GetPublicKey(ctx.c, priv.data(), pub.data()), NOERROR);
            BIGNUM* k = BnFrom(privIn.data(), 21);
            BN_mod(k, k, o.n, o.bc.p);
            // The written-back key must equal the input mod n.
            EXPECT_EQ(Hex(priv), Hex(Bn21(k)));
            BN_free(k);
            // OpenSSL's public point comes from the reduced key and must compress to the same 21
            // bytes.
            EC_POINT* P = o.MulG(priv);
            EXPECT_EQ(Hex(pub), Hex(o.Compress(P)));
            // Decompression of both forms of the key.
            for (int flip = 0; flip < 2; ++flip) {
                Bytes key = pub;
                // The first pass keeps the key; the second toggles the top bit, giving the
                // negative point.
                key[0] ^= static_cast<uint8_t>(flip << 7);
                EC_POINT* Q = o.Decompress(key);
                EC167Point q;
                ASSERT_TRUE(ctx.c.Decompress(key.data(), q));
                BIGNUM* x = BN_new();
                BIGNUM* y = BN_new();
                ASSERT_EQ(EC_POINT_get_affine_coordinates(o.group, Q, x, y, o.bc.p), 1);
                EXPECT_EQ(Hex(ElementBytes(q.x)), Hex(Bn21(x)));
                EXPECT_EQ(Hex(ElementBytes(q.y)), Hex(Bn21(y)));
                BN_free(x);
                BN_free(y);
                EC_POINT_free(Q);
            }
            // Shared secret with an honest peer key.
            // Private keys are not reduced: some are above n, up to 2^168 - 1.
            Bytes mine = (i % 2) ? RandomBytes(rng, 21) : RandomKey(rng, ctx.c), secret(21);
            // All 0xFF is 2^168 - 1, the largest 21-byte scalar.
            if (i == 1) mine.assign(21, 0xFF);
            ASSERT_EQ(ec167::SharedSecret(ctx.c, mine.data(), pub.data(), secret.data()), NOERROR);
            // OpenSSL multiplies the honest key P by the unreduced scalar as given, so the secret
            // has to equal x(mine*P) whatever the parity of mine.
            EC_POINT* S = o.Mul(P, mine);
            EXPECT_EQ(Hex(secret), Hex(o.X(S)));
            EC_POINT_free(S);
            EC_POINT_free(P);
        }
    }
}

// Nyberg-Rueppel signing (IEEE 1363 ECSP-NR), written here with OpenSSL's arithmetic:
// V = u*G, c = (x(V) + f) mod n, d = (u - s*c) mod n.
Bytes SignNR(Oracle& o, const Bytes& priv, const Bytes& hash, std::mt19937& rng) {
    // Borrows the oracle's BN_CTX and group, so the signer uses the same curve and order.
    BN_CTX* bc = o.bc.p;
    BIGNUM* s = BnFrom(priv.data(), 21);
    // The 20-byte hash becomes the integer f; it is not reduced here, since BN_mod_add reduces the
    // sum.
    BIGNUM* f = BnFrom(hash.data(), 20);
    BIGNUM* u = BN_new();
    BIGNUM* c = BN_new();
    BIGNUM* d = BN_new();
    BIGNUM* x = BN_new();
    Bytes sig;
    // Retries with a fresh nonce until both u and c are nonzero.
    for (;;) {
        Bytes ub = RandomBytes(rng, 21);
        BN_bin2bn(ub.data(), 21, u);
        BN_mod(u, u, o.n, bc);
        // u = 0 would give V = O, which has no x.
        if (BN_is_zero(u)) continue;
        EC_POINT* V = EC_POINT_new(o.group);
        EC_POINT_mul(o.group, V, u, nullptr, nullptr, bc);
        // x(V) is used as an integer below 2^167 before being reduced mod n.
        EC_POINT_get_affine_coordinates(o.group, V, x, nullptr, bc);
        EC_POINT_free(V);
        BN_mod_add(c, x, f, o.n, bc);
        // c = 0 would be refused by the verifier (see RejectsZeroC...), so this nonce is
        // discarded.
        if (BN_is_zero(c)) continue;
        BN_mod_mul(d, s, c, o.n, bc);
        // d = (u - s*c) mod n, computed as s*c and then u minus it.
        BN_mod_sub(d, u, d, o.n, bc);
        // The signature is c followed by d, each padded to 21 bytes.
        sig = Bn21(c);
        const Bytes db = Bn21(d);
        sig.insert(sig.end(), db.begin(), db.end());
        break;
    }
    for (BIGNUM* b : {s, f, u, c, d, x}) BN_free(b);
    return sig;
}

TEST(Ec167Oracle, SignaturesOfATestSignerVerifyAndFailAfterAnyFlip) {
    std::mt19937 rng(77);
    for (int set = 1; set <= 5; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        Ctx ctx(set);
        Oracle o(set);
        Bytes priv = RandomKey(rng, ctx.c), pub(21);
        ASSERT_EQ(ec167::GetPublicKey(ctx.c, priv.data(), pub.data()), NOERROR);
        Bytes hash = RandomBytes(rng, 20);
        // An all-zero hash on set 1 makes f = 0, so c is just x(V) mod n.
        if (set == 1) hash.assign(20, 0);  // f = 0
        const Bytes sig = SignNR(o, priv, hash, rng);
        ASSERT_EQ(ec167::Verify(ctx.c, sig.data(), pub.data(), hash.data()), NOERROR);
        // Set 1 flips each of the 336 signature bits once; the other sets flip 40 random bits.
        const int flips = set == 1 ? 42 * 8 : 40;  // every bit once on one set
        for (int i = 0; i < flips; ++i) {
            const int bit = set == 1 ? i : static_cast<int>(rng() % (42 * 8));
            Bytes bad = sig;
            // Bit b lives in byte b / 8 at position b % 8, counted from the least significant bit.
            bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            EXPECT_EQ(ec167::Verify(ctx.c, bad.data(), pub.data(), hash.data()), ERRORECBADSIGNATURE) << bit;
        }
        // All 160 hash bits on set 1, every 13th bit on the others.
        for (int bit = 0; bit < 160; bit += (set == 1 ? 1 : 13)) {
            Bytes bad = hash;
            bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            EXPECT_EQ(ec167::Verify(ctx.c, sig.data(), pub.data(), bad.data()), ERRORECBADSIGNATURE) << bit;
        }
        for (int bit = 0; bit < 168; bit += (set == 1 ? 1 : 11)) {
            Bytes bad = pub;
            bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            // NE rather than a fixed code, because a flipped key may have no point (bad params) or
            // be a wrong point, such as the negative when bit 7 of byte 0 flips (bad signature).
            EXPECT_NE(ec167::Verify(ctx.c, sig.data(), bad.data(), hash.data()), NOERROR) << bit;
        }
        if (set == 1) {
            // A null data pointer stands for that many zero bytes.
            const Bytes zeros(7, 0);
            Bytes digest(20);
            // SHA-1 of seven zero bytes, the digest the handle API computes for the data passed
            // below.
            ASSERT_EQ(NVCryptShaOnce(zeros.data(), 7, digest.data()), NOERROR);
            const Bytes zsig = SignNR(o, priv, digest, rng);
            EC167Context* handle = nullptr;
            ASSERT_EQ(NVCryptEC167CreateContext(&handle, 1), NOERROR);
            EXPECT_EQ(NVCryptEC167HashAndVerify(handle, zsig.data(), pub.data(), nullptr, 7), NOERROR);
            EXPECT_EQ(NVCryptEC167HashAndVerify(handle, zsig.data(), pub.data(), zeros.data(), 7), NOERROR);
            // Six zero bytes hash differently, so the signature must fail.
            EXPECT_EQ(NVCryptEC167HashAndVerify(handle, zsig.data(), pub.data(), nullptr, 6), ERRORECBADSIGNATURE);
            EXPECT_EQ(NVCryptEC167DestroyContext(&handle), NOERROR);
        }
        // The key moved off the odd subgroup (plus the point of order two) is refused.
        EC167Point w, t;
        const Bytes zero(21, 0);
        ASSERT_TRUE(ctx.c.Decompress(pub.data(), w));
        ASSERT_TRUE(ctx.c.Decompress(zero.data(), t));
        // W + T is on the curve but outside the odd subgroup, and it still compresses because its
        // x is not 0.
        ctx.c.Curve().Add(w, t);
        Bytes wt(21);
        ASSERT_TRUE(EC167Context::Compress(w, wt.data()));
        EXPECT_EQ(ec167::Verify(ctx.c, sig.data(), wt.data(), hash.data()), ERRORECBADSIGNATURE);
    }
}
#endif

}  // namespace
