// GF(2^167) arithmetic; see gf167.h.
#include "gf167.h"

#include <cstring>

#include "ct.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
bool DetectClmul() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) != 0;
}
// Read at run time; a call made before this initialiser ran takes the portable path, which gives
// the same bits.
bool g_clmul = DetectClmul();
#else
bool g_clmul = false;
#endif

// Bits 2i of v (i = 0..31) gathered into bits 0..31.
inline uint64_t EvenBits(uint64_t v) {
    v &= 0x5555555555555555ull;
    v = (v | (v >> 1)) & 0x3333333333333333ull;
    v = (v | (v >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
    return v;
}

// Bits 0..31 of h moved to the even bits 0..62: the square of a 32-bit polynomial, by shifts
// and masks (no table: squares of private values must leave no trace in the cache).
inline uint64_t SpreadHalf(uint32_t h) {
    uint64_t v = h;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

inline void SqrN(GF167Element& r, int n) {
    for (int i = 0; i < n; ++i) Gf167Sqr(r, r);
}

// sqrt(x) = x^(2^166); with it sqrt(E(x)^2 + x*O(x)^2) = E(x) + sqrt(x)*O(x).
const GF167Element& SqrtX() {
    static const GF167Element s = [] {
        GF167Element t;
        Gf167SetWord(t, 2);
        SqrN(t, 166);
        return t;
    }();
    return s;
}

// Half-trace is linear over GF(2): a table of its values on every 4-bit slice of the input.
struct HalfTraceTable {
    GF167Element t[42][16];
    HalfTraceTable() {
        GF167Element basis[168];
        for (int j = 0; j < 168; ++j) {
            Gf167SetZero(basis[j]);
            if (j < kGf167Degree) {
                basis[j].w[j >> 6] = uint64_t{1} << (j & 63);
                gf167::HalfTraceBySquaring(basis[j]);
            }
        }
        for (int q = 0; q < 42; ++q) {
            for (int v = 0; v < 16; ++v) {
                GF167Element e;
                Gf167SetZero(e);
                for (int i = 0; i < 4; ++i)
                    if (v & (1 << i)) Gf167Add(e, basis[4 * q + i]);
                t[q][v] = e;
            }
        }
    }
};

const HalfTraceTable& HalfTraces() {
    static const HalfTraceTable table;
    return table;
}

}  // namespace

void Gf167Decode21(GF167Element& x, const uint8_t in[21]) {
    Gf167SetZero(x);
    for (int k = 0; k < 21; ++k) {
        const int base = 8 * (20 - k);
        x.w[base >> 6] |= uint64_t{in[k]} << (base & 63);
    }
    x.w[2] &= kGf167TopMask;  // bit 167 is the y bit of a compressed point, not part of x
}

void Gf167Encode21(const GF167Element& x, uint8_t out[21]) {
    for (int k = 0; k < 21; ++k) {
        const int base = 8 * (20 - k);
        out[k] = static_cast<uint8_t>(x.w[base >> 6] >> (base & 63));
    }
}

void Gf167Reduce(GF167Element& r, const uint64_t c[6]) {
    // x^167 = x^6 + 1: the part h at 167 and above is added at 0 and at 6.
    const uint64_t h0 = (c[2] >> 39) | (c[3] << 25);
    const uint64_t h1 = (c[3] >> 39) | (c[4] << 25);
    const uint64_t h2 = (c[4] >> 39) | (c[5] << 25);
    uint64_t l0 = c[0] ^ h0 ^ (h0 << 6);
    uint64_t l1 = c[1] ^ h1 ^ (h1 << 6) ^ (h0 >> 58);
    uint64_t l2 = (c[2] & kGf167TopMask) ^ h2 ^ (h2 << 6) ^ (h1 >> 58);
    // h*x^6 reaches at most bit 171: fold those few bits once more.
    const uint64_t t = l2 >> 39;
    l2 &= kGf167TopMask;
    l0 ^= t ^ (t << 6);
    r.w[0] = l0;
    r.w[1] = l1;
    r.w[2] = l2;
}

namespace gf167 {

bool HasClmul() { return g_clmul; }

void UsePortableOnly(bool portable) {
#if defined(__x86_64__)
    g_clmul = !portable && DetectClmul();
#else
    (void)portable;
#endif
}

void MulPortable(GF167Element& r, const GF167Element& a, const GF167Element& b) {
    // Comb over the bit positions of b's words, one bit at a time: a is added under the mask
    // of the bit, so neither a branch nor an address depends on b.
    uint64_t c[6] = {0, 0, 0, 0, 0, 0};
    const uint64_t a0 = a.w[0], a1 = a.w[1], a2 = a.w[2];
    for (int k = 63; k >= 0; --k) {
        for (int j = 0; j < 3; ++j) {
            const uint64_t m = nvcrypt::CtBitMask(b.w[j] >> k);
            c[j] ^= a0 & m;
            c[j + 1] ^= a1 & m;
            c[j + 2] ^= a2 & m;
        }
        if (k != 0) {
            for (int i = 5; i > 0; --i) c[i] = (c[i] << 1) | (c[i - 1] >> 63);
            c[0] <<= 1;
        }
    }
    Gf167Reduce(r, c);
}

void SqrPortable(GF167Element& r, const GF167Element& a) {
    uint64_t c[6];
    for (int i = 0; i < 3; ++i) {
        c[2 * i] = SpreadHalf(static_cast<uint32_t>(a.w[i]));
        c[2 * i + 1] = SpreadHalf(static_cast<uint32_t>(a.w[i] >> 32));
    }
    Gf167Reduce(r, c);
}

#if defined(__x86_64__)
__attribute__((target("pclmul,sse2"))) void MulClmul(GF167Element& r, const GF167Element& a,
                                                    const GF167Element& b) {
    const __m128i A = _mm_set_epi64x(static_cast<long long>(a.w[1]), static_cast<long long>(a.w[0]));
    const __m128i A2 = _mm_set_epi64x(0, static_cast<long long>(a.w[2]));
    const __m128i B = _mm_set_epi64x(static_cast<long long>(b.w[1]), static_cast<long long>(b.w[0]));
    const __m128i B2 = _mm_set_epi64x(0, static_cast<long long>(b.w[2]));
    const __m128i m0 = _mm_clmulepi64_si128(A, B, 0x00);
    const __m128i m1 = _mm_xor_si128(_mm_clmulepi64_si128(A, B, 0x01), _mm_clmulepi64_si128(A, B, 0x10));
    const __m128i m2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(A, B2, 0x00), _mm_clmulepi64_si128(A, B, 0x11)),
                                     _mm_clmulepi64_si128(A2, B, 0x00));
    const __m128i m3 = _mm_xor_si128(_mm_clmulepi64_si128(A, B2, 0x01), _mm_clmulepi64_si128(A2, B, 0x10));
    const __m128i m4 = _mm_clmulepi64_si128(A2, B2, 0x00);
    alignas(16) uint64_t p[10];
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 0), m0);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 2), m1);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), m2);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 6), m3);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), m4);
    const uint64_t c[6] = {p[0], p[1] ^ p[2], p[3] ^ p[4], p[5] ^ p[6], p[7] ^ p[8], p[9]};
    Gf167Reduce(r, c);
}

