// Identity tests of the GF(2^168) tower field on random elements, with a naive reference
// multiplication written straight from the defining polynomials of the tower.
#include "gf168.h"
#include "gf168_packed.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using nvcrypt::GF168Element;
using namespace nvcrypt::gf168;

namespace {

// The engine has a fixed seed so every run draws the same elements. All tests here share it, so
// the values one test sees depend on the tests that ran before it.
std::mt19937_64 rng(0x168168);

// Each digit is masked to its low 7 bits, the range 0..127 of one GF(2^7) digit. This makes every
// value an element of the field.
GF168Element RandomElement() {
    GF168Element e;
    for (auto& d : e.d) d = static_cast<uint8_t>(rng() & 0x7F);
    return e;
}

// Retries until some digit is non-zero. With 168 random bits, a retry is practically never taken.
GF168Element NonZeroElement() {
    GF168Element e;
    do e = RandomElement(); while (IsZero(e));
    return e;
}

// Failure messages show each digit as two lowercase hex characters and a space, so 0x5a becomes
// "5a ".
std::string Hex(const GF168Element& e) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (uint8_t d : e.d) { s += k[d >> 4]; s += k[d & 15]; s += ' '; }
    return s;
}

// ---- naive reference: schoolbook products reduced by the defining polynomials ---------------

uint8_t NaiveGf7(uint8_t a, uint8_t b) {
    // Forms the carry-less schoolbook product of two 7-bit polynomials, then reduces it. The
    // product has degree at most 12.
    unsigned r = 0;
    for (int i = 0; i < 7; ++i)
        if (b >> i & 1) r ^= unsigned(a) << i;
    // Reduces from the highest bit down. XORing 0x83 shifted by i-7 clears bit i and adds the t+1
    // part at bits i-7 and i-6, and any of those still at 7 or above are cleared on a later pass.
    // Example: a=0x40, b=2 gives r=0x80, and i=7 turns it into 0x03.
    for (int i = 13; i >= 7; --i)
        if (r >> i & 1) r ^= (0x83u << (i - 7));   // t^7 = t + 1
    return uint8_t(r);
}

using Digits = std::vector<uint8_t>;

Digits NaiveMul(const Digits& x, const Digits& y);

// The generator of the level with n digits, as an n-digit element (n = 3: the element 1).
Digits LevelGenerator(size_t n) {
    // Digit 0 is the most significant. For n=3, g[2] is the constant 1. For n=6, the result
    // {0,0,1,0,0,0} has the half-level 1 as its high half and zero as its low half.
    Digits g(n, 0);
    if (n == 3) g[2] = 1;
    else g[n / 2 - 1] = 1;   // high half = 1 of the half level, low half = 0
    return g;
}

// Splits by levels down to the 3-digit base, so n must be 3, 6, 12 or 24. x and y must have the
// same length.
Digits NaiveMul(const Digits& x, const Digits& y) {
    const size_t n = x.size();
    if (n == 3) {
        // coefficients by power of u: index 0 = u^0
        uint8_t a[3] = {x[2], x[1], x[0]}, b[3] = {y[2], y[1], y[0]}, p[5] = {};
        // Addition is XOR in characteristic 2. The coefficient products use the reference GF(2^7)
        // multiply.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) p[i + j] ^= NaiveGf7(a[i], b[j]);
        // Since u^3 = u + 1, u^k folds into u^(k-2) and u^(k-3). u^4 is folded first because it
        // feeds u^2 and u^1, not u^3, and u^3 is then folded into u^1 and u^0.
        for (int k = 4; k >= 3; --k) {   // u^3 = u + 1
            p[k - 2] ^= p[k];
            p[k - 3] ^= p[k];
            p[k] = 0;
        }
        // Reverses the coefficients back into digit order, so the highest power comes first.
        return {p[2], p[1], p[0]};
    }
    // The high half comes first in digit order, matching LevelGenerator.
    const size_t h = n / 2;
    Digits xh(x.begin(), x.begin() + h), xl(x.begin() + h, x.end());
    Digits yh(y.begin(), y.begin() + h), yl(y.begin() + h, y.end());
    // Takes a by value, so the XOR changes a copy. Both operands have the same length.
    auto add = [](Digits a, const Digits& b) { for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i]; return a; };
    // (xh g + xl)(yh g + yl) = xh yh g^2 + (xh yl + xl yh) g + xl yl, with g^2 = c g + 1
    Digits hh = NaiveMul(xh, yh);
    Digits cross = add(NaiveMul(xh, yl), NaiveMul(xl, yh));
    Digits ll = NaiveMul(xl, yl);
    // Using g^2 = c g + 1, where c is the generator of the half level, the g coefficient is hh·c
    // plus the cross terms. The constant term is hh plus ll.
    Digits hi = add(NaiveMul(hh, LevelGenerator(h)), cross);
    Digits lo = add(hh, ll);
    // Joins hi followed by lo, giving the n-digit result in digit order.
    hi.insert(hi.end(), lo.begin(), lo.end());
    return hi;
}

