// GF(2^167): identities, and (native build) a differential test against OpenSSL's GF(2^m) code
// with the same reduction polynomial, for every multiply path the processor offers.
#include "gf167.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#ifdef NV_HAVE_OPENSSL
#include <openssl/bn.h>
#endif

namespace {

// Decodes 21 big-endian bytes; the codec test below shows that bit 167 is dropped.
GF167Element FromBytes(const std::vector<uint8_t>& b) {
    GF167Element e;
    Gf167Decode21(e, b.data());
    return e;
}

// x^i for i in 0..166: i >> 6 picks the word and i & 63 the bit, e.g. 166 gives bit 38 of w[2].
GF167Element Monomial(int i) {
    GF167Element e;
    Gf167SetZero(e);
    e.w[i >> 6] = uint64_t{1} << (i & 63);
    return e;
}

// Random elements, half of them with several of the top bits 160..166 set.
std::vector<GF167Element> Samples(size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<GF167Element> out;
    for (size_t i = 0; i < count; ++i) {
        GF167Element e;
        e.w[0] = rng();
        e.w[1] = rng();
        // The mask keeps w[2] within the element's width, so every sample is already reduced.
        e.w[2] = rng() & kGf167TopMask;
        // 0x7F << 32 sets bits 32..38 of w[2], which are field bits 160..166.
        if (i % 2) e.w[2] |= uint64_t{0x7F} << 32;  // bits 160..166
        // Every seventh sample, starting at index 3, has only its top word set.
        if (i % 7 == 3) e.w[0] = e.w[1] = 0;         // sparse low words
        out.push_back(e);
    }
    // The first entries become fixed edge values: 1, x^166, x^161 and x^160.
    Gf167SetWord(out[0], 1);
    out[1] = Monomial(166);
    out[2] = Monomial(161);
    out[3] = Monomial(160);
    return out;
}

::testing::AssertionResult Same(const GF167Element& a, const GF167Element& b) {
    // On a mismatch both values are printed as hex, top word first; 10 digits cover the top word's
    // bits.
    if (Gf167Equal(a, b)) return ::testing::AssertionSuccess();
    char buf[160];
    std::snprintf(buf, sizeof buf, "%010llx%016llx%016llx != %010llx%016llx%016llx",
                  (unsigned long long)a.w[2], (unsigned long long)a.w[1], (unsigned long long)a.w[0],
                  (unsigned long long)b.w[2], (unsigned long long)b.w[1], (unsigned long long)b.w[0]);
    return ::testing::AssertionFailure() << buf;
}

using MulFn = void (*)(GF167Element&, const GF167Element&, const GF167Element&);
using SqrFn = void (*)(GF167Element&, const GF167Element&);
// A named multiply and square pair, so each implementation runs the same checks.
struct Path {
    const char* name;
    MulFn mul;
    SqrFn sqr;
};
// The portable path is always listed; the carry-less multiply path is added only on x86-64 when
// the processor reports support.
std::vector<Path> Paths() {
    std::vector<Path> p{{"portable", gf167::MulPortable, gf167::SqrPortable}};
#if defined(__x86_64__)
    if (gf167::HasClmul()) p.push_back({"clmul", gf167::MulClmul, gf167::SqrClmul});
#endif
    return p;
}

TEST(Gf167Codec, DropsTheYBitAndRoundTrips) {
    std::mt19937 rng(5);
    for (int n = 0; n < 50; ++n) {
        std::vector<uint8_t> b(21);
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> with = b, without = b;
        with[0] |= 0x80;
        without[0] &= 0x7F;
        // Decoding ignores the top bit of byte 0, which carries the y bit in compressed keys.
        EXPECT_TRUE(Same(FromBytes(with), FromBytes(without)));
        uint8_t out[21];
        Gf167Encode21(FromBytes(with), out);
        // Encoding always writes that bit clear.
        EXPECT_EQ(0, std::memcmp(out, without.data(), 21));
    }
    // Byte 0 holds bits 167..160, byte 20 bits 7..0.
    std::vector<uint8_t> b(21, 0);
    // 0x40 in byte 0 is bit 166 and 0x01 in byte 20 is bit 0.
    b[0] = 0x40;
    b[20] = 0x01;
    GF167Element e = FromBytes(b);
    GF167Element want = Monomial(166);
    Gf167Add(want, Monomial(0));
    EXPECT_TRUE(Same(e, want));
}

TEST(Gf167Field, MultiplyIdentitiesOnEveryPath) {
    const auto xs = Samples(200, 11);
    GF167Element one;
    Gf167SetWord(one, 1);
    GF167Element x6p1;
    // 0x41 is x^6 + 1.
    Gf167SetWord(x6p1, 0x41);
    for (const Path& p : Paths()) {
        SCOPED_TRACE(p.name);
        GF167Element r;
        // Under x^167 + x^6 + 1, x^167 reduces to x^6 + 1, which tests the reduction directly.
        p.mul(r, Monomial(166), Monomial(1));
        EXPECT_TRUE(Same(r, x6p1)) << "x^166 * x must be x^6 + 1";
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            GF167Element a, b, s;
            p.mul(a, xs[i], one);
            EXPECT_TRUE(Same(a, xs[i]));
            p.mul(a, xs[i], xs[i]);
            p.sqr(s, xs[i]);
            EXPECT_TRUE(Same(a, s));
            p.mul(a, xs[i], xs[i + 1]);
            p.mul(b, xs[i + 1], xs[i]);
            EXPECT_TRUE(Same(a, b));
            // Products must come back fully reduced, with nothing above bit 166.
            EXPECT_EQ(a.w[2] & ~kGf167TopMask, 0u);
        }
    }
    // Both paths agree bit for bit.
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        GF167Element a, b;
        // Gf167Mul, whichever path it dispatches to, must agree with the portable multiply.
        Gf167Mul(a, xs[i], xs[i + 1]);
        gf167::MulPortable(b, xs[i], xs[i + 1]);
        EXPECT_TRUE(Same(a, b));
    }
}

