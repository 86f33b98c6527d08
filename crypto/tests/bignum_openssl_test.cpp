// Big numbers against OpenSSL's BN_* on random values of 0 to 40 bytes.
//
// The values lean towards the shapes that break long division: divisors of 5 to 7
// significant bytes, top words of all ones, dividends of the form k*d + d - 1, one-word
// divisors; and towards carries and borrows that run through whole words.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bignum.h"
#include "test_util.h"

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// The BIGNUM is freed by BN_free when the owner goes out of scope.
Bn NewBn() { return Bn(BN_new(), &BN_free); }

class Values {
public:
    // Seeded by the fixture with a fixed value, so every run draws the same sequence and a failure
    // can be reproduced.
    explicit Values(uint64_t seed) : rng_(seed) {}

    // n must be nonzero; Below(41) yields 0 to 40.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint32_t Word() { return static_cast<uint32_t>(rng_()); }

    // 0 to 40 bytes, big-endian, with the shapes above mixed in.
    std::vector<uint8_t> Any() {
        // An empty vector is allowed and stands for zero.
        std::vector<uint8_t> b(Below(41));
        Fill(b);
        // Cases 0 to 2 each come up one time in eight; the other five eighths keep the plain
        // random bytes.
        switch (Below(8)) {
            case 0:  // all-ones top word
                for (size_t i = 0; i < b.size() && i < 4; ++i) b[i] = 0xff;
                break;
            case 1:  // runs of 0xff / 0x00 words inside, for carry and borrow chains
                // From a third of the way in, up to 12 bytes each become 0xff or 0x00: for 30
                // bytes, positions 10 to 21.
                for (size_t i = b.size() / 3; i < b.size() && i < b.size() / 3 + 12; ++i) b[i] = Below(2) ? 0xff : 0x00;
                break;
            case 2:  // leading zero bytes
                for (size_t i = 0; i < b.size() && i < Below(6); ++i) b[i] = 0;
                break;
            default:
                break;
        }
        return b;
    }

    std::vector<uint8_t> Divisor() {
        std::vector<uint8_t> b;
        // Cases 0 and 1 give a third of the divisors 5 to 7 significant bytes; 4 and 5 fall back
        // to Any.
        switch (Below(6)) {
            case 0:
            case 1:  // 5 to 7 significant bytes
                b.resize(5 + Below(3));
                Fill(b);
                // A nonzero first byte makes the whole length significant.
                if (b[0] == 0) b[0] = 1;
                if (Below(2)) {
                    // Bytes in the most significant 32-bit word: 5 bytes give 1, 6 give 2, 7 give
                    // 3.
                    size_t top = b.size() % 4 == 0 ? 4 : b.size() % 4;
                    for (size_t i = 0; i < top; ++i) b[i] = 0xff;  // top word all ones
                }
                break;
            case 2:  // one word
                // 1 to 4 bytes; they may all be zero, which the division test skips.
                b.resize(1 + Below(4));
                Fill(b);
                if (Below(3) == 0) std::fill(b.begin(), b.end(), 0xff);
                break;
            case 3:  // top word 0xFFFFFFFF on a word boundary
                // 4 to 40 bytes, a whole number of words, with the top word set to all ones below.
                b.resize(4 * (1 + Below(10)));
                Fill(b);
                for (size_t i = 0; i < 4; ++i) b[i] = 0xff;
                break;
            default:
                // May be empty, that is zero.
                b = Any();
                break;
        }
        return b;
    }

private:
    void Fill(std::vector<uint8_t>& b) {
        for (auto& x : b) x = static_cast<uint8_t>(rng_());
    }
    std::mt19937_64 rng_;
};

BigNumber Ours(const std::vector<uint8_t>& b) {
    BigNumber n;
    // The same big-endian bytes feed both libraries, so the two values start out equal.
    n.SetBytesBE(b.data(), static_cast<int32_t>(b.size()));
    return n;
}

Bn Theirs(const std::vector<uint8_t>& b) {
    Bn n = NewBn();
    BN_bin2bn(b.data(), static_cast<int>(b.size()), n.get());
    return n;
}

std::string Hex(const BigNumber& n) {
    // ByteLength bytes carry no leading zeros and zero gives an empty string, the same minimal
    // form as BN_num_bytes, so the hex strings can be compared directly.
    std::vector<uint8_t> b(static_cast<size_t>(n.ByteLength()));
    n.GetBytesBE(b.data(), static_cast<int32_t>(b.size()));
    return nvcrypt_test::Hex(b);
}

std::string Hex(const BIGNUM* n) {
    std::vector<uint8_t> b(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, b.data());
    return nvcrypt_test::Hex(b);
}