// Each wrapper copies its first argument and applies the in-place 24-digit routine to the copy.
// The callers' values stay unchanged.
GF168Element Mul(GF168Element x, const GF168Element& y) { nvcrypt::gf168::Mul<24>(x.d, y.d); return x; }
GF168Element Add(GF168Element x, const GF168Element& y) { Xor<24>(x.d, y.d); return x; }
GF168Element Sq(GF168Element x) { nvcrypt::gf168::Square<24>(x.d); return x; }
GF168Element Inv(GF168Element x) { nvcrypt::gf168::Invert<24>(x.d); return x; }

}  // namespace

TEST(Gf168Tables, Gf7TablesFollowTheGenerator) {
    // exp holds the powers of t. t^7 wraps to t+1, and t^127 = 1 because the multiplicative group
    // has 127 elements.
    EXPECT_EQ(kTables.exp[0], 1);
    EXPECT_EQ(kTables.exp[1], 2);
    EXPECT_EQ(kTables.exp[7], 0x03);   // t^7 = t + 1
    EXPECT_EQ(kTables.exp[127], 1);
    for (int a = 0; a < 128; ++a) {
        // For every non-zero a, log is the inverse of exp.
        if (a) { EXPECT_EQ(kTables.exp[kTables.log[a]], a); }
        // ASSERT stops at the first wrong entry of the 128×128 product table.
        for (int b = 0; b < 128; ++b) ASSERT_EQ(Gf7Multiply(uint8_t(a), uint8_t(b)), NaiveGf7(uint8_t(a), uint8_t(b)));
        // Checked for every a, including 0, so the square root inverts squaring on the whole
        // field.
        EXPECT_EQ(Gf7Square(Gf7SquareRoot(uint8_t(a))), a);
        if (a) { EXPECT_EQ(Gf7Multiply(uint8_t(a), Gf7Invert(uint8_t(a))), 1); }
        // quarticSolve[a] must give a q with q^4 + q^2 + q = a.
        uint8_t q = kTables.quarticSolve[a];
        uint8_t q2 = Gf7Square(q);
        EXPECT_EQ(Gf7Square(q2) ^ q2 ^ q, a);
        // Because a is at most 63, 2a fits in 7 bits. The check drops bit 0 of b^2+b, so b^2+b
        // must equal 2a or 2a+1, and b must be even.
        if (a < 64) {
            uint8_t b = kTables.halfSolve[a];
            EXPECT_EQ(b & 1, 0);
            EXPECT_EQ((Gf7Square(b) ^ b) >> 1, a);
        }
    }
}

// Compares the in-place tower product and square, given a runtime length, against the recursive
// reference at each level. Each level uses 200 random pairs.
TEST(Gf168Tower, ProductMatchesNaiveTowerMultiplication) {
    for (size_t n : {3u, 6u, 12u, 24u}) {
        for (int i = 0; i < 200; ++i) {
            Digits x(n), y(n);
            for (auto& d : x) d = uint8_t(rng() & 0x7F);
            for (auto& d : y) d = uint8_t(rng() & 0x7F);
            Digits expect = NaiveMul(x, y);
            Digits got = x;
            TowerMultiply(got.data(), y.data(), int(n));
            ASSERT_EQ(got, expect) << "n=" << n;
            Digits sq = x;
            TowerSquare(sq.data(), int(n));
            ASSERT_EQ(sq, NaiveMul(x, x)) << "n=" << n;
        }
    }
}

