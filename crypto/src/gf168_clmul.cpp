// The packed tower products with the processor's carry-less multiplication. This file alone is
// compiled for that instruction; gf168_packed.cpp calls it only when the processor has it.
#include "gf168_packed.h"

#if defined(__PCLMUL__)
#include <wmmintrin.h>
#endif

namespace nvcrypt::gf168p {

namespace {
#if defined(__PCLMUL__)
struct ClmulKernel {
    static uint64_t Mul1(uint64_t x, uint64_t y) {
        const __m128i r = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)),
                                               _mm_cvtsi64_si128(static_cast<long long>(y)), 0x00);
        const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(r));
        const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(r, r)));
        return ReduceProduct(lo, hi);
    }
};
#else
// Built without the instruction: never selected at run time, kept so that the entry points exist.
using ClmulKernel = TableKernel;
#endif
#if defined(__PCLMUL__)
// The Karatsuba tower of Mul on unreduced products: every step above the GF(2^21) products
// (sums, and the multiplication by a level's generator, which only moves and adds whole
// GF(2^21) values) is linear, so the products can be added up as they come from the
// instruction and each of the result's words reduced once at the end: 8 reductions for a
// full product instead of 27.
template <int W>
inline void MulGenWide(__m128i* x) {
    constexpr int H = W / 2;
    __m128i h[H];
    for (int i = 0; i < H; ++i) h[i] = x[i];
    if constexpr (H > 1) MulGenWide<H>(x);
    for (int i = 0; i < H; ++i) {
        x[i] = _mm_xor_si128(x[i], x[H + i]);
        x[H + i] = h[i];
    }
}

template <int W>
inline void MulWide(const uint64_t* x, const uint64_t* y, __m128i* r) {
    if constexpr (W == 1) {
        r[0] = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x[0])),
                                    _mm_cvtsi64_si128(static_cast<long long>(y[0])), 0x00);
    } else {
        constexpr int H = W / 2;
        uint64_t sx[H], sy[H];
        for (int i = 0; i < H; ++i) {
            sx[i] = x[i] ^ x[H + i];
            sy[i] = y[i] ^ y[H + i];
        }
        __m128i m[H], p[H], q[H];
        MulWide<H>(sx, sy, m);       // M
        MulWide<H>(x, y, p);         // P = Hx Hy
        MulWide<H>(x + H, y + H, q); // Q = Lx Ly
        for (int i = 0; i < H; ++i) r[H + i] = _mm_xor_si128(q[i], p[i]);   // low: Q + P
        if constexpr (H > 1) MulGenWide<H>(p);                             // c P
        for (int i = 0; i < H; ++i) r[i] = _mm_xor_si128(_mm_xor_si128(p[i], r[H + i]), m[i]);
    }
}

template <int W>
inline void MulLazy(uint64_t* x, const uint64_t* y) {
    __m128i r[W];
    MulWide<W>(x, y, r);
    for (int i = 0; i < W; ++i)
        x[i] = ReduceProduct(static_cast<uint64_t>(_mm_cvtsi128_si64(r[i])),
                             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(r[i], r[i]))));
}
#else
template <int W>
inline void MulLazy(uint64_t* x, const uint64_t* y) {
    Mul<ClmulKernel, W>(x, y);
}
#endif
}  // namespace

void MultiplyClmul(GF168Packed& x, const GF168Packed& y) { MulLazy<8>(x.g, y.g); }
void InvertClmul(GF168Packed& x) { Invert<ClmulKernel, 8>(x.g); }
void MultiplyClmul(uint64_t* x, const uint64_t* y, int words) {
    switch (words) {
    case 1: MulLazy<1>(x, y); break;
    case 2: MulLazy<2>(x, y); break;
    case 4: MulLazy<4>(x, y); break;
    case 8: MulLazy<8>(x, y); break;
    default: break;
    }
}

}  // namespace nvcrypt::gf168p