TEST(Gf167Field, DivideInvertSqrtHalfTraceTrace) {
    const auto xs = Samples(120, 23);
    GF167Element one;
    Gf167SetWord(one, 1);
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const GF167Element& x = xs[i];
        const GF167Element& y = xs[i + 1];
        GF167Element q = x;
        ASSERT_TRUE(Gf167Divide(q, y));
        Gf167Multiply(q, y);
        EXPECT_TRUE(Same(q, x)) << "x/y*y";
        // 1/y computed by division must equal the direct inverse.
        GF167Element inv = one, inv2 = y;
        ASSERT_TRUE(Gf167Divide(inv, y));
        ASSERT_TRUE(Gf167Invert(inv2));
        EXPECT_TRUE(Same(inv, inv2));

        GF167Element s = x;
        Gf167SquareRoot(s);
        Gf167Square(s);
        EXPECT_TRUE(Same(s, x)) << "sqrt(x)^2";

        // The fast trace must match its definition by repeated squaring.
        EXPECT_EQ(Gf167Trace(x), gf167::TraceBySquaring(x));

        GF167Element h = x, hs = x;
        Gf167HalfTrace(h);
        gf167::HalfTraceBySquaring(hs);
        EXPECT_TRUE(Same(h, hs)) << "table half-trace equals the squaring definition";
        // Of the two roots r and r + 1 of r^2 + r = c, the half-trace returns the one with bit 0
        // clear; the OpenSSL check clears the same bit to match.
        EXPECT_EQ(h.w[0] & 1, 0u);
        // r^2 + r = c has a solution only when Tr(c) = 0.
        if (Gf167Trace(x) == 0) {
            GF167Element r2 = h;
            Gf167Square(r2);
            Gf167Add(r2, h);
            EXPECT_TRUE(Same(r2, x)) << "r^2 + r = c";
        }
    }
    // Tr(1) is the extension degree mod 2, and 167 is odd.
    EXPECT_EQ(Gf167Trace(one), 1);
    EXPECT_EQ(Gf167Trace(Monomial(161)), 1);
    EXPECT_EQ(gf167::TraceBySquaring(Monomial(161)), 1);
}

