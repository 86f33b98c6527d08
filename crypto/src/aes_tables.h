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

// ---- the S-box through the tower GF((2^4)^2), for the byte-shuffle rounds ---------------------
// GF(16) = GF(2)[z]/(z^4 + z + 1); GF(256) = GF(16)[Y]/(Y^2 + Y + lambda), the byte h*16 + l
// standing for hY + l. The inverse of hY + l is (hY + h + l) / N with N = lambda*h^2 + h*l + l^2,
// so inversion needs only GF(16) work: 16-entry tables that a byte shuffle looks up for
// sixteen bytes at once, and products through logarithms. The maps between the AES field and the tower, and the S-box's
// affine map, are linear: two 16-entry tables each, one per nibble.

constexpr uint8_t Gf16Mul(uint8_t a, uint8_t b) {
    unsigned r = 0;
    for (int i = 0; i < 4; ++i)
        if ((b >> i) & 1) r ^= unsigned(a) << i;
    for (int bit = 6; bit >= 4; --bit)
        if (r & (1u << bit)) r ^= 0x13u << (bit - 4);
    return static_cast<uint8_t>(r);
}

constexpr uint8_t TowerMul(uint8_t a, uint8_t b, uint8_t lambda) {
    const uint8_t h1 = a >> 4, l1 = a & 15, h2 = b >> 4, l2 = b & 15;
    const uint8_t hh = Gf16Mul(h1, h2);
    const uint8_t h = static_cast<uint8_t>(hh ^ Gf16Mul(h1, l2) ^ Gf16Mul(l1, h2));
    const uint8_t l = static_cast<uint8_t>(Gf16Mul(l1, l2) ^ Gf16Mul(lambda, hh));
    return static_cast<uint8_t>(h << 4 | l);
}

// The stored logarithm of 0, whose sums saturate to 0xFF, and the bias of the others.
inline constexpr uint8_t kLogZero = 0xFF;
inline constexpr uint8_t kLogBias = 0x38;

struct TowerTables {
    // in: AES byte to the tower's l ([0] by the byte's low nibble, [1] by its high nibble)
    // and h ([2], [3]); for decryption after the inverse affine map. out: the tower inverse
    // to the result, [1] by the Y coefficient, [0] by the constant; for encryption through
    // the affine map.
    alignas(16) uint8_t encIn[4][16];
    alignas(16) uint8_t encOut[2][16];
    alignas(16) uint8_t encOut2[2][16];   // 2 times the S-box, for MixColumns
    // The encryption rounds keep the state in the tower's basis: the AES byte to the tower
    // byte h*16 + l ([0] by the low nibble, [1] by the high one), and S and 2S straight into
    // the tower's basis.
    alignas(16) uint8_t toTower[2][16];
    alignas(16) uint8_t encOutTower[2][16];
    alignas(16) uint8_t encOut2Tower[2][16];
    alignas(16) uint8_t decIn[4][16];
    alignas(16) uint8_t decOut[2][16];
    // Logarithms base z, stored plus kLogBias (log[0] = kLogZero): a saturating sum of two is
    // s + 0x70 for the sum s = 0..28 of the logarithms, 0xFF when either was of 0.
    alignas(16) uint8_t log[16];
    // z^s: expLow by s + 0x70 (bit 7 set, so a shuffle gives 0, for s >= 16 and for 0xFF),
    // expHigh by (s + 0x70) ^ 0x80 = s - 16 (bit 7 set for s < 16; 0xFF comes to 0x7F and
    // entry 15, which no real sum reaches, is 0).
    alignas(16) uint8_t expLow[16];
    alignas(16) uint8_t expHigh[16];
    alignas(16) uint8_t logInverse[16];
    alignas(16) uint8_t lambdaSquare[16];   // lambda*h^2
    alignas(16) uint8_t square[16];
};

constexpr uint8_t AffineLinear(uint8_t v) {
    return static_cast<uint8_t>(v ^ Rotl8(v, 1) ^ Rotl8(v, 2) ^ Rotl8(v, 3) ^ Rotl8(v, 4));
}
constexpr uint8_t AffineLinearInverse(uint8_t y) {
    return static_cast<uint8_t>(Rotl8(y, 1) ^ Rotl8(y, 3) ^ Rotl8(y, 6));
}