// Same value, and our number is normalised.
::testing::AssertionResult Same(const BigNumber& ours, const BIGNUM* theirs) {
    // A zero top word would not show in the hex, so normalisation is checked on its own.
    if (ours.Length() > 0 && ours.Words()[ours.Length() - 1] == 0) {
        return ::testing::AssertionFailure() << "not normalised: " << Hex(ours);
    }
    if (Hex(ours) != Hex(theirs)) {
        return ::testing::AssertionFailure() << "ours " << Hex(ours) << " theirs " << Hex(theirs);
    }
    return ::testing::AssertionSuccess();
}

// Division runs four times this many rounds.
constexpr int kRounds = 20000;

class BigNumberVsOpenssl : public ::testing::Test {
protected:
    Values v_{0x6e76637279707431ull};
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx_{BN_CTX_new(), &BN_CTX_free};
};

TEST_F(BigNumberVsOpenssl, ConversionsAndQueries) {
    for (int r = 0; r < kRounds; ++r) {
        auto b = v_.Any();
        BigNumber a = Ours(b);
        Bn t = Theirs(b);
        ASSERT_TRUE(Same(a, t.get())) << "input " << nvcrypt_test::Hex(b);
        ASSERT_EQ(a.BitLength(), BN_num_bits(t.get()));
        ASSERT_EQ(a.ByteLength(), BN_num_bytes(t.get()));
        // Bits are probed up to 40 past the length, where both must read zero, in steps of 1 to 7.
        for (int32_t i = 0; i < a.BitLength() + 40; i += 1 + static_cast<int32_t>(v_.Below(7))) {
            ASSERT_EQ(a.TestBit(i), BN_is_bit_set(t.get(), i) == 1) << i;
        }
        // The reversed bytes are the little-endian form of the same value.
        std::vector<uint8_t> le(b.rbegin(), b.rend());
        BigNumber l;
        l.SetBytesLE(le.data(), static_cast<int32_t>(le.size()));
        ASSERT_TRUE(l.IsEqual(a));

        auto c = v_.Any();
        BigNumber o = Ours(c);
        Bn u = Theirs(c);
        // Only the sign of BN_cmp is used.
        int cmp = BN_cmp(t.get(), u.get());
        ASSERT_EQ(a.IsLess(o), cmp < 0);
        ASSERT_EQ(a.IsEqual(o), cmp == 0);
    }
}

TEST_F(BigNumberVsOpenssl, AddAndSubtract) {
    Bn expect = NewBn();
    for (int r = 0; r < kRounds; ++r) {
        auto x = v_.Any(), y = v_.Any();
        BigNumber a = Ours(x), b = Ours(y);
        Bn ta = Theirs(x), tb = Theirs(y);

        BigNumber sum(a);
        sum.Add(b);
        BN_add(expect.get(), ta.get(), tb.get());
        ASSERT_TRUE(Same(sum, expect.get())) << Hex(a) << " + " << Hex(b);

        BigNumber diff(a);
        // Subtraction is checked only where a >= b; otherwise kNegativeResult is expected.
        if (BN_cmp(ta.get(), tb.get()) >= 0) {
            diff.Subtract(b);
            BN_sub(expect.get(), ta.get(), tb.get());
            ASSERT_TRUE(Same(diff, expect.get())) << Hex(a) << " - " << Hex(b);
        } else {
            try {
                diff.Subtract(b);
                FAIL() << "no exception for " << Hex(a) << " - " << Hex(b);
            } catch (const BigNumberException& e) {
                ASSERT_EQ(e.Code(), BigNumberException::kNegativeResult);
            }
            // A refused subtraction must leave the operand as it was.
            ASSERT_TRUE(diff.IsEqual(a));
        }

        // Sum minus one operand gives the other back, over the carry chains.
        sum.Subtract(a);
        ASSERT_TRUE(sum.IsEqual(b));

        // A quarter of the words are all ones; the rest are random words shifted right by 0 to 31,
        // so small words come up too.
        uint32_t w = v_.Below(4) == 0 ? 0xffffffffu : v_.Word() >> v_.Below(32);
        BigNumber aw(a);
        aw.AddWord(w);
        BN_copy(expect.get(), ta.get());
        BN_add_word(expect.get(), w);
        ASSERT_TRUE(Same(aw, expect.get())) << Hex(a) << " + " << w;

        BigNumber sw(a);
        // a is compared with w built as a number from its four big-endian bytes.
        if (BN_cmp(ta.get(), Theirs({uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)}).get()) >= 0) {
            sw.SubtractWord(w);
            BN_copy(expect.get(), ta.get());
            BN_sub_word(expect.get(), w);
            ASSERT_TRUE(Same(sw, expect.get())) << Hex(a) << " - " << w;
        } else {
            EXPECT_THROW(sw.SubtractWord(w), BigNumberException);
            ASSERT_TRUE(sw.IsEqual(a));
        }
    }
}