TEST(Gf167Field, DivisionByZeroIsRefusedAndLeavesTheDividend) {
    GF167Element x = Samples(3, 1)[2], zero;
    Gf167SetZero(zero);
    const GF167Element before = x;
    // Division by zero must fail and leave the dividend unchanged.
    EXPECT_FALSE(Gf167Divide(x, zero));
    EXPECT_TRUE(Same(x, before));
    // Inverting zero must fail and leave it zero.
    EXPECT_FALSE(Gf167Invert(zero));
    EXPECT_TRUE(Gf167IsZero(zero));
}

#ifdef NV_HAVE_OPENSSL
// Owns one BIGNUM and converts implicitly, so it can be passed straight to BN_ functions.
struct Bn {
    BIGNUM* p = BN_new();
    ~Bn() { BN_free(p); }
    operator BIGNUM*() const { return p; }
};

// Converts through the 21-byte big-endian encoding that OpenSSL's BN_bin2bn reads.
void ToBn(const GF167Element& e, BIGNUM* bn) {
    uint8_t b[21];
    Gf167Encode21(e, b);
    BN_bin2bn(b, 21, bn);
}

GF167Element FromBn(const BIGNUM* bn) {
    uint8_t b[21];
    // OpenSSL's result must be reduced, at most 167 bits, before it is decoded.
    EXPECT_LE(BN_num_bits(bn), 167);
    BN_bn2binpad(bn, b, 21);
    GF167Element e;
    Gf167Decode21(e, b);
    return e;
}

TEST(Gf167Oracle, MatchesOpenSslGf2m) {
    // The same reduction polynomial as the element code, as an exponent list for the _arr
    // functions.
    const int poly[] = {167, 6, 0, -1};
    Bn f;
    // f holds the polynomial as a BIGNUM for the OpenSSL calls that take that form.
    ASSERT_EQ(BN_GF2m_arr2poly(poly, f), 1);
    BN_CTX* ctx = BN_CTX_new();
    const auto xs = Samples(400, 99);
    for (const Path& p : Paths()) {
        SCOPED_TRACE(p.name);
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            Bn a, b, r;
            ToBn(xs[i], a);
            ToBn(xs[i + 1], b);
            GF167Element m;
            ASSERT_EQ(BN_GF2m_mod_mul_arr(r, a, b, poly, ctx), 1);
            p.mul(m, xs[i], xs[i + 1]);
            EXPECT_TRUE(Same(m, FromBn(r))) << "mul " << i;
            ASSERT_EQ(BN_GF2m_mod_sqr_arr(r, a, poly, ctx), 1);
            p.sqr(m, xs[i]);
            EXPECT_TRUE(Same(m, FromBn(r))) << "sqr " << i;
        }
    }
    // Division, inversion, square root and half-trace run once, on the default path.
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const GF167Element& x = xs[i];
        const GF167Element& y = xs[i + 1];
        Bn a, b, r;
        ToBn(x, a);
        ToBn(y, b);
        GF167Element e = x;
        ASSERT_EQ(BN_GF2m_mod_div(r, a, b, f, ctx), 1);
        ASSERT_TRUE(Gf167Divide(e, y));
        EXPECT_TRUE(Same(e, FromBn(r))) << "div " << i;
        ASSERT_EQ(BN_GF2m_mod_inv(r, b, f, ctx), 1);
        e = y;
        ASSERT_TRUE(Gf167Invert(e));
        EXPECT_TRUE(Same(e, FromBn(r))) << "inv " << i;
        ASSERT_EQ(BN_GF2m_mod_sqrt_arr(r, a, poly, ctx), 1);
        e = x;
        Gf167SquareRoot(e);
        EXPECT_TRUE(Same(e, FromBn(r))) << "sqrt " << i;
        e = x;
        Gf167HalfTrace(e);
        // OpenSSL returns 1 exactly when a root exists, which must coincide with trace 0.
        const int solvable = BN_GF2m_mod_solve_quad_arr(r, a, poly, ctx);
        EXPECT_EQ(solvable == 1, Gf167Trace(x) == 0) << "solve_quad " << i;
        if (solvable == 1) {
            GF167Element z = FromBn(r);
            z.w[0] &= ~uint64_t{1};  // OpenSSL may return either root
            EXPECT_TRUE(Same(e, z)) << "half-trace " << i;
        }
    }
    // Freed only at the end; an ASSERT failure returns before this line.
    BN_CTX_free(ctx);
}
#endif

}  // namespace
