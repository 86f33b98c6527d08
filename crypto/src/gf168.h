// GF(2^168) as a tower of extensions over the 7-bit field GF7 = GF(2)[t]/(t^7 + t + 1):
//   3 digits:  GF(2^21)  = GF7[u]/(u^3 + u + 1),          digits (d0, d1, d2) = coefficients of u^2, u, 1
//   6 digits:  GF(2^42)  = GF(2^21)[v]/(v^2 + v + 1)
//   12 digits: GF(2^84)  = GF(2^42)[w]/(w^2 + v*w + 1)
//   24 digits: GF(2^168) = GF(2^84)[z]/(z^2 + w*z + 1)
// At every level above 3 digits the first half is the coefficient of the level's generator
// (v, w or z) and the second half the constant term, so digit 23 is the constant GF7
// coefficient of a 24-digit element. A digit is a byte 0..127 whose bit i is the coefficient
// of t^i.
//
// Every operation works in place on a digit string of N = 3, 6, 12 or 24 digits and keeps its
// temporaries on the caller's stack: the arithmetic has no shared state and is reentrant.
// The GF7 tables are built by the compiler.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace nvcrypt {

struct GF168Element {
    uint8_t d[24];
};

namespace gf168 {

// ---- GF7 tables -------------------------------------------------------------------------

struct Gf7Tables {
    uint8_t exp[128];          // t^i, entry 127 = 1
    uint8_t log[128];          // log[exp[i]] = i, log[0] = 0
    uint8_t halfSolve[64];     // halfSolve[(b^2 + b) >> 1] = b for even b
    uint8_t quarticSolve[128]; // quarticSolve[b^4 + b^2 + b] = b
    uint8_t square[128];
    uint8_t sqrt[128];
    uint8_t inverse[128];      // inverse[0] = 0
    uint8_t mul[128][128];
};

constexpr uint8_t Gf7MulSlow(uint8_t a, uint8_t b) {
    unsigned r = 0, x = a;
    for (int i = 0; i < 7; ++i) {
        if (b & (1u << i)) r ^= x;
        x <<= 1;
        if (x & 0x80) x ^= 0x83;
    }
    return static_cast<uint8_t>(r);
}

constexpr Gf7Tables BuildGf7Tables() {
    Gf7Tables t{};
    unsigned v = 1;
    for (int i = 0; i < 127; ++i) {
        t.exp[i] = static_cast<uint8_t>(v);
        v <<= 1;
        if (v & 0x80) v ^= 0x83;
    }
    t.exp[127] = 1;
    for (int i = 0; i < 127; ++i) t.log[t.exp[i]] = static_cast<uint8_t>(i);
    for (unsigned a = 0; a < 128; ++a)
        for (unsigned b = 0; b < 128; ++b) t.mul[a][b] = Gf7MulSlow(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
    for (unsigned b = 0; b < 128; ++b) {
        const uint8_t b2 = t.mul[b][b];
        const uint8_t b4 = t.mul[b2][b2];
        t.square[b] = b2;
        t.sqrt[b2] = static_cast<uint8_t>(b);
        if ((b & 1) == 0) t.halfSolve[(b2 ^ b) >> 1] = static_cast<uint8_t>(b);
        t.quarticSolve[b4 ^ b2 ^ b] = static_cast<uint8_t>(b);
        if (b) t.inverse[b] = t.exp[(127 - t.log[b]) % 127];
    }
    return t;
}

inline constexpr Gf7Tables kTables = BuildGf7Tables();

inline uint8_t Gf7Multiply(uint8_t a, uint8_t b) { return kTables.mul[a][b]; }
inline uint8_t Gf7Square(uint8_t a) { return kTables.square[a]; }
inline uint8_t Gf7Invert(uint8_t a) { return kTables.inverse[a]; }
inline uint8_t Gf7SquareRoot(uint8_t a) { return kTables.sqrt[a]; }

// ---- digit-string helpers ------------------------------------------------------------------

template <int N>
inline void Xor(uint8_t* x, const uint8_t* y) {
    for (int i = 0; i < N; ++i) x[i] ^= y[i];
}
template <int N>
inline void Copy(uint8_t* x, const uint8_t* y) {
    std::memcpy(x, y, N);
}

// ---- level generators ------------------------------------------------------------------------

// x = x * g, g the generator of x's own level (v, w or z).
template <int N>
inline void MulGen(uint8_t* x) {
    static_assert(N == 6 || N == 12 || N == 24);
    constexpr int H = N / 2;
    uint8_t h[H];
    Copy<H>(h, x);
    if constexpr (N > 6) MulGen<H>(x);
    Xor<H>(x, x + H);   // H*c + L
    Copy<H>(x + H, h);  // H
}

// x = x / g.
template <int N>
inline void DivGen(uint8_t* x) {
    static_assert(N == 6 || N == 12 || N == 24);
    constexpr int H = N / 2;
    uint8_t l[H];
    Copy<H>(l, x + H);
    if constexpr (N > 6) MulGen<H>(x + H);   // L*c
    Xor<H>(x + H, x);                        // L*c + H
    Copy<H>(x, l);                           // L
}

// Multiplication and division by the half's generator c: identity when the half has 3 digits.
template <int H>
inline void MulHalfGen(uint8_t* x) {
    if constexpr (H > 3) MulGen<H>(x);
}
template <int H>
inline void DivHalfGen(uint8_t* x) {
    if constexpr (H > 3) DivGen<H>(x);
}

// ---- multiplication ------------------------------------------------------------------------

template <int N>
inline void Mul(uint8_t* x, const uint8_t* y);

template <>
inline void Mul<3>(uint8_t* x, const uint8_t* y) {
    const auto& m = kTables.mul;
    const uint8_t a0 = x[0], a1 = x[1], a2 = x[2], b0 = y[0], b1 = y[1], b2 = y[2];
    const uint8_t p00 = m[a0][b0], p11 = m[a1][b1], p22 = m[a2][b2];
    const uint8_t m01 = m[a0 ^ a1][b0 ^ b1], m02 = m[a0 ^ a2][b0 ^ b2], m12 = m[a1 ^ a2][b1 ^ b2];
    x[0] = m02 ^ p11 ^ p22;
    x[1] = m01 ^ m12 ^ p22;
    x[2] = m01 ^ p00 ^ p11 ^ p22;
}

// Karatsuba: (Hx g + Lx)(Hy g + Ly) with g^2 = c g + 1.
template <int N>
inline void Mul(uint8_t* x, const uint8_t* y) {
    constexpr int H = N / 2;
    uint8_t m[H], t[H], p[H];
    for (int i = 0; i < H; ++i) {
        m[i] = x[i] ^ x[H + i];
        t[i] = y[i] ^ y[H + i];
    }
    Mul<H>(m, t);           // M
    Copy<H>(p, x);
    Mul<H>(p, y);           // P = Hx Hy
    Mul<H>(x + H, y + H);   // Q = Lx Ly
    Xor<H>(x + H, p);       // low: Q + P
    Copy<H>(x, p);
    MulHalfGen<H>(x);       // c P
    Xor<H>(x, x + H);
    Xor<H>(x, m);           // high: c P + Q + P + M
}

// ---- squaring ------------------------------------------------------------------------------

template <int N>
inline void Square(uint8_t* x) {
    if constexpr (N == 3) {
        const auto& s = kTables.square;
        const uint8_t a0 = x[0], a1 = x[1];
        x[0] = s[a0 ^ a1];
        x[1] = s[a0];
        x[2] = s[x[2]];
    } else {
        constexpr int H = N / 2;
        Square<H>(x);
        Square<H>(x + H);
        Xor<H>(x + H, x);   // H^2 + L^2
        MulHalfGen<H>(x);   // c H^2
    }
}

// ---- inversion -----------------------------------------------------------------------------

template <int N>
inline void Invert(uint8_t* x) {
    if constexpr (N == 3) {
        // Over GF7 the conjugates of a = a0 u^2 + a1 u + a2 are
        //   a^(2^7)  = (a0 + a1) u^2 + a0 u + a2 and a^(2^14) = a1 u^2 + (a0 + a1) u + a2,
        // their product with a is the norm (a GF7 value), and 1/a = a^(2^7) a^(2^14) / norm.
        uint8_t c1[3] = {static_cast<uint8_t>(x[0] ^ x[1]), x[0], x[2]};
        const uint8_t c2[3] = {x[1], static_cast<uint8_t>(x[0] ^ x[1]), x[2]};
        Mul<3>(c1, c2);
        uint8_t n[3] = {x[0], x[1], x[2]};
        Mul<3>(n, c1);
        const uint8_t inv = kTables.inverse[n[2]];
        const auto& m = kTables.mul;
        x[0] = m[c1[0]][inv];
        x[1] = m[c1[1]][inv];
        x[2] = m[c1[2]][inv];
    } else {
        // 1/(H g + L) = (H g + L + c H) / (H^2 + L (L + c H)).
        constexpr int H = N / 2;
        uint8_t lp[H], nrm[H];
        Copy<H>(lp, x);
        MulHalfGen<H>(lp);
        Xor<H>(lp, x + H);      // L' = L + c H
        Copy<H>(nrm, x + H);
        Mul<H>(nrm, lp);        // L L'
        uint8_t h2[H];
        Copy<H>(h2, x);
        Square<H>(h2);
        Xor<H>(nrm, h2);        // N = H^2 + L L'
        Invert<H>(nrm);
        Mul<H>(x, nrm);
        Copy<H>(x + H, lp);
        Mul<H>(x + H, nrm);
    }
}

// ---- square root ---------------------------------------------------------------------------

template <int N>
inline void SquareRoot(uint8_t* x) {
    if constexpr (N == 3) {
        const auto& r = kTables.sqrt;
        const uint8_t a0 = x[0], a1 = x[1];
        x[0] = r[a1];
        x[1] = r[a0 ^ a1];
        x[2] = r[x[2]];
    } else {
        constexpr int H = N / 2;
        DivHalfGen<H>(x);       // H' = H / c
        Xor<H>(x + H, x);       // L + H'
        SquareRoot<H>(x);
        SquareRoot<H>(x + H);
    }
}

// ---- trace and root selection -----------------------------------------------------------------

// Absolute trace over GF(2).
template <int N>
inline int TraceBit(const uint8_t* x) {
    if constexpr (N == 24) return (x[5] ^ x[8] ^ x[11]) & 1;
    else if constexpr (N == 12) return (x[2] ^ x[5]) & 1;
    else return x[2] & 1;   // 6 digits: digit 2; 3 digits: the last digit
}

// The bit that tells the two roots of r^2 + r = x apart at a half level.
template <int N>
inline int LowBit(const uint8_t* x) {
    if constexpr (N == 12) return (x[8] ^ x[11]) & 1;
    else return x[N - 1] & 1;
}

// x = r with r^2 + r = x for x of trace 0; the root's last digit is even. For x of trace 1 the
// result is not a root (callers test TraceBit first).
template <int N>
inline void SolveQuadratic(uint8_t* x) {
    if constexpr (N == 3) {
        const uint8_t c0 = x[0], c1 = x[1], c2 = x[2];
        const uint8_t r0 = kTables.quarticSolve[c0 ^ kTables.square[c1]];
        x[0] = r0;
        x[1] = c1 ^ kTables.square[r0];
        x[2] = kTables.halfSolve[c2 >> 1];
    } else {
        constexpr int H = N / 2;
        uint8_t hi[H];
        Copy<H>(hi, x);
        uint8_t a[H];
        Copy<H>(a, x);
        MulHalfGen<H>(a);
        SolveQuadratic<H>(a);                                       // A^2 + A = c H
        if (LowBit<H>(a) != TraceBit<H>(x + H)) a[H - 1] ^= 1;      // the other root
        DivHalfGen<H>(a);                                           // r_hi = A / c
        Xor<H>(hi, a);
        DivHalfGen<H>(hi);                                          // S = (H + r_hi) / c
        Xor<H>(x + H, hi);
        SolveQuadratic<H>(x + H);                                   // r_lo: root of L + S
        Copy<H>(x, a);
    }
}

// ---- 24-digit convenience ----------------------------------------------------------------------

inline GF168Element Zero() { return GF168Element{}; }
inline GF168Element One() {
    GF168Element e{};
    e.d[23] = 1;
    return e;
}
inline bool IsZero(const GF168Element& x) {
    uint8_t acc = 0;
    for (uint8_t v : x.d) acc |= v;
    return acc == 0;
}
inline bool Equal(const GF168Element& x, const GF168Element& y) { return std::memcmp(x.d, y.d, 24) == 0; }

// Digits 0..22 are 0 and digit 23 is c (c = 0: x is zero).
inline bool IsDigitConstant(const GF168Element& x, uint8_t c) {
    uint8_t acc = 0;
    for (int i = 0; i < 23; ++i) acc |= x.d[i];
    return acc == 0 && x.d[23] == c;
}

// Runtime-length forms (n = 3, 6, 12 or 24); the curve code uses the templates directly.
void TowerAdd(uint8_t* x, const uint8_t* y, int n);
void SwapDigits(uint8_t* x, uint8_t* y, int n);
void TowerMultiply(uint8_t* x, const uint8_t* y, int n);
void TowerSquare(uint8_t* x, int n);
void TowerInvert(uint8_t* x, int n);
void TowerSquareRoot(uint8_t* x, int n);
void TowerSolveQuadratic(uint8_t* x, int n);
void MultiplyByGenerator(uint8_t* x, int n);   // n = 6, 12, 24
void DivideByGenerator(uint8_t* x, int n);     // n = 6, 12, 24
int TraceBit(const uint8_t* x, int n);
int LowBit(const uint8_t* x, int n);

// The 21-byte form: bytes 0..20 carry digits 0..20 in their low 7 bits; bit 7 of byte 7k + j
// is bit 6 - j of digit 21 + k.
GF168Element Decode21(const uint8_t in[21]);
void Encode21(const GF168Element& x, uint8_t out[21]);

}  // namespace gf168

// Field traits of GF(2^168) for the curve template (see ec_curve.h). The curve coefficient a
// is the element a*z: its byte goes into digit 11.
struct Gf168Field {
    using Element = GF168Element;
    static Element Zero() { return gf168::Zero(); }
    static Element One() { return gf168::One(); }
    static bool IsZero(const Element& x) { return gf168::IsZero(x); }
    static bool Equal(const Element& x, const Element& y) { return gf168::Equal(x, y); }
    static void Add(Element& x, const Element& y) { gf168::Xor<24>(x.d, y.d); }
    static void AddA(Element& x, uint8_t a) { x.d[11] ^= a; }
    static void Mul(Element& x, const Element& y) { gf168::Mul<24>(x.d, y.d); }
    static void Square(Element& x) { gf168::Square<24>(x.d); }
    static void Invert(Element& x) { gf168::Invert<24>(x.d); }
    static void Divide(Element& x, const Element& y) {
        Element t = y;
        gf168::Invert<24>(t.d);
        gf168::Mul<24>(x.d, t.d);
    }
    static void Sqrt(Element& x) { gf168::SquareRoot<24>(x.d); }
    static int Trace(const Element& x) { return gf168::TraceBit<24>(x.d); }
    static void SolveQuadratic(Element& x) { gf168::SolveQuadratic<24>(x.d); }
    static int LowBit(const Element& x) { return x.d[23] & 1; }
    static void FlipLowBit(Element& x) { x.d[23] ^= 1; }
};

}  // namespace nvcrypt