__attribute__((target("pclmul,sse2"))) void SqrClmul(GF167Element& r, const GF167Element& a) {
    const __m128i A = _mm_set_epi64x(static_cast<long long>(a.w[1]), static_cast<long long>(a.w[0]));
    const __m128i A2 = _mm_set_epi64x(0, static_cast<long long>(a.w[2]));
    alignas(16) uint64_t c[6];
    _mm_store_si128(reinterpret_cast<__m128i*>(c + 0), _mm_clmulepi64_si128(A, A, 0x00));
    _mm_store_si128(reinterpret_cast<__m128i*>(c + 2), _mm_clmulepi64_si128(A, A, 0x11));
    _mm_store_si128(reinterpret_cast<__m128i*>(c + 4), _mm_clmulepi64_si128(A2, A2, 0x00));
    Gf167Reduce(r, c);
}
#endif

void HalfTraceBySquaring(GF167Element& x) {
    const GF167Element c = x;
    GF167Element r = c;
    for (int i = 0; i < 83; ++i) {
        Gf167Sqr(r, r);
        Gf167Sqr(r, r);
        Gf167Add(r, c);
    }
    r.w[0] &= ~uint64_t{1};
    x = r;
}

int TraceBySquaring(const GF167Element& x) {
    GF167Element t = x, s = x;
    for (int i = 1; i < kGf167Degree; ++i) {
        Gf167Sqr(t, t);
        Gf167Add(s, t);
    }
    return static_cast<int>(s.w[0] & 1);  // the sum lies in GF(2): 0 or 1
}

}  // namespace gf167

