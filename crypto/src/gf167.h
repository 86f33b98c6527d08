// GF(2^167) in polynomial basis modulo f = x^167 + x^6 + 1: the field under the EC-167 curves.
//
// Elements are three 64-bit words, word 0 least significant; bit i is the coefficient of x^i and
// only bits 0 to 166 are ever set. Every routine works on local temporaries, so the arithmetic is
// reentrant and may run on several threads at once.
//
// Across the library interface an element travels as 21 bytes, most significant first (byte 0
// holds bits 167..160). Bit 167 is never set by an element; EC-167 keeps a point's y bit there,
// and Gf167Decode21 drops it.
#pragma once

#include <cstddef>
#include <cstdint>

struct GF167Element {
    uint64_t w[3];
};

inline constexpr int kGf167Degree = 167;
inline constexpr uint64_t kGf167TopMask = (uint64_t{1} << 39) - 1;  // bits 128..166 in word 2

// Codec.
void Gf167Decode21(GF167Element& x, const uint8_t in[21]);
void Gf167Encode21(const GF167Element& x, uint8_t out[21]);

inline void Gf167SetZero(GF167Element& x) { x.w[0] = x.w[1] = x.w[2] = 0; }
inline void Gf167SetWord(GF167Element& x, uint64_t c) { x.w[0] = c; x.w[1] = x.w[2] = 0; }
// True when the element equals the small polynomial c (c = 0: the element is zero).
inline bool Gf167IsWord(const GF167Element& x, uint64_t c) { return x.w[0] == c && (x.w[1] | x.w[2]) == 0; }
inline bool Gf167IsZero(const GF167Element& x) { return (x.w[0] | x.w[1] | x.w[2]) == 0; }
inline bool Gf167Equal(const GF167Element& x, const GF167Element& y) {
    return ((x.w[0] ^ y.w[0]) | (x.w[1] ^ y.w[1]) | (x.w[2] ^ y.w[2])) == 0;
}
inline void Gf167Add(GF167Element& x, const GF167Element& y) {
    x.w[0] ^= y.w[0];
    x.w[1] ^= y.w[1];
    x.w[2] ^= y.w[2];
}

// x = x*y, x = x^2. The product is exact (no reduction shortcuts): carry-less multiply when the
// processor has it, a bit-by-bit comb under masks otherwise; both give the same bits and neither
// branches on or indexes memory by the operands.
void Gf167Multiply(GF167Element& x, const GF167Element& y);
void Gf167Square(GF167Element& x);
// r = a*b (r may alias a or b).
void Gf167Mul(GF167Element& r, const GF167Element& a, const GF167Element& b);
void Gf167Sqr(GF167Element& r, const GF167Element& a);

// x = 1/x. False (x left unchanged) when x is zero.
bool Gf167Invert(GF167Element& x);
// x = x/y. False (x left unchanged) when y is zero: the quotient does not exist.
bool Gf167Divide(GF167Element& x, const GF167Element& y);

// x = the square root of x (unique in characteristic 2).
void Gf167SquareRoot(GF167Element& x);
// x = sum of x^(4^i) for i = 0..83 with bit 0 cleared: for x of trace 0 the root r of
// r^2 + r = x with bit 0 clear (the other root is r + 1).
void Gf167HalfTrace(GF167Element& x);
// The absolute trace, 0 or 1: bit 0 xor bit 161 for this trinomial.
inline int Gf167Trace(const GF167Element& x) { return static_cast<int>((x.w[0] ^ (x.w[2] >> 33)) & 1); }

// Reduces a product of up to 333 bits (six words) modulo f.
void Gf167Reduce(GF167Element& r, const uint64_t c[6]);

// Implementation choices, exposed so that tests can run every path against the oracle.
namespace gf167 {
bool HasClmul();  // the processor has a carry-less multiply and it is in use
// Test hook: route every multiply and square through the portable code (false: back to the
// processor's best). Not to be called while other threads compute.
void UsePortableOnly(bool portable);
void MulPortable(GF167Element& r, const GF167Element& a, const GF167Element& b);
void SqrPortable(GF167Element& r, const GF167Element& a);
#if defined(__x86_64__)
void MulClmul(GF167Element& r, const GF167Element& a, const GF167Element& b);
void SqrClmul(GF167Element& r, const GF167Element& a);
#endif
// The definition's own methods: half-trace by 83 steps r = r^4 + c, trace by 166 squarings.
void HalfTraceBySquaring(GF167Element& x);
int TraceBySquaring(const GF167Element& x);
}  // namespace gf167