// ASSERT ends the test at the first identity that fails. a+a is zero because the field has
// characteristic 2.
TEST(Gf168Tower, FieldAxioms) {
    const GF168Element one = One();
    for (int i = 0; i < 300; ++i) {
        GF168Element a = RandomElement(), b = RandomElement(), c = RandomElement();
        ASSERT_TRUE(Equal(Mul(a, b), Mul(b, a)));
        ASSERT_TRUE(Equal(Mul(Mul(a, b), c), Mul(a, Mul(b, c))));
        ASSERT_TRUE(Equal(Mul(a, Add(b, c)), Add(Mul(a, b), Mul(a, c))));
        ASSERT_TRUE(Equal(Mul(a, one), a));
        ASSERT_TRUE(IsZero(Mul(a, Zero())));
        ASSERT_TRUE(IsZero(Add(a, a)));
        ASSERT_TRUE(Equal(Sq(a), Mul(a, a)));
    }
}

TEST(Gf168Tower, InverseAndIdentity) {
    const GF168Element one = One();
    EXPECT_TRUE(IsDigitConstant(one, 1));
    EXPECT_TRUE(Equal(Inv(one), one));
    for (int i = 0; i < 500; ++i) {
        GF168Element a = NonZeroElement();
        ASSERT_TRUE(Equal(Mul(a, Inv(a)), one)) << Hex(a);
    }
    // the inverses at every level, through the runtime-length entry points
    for (int n : {3, 6, 12}) {
        for (int i = 0; i < 200; ++i) {
            // x is zero-filled to 12 digits, so only its first n digits carry the element.
            uint8_t x[12] = {}, y[12];
            bool nz = false;
            for (int k = 0; k < n; ++k) { x[k] = uint8_t(rng() & 0x7F); nz |= x[k] != 0; }
            // An all-zero draw is skipped because zero has no inverse. At n=3 this happens with
            // probability 2^-21.
            if (!nz) continue;
            std::memcpy(y, x, sizeof y);
            TowerInvert(y, n);
            TowerMultiply(y, x, n);
            // The product must be 1: zeros in every digit but the last, and 1 in the last digit.
            for (int k = 0; k < n - 1; ++k) ASSERT_EQ(y[k], 0) << n;
            ASSERT_EQ(y[n - 1], 1) << n;
        }
    }
}

TEST(Gf168Tower, SquareRootAndFrobenius) {
    GF168Element zero = Zero();
    // The square root of zero must be zero.
    TowerSquareRoot(zero.d, 24);
    EXPECT_TRUE(IsZero(zero));
    for (int i = 0; i < 100; ++i) {
        GF168Element a = RandomElement();
        GF168Element r = a;
        TowerSquareRoot(r.d, 24);
        ASSERT_TRUE(Equal(Sq(r), a));
        GF168Element s = Sq(a);
        TowerSquareRoot(s.d, 24);
        ASSERT_TRUE(Equal(s, a));
        GF168Element f = a;
        // Squaring 168 times raises x to 2^168. In a field of 2^168 elements this returns x
        // itself.
        for (int k = 0; k < 168; ++k) Square<24>(f.d);
        ASSERT_TRUE(Equal(f, a));    // x^(2^168) = x
    }
}