constexpr TowerTables MakeTowerTables() {
    TowerTables t{};
    // lambda: Y^2 + Y + lambda has no root in GF(16).
    uint8_t lambda = 0;
    for (uint8_t c = 1; c < 16 && lambda == 0; ++c) {
        bool root = false;
        for (uint8_t y = 0; y < 16; ++y) root = root || ((Gf16Mul(y, y) ^ y) == c);
        if (!root) lambda = c;
    }
    // beta: a root of the AES polynomial x^8 + x^4 + x^3 + x + 1 in the tower.
    uint8_t beta = 0;
    for (unsigned b = 2; b < 256 && beta == 0; ++b) {
        uint8_t p[9] = {1};
        for (int i = 1; i <= 8; ++i) p[i] = TowerMul(p[i - 1], static_cast<uint8_t>(b), lambda);
        if ((p[8] ^ p[4] ^ p[3] ^ p[1] ^ p[0]) == 0) beta = static_cast<uint8_t>(b);
    }
    uint8_t power[8] = {1};
    for (int i = 1; i < 8; ++i) power[i] = TowerMul(power[i - 1], beta, lambda);
    uint8_t toTower[256] = {}, fromTower[256] = {};
    for (unsigned v = 0; v < 256; ++v) {
        uint8_t m = 0;
        for (int i = 0; i < 8; ++i)
            if ((v >> i) & 1) m ^= power[i];
        toTower[v] = m;
        fromTower[m] = static_cast<uint8_t>(v);
    }
    for (unsigned n = 0; n < 16; ++n) {
        const uint8_t encLow = toTower[n], encHigh = toTower[n << 4];
        // The inverse affine map: AffineLinearInverse(y) + 0x05.
        const uint8_t decLow = static_cast<uint8_t>(toTower[AffineLinearInverse(static_cast<uint8_t>(n))] ^ toTower[0x05]);
        const uint8_t decHigh = toTower[AffineLinearInverse(static_cast<uint8_t>(n << 4))];
        t.encIn[0][n] = encLow & 15;
        t.encIn[1][n] = encHigh & 15;
        t.encIn[2][n] = encLow >> 4;
        t.encIn[3][n] = encHigh >> 4;
        t.decIn[0][n] = decLow & 15;
        t.decIn[1][n] = decHigh & 15;
        t.decIn[2][n] = decLow >> 4;
        t.decIn[3][n] = decHigh >> 4;
        t.encOut[0][n] = static_cast<uint8_t>(AffineLinear(fromTower[n]) ^ 0x63);
        t.encOut[1][n] = AffineLinear(fromTower[n << 4]);
        t.encOut2[0][n] = XTime(t.encOut[0][n]);
        t.encOut2[1][n] = XTime(t.encOut[1][n]);
        t.toTower[0][n] = encLow;
        t.toTower[1][n] = encHigh;
        t.encOutTower[0][n] = toTower[t.encOut[0][n]];
        t.encOutTower[1][n] = toTower[t.encOut[1][n]];
        t.encOut2Tower[0][n] = toTower[t.encOut2[0][n]];
        t.encOut2Tower[1][n] = toTower[t.encOut2[1][n]];
        t.decOut[0][n] = fromTower[n];
        t.decOut[1][n] = fromTower[n << 4];
    }
    uint8_t exp[15] = {}, log[16] = {};
    uint8_t e = 1;
    for (int i = 0; i < 15; ++i) {
        exp[i] = e;
        log[e] = static_cast<uint8_t>(i);
        e = Gf16Mul(e, 2);
    }
    for (int s = 0; s < 16; ++s) {
        t.expLow[s] = exp[s % 15];
        t.expHigh[s] = s < 15 ? exp[(s + 16) % 15] : 0;
    }
    t.log[0] = t.logInverse[0] = kLogZero;
    for (unsigned n = 1; n < 16; ++n) {
        t.log[n] = static_cast<uint8_t>(log[n] + kLogBias);
        t.logInverse[n] = static_cast<uint8_t>((15 - log[n]) % 15 + kLogBias);
    }
    for (unsigned n = 0; n < 16; ++n) {
        t.square[n] = Gf16Mul(static_cast<uint8_t>(n), static_cast<uint8_t>(n));
        t.lambdaSquare[n] = Gf16Mul(lambda, t.square[n]);
    }
    return t;
}

inline constexpr TowerTables kTower = MakeTowerTables();

}  // namespace aes_tables
