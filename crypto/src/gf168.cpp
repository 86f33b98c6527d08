// Runtime-length entry points of the GF(2^168) tower field and the 21-byte packing (the
// packing without branches on the bits: it carries shared secrets).
#include "gf168.h"

#include <utility>

namespace nvcrypt::gf168 {

namespace {
// Turns a runtime length into a compile-time constant so that one template instance handles each
// case. Lengths other than 3, 6, 12 or 24 run nothing, which leaves x unchanged.
template <class Fn>
void ForLength(int n, Fn&& fn) {
    switch (n) {
    case 3: fn(std::integral_constant<int, 3>{}); break;
    case 6: fn(std::integral_constant<int, 6>{}); break;
    case 12: fn(std::integral_constant<int, 12>{}); break;
    case 24: fn(std::integral_constant<int, 24>{}); break;
    default: break;
    }
}
}  // namespace

// Unlike the entry points below, this takes any n, since digit-wise xor is addition at every tower
// level.
void TowerAdd(uint8_t* x, const uint8_t* y, int n) {
    for (int i = 0; i < n; ++i) x[i] ^= y[i];
}

void SwapDigits(uint8_t* x, uint8_t* y, int n) {
    for (int i = 0; i < n; ++i) std::swap(x[i], y[i]);
}

void TowerMultiply(uint8_t* x, const uint8_t* y, int n) {
    ForLength(n, [&](auto len) { Mul<decltype(len)::value>(x, y); });
}

void TowerSquare(uint8_t* x, int n) {
    ForLength(n, [&](auto len) { Square<decltype(len)::value>(x); });
}

void TowerInvert(uint8_t* x, int n) {
    ForLength(n, [&](auto len) { Invert<decltype(len)::value>(x); });
}

void TowerSquareRoot(uint8_t* x, int n) {
    ForLength(n, [&](auto len) { SquareRoot<decltype(len)::value>(x); });
}

void TowerSolveQuadratic(uint8_t* x, int n) {
    ForLength(n, [&](auto len) { SolveQuadratic<decltype(len)::value>(x); });
}

// Length 3 is skipped here because GF(2^21) has no level generator, and MulGen only accepts 6, 12
// or 24.
void MultiplyByGenerator(uint8_t* x, int n) {
    if (n == 6) MulGen<6>(x);
    else if (n == 12) MulGen<12>(x);
    else if (n == 24) MulGen<24>(x);
}

void DivideByGenerator(uint8_t* x, int n) {
    if (n == 6) DivGen<6>(x);
    else if (n == 12) DivGen<12>(x);
    else if (n == 24) DivGen<24>(x);
}

// Returns 0 for an unsupported n, because r keeps its initial value.
int TraceBit(const uint8_t* x, int n) {
    int r = 0;
    ForLength(n, [&](auto len) { r = TraceBit<decltype(len)::value>(x); });
    return r;
}

int LowBit(const uint8_t* x, int n) {
    int r = 0;
    ForLength(n, [&](auto len) { r = LowBit<decltype(len)::value>(x); });
    return r;
}

GF168Element Decode21(const uint8_t in[21]) {
    GF168Element e{};
    // The top bit is masked off here and gathered into the last three digits below.
    for (int i = 0; i < 21; ++i) e.d[i] = in[i] & 0x7F;
    for (int k = 0; k < 3; ++k) {
        unsigned digit = 0;
        // Bytes 7k..7k+6 give bits 6..0 of digit 21+k. For example, bit 7 of byte 7 (k=1, j=0)
        // becomes bit 6 of digit 22.
        for (int j = 0; j < 7; ++j) digit |= unsigned(in[7 * k + j] >> 7) << (6 - j);
        e.d[21 + k] = static_cast<uint8_t>(digit);
    }
    return e;
}

void Encode21(const GF168Element& x, uint8_t out[21]) {
    for (int i = 0; i < 21; ++i) out[i] = x.d[i] & 0x7F;
    // Only bits 0..6 of digits 21..23 are written, so their bit 7 is dropped, just as in digits
    // 0..20.
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 7; ++j) out[7 * k + j] |= static_cast<uint8_t>(((x.d[21 + k] >> (6 - j)) & 1u) << 7);
}

}  // namespace nvcrypt::gf168