TEST(Gf168Tower, TraceIsTheSumOfTheConjugates) {
    // The trace of 1 is 168 copies of 1 added together. That is 0 because 168 is even.
    EXPECT_EQ(TraceBit(One().d, 24), 0);
    GF168Element z = Zero();
    // Only digit 11 is set, the same element LevelGenerator(24) builds. Its trace must be 1.
    z.d[11] = 1;
    EXPECT_EQ(TraceBit(z.d, 24), 1);
    int ones = 0;
    for (int i = 0; i < 200; ++i) {
        GF168Element a = RandomElement();
        GF168Element sum = Zero(), c = a;
        // Adding a^(2^k) for k = 0..167 gives the trace. The trace lies in GF(2), so only the last
        // digit can hold it.
        for (int k = 0; k < 168; ++k) {
            sum = Add(sum, c);
            Square<24>(c.d);
        }
        ASSERT_TRUE(IsDigitConstant(sum, 0) || IsDigitConstant(sum, 1)) << Hex(sum);
        ASSERT_EQ(TraceBit(a.d, 24), sum.d[23]) << Hex(a);
        ones += sum.d[23];
    }
    // About half of the 200 random elements should have trace 1. The loose bounds only catch a
    // trace stuck at one value.
    EXPECT_GT(ones, 50);
    EXPECT_LT(ones, 150);
}

TEST(Gf168Tower, SolveQuadraticGivesARootWithEvenLastDigit) {
    int solved = 0;
    for (int i = 0; i < 400; ++i) {
        GF168Element c = RandomElement();
        // Tr(r^2) = Tr(r), so r^2 + r always has trace 0. A c with trace 1 has no root, and the
        // check only requires that the output is not one.
        if (TraceBit(c.d, 24)) {
            // no root: r^2 + r always has trace 0
            GF168Element r = c;
            TowerSolveQuadratic(r.d, 24);
            ASSERT_FALSE(Equal(Add(Sq(r), r), c));
            continue;
        }
        GF168Element r = c;
        TowerSolveQuadratic(r.d, 24);
        ASSERT_TRUE(Equal(Add(Sq(r), r), c)) << Hex(c);
        // The two roots r and r+1 differ only in bit 0 of the last digit. The solver must return
        // the root where that bit is 0.
        ASSERT_EQ(r.d[23] & 1, 0);
        ++solved;
    }
    // About half of the 400 draws have trace 0, so well over 100 should be solved.
    EXPECT_GT(solved, 100);
    // the half levels, with their own trace bits
    for (int n : {3, 6, 12}) {
        for (int i = 0; i < 300; ++i) {
            // The buffers are sized for the largest half level. Only the first n bytes are set and
            // compared.
            uint8_t c[12], r[12], s[12];
            for (int k = 0; k < n; ++k) c[k] = uint8_t(rng() & 0x7F);
            if (TraceBit(c, n)) continue;
            std::memcpy(r, c, 12);
            TowerSolveQuadratic(r, n);
            std::memcpy(s, r, 12);
            TowerSquare(s, n);
            TowerAdd(s, r, n);
            ASSERT_EQ(0, std::memcmp(s, c, size_t(n))) << n;
            ASSERT_EQ(r[n - 1] & 1, 0) << n;
        }
    }
}

TEST(Gf168Tower, MultiplyAndDivideByTheGenerator) {
    GF168Element z = Zero();
    // z is the generator of the 24-digit level, as in the trace test. Multiplying by it must equal
    // Mul by z.
    z.d[11] = 1;
    for (int i = 0; i < 200; ++i) {
        GF168Element a = RandomElement();
        GF168Element m = a;
        MultiplyByGenerator(m.d, 24);
        ASSERT_TRUE(Equal(m, Mul(a, z)));
        DivideByGenerator(m.d, 24);
        ASSERT_TRUE(Equal(m, a));
        for (int n : {6, 12}) {
            // The first n digits of a are taken as an element of level n. The result is checked
            // against the reference times that level's generator.
            Digits x(a.d, a.d + n), gen = LevelGenerator(size_t(n));
            Digits y = x;
            MultiplyByGenerator(y.data(), n);
            ASSERT_EQ(y, NaiveMul(x, gen)) << n;
            DivideByGenerator(y.data(), n);
            ASSERT_EQ(y, x) << n;
        }
    }
}

