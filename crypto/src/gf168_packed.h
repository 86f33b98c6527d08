// The GF(2^168) tower field in the packed form the curve arithmetic runs on: the same field,
// the same basis and the same results as the digit form of gf168.h, laid out for speed.
//
// An element is eight 64-bit words, one per 3-digit group (a GF(2^21) value): word g holds
// digits 3g, 3g+1 and 3g+2, the coefficients of u^2, u and 1, in bits 32..38, 16..22 and
// 0..6. The recursion of the tower then works on whole words (an addition of halves is a
// handful of XORs), and a GF(2^21) product is one carry-less product of the two words
// (the 16-bit lanes keep the digit products apart) followed by reduction with u^3 = u + 1
// and t^7 = t + 1. Where the processor has no carry-less multiplication instruction the
// product is formed bit by bit under masks (PortableKernel). The curve's arithmetic here runs
// on private keys, so multiply, square and invert index no table; the GF7 tables serve only
// the public-key operations (square roots, quadratic solutions) and the tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "ct.h"
#include "gf168.h"

namespace nvcrypt {

struct GF168Packed {
    uint64_t g[8];
};

namespace gf168p {

inline constexpr uint64_t kLane0 = 0x7F;
inline constexpr uint64_t kLanes = 0x0000007F007F007FULL;

inline uint64_t PackGroup(const uint8_t* d) {
    return uint64_t(d[2]) | (uint64_t(d[1]) << 16) | (uint64_t(d[0]) << 32);
}
inline void UnpackGroup(uint64_t w, uint8_t* d) {
    d[0] = uint8_t((w >> 32) & 0x7F);
    d[1] = uint8_t((w >> 16) & 0x7F);
    d[2] = uint8_t(w & 0x7F);
}

inline GF168Packed Pack(const GF168Element& e) {
    GF168Packed p;
    for (int i = 0; i < 8; ++i) p.g[i] = PackGroup(e.d + 3 * i);
    return p;
}
inline GF168Element Unpack(const GF168Packed& p) {
    GF168Element e;
    for (int i = 0; i < 8; ++i) UnpackGroup(p.g[i], e.d + 3 * i);
    return e;
}

// ---- GF(2^21) on one word ---------------------------------------------------------------

// Reduces a carry-less product of two packed words (lanes 0..4 of 13 bits, lane 4 in hi).
inline uint64_t ReduceProduct(uint64_t lo, uint64_t hi) {
    lo ^= (hi << 32) ^ (hi << 16);              // u^4 = u^2 + u
    const uint64_t l3 = lo >> 48;
    lo = (lo & 0x0000FFFFFFFFFFFFULL) ^ (l3 << 16) ^ l3;   // u^3 = u + 1
    const uint64_t h = (lo >> 7) & 0x0000003F003F003FULL;
    return (lo & kLanes) ^ h ^ (h << 1);       // t^7 = t + 1
}

inline uint64_t Mul1Table(uint64_t x, uint64_t y) {
    const auto& m = gf168::kTables.mul;
    const unsigned a0 = unsigned(x >> 32) & 0x7F, a1 = unsigned(x >> 16) & 0x7F, a2 = unsigned(x) & 0x7F;
    const unsigned b0 = unsigned(y >> 32) & 0x7F, b1 = unsigned(y >> 16) & 0x7F, b2 = unsigned(y) & 0x7F;
    const uint64_t p00 = m[a0][b0], p11 = m[a1][b1], p22 = m[a2][b2];
    const uint64_t m01 = m[a0 ^ a1][b0 ^ b1], m02 = m[a0 ^ a2][b0 ^ b2], m12 = m[a1 ^ a2][b1 ^ b2];
    return ((m02 ^ p11 ^ p22) << 32) | ((m01 ^ m12 ^ p22) << 16) | (m01 ^ p00 ^ p11 ^ p22);
}

// Squaring is linear: each 7-bit digit's bits spread to the even positions of its lane (the
// digits' squares before reduction), then the same reduction as a product. No table, so the
// square of a secret leaves no trace in the cache.
inline uint64_t Square1(uint64_t x) {
    uint64_t s = x & kLanes;
    s = (s | (s << 4)) & 0x0F0F0F0F0F0F0F0FULL;
    s = (s | (s << 2)) & 0x3333333333333333ULL;
    s = (s | (s << 1)) & 0x5555555555555555ULL;
    // (a0 u^2 + a1 u + a2)^2 = a0^2 u^4 + a1^2 u^2 + a2^2: lanes 0, 2 and 4 of the product.
    const uint64_t lo = (s & 0xFFFF) | ((s & 0xFFFF0000ULL) << 16);
    const uint64_t hi = (s >> 32) & 0xFFFF;
    return ReduceProduct(lo, hi);
}

// The digit-table square, kept as the tests' reference for Square1.
inline uint64_t Square1Table(uint64_t x) {
    const auto& s = gf168::kTables.square;
    const unsigned a0 = unsigned(x >> 32) & 0x7F, a1 = unsigned(x >> 16) & 0x7F, a2 = unsigned(x) & 0x7F;
    return (uint64_t(s[a0 ^ a1]) << 32) | (uint64_t(s[a0]) << 16) | s[a2];
}

inline uint64_t Sqrt1(uint64_t x) {
    const auto& r = gf168::kTables.sqrt;
    const unsigned a0 = unsigned(x >> 32) & 0x7F, a1 = unsigned(x >> 16) & 0x7F, a2 = unsigned(x) & 0x7F;
    return (uint64_t(r[a1]) << 32) | (uint64_t(r[a0 ^ a1]) << 16) | r[a2];
}

inline uint64_t Solve1(uint64_t x) {
    const auto& t = gf168::kTables;
    const unsigned c0 = unsigned(x >> 32) & 0x7F, c1 = unsigned(x >> 16) & 0x7F, c2 = unsigned(x) & 0x7F;
    const unsigned r0 = t.quarticSolve[c0 ^ t.square[c1]];
    return (uint64_t(r0) << 32) | (uint64_t(c1 ^ t.square[r0]) << 16) | t.halfSolve[c2 >> 1];
}

// The kernel K supplies the GF(2^21) product: static uint64_t Mul1(uint64_t, uint64_t).
// TableKernel: the GF7 multiplication table, indexed by the digits; for public values and as
// the tests' reference only.
struct TableKernel {
    static uint64_t Mul1(uint64_t x, uint64_t y) { return Mul1Table(x, y); }
};

// Constant-time product without the carry-less instruction: x shifted by each of the 21 digit
// bits of y and added under a mask of that bit, then reduced as the instruction's product is.
struct PortableKernel {
    static uint64_t Mul1(uint64_t x, uint64_t y) {
        uint64_t lo = 0, hi = 0;
        for (int lane = 0; lane < 3; ++lane) {
            for (int b = 0; b < 7; ++b) {
                const int s = 16 * lane + b;
                const uint64_t m = CtBitMask(y >> s);
                lo ^= (x << s) & m;
                hi ^= ((x >> 1) >> (63 - s)) & m;   // x >> (64 - s), also for s = 0
            }
        }
        return ReduceProduct(lo, hi);
    }
};

// ---- the tower on words (W = 1, 2, 4, 8 words for 3, 6, 12, 24 digits) ----------------------

template <int W>
inline void Xor(uint64_t* x, const uint64_t* y) {
    for (int i = 0; i < W; ++i) x[i] ^= y[i];
}

template <int W>
inline void MulGen(uint64_t* x) {
    static_assert(W == 2 || W == 4 || W == 8);
    constexpr int H = W / 2;
    uint64_t h[H];
    std::memcpy(h, x, sizeof h);
    if constexpr (W > 2) MulGen<H>(x);
    Xor<H>(x, x + H);
    std::memcpy(x + H, h, sizeof h);
}

template <int W>
inline void DivGen(uint64_t* x) {
    static_assert(W == 2 || W == 4 || W == 8);
    constexpr int H = W / 2;
    uint64_t l[H];
    std::memcpy(l, x + H, sizeof l);
    if constexpr (W > 2) MulGen<H>(x + H);
    Xor<H>(x + H, x);
    std::memcpy(x, l, sizeof l);
}

template <int H>
inline void MulHalfGen(uint64_t* x) {
    if constexpr (H > 1) MulGen<H>(x);
}
template <int H>
inline void DivHalfGen(uint64_t* x) {
    if constexpr (H > 1) DivGen<H>(x);
}

template <class K, int W>
inline void Mul(uint64_t* x, const uint64_t* y) {
    if constexpr (W == 1) {
        x[0] = K::Mul1(x[0], y[0]);
    } else {
        constexpr int H = W / 2;
        uint64_t m[H], t[H], p[H];
        for (int i = 0; i < H; ++i) {
            m[i] = x[i] ^ x[H + i];
            t[i] = y[i] ^ y[H + i];
        }
        Mul<K, H>(m, t);
        std::memcpy(p, x, sizeof p);
        Mul<K, H>(p, y);
        Mul<K, H>(x + H, y + H);
        Xor<H>(x + H, p);
        std::memcpy(x, p, sizeof p);
        MulHalfGen<H>(x);
        Xor<H>(x, x + H);
        Xor<H>(x, m);
    }
}

template <int W>
inline void Square(uint64_t* x) {
    if constexpr (W == 1) {
        x[0] = Square1(x[0]);
    } else {
        constexpr int H = W / 2;
        Square<H>(x);
        Square<H>(x + H);
        Xor<H>(x + H, x);
        MulHalfGen<H>(x);
    }
}

template <class K, int W>
inline void Invert(uint64_t* x) {
    if constexpr (W == 1) {
        // 1/a = a^(2^7) a^(2^14) / norm, the conjugates over GF7 being linear in the digits.
        const uint64_t a = x[0];
        const uint64_t a0 = (a >> 32) & 0x7F, a1 = (a >> 16) & 0x7F, a2 = a & 0x7F;
        const uint64_t c1 = ((a0 ^ a1) << 32) | (a0 << 16) | a2;
        const uint64_t c2 = (a1 << 32) | ((a0 ^ a1) << 16) | a2;
        const uint64_t c = K::Mul1(c1, c2);
        const uint64_t norm = K::Mul1(a, c) & kLane0;
        // 1/norm = norm^126 = norm^(2 + 4 + ... + 64) in GF7 (0 gives 0): products of the
        // constant lane, with no table indexed by the secret digit.
        uint64_t p = Square1(norm);
        uint64_t inv = p;
        for (int i = 0; i < 5; ++i) {
            p = Square1(p);
            inv = K::Mul1(inv, p);
        }
        x[0] = K::Mul1(c, inv);
    } else {
        constexpr int H = W / 2;
        uint64_t lp[H], nrm[H], h2[H];
        std::memcpy(lp, x, sizeof lp);
        MulHalfGen<H>(lp);
        Xor<H>(lp, x + H);
        std::memcpy(nrm, x + H, sizeof nrm);
        Mul<K, H>(nrm, lp);
        std::memcpy(h2, x, sizeof h2);
        Square<H>(h2);
        Xor<H>(nrm, h2);
        Invert<K, H>(nrm);
        Mul<K, H>(x, nrm);
        std::memcpy(x + H, lp, sizeof lp);
        Mul<K, H>(x + H, nrm);
    }
}

template <int W>
inline void SquareRoot(uint64_t* x) {
    if constexpr (W == 1) {
        x[0] = Sqrt1(x[0]);
    } else {
        constexpr int H = W / 2;
        DivHalfGen<H>(x);
        Xor<H>(x + H, x);
        SquareRoot<H>(x);
        SquareRoot<H>(x + H);
    }
}

// Bit 0 of the constant digit of group g.
inline int Bit0(uint64_t w) { return int(w & 1); }

template <int W>
inline int TraceBit(const uint64_t* x) {
    if constexpr (W == 8) return Bit0(x[1] ^ x[2] ^ x[3]);   // digits 5, 8, 11
    else if constexpr (W == 4) return Bit0(x[0] ^ x[1]);     // digits 2, 5
    else return Bit0(x[0]);                                  // digit 2
}

template <int W>
inline int LowBit(const uint64_t* x) {
    if constexpr (W == 4) return Bit0(x[2] ^ x[3]);          // digits 8, 11
    else return Bit0(x[W - 1]);                              // the last digit
}

template <int W>
inline void SolveQuadratic(uint64_t* x) {
    if constexpr (W == 1) {
        x[0] = Solve1(x[0]);
    } else {
        constexpr int H = W / 2;
        uint64_t hi[H], a[H];
        std::memcpy(hi, x, sizeof hi);
        std::memcpy(a, x, sizeof a);
        MulHalfGen<H>(a);
        SolveQuadratic<H>(a);
        if (LowBit<H>(a) != TraceBit<H>(x + H)) a[H - 1] ^= 1;
        DivHalfGen<H>(a);
        Xor<H>(hi, a);
        DivHalfGen<H>(hi);
        Xor<H>(x + H, hi);
        SolveQuadratic<H>(x + H);
        std::memcpy(x, a, sizeof a);
    }
}

// Full-size products, dispatched once per call to the carry-less kernel when the processor
// has one (gf168_clmul.cpp).
void Multiply(GF168Packed& x, const GF168Packed& y);
void Invert(GF168Packed& x);
// Whether the carry-less kernel is in use; the kernel itself at any length (words 1, 2, 4, 8),
// for the tests.
bool HasCarrylessMultiply();
void MultiplyClmul(uint64_t* x, const uint64_t* y, int words);

}  // namespace gf168p

// Field traits of GF(2^168) in the packed form, for the curve template (see ec_curve.h). The
// curve coefficient a is the element a*z: its byte goes into digit 11, the constant lane of
// word 3.
struct Gf168PackedField {
    using Element = GF168Packed;
    static Element Zero() { return GF168Packed{}; }
    static Element One() {
        GF168Packed e{};
        e.g[7] = 1;
        return e;
    }
    static bool IsZero(const Element& x) {
        uint64_t acc = 0;
        for (uint64_t w : x.g) acc |= w;
        return acc == 0;
    }
    static bool Equal(const Element& x, const Element& y) { return std::memcmp(x.g, y.g, sizeof x.g) == 0; }
    static void Add(Element& x, const Element& y) { gf168p::Xor<8>(x.g, y.g); }
    static void AddA(Element& x, uint8_t a) { x.g[3] ^= a; }
    static void Mul(Element& x, const Element& y) { gf168p::Multiply(x, y); }
    static void Square(Element& x) { gf168p::Square<8>(x.g); }
    static void Invert(Element& x) { gf168p::Invert(x); }
    static void Divide(Element& x, const Element& y) {
        Element t = y;
        gf168p::Invert(t);
        gf168p::Multiply(x, t);
    }
    static void Sqrt(Element& x) { gf168p::SquareRoot<8>(x.g); }
    static int Trace(const Element& x) { return gf168p::TraceBit<8>(x.g); }
    static void SolveQuadratic(Element& x) { gf168p::SolveQuadratic<8>(x.g); }
    static int LowBit(const Element& x) { return int(x.g[7] & 1); }
    static void FlipLowBit(Element& x) { x.g[7] ^= 1; }
};

}  // namespace nvcrypt
