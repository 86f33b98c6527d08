// AES constants built by the compiler: the S-box and its inverse from the inverse in GF(2^8)
// and the affine map of FIPS 197. They are public; the code that reads them (the byte-shuffle
// path) takes them sixteen bytes at a time into registers, never by a secret index.
#pragma once

#include <cstdint>

namespace aes_tables {

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

struct Tables {
    alignas(16) uint8_t sbox[256];
    alignas(16) uint8_t inv[256];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inverse = 0;
        if (x != 0) {
            // x^254 = x^-1
            uint8_t p = static_cast<uint8_t>(x), acc = 1;
            for (int e = 254; e != 0; e >>= 1) {
                if (e & 1) acc = GfMul(acc, p);
                p = GfMul(p, p);
            }
            inverse = acc;
        }
        const uint8_t s = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                               Rotl8(inverse, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inv[s] = static_cast<uint8_t>(x);
    }
    return t;
}

inline constexpr Tables kTables = MakeTables();

}  // namespace aes_tables