TEST(Gf168Packing, TwentyOneByteRoundTrip) {
    uint8_t one[21] = {};
    Encode21(One(), one);
    // One has digit 23 = 1. Its bit 0 goes to byte 7·2 + 6 = 20 as the top bit, giving 0x80.
    for (int i = 0; i < 21; ++i) EXPECT_EQ(one[i], i == 20 ? 0x80 : 0) << i;
    GF168Element z = Zero();
    z.d[11] = 1;
    uint8_t zb[21];
    Encode21(z, zb);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(zb[i], i == 11 ? 0x01 : 0) << i;
    // byte 7k + j's top bit is bit 6 - j of digit 21 + k
    uint8_t top[21] = {};
    // Byte 0 is k=0, j=0, so it holds bit 6 of digit 21, read back as 0x40. Byte 13 = 7·1 + 6
    // gives digit 22 bit 0. Byte 16 = 7·2 + 2 gives digit 23 bit 4.
    top[0] = 0x80;    // digit 21 bit 6
    top[13] = 0x80;   // digit 22 bit 0
    top[16] = 0x80;   // digit 23 bit 4
    GF168Element t = Decode21(top);
    EXPECT_EQ(t.d[21], 0x40);
    EXPECT_EQ(t.d[22], 0x01);
    EXPECT_EQ(t.d[23], 0x10);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(t.d[i], 0);
    // 24 digits of 7 bits give 168 bits, exactly 21 bytes. The round trip must therefore hold in
    // both directions for any bytes.
    for (int i = 0; i < 500; ++i) {
        uint8_t in[21], out[21];
        for (auto& b : in) b = uint8_t(rng());
        Encode21(Decode21(in), out);
        ASSERT_EQ(0, std::memcmp(in, out, 21));
        GF168Element e = RandomElement();
        Encode21(e, out);
        ASSERT_TRUE(Equal(Decode21(out), e));
    }
}

// The packed form used by the curves against the digit form, operation by operation and at
// every level, with both GF(2^21) kernels.
namespace {

namespace gp = nvcrypt::gf168p;

template <int W>
void PackWords(const uint8_t* digits, uint64_t* words) {
    // Each 64-bit word holds one group of 3 digits, so W words hold 3W digits.
    for (int i = 0; i < W; ++i) words[i] = gp::PackGroup(digits + 3 * i);
}
template <int W>
Digits UnpackWords(const uint64_t* words) {
    Digits d(size_t(3 * W));
    for (int i = 0; i < W; ++i) gp::UnpackGroup(words[i], d.data() + 3 * i);
    return d;
}

template <int W>
void CheckPackedLevel() {
    // W = 1, 2, 4, 8 gives the 3-, 6-, 12- and 24-digit levels.
    constexpr int N = 3 * W;
    // The constant-time curve code inverts without looking first: 0 must give 0.
    uint64_t zero[W] = {};
    // Inverting zero must give zero.
    gp::Invert<gp::PortableKernel, W>(zero);
    ASSERT_EQ(UnpackWords<W>(zero), Digits(size_t(N), 0)) << "inverse of 0, n=" << N;
    for (int iter = 0; iter < 300; ++iter) {
        uint8_t x[N], y[N];
        bool nz = false;
        for (auto& d : x) { d = uint8_t(rng() & 0x7F); nz |= d != 0; }
        for (auto& d : y) d = uint8_t(rng() & 0x7F);
        uint64_t px[W], py[W];
        PackWords<W>(x, px);
        PackWords<W>(y, py);
        // Unpacking the packed form must give back the same digits.
        ASSERT_EQ(UnpackWords<W>(px), Digits(x, x + N));

        Digits ref(x, x + N);
        TowerMultiply(ref.data(), y, N);
        uint64_t m[W];
        std::memcpy(m, px, sizeof m);
        gp::Mul<gp::TableKernel, W>(m, py);
        ASSERT_EQ(UnpackWords<W>(m), ref) << "table product, n=" << N;
        std::memcpy(m, px, sizeof m);
        gp::Mul<gp::PortableKernel, W>(m, py);
        ASSERT_EQ(UnpackWords<W>(m), ref) << "portable product, n=" << N;
        // The carry-less kernel is checked only when the processor reports the instruction.
        if (gp::HasCarrylessMultiply()) {
            std::memcpy(m, px, sizeof m);
            gp::MultiplyClmul(m, py, W);
            ASSERT_EQ(UnpackWords<W>(m), ref) << "carry-less product, n=" << N;
        }

        ref.assign(x, x + N);
        TowerSquare(ref.data(), N);
        std::memcpy(m, px, sizeof m);
        gp::Square<W>(m);
        ASSERT_EQ(UnpackWords<W>(m), ref) << "square, n=" << N;

        ref.assign(x, x + N);
        TowerSquareRoot(ref.data(), N);
        std::memcpy(m, px, sizeof m);
        gp::SquareRoot<W>(m);
        ASSERT_EQ(UnpackWords<W>(m), ref) << "root, n=" << N;

        ref.assign(x, x + N);
        TowerSolveQuadratic(ref.data(), N);
        std::memcpy(m, px, sizeof m);
        gp::SolveQuadratic<W>(m);
        ASSERT_EQ(UnpackWords<W>(m), ref) << "quadratic, n=" << N;

        ASSERT_EQ(gp::TraceBit<W>(px), TraceBit(x, N)) << N;
        // The packed low bit is compared only below the 24-digit level.
        if (W < 8) {
            ASSERT_EQ(gp::LowBit<W>(px), LowBit(x, N)) << N;
        }

        // The inverse is compared only for non-zero x. The zero case was checked before the loop.
        if (nz) {
            ref.assign(x, x + N);
            TowerInvert(ref.data(), N);
            std::memcpy(m, px, sizeof m);
            gp::Invert<gp::TableKernel, W>(m);
            ASSERT_EQ(UnpackWords<W>(m), ref) << "inverse, n=" << N;
            std::memcpy(m, px, sizeof m);
            gp::Invert<gp::PortableKernel, W>(m);
            ASSERT_EQ(UnpackWords<W>(m), ref) << "portable inverse, n=" << N;
        }
        // The generator routines are checked only from 6 digits up, the levels built over a half
        // level.
        if constexpr (W > 1) {
            ref.assign(x, x + N);
            MultiplyByGenerator(ref.data(), N);
            std::memcpy(m, px, sizeof m);
            gp::MulGen<W>(m);
            ASSERT_EQ(UnpackWords<W>(m), ref) << N;
            ref.assign(x, x + N);
            DivideByGenerator(ref.data(), N);
            std::memcpy(m, px, sizeof m);
            gp::DivGen<W>(m);
            ASSERT_EQ(UnpackWords<W>(m), ref) << N;
        }
    }
}

}  // namespace

