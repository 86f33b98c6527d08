// Big numbers: edge cases with known answers. The differential tests against an independent
// implementation are in bignum_openssl_test.cpp (native build).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bignum.h"
#include "test_util.h"

namespace {

using nvcrypt_test::Bytes;
using nvcrypt_test::Hex;

// Parses the hex into bytes and loads them big-endian. An empty string gives a zero-length load,
// which the test below shows leaves the number at zero.
BigNumber FromHex(const std::string& hex) {
    std::vector<uint8_t> b = Bytes(hex);
    BigNumber n;
    n.SetBytesBE(b.data(), static_cast<int32_t>(b.size()));
    return n;
}

// Sizes the buffer by ByteLength, so the result carries no leading zero bytes, and zero comes out
// as an empty string. GetBytesBE returns false when the buffer is too narrow, so the EXPECT_TRUE
// catches a ByteLength that undercounts.
std::string ToHex(const BigNumber& n) {
    std::vector<uint8_t> b(static_cast<size_t>(n.ByteLength()));
    EXPECT_TRUE(n.GetBytesBE(b.data(), static_cast<int32_t>(b.size())));
    return Hex(b);
}

// Zero has length 0; any other value has a non-zero top word.
void ExpectNormalised(const BigNumber& n) {
    if (n.Length() > 0) {
        EXPECT_NE(n.Words()[n.Length() - 1], 0u);
    }
    // Length counts the words in use and must never pass the words allocated.
    EXPECT_LE(n.Length(), n.Capacity());
}

// Returns -1 when f throws nothing. An exception of any other type is not caught here and fails
// the test on its own.
template <typename F>
int32_t ThrownCode(F f) {
    try {
        f();
    } catch (const BigNumberException& e) {
        return e.Code();
    }
    return -1;
}

TEST(BigNumber, ZeroBytesAndLeadingZeros) {
    // z starts at 5, so SetBytesBE must replace the old value and strip every leading zero byte,
    // ending with Length 0 rather than a zero top word.
    std::vector<uint8_t> zeros(21, 0);
    BigNumber z(5);
    z.SetBytesBE(zeros.data(), 21);
    EXPECT_EQ(z.Length(), 0);
    EXPECT_EQ(z.BitLength(), 0);
    EXPECT_EQ(z.ByteLength(), 0);
    EXPECT_TRUE(z.EqualsWord(0));
    EXPECT_TRUE(z.IsZero());

    // Four zero bytes, then 21 bytes that start with 0x01: the top byte holds one bit, so 20*8 + 1
    // = 161 bits and 21 bytes, the same as loading only the last 21 bytes.
    std::vector<uint8_t> v25 = Bytes("00000000" "01a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5");
    BigNumber a, b;
    a.SetBytesBE(v25.data(), 25);
    b.SetBytesBE(v25.data() + 4, 21);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_EQ(a.BitLength(), 161);
    EXPECT_EQ(a.ByteLength(), 21);
    ExpectNormalised(a);

    // c starts at 7, so a zero result shows that a count of 0 or less clears the old value rather
    // than leaving it.
    BigNumber c(7);
    c.SetBytesBE(v25.data(), 0);
    EXPECT_TRUE(c.IsZero());
    c.SetBytesBE(v25.data(), -3);  // negative counts are taken as empty
    EXPECT_TRUE(c.IsZero());
}

TEST(BigNumber, ByteOrderConversions) {
    // 80 bits fill three 32-bit words: 0x0708090a low, then 0x03040506, and 0x0102 on top.
    const std::vector<uint8_t> be = Bytes("0102030405060708090a");
    BigNumber a, b;
    a.SetBytesBE(be.data(), 10);
    std::vector<uint8_t> le(be.rbegin(), be.rend());
    b.SetBytesLE(le.data(), 10);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_EQ(a.Words()[0], 0x0708090au);
    EXPECT_EQ(a.Length(), 3);

    // The fourth word is zero, so SetWords must trim back to Length 3 to equal a.
    const uint32_t words[4] = {0x0708090a, 0x03040506, 0x0102, 0};
    BigNumber w;
    w.SetWords(words, 4);
    EXPECT_TRUE(w.IsEqual(a));
    EXPECT_EQ(w.Length(), 3);

    // Fixed-width output pads on the high side; a value too wide reports it.
    uint8_t out[12];
    EXPECT_TRUE(a.GetBytesBE(out, 12));
    EXPECT_EQ(Hex(out, 12), "00000102030405060708090a");
    EXPECT_TRUE(a.GetBytesLE(out, 12));
    EXPECT_EQ(Hex(out, 12), "0a090807060504030201" "0000");
    // Nine bytes cannot hold the ten-byte value; the call returns false and the buffer keeps the
    // low nine bytes, dropping the top 0x01.
    EXPECT_FALSE(a.GetBytesBE(out, 9));
    EXPECT_EQ(Hex(out, 9), "02030405060708090a");
}

TEST(BigNumber, TestBitAndLengths) {
    BigNumber n = FromHex("0180000001");  // bits 0, 31, 32
    EXPECT_EQ(n.BitLength(), 33);
    EXPECT_EQ(n.ByteLength(), 5);
    EXPECT_TRUE(n.TestBit(0));
    EXPECT_FALSE(n.TestBit(1));
    EXPECT_TRUE(n.TestBit(31));
    EXPECT_TRUE(n.TestBit(32));
    // Indices at or past BitLength, including 1000, far beyond the allocated words, and negative
    // indices all read as clear.
    for (int32_t i : {33, 63, 64, 1000}) EXPECT_FALSE(n.TestBit(i)) << i;
    EXPECT_FALSE(n.TestBit(-1));
    EXPECT_FALSE(BigNumber(0).TestBit(0));
    // 0x1234 ends in binary 0100, so bit 0 is clear.
    EXPECT_FALSE(FromHex("1234").TestBit(0));  // even
}

TEST(BigNumber, SubtractionAndItsRefusals) {
    // Equal operands must give Length 0, not a number with zero words left in place.
    BigNumber a = FromHex("0123456789abcdef0123456789");
    BigNumber same(a);
    a.Subtract(same);
    EXPECT_EQ(a.Length(), 0);

    BigNumber small = FromHex("0100000000"), big = FromHex("0100000001");
    BigNumber before(small);
    // small is one below big; besides throwing, the refused subtraction must leave small as it
    // was.
    EXPECT_EQ(ThrownCode([&] { small.Subtract(big); }), BigNumberException::kNegativeResult);
    EXPECT_TRUE(small.IsEqual(before));

    BigNumber zero;
    EXPECT_EQ(ThrownCode([&] { zero.SubtractWord(1); }), BigNumberException::kNegativeResult);
    BigNumber five(5);
    EXPECT_EQ(ThrownCode([&] { five.SubtractWord(6); }), BigNumberException::kNegativeResult);
    EXPECT_TRUE(five.EqualsWord(5));

    // A borrow that runs through zero words shrinks the number.
    BigNumber borrow = FromHex("010000000000000000");
    borrow.SubtractWord(1);
    EXPECT_EQ(ToHex(borrow), "ffffffffffffffff");
    EXPECT_EQ(borrow.Length(), 2);
    ExpectNormalised(borrow);

    // Subtracting a number from itself through the same object.
    BigNumber self = FromHex("abcdef0123456789");
    self.Subtract(self);
    EXPECT_TRUE(self.IsZero());
}

TEST(BigNumber, DivisionEdgeCases) {
    // The dividend has fewer bytes than the divisor, so the remainder is the dividend unchanged
    // and the quotient must be cleared even though q held 99.
    BigNumber a = FromHex("123456789abcdef0");
    BigNumber d = FromHex("0123456789abcdef0123");
    BigNumber q(99);
    a.DivMod(d, &q);
    EXPECT_EQ(ToHex(a), "123456789abcdef0");
    EXPECT_TRUE(q.IsZero());

    // One-word divisor: exact quotient and remainder.
    BigNumber x = FromHex("0fedcba9876543210fedcba987654321");
    // 0x10001 fits in one word, which exercises the single-word divisor case.
    BigNumber w(0x10001);
    x.DivMod(w, &q);
    EXPECT_EQ(ToHex(q), "0fedbbbbcba97777987633335431");
    EXPECT_TRUE(x.EqualsWord(0xeef0));

    // Divisors of 5, 6 and 7 significant bytes that divide exactly.
    for (const char* dh : {"ffffffffff", "fedcba987654", "80000000000001"}) {
        BigNumber dv = FromHex(dh);
        // The fixed 128-bit multiplier, which should come back as the quotient.
        BigNumber k = FromHex("0123456789abcdef0123456789abcdef");
        // prod = k * dv, as the sum of k * byte << 8i over the bytes of dv
        BigNumber prod;
        std::vector<uint8_t> db = Bytes(dh);
        // Bytes are taken from the end of the big-endian vector, so byte i is the one worth 256^i.
        // For "ffffffffff" this adds k*0xff shifted by 0, 8, 16, 24 and 32.
        for (size_t i = 0; i < db.size(); ++i) {
            BigNumber t(k);
            t.MultiplyWord(db[db.size() - 1 - i]);
            t.ShiftLeft(static_cast<int32_t>(8 * i));
            prod.Add(t);
        }
        // The product is an exact multiple, so the remainder must be zero and the quotient k.
        prod.DivMod(dv, &q);
        EXPECT_TRUE(prod.IsZero()) << dh;
        EXPECT_TRUE(q.IsEqual(k)) << dh << " quotient " << ToHex(q);
    }

    // Digit estimates that come out one too large and need the divisor added back; random
    // values almost never hit this.
    struct Case {
        const char *n, *d, *q, *r;
    };
    // Each row holds the dividend, divisor, quotient and remainder in hex with no leading zero
    // bytes, the form ToHex produces.
    const Case addBack[] = {
        {"7fffffffffffffff80000001fffffffe80000000", "8000000080000000fffffffe", "fffffffefffffffe",
         "05fffffffe7ffffffc"},
        {"7fffffff7fffffff80000001fffffffe", "027fffffffffffffff", "33333332ffffffff", "0233333334fffffffd"},
        {"fffffffe000000010000000080000000", "8000000000000000fffffffe", "01fffffffb", "7fffffff000000097ffffff6"},
        {"fffffffe00000000000000010000000200000000", "fffffffe0000000000000002", "ffffffffffffffff",
         "fffffffd0000000200000002"},
    };
    for (const Case& c : addBack) {
        BigNumber n = FromHex(c.n);
        // DivMod leaves the remainder in the object it is called on and writes the quotient
        // through the pointer.
        n.DivMod(FromHex(c.d), &q);
        EXPECT_EQ(ToHex(q), c.q) << c.n << " / " << c.d;
        EXPECT_EQ(ToHex(n), c.r) << c.n << " mod " << c.d;
    }

    BigNumber zero;
    // Each of the three division entry points must refuse a zero divisor with the same code.
    EXPECT_EQ(ThrownCode([&] { a.DivMod(zero, &q); }), BigNumberException::kDivisionByZero);
    EXPECT_EQ(ThrownCode([&] { a.Mod(zero); }), BigNumberException::kDivisionByZero);
    EXPECT_EQ(ThrownCode([&] { (void)a.ModWord(0); }), BigNumberException::kDivisionByZero);
    EXPECT_EQ(BigNumber(0).ModWord(7), 0u);

    // Overlapping arguments: a number divided by itself.
    BigNumber s = FromHex("0123456789abcdef01");
    // The same object is both dividend and divisor, so the remainder must be 0 and the quotient 1.
    s.DivMod(s, &q);
    EXPECT_TRUE(s.IsZero());
    EXPECT_TRUE(q.EqualsWord(1));
}

TEST(BigNumber, Shifts) {
    // One bit in the 0x01 byte plus 20 bytes of 0xff gives 1 + 160 = 161 bits.
    BigNumber v = FromHex("01" "ffffffffffffffffffffffffffffffffffffffff");  // 161 bits
    ASSERT_EQ(v.BitLength(), 161);
    BigNumber l(v);
    // A shift of 160 bits moves exactly five whole words and adds 160 to BitLength. Shifting right
    // by the same amount must restore the value exactly.
    l.ShiftLeft(160);
    EXPECT_EQ(l.BitLength(), 321);
    ExpectNormalised(l);
    l.ShiftRight(160);
    EXPECT_TRUE(l.IsEqual(v));

    BigNumber same(v);
    same.ShiftLeft(0);
    EXPECT_TRUE(same.IsEqual(v));
    same.ShiftRight(0);
    EXPECT_TRUE(same.IsEqual(v));

    // A right shift by BitLength or more clears the number. A shift of 160, one short of that,
    // leaves only the top bit, i.e. 1.
    for (int32_t s : {161, 162, 500}) {
        BigNumber r(v);
        r.ShiftRight(s);
        EXPECT_TRUE(r.IsZero()) << s;
    }
    BigNumber r(v);
    r.ShiftRight(160);
    EXPECT_TRUE(r.EqualsWord(1));
}

TEST(BigNumber, WordProductsAndCarries) {
    BigNumber v = FromHex("0123456789abcdef");
    BigNumber m(v);
    m.MultiplyWord(0);
    EXPECT_TRUE(m.IsZero());
    m.Assign(v);
    m.MultiplyWord(1);
    EXPECT_TRUE(m.IsEqual(v));
    // x * 0xffffffff = (x << 32) - x: 0x0123456789abcdef00000000 - 0x0123456789abcdef =
    // 0x012345678888888776543211.
    m.MultiplyWord(0xffffffff);
    EXPECT_EQ(ToHex(m), "012345678888888776543211");

    BigNumber c(0xffffffff);
    // 0xffffffff + 1 carries out of the only word, so a second word must appear.
    c.AddWord(1);
    EXPECT_EQ(c.Length(), 2);
    EXPECT_EQ(ToHex(c), "0100000000");

    BigNumber shortn(5), longn = FromHex("ffffffffffffffffffffffff");
    // 5 + (2^96 - 1) = 2^96 + 4. The shorter operand is the target, so Add must widen it and carry
    // through all three words into a fourth.
    shortn.Add(longn);
    EXPECT_EQ(ToHex(shortn), "01000000000000000000000004");
    ExpectNormalised(shortn);

    // A carry that runs past a number that holds exactly its own words (a copy).
    BigNumber exact(longn);
    // A copy allocates exactly its three words, so the carry into a fourth word needs storage the
    // number does not yet have.
    ASSERT_EQ(exact.Capacity(), 3);
    exact.AddWord(1);
    EXPECT_EQ(ToHex(exact), "01000000000000000000000000");
    BigNumber exact2(longn);
    exact2.Add(BigNumber(1));
    EXPECT_TRUE(exact2.IsEqual(exact));

    BigNumber twice(longn);
    // The operand is the target itself: 2 * (2^96 - 1) = 2^97 - 2.
    twice.Add(twice);
    EXPECT_EQ(ToHex(twice), "01fffffffffffffffffffffffe");

    BigNumber sq = FromHex("ffffffffffffffffffffffff");
    sq.Square();
    // (2^96 - 1)^2 = 2^192 - 2^97 + 1.
    EXPECT_EQ(ToHex(sq), "fffffffffffffffffffffffe000000000000000000000001");
    BigNumber sz;
    sz.Square();
    EXPECT_TRUE(sz.IsZero());
}

TEST(BigNumber, StorageAndCopies) {
    // The second constructor argument sets the capacity, but a nonzero value still gets the one
    // word it needs, as c shows.
    BigNumber a(0, 8);
    EXPECT_EQ(a.Capacity(), 8);
    EXPECT_EQ(a.Length(), 0);
    BigNumber b(0, 0);
    EXPECT_EQ(b.Capacity(), 0);
    BigNumber c(7, 0);
    EXPECT_EQ(c.Capacity(), 1);
    EXPECT_TRUE(c.EqualsWord(7));

    BigNumber big = FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819");
    BigNumber copy(big);
    EXPECT_EQ(copy.Capacity(), copy.Length());
    copy.AddWord(1);
    EXPECT_FALSE(copy.IsEqual(big));  // deep copy

    BigNumber r(0, 2);
    r.Reserve(5);
    // A later Reserve for fewer words leaves the capacity as it is, and Grow keeps the value it
    // holds.
    EXPECT_EQ(r.Capacity(), 9);
    r.Reserve(3);
    EXPECT_EQ(r.Capacity(), 9);
    BigNumber g = FromHex("0102030405");
    g.Grow(10);
    EXPECT_EQ(g.Capacity(), 14);
    EXPECT_EQ(ToHex(g), "0102030405");

    BigNumber wiped(big);
    wiped.Wipe();
    EXPECT_TRUE(wiped.IsZero());
    // Wipe must clear every allocated word, not only those below Length.
    for (int32_t i = 0; i < wiped.Capacity(); ++i) EXPECT_EQ(wiped.Words()[i], 0u);

    BigNumber moved(std::move(copy));
    // Only the target of the move is checked; copy is not used afterwards.
    EXPECT_FALSE(moved.IsZero());
    BigNumber assigned;
    assigned = big;
    EXPECT_TRUE(assigned.IsEqual(big));
}

TEST(BigNumber, Comparisons) {
    // 2^32 - 1, 2^32 and 2^32 + 1, so the comparisons cross a word boundary as well as differing
    // in the low word.
    BigNumber a = FromHex("0100000000"), b = FromHex("ffffffff"), c = FromHex("0100000001");
    EXPECT_TRUE(b.IsLess(a));
    EXPECT_FALSE(a.IsLess(b));
    EXPECT_TRUE(a.IsLess(c));
    EXPECT_FALSE(a.IsLess(a));
    EXPECT_TRUE(a.IsEqual(a));
    EXPECT_FALSE(a.IsEqual(c));
    // A default-constructed number is zero and compares below any positive value.
    EXPECT_TRUE(BigNumber().IsLess(b));
    EXPECT_FALSE(a.EqualsWord(0));
    EXPECT_TRUE(b.EqualsWord(0xffffffff));
}

}  // namespace
