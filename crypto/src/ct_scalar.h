// Fixed-width scalars for the private-key code of both curve families: 192 bits in six 32-bit
// words, least significant first. Every routine runs the same instructions on the same
// addresses whatever the values: no branch and no memory index depends on a word, and no
// hardware division touches one (reductions subtract by mask). Only the public inputs (the
// order n, a cofactor, a byte count) may shape the work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bignum.h"
#include "ct.h"
#include "wipe.h"

namespace nvcrypt {

struct CtScalar {
    static constexpr int kWords = 6;
    static constexpr int kBits = 32 * kWords;
    uint32_t w[kWords];

    static CtScalar Zero() { return CtScalar{}; }

    // A public number of at most 192 bits (the order of a curve).
    static CtScalar FromPublic(const BigNumber& v) {
        CtScalar s{};
        for (int i = 0; i < kWords; ++i) s.w[i] = v.Word(i);
        return s;
    }
    // Up to 24 big-endian bytes.
    static CtScalar FromBytesBE(const uint8_t* in, size_t len) {
        CtScalar s{};
        for (size_t i = 0; i < len; ++i) {
            const size_t bit = 8 * (len - 1 - i);
            s.w[bit / 32] |= uint32_t(in[i]) << (bit % 32);
        }
        return s;
    }
    void ToBytesBE(uint8_t* out, size_t len) const {
        for (size_t i = 0; i < len; ++i) {
            const size_t bit = 8 * (len - 1 - i);
            out[i] = uint8_t(w[bit / 32] >> (bit % 32));
        }
    }
    BigNumber ToBigNumber() const {
        BigNumber b;
        b.SetWords(w, kWords);
        return b;
    }

    uint64_t Bit(int i) const { return (w[i / 32] >> (i % 32)) & 1; }
    // All ones when the value is zero.
    uint64_t ZeroMask() const {
        uint32_t acc = 0;
        for (uint32_t x : w) acc |= x;
        return CtZeroMask(acc);
    }
    void Wipe() { SecureWipe(w, sizeof w); }
};

namespace ct_scalar {

// x = x - y; returns the borrow (0 or 1).
inline uint32_t Subtract(CtScalar& x, const CtScalar& y) {
    uint64_t borrow = 0;
    for (int i = 0; i < CtScalar::kWords; ++i) {
        const uint64_t d = uint64_t(x.w[i]) - y.w[i] - borrow;
        x.w[i] = uint32_t(d);
        borrow = (d >> 32) & 1;
    }
    return uint32_t(borrow);
}

// x = x + y; returns the carry.
inline uint32_t Add(CtScalar& x, const CtScalar& y) {
    uint64_t carry = 0;
    for (int i = 0; i < CtScalar::kWords; ++i) {
        const uint64_t s = uint64_t(x.w[i]) + y.w[i] + carry;
        x.w[i] = uint32_t(s);
        carry = s >> 32;
    }
    return uint32_t(carry);
}

// x = y where mask is all ones, unchanged where it is zero.
inline void Select(CtScalar& x, const CtScalar& y, uint64_t mask) {
    const uint32_t m = uint32_t(mask);
    for (int i = 0; i < CtScalar::kWords; ++i) x.w[i] ^= (x.w[i] ^ y.w[i]) & m;
}

// x = x - m when x >= m.
inline void SubtractIfNotLess(CtScalar& x, const CtScalar& m) {
    CtScalar t = x;
    const uint32_t borrow = Subtract(t, m);
    Select(x, t, CtBitMask(borrow ^ 1));
    t.Wipe();
}

// x = x + y where mask is all ones (no carry out of 192 bits).
inline void AddIf(CtScalar& x, const CtScalar& y, uint64_t mask) {
    CtScalar t = y;
    const uint32_t m = uint32_t(mask);
    for (uint32_t& v : t.w) v &= m;
    Add(x, t);
}

inline CtScalar ShiftLeft(const CtScalar& x, int bits) {
    CtScalar r{};
    const int words = bits / 32, b = bits % 32;
    for (int i = CtScalar::kWords - 1; i >= words; --i) {
        uint32_t v = x.w[i - words] << b;
        if (b != 0 && i - words - 1 >= 0) v |= x.w[i - words - 1] >> (32 - b);
        r.w[i] = v;
    }
    return r;
}

// x * f + a for a public factor f (the product stays within 192 bits).
inline CtScalar MultiplyWordAdd(const CtScalar& x, uint32_t f, const CtScalar& a) {
    CtScalar r{};
    uint64_t carry = 0;
    for (int i = 0; i < CtScalar::kWords; ++i) {
        const uint64_t v = uint64_t(x.w[i]) * f + a.w[i] + carry;
        r.w[i] = uint32_t(v);
        carry = v >> 32;
    }
    return r;
}

// A big-endian number of any length modulo a public n below 2^184: one byte at a time,
// r = 256*r + byte < 256*n, then eight masked subtractions of 128n, 64n, ..., n.
inline CtScalar ReduceBytes(const uint8_t* in, size_t len, const CtScalar& n) {
    CtScalar shifted[8];
    for (int j = 0; j < 8; ++j) shifted[j] = ShiftLeft(n, j);
    CtScalar r{};
    for (size_t i = 0; i < len; ++i) {
        r = ShiftLeft(r, 8);
        r.w[0] |= in[i];
        for (int j = 7; j >= 0; --j) SubtractIfNotLess(r, shifted[j]);
    }
    return r;
}

// x mod h for a public h of 1 to 255: byte by byte with a multiply by the reciprocal of h and
// a masked correction in place of a division.
inline uint32_t ModSmall(const CtScalar& x, uint32_t h) {
    const uint64_t reciprocal = (uint64_t{1} << 32) / h;   // public
    uint32_t r = 0;
    for (int i = CtScalar::kBits / 8 - 1; i >= 0; --i) {
        const uint32_t v = (r << 8) | ((x.w[i / 4] >> (8 * (i % 4))) & 0xFF);   // < 256h
        const uint32_t q = uint32_t((uint64_t(v) * reciprocal) >> 32);          // v/h or one less
        uint32_t t = v - q * h;                                                  // < 2h
        const uint32_t over = uint32_t(CtBitMask(((t - h) >> 31) ^ 1));
        t -= h & over;
        r = t;
    }
    return r;
}

// k + j*m for the smallest j >= 0 that sets bit `top` (so the result lies in [2^top,
// 2^(top+1))), j chosen by mask among every candidate. m is public, a multiple of the order of
// the point the scalar multiplies (the result is the same point) and at most 2^top; k is below
// 2^(top+1) - m. A scalar of fixed bit length keeps the ladder away from the point at
// infinity, whose zero coordinates would otherwise run through every leading step of a
// short key.
inline CtScalar FixLength(const CtScalar& k, const CtScalar& m, int mBits, int top) {
    const int candidates = 1 << (top + 2 - mBits);   // public; enough multiples to reach 2^top
    CtScalar r = k, c = k;
    uint64_t found = 0;
    for (int j = 0; j < candidates; ++j) {
        const uint64_t hit = CtBitMask(c.Bit(top)) & ~found;
        Select(r, c, hit);
        found |= hit;
        Add(c, m);
    }
    c.Wipe();
    return r;
}

// (a * b) mod h for public h and a, b below h (at most 255 each).
inline uint32_t MulModSmall(uint32_t a, uint32_t b, uint32_t h) {
    CtScalar p{};
    p.w[0] = a * b;
    return ModSmall(p, h);
}

}  // namespace ct_scalar
}  // namespace nvcrypt