TEST(Gf168Packed, EveryOperationMatchesTheDigitForm) {
    // Runs every packed check at all four levels.
    CheckPackedLevel<1>();
    CheckPackedLevel<2>();
    CheckPackedLevel<4>();
    CheckPackedLevel<8>();
}

TEST(Gf168Packed, FieldTraitsMatchTheDigitForm) {
    using F = nvcrypt::Gf168PackedField;
    for (int i = 0; i < 300; ++i) {
        GF168Element a = RandomElement(), b = NonZeroElement();
        auto pa = gp::Pack(a), pb = gp::Pack(b);
        ASSERT_TRUE(Equal(gp::Unpack(pa), a));
        auto q = pa;
        // b is never zero, so Divide must equal a times the inverse of b.
        F::Divide(q, pb);
        ASSERT_TRUE(Equal(gp::Unpack(q), Mul(a, Inv(b))));
        auto p = pa;
        F::Mul(p, pb);
        ASSERT_TRUE(Equal(gp::Unpack(p), Mul(a, b)));
        EXPECT_EQ(F::Trace(pa), TraceBit(a.d, 24));
        EXPECT_EQ(F::LowBit(pa), a.d[23] & 1);
        auto z = pa;
        // AddA must make the same change as XORing 0x55 into digit 11, the digit that marks the
        // generator of the 24-digit level.
        F::AddA(z, 0x55);
        GF168Element za = a;
        za.d[11] ^= 0x55;
        ASSERT_TRUE(Equal(gp::Unpack(z), za));
    }
    EXPECT_TRUE(Equal(gp::Unpack(F::One()), One()));
    EXPECT_TRUE(F::IsZero(F::Zero()));
}