TEST_F(BigNumberVsOpenssl, ShiftsProductsAndSquares) {
    Bn expect = NewBn();
    for (int r = 0; r < kRounds; ++r) {
        auto x = v_.Any();
        BigNumber a = Ours(x);
        Bn ta = Theirs(x);

        // A quarter of the shifts are whole words (0 to 224 bits), the rest 0 to 339 bits.
        int32_t s = static_cast<int32_t>(v_.Below(4) == 0 ? 32 * v_.Below(8) : v_.Below(340));
        BigNumber l(a);
        l.ShiftLeft(s);
        BN_lshift(expect.get(), ta.get(), s);
        ASSERT_TRUE(Same(l, expect.get())) << Hex(a) << " << " << s;

        BigNumber rr(a);
        rr.ShiftRight(s);
        BN_rshift(expect.get(), ta.get(), s);
        ASSERT_TRUE(Same(rr, expect.get())) << Hex(a) << " >> " << s;

        uint32_t w = v_.Below(5) == 0 ? 0xffffffffu : v_.Word() >> v_.Below(32);
        BigNumber m(a);
        m.MultiplyWord(w);
        BN_copy(expect.get(), ta.get());
        BN_mul_word(expect.get(), w);
        ASSERT_TRUE(Same(m, expect.get())) << Hex(a) << " * " << w;

        BigNumber sq(a);
        sq.Square();
        BN_sqr(expect.get(), ta.get(), ctx_.get());
        ASSERT_TRUE(Same(sq, expect.get())) << Hex(a) << " ^2";

        // A zero word is never used as a modulus.
        if (w != 0) {
            BN_ULONG theirs = BN_mod_word(ta.get(), w);
            ASSERT_EQ(static_cast<BN_ULONG>(a.ModWord(w)), theirs) << Hex(a) << " mod " << w;
        }
    }
}

TEST_F(BigNumberVsOpenssl, DivisionWithRemainder) {
    Bn quot = NewBn(), rem = NewBn(), tmp = NewBn();
    // 80000 rounds, since division has the most edge cases.
    for (int r = 0; r < 4 * kRounds; ++r) {
        auto dv = v_.Divisor();
        Bn td = Theirs(dv);
        // All-zero or empty divisor bytes give zero, which cannot divide.
        if (BN_is_zero(td.get())) continue;

        Bn tn = NewBn();
        // Four rounds in ten use the k*d + d - 1 form.
        if (v_.Below(10) < 4) {
            // k*d + d - 1: the largest remainder, where a short estimate shows.
            auto k = v_.Any();
            // (k + 1)d - 1 has quotient k and remainder d - 1, the largest possible: d = 7, k = 3
            // give 27 = 3*7 + 6. Capping k at 33 bytes and skipping results over 40 bytes keeps n
            // in the range of the other values.
            k.resize(k.size() > 33 ? 33 : k.size());
            Bn tk = Theirs(k);
            BN_mul(tn.get(), tk.get(), td.get(), ctx_.get());
            BN_add(tn.get(), tn.get(), td.get());
            BN_sub_word(tn.get(), 1);
            if (BN_num_bytes(tn.get()) > 40) continue;
        } else {
            auto n = v_.Any();
            BN_bin2bn(n.data(), static_cast<int>(n.size()), tn.get());
        }
        // The dividend's bytes come back from OpenSSL in minimal form, so both libraries divide
        // the same value.
        std::vector<uint8_t> nb(static_cast<size_t>(BN_num_bytes(tn.get())));
        BN_bn2bin(tn.get(), nb.data());

        // q starts nonzero so that DivMod must overwrite it with the quotient.
        BigNumber a = Ours(nb), d = Ours(dv), q(12345);
        BN_div(quot.get(), rem.get(), tn.get(), td.get(), ctx_.get());
        BigNumber withQ(a);
        withQ.DivMod(d, &q);
        ASSERT_TRUE(Same(withQ, rem.get())) << Hex(a) << " mod " << Hex(d);
        ASSERT_TRUE(Same(q, quot.get())) << Hex(a) << " / " << Hex(d);

        BigNumber noQ(a);
        noQ.Mod(d);
        // Mod without a quotient must give the same remainder as DivMod.
        ASSERT_TRUE(noQ.IsEqual(withQ));

        // The k*2^m mod n shape of the curve code: a shifted value reduced by an odd order.
        BigNumber shifted(a);
        // Shifts of 0 to 169 bits.
        int32_t s = static_cast<int32_t>(v_.Below(170));
        shifted.ShiftLeft(s);
        BN_lshift(tmp.get(), tn.get(), s);
        shifted.Mod(d);
        BN_mod(rem.get(), tmp.get(), td.get(), ctx_.get());
        ASSERT_TRUE(Same(shifted, rem.get())) << Hex(a) << " << " << s << " mod " << Hex(d);
    }
}

}  // namespace
