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
}  // namespace

void MultiplyClmul(GF168Packed& x, const GF168Packed& y) { Mul<ClmulKernel, 8>(x.g, y.g); }
void InvertClmul(GF168Packed& x) { Invert<ClmulKernel, 8>(x.g); }
void MultiplyClmul(uint64_t* x, const uint64_t* y, int words) {
    switch (words) {
    case 1: Mul<ClmulKernel, 1>(x, y); break;
    case 2: Mul<ClmulKernel, 2>(x, y); break;
    case 4: Mul<ClmulKernel, 4>(x, y); break;
    case 8: Mul<ClmulKernel, 8>(x, y); break;
    default: break;
    }
}

}  // namespace nvcrypt::gf168p