void Gf167Mul(GF167Element& r, const GF167Element& a, const GF167Element& b) {
#if defined(__x86_64__)
    if (g_clmul) {
        gf167::MulClmul(r, a, b);
        return;
    }
#endif
    gf167::MulPortable(r, a, b);
}

void Gf167Sqr(GF167Element& r, const GF167Element& a) {
#if defined(__x86_64__)
    if (g_clmul) {
        gf167::SqrClmul(r, a);
        return;
    }
#endif
    gf167::SqrPortable(r, a);
}

void Gf167Multiply(GF167Element& x, const GF167Element& y) { Gf167Mul(x, x, y); }
void Gf167Square(GF167Element& x) { Gf167Sqr(x, x); }

bool Gf167Invert(GF167Element& x) {
    // The same chain for every x, 0 included (0 stays 0): no branch on a private value.
    const bool invertible = !Gf167IsZero(x);
    // x^-1 = x^(2^167 - 2) = (x^(2^166 - 1))^2; b_k = x^(2^k - 1) along 1,2,4,5,10,20,40,41,82,83,166.
    const GF167Element b1 = x;
    GF167Element b2 = b1, t;
    SqrN(b2, 1);
    Gf167Mul(b2, b2, b1);
    GF167Element b4 = b2;
    SqrN(b4, 2);
    Gf167Mul(b4, b4, b2);
    GF167Element b5 = b4;
    SqrN(b5, 1);
    Gf167Mul(b5, b5, b1);
    t = b5;
    SqrN(t, 5);
    Gf167Mul(t, t, b5);  // b10
    GF167Element b10 = t;
    SqrN(t, 10);
    Gf167Mul(t, t, b10);  // b20
    GF167Element b20 = t;
    SqrN(t, 20);
    Gf167Mul(t, t, b20);  // b40
    SqrN(t, 1);
    Gf167Mul(t, t, b1);  // b41
    GF167Element b41 = t;
    SqrN(t, 41);
    Gf167Mul(t, t, b41);  // b82
    SqrN(t, 1);
    Gf167Mul(t, t, b1);  // b83
    GF167Element b83 = t;
    SqrN(t, 83);
    Gf167Mul(t, t, b83);  // b166
    Gf167Sqr(x, t);
    return invertible;
}

bool Gf167Divide(GF167Element& x, const GF167Element& y) {
    GF167Element inv = y;
    if (!Gf167Invert(inv)) return false;
    Gf167Mul(x, x, inv);
    return true;
}

void Gf167SquareRoot(GF167Element& x) {
    GF167Element e, o;
    e.w[0] = EvenBits(x.w[0]) | (EvenBits(x.w[1]) << 32);
    e.w[1] = EvenBits(x.w[2]);
    e.w[2] = 0;
    o.w[0] = EvenBits(x.w[0] >> 1) | (EvenBits(x.w[1] >> 1) << 32);
    o.w[1] = EvenBits(x.w[2] >> 1);
    o.w[2] = 0;
    Gf167Mul(o, o, SqrtX());
    Gf167Add(e, o);
    x = e;
}

void Gf167HalfTrace(GF167Element& x) {
    const HalfTraceTable& ht = HalfTraces();
    GF167Element r;
    Gf167SetZero(r);
    for (int q = 0; q < 42; ++q) {
        const unsigned v = static_cast<unsigned>(x.w[q >> 4] >> ((q & 15) * 4)) & 15;
        Gf167Add(r, ht.t[q][v]);
    }
    x = r;
}
