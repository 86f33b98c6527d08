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
// GF(16) = GF(2)[z]/(z^4 + z + 1); GF(256) = GF(16)[t]/(t^2 + a*t + a), the byte i*16 + k
// standing for it + k. The conjugate of it + k is it + a*i + k, and the norm is
// N = a*i^2 + a*i*k + k^2, so the inverse is (it + a*i + k) / N. With j = i + k, the nibbles
//   io = j + 1/(1/i + a/k) = N/(a*i + k)  and  jo = i + 1/(1/j + a/k) = N/(a*i + (a + 1)*k)
// cost five 16-entry look-ups (1/i, 1/j, a/k, and 1/ of the two sums), and the inverse is
// linear in P = 1/io and Q = 1/jo: P is its constant coefficient, and k/N = (P + Q)/a,
// i/N = (P + k/N)/a. So a table by io and one by jo, added, give the inverse, and through
// the affine map (and MixColumns's doubling) whatever the round wants next.
// A shuffle gives 0 for an index with bit 7 set: 1/0 is stored as 0x80, which an added nibble
// leaves set, so the look-up after it gives 0. That is the right value in every case where an
// operand is 0 (checked below for all 256 bytes), and for x = 0 both io and jo keep bit 7 and
// the output tables give 0: the S-box's constant 0x63 cannot sit in them and is added apart.
// The maps between the AES field and the tower, and the S-box's affine map, are linear: two
// 16-entry tables each, one per nibble.

constexpr uint8_t Gf16Mul(uint8_t a, uint8_t b) {
    unsigned r = 0;
    for (int i = 0; i < 4; ++i)
        if ((b >> i) & 1) r ^= unsigned(a) << i;
    for (int bit = 6; bit >= 4; --bit)
        if (r & (1u << bit)) r ^= 0x13u << (bit - 4);
    return static_cast<uint8_t>(r);
}

constexpr uint8_t Gf16Inverse(uint8_t x) {
    uint8_t r = 0;
    for (uint8_t y = 1; y < 16; ++y)
        if (Gf16Mul(x, y) == 1) r = y;
    return r;
}

// The scalar c times the tower element x (both coefficients).
constexpr uint8_t Gf16Scale(uint8_t c, uint8_t x) {
    return static_cast<uint8_t>(Gf16Mul(c, x >> 4) << 4 | Gf16Mul(c, x & 15));
}

constexpr uint8_t TowerMul(uint8_t x, uint8_t y, uint8_t a) {
    const uint8_t i1 = x >> 4, k1 = x & 15, i2 = y >> 4, k2 = y & 15;
    const uint8_t ii = Gf16Mul(Gf16Mul(i1, i2), a);
    const uint8_t i = static_cast<uint8_t>(ii ^ Gf16Mul(i1, k2) ^ Gf16Mul(k1, i2));
    const uint8_t k = static_cast<uint8_t>(ii ^ Gf16Mul(k1, k2));
    return static_cast<uint8_t>(i << 4 | k);
}

// A byte shuffle's look-up of one byte.
constexpr uint8_t Look(const uint8_t (&table)[16], uint8_t index) { return (index & 0x80) ? 0 : table[index & 15]; }

// The S-box's constant, which the tables leave out (see above).
inline constexpr uint8_t kSboxConstant = 0x63;

struct TowerTables {
    // in: AES byte to the tower's k ([0] by the byte's low nibble, [1] by its high nibble)
    // and i ([2], [3]); for decryption after the inverse affine map. out: the tower inverse
    // to the result, [0] by io, [1] by jo; for encryption through the affine map without its
    // constant.
    alignas(16) uint8_t encIn[4][16];
    alignas(16) uint8_t encOut[2][16];
    // The encryption rounds keep the state in the tower's basis: the AES byte to the tower
    // byte i*16 + k ([0] by the low nibble, [1] by the high one), and S and 2S (less the
    // constant) straight into the tower's basis (3S is their sum).
    alignas(16) uint8_t toTower[2][16];
    alignas(16) uint8_t encOutTower[2][16];
    alignas(16) uint8_t encOut2Tower[2][16];
    alignas(16) uint8_t decIn[4][16];
    alignas(16) uint8_t decOut[2][16];
    alignas(16) uint8_t inverse[16];   // 1/x, 1/0 = 0x80
    alignas(16) uint8_t aOver[16];     // a/x, a/0 = 0x80
};

constexpr uint8_t AffineLinear(uint8_t v) {
    return static_cast<uint8_t>(v ^ Rotl8(v, 1) ^ Rotl8(v, 2) ^ Rotl8(v, 3) ^ Rotl8(v, 4));
}
constexpr uint8_t AffineLinearInverse(uint8_t y) {
    return static_cast<uint8_t>(Rotl8(y, 1) ^ Rotl8(y, 3) ^ Rotl8(y, 6));
}

// The inversion of the tower byte i*16 + k, as the shuffles compute it: io and jo, each with
// bit 7 set where the look-up by it gives 0.
struct TowerHalves {
    uint8_t io, jo;
};
constexpr TowerHalves InvertHalves(const TowerTables& t, uint8_t i, uint8_t k) {
    const uint8_t ak = Look(t.aOver, k);
    const uint8_t j = static_cast<uint8_t>(i ^ k);
    const uint8_t iak = static_cast<uint8_t>(Look(t.inverse, i) ^ ak);
    const uint8_t jak = static_cast<uint8_t>(Look(t.inverse, j) ^ ak);
    return {static_cast<uint8_t>(j ^ Look(t.inverse, iak)), static_cast<uint8_t>(i ^ Look(t.inverse, jak))};
}

constexpr TowerTables MakeTowerTables() {
    TowerTables t{};
    // a: t^2 + a*t + a has no root in GF(16).
    uint8_t a = 0;
    for (uint8_t c = 1; c < 16 && a == 0; ++c) {
        bool root = false;
        for (uint8_t y = 0; y < 16; ++y) root = root || ((Gf16Mul(y, y) ^ Gf16Mul(c, y) ^ c) == 0);
        if (!root) a = c;
    }
    // beta: a root of the AES polynomial x^8 + x^4 + x^3 + x + 1 in the tower.
    uint8_t beta = 0;
    for (unsigned b = 2; b < 256 && beta == 0; ++b) {
        uint8_t p[9] = {1};
        for (int n = 1; n <= 8; ++n) p[n] = TowerMul(p[n - 1], static_cast<uint8_t>(b), a);
        if ((p[8] ^ p[4] ^ p[3] ^ p[1] ^ p[0]) == 0) beta = static_cast<uint8_t>(b);
    }
    uint8_t power[8] = {1};
    for (int n = 1; n < 8; ++n) power[n] = TowerMul(power[n - 1], beta, a);
    uint8_t toTower[256] = {}, fromTower[256] = {};
    for (unsigned v = 0; v < 256; ++v) {
        uint8_t m = 0;
        for (int n = 0; n < 8; ++n)
            if ((v >> n) & 1) m ^= power[n];
        toTower[v] = m;
        fromTower[m] = static_cast<uint8_t>(v);
    }
    // The inverse is P*e1 + Q*e2: P*(1 + (1/a + 1/a^2)t) + Q*(t/a^2).
    const uint8_t aInv = Gf16Inverse(a), aInv2 = Gf16Mul(aInv, aInv);
    const uint8_t e1 = static_cast<uint8_t>((aInv ^ aInv2) << 4 | 1);
    const uint8_t e2 = static_cast<uint8_t>(aInv2 << 4);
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
        t.toTower[0][n] = encLow;
        t.toTower[1][n] = encHigh;
        const uint8_t p = Gf16Inverse(static_cast<uint8_t>(n));   // io = jo = 0 never occurs
        const uint8_t inverse[2] = {fromTower[Gf16Scale(p, e1)], fromTower[Gf16Scale(p, e2)]};
        for (int h = 0; h < 2; ++h) {
            t.decOut[h][n] = inverse[h];
            t.encOut[h][n] = AffineLinear(inverse[h]);
            t.encOutTower[h][n] = toTower[t.encOut[h][n]];
            t.encOut2Tower[h][n] = toTower[XTime(t.encOut[h][n])];
        }
        t.inverse[n] = n == 0 ? 0x80 : Gf16Inverse(static_cast<uint8_t>(n));
        t.aOver[n] = n == 0 ? 0x80 : Gf16Mul(a, Gf16Inverse(static_cast<uint8_t>(n)));
    }
    return t;
}

inline constexpr TowerTables kTower = MakeTowerTables();

// The encryption rounds keep the state as two registers of nibbles, the tower bytes' i and k,
// so that no round has to take a byte apart before its first look-up. Each table above that
// gives a tower byte is split here into one giving i ([..][0]) and one giving k ([..][1]).
struct TowerNibbleTables {
    // S and 2S into the tower, by io ([m][0]) and jo ([m][1]); m = 0 for S, 1 for 2S.
    alignas(16) uint8_t out[2][2][2][16];
    // The AES byte into the tower, by its low ([0]) and high ([1]) nibble.
    alignas(16) uint8_t toTower[2][2][16];
    // S less its constant into the tower, by io ([0]) and jo ([1]): the last round's result
    // as the next block's CBC input sees it.
    alignas(16) uint8_t lastToTower[2][2][16];
};

constexpr TowerNibbleTables MakeTowerNibbleTables(const TowerTables& t) {
    TowerNibbleTables n{};
    for (int x = 0; x < 16; ++x)
        for (int h = 0; h < 2; ++h) {
            const uint8_t e = t.encOut[h][x];
            const uint8_t bytes[4] = {t.encOutTower[h][x], t.encOut2Tower[h][x], t.toTower[h][x],
                                      static_cast<uint8_t>(t.toTower[0][e & 15] ^ t.toTower[1][e >> 4])};
            uint8_t (*dest[4])[16] = {n.out[0][h], n.out[1][h], n.toTower[h], n.lastToTower[h]};
            for (int d = 0; d < 4; ++d) {
                dest[d][0][x] = bytes[d] >> 4;
                dest[d][1][x] = bytes[d] & 15;
            }
        }
    return n;
}

inline constexpr TowerNibbleTables kTowerNibbles = MakeTowerNibbleTables(kTower);

// The shuffles' S-box and its inverse, byte by byte, against the tables above: all 256 values.
constexpr bool TowerSboxHolds() {
    const TowerTables& t = kTower;
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t lo = x & 15, hi = static_cast<uint8_t>(x >> 4);
        TowerHalves e = InvertHalves(t, static_cast<uint8_t>(t.encIn[2][lo] ^ t.encIn[3][hi]),
                                     static_cast<uint8_t>(t.encIn[0][lo] ^ t.encIn[1][hi]));
        if ((Look(t.encOut[0], e.io) ^ Look(t.encOut[1], e.jo) ^ kSboxConstant) != kTables.sbox[x]) return false;
        const uint8_t tower = static_cast<uint8_t>(t.toTower[0][lo] ^ t.toTower[1][hi]);
        e = InvertHalves(t, static_cast<uint8_t>(tower >> 4), tower & 15);
        const uint8_t s = static_cast<uint8_t>(kTables.sbox[x] ^ kSboxConstant);
        if ((Look(t.encOutTower[0], e.io) ^ Look(t.encOutTower[1], e.jo)) !=
            (t.toTower[0][s & 15] ^ t.toTower[1][s >> 4]))
            return false;
        const uint8_t d = XTime(s);
        if ((Look(t.encOut2Tower[0], e.io) ^ Look(t.encOut2Tower[1], e.jo)) !=
            (t.toTower[0][d & 15] ^ t.toTower[1][d >> 4]))
            return false;
        e = InvertHalves(t, static_cast<uint8_t>(t.decIn[2][lo] ^ t.decIn[3][hi]),
                         static_cast<uint8_t>(t.decIn[0][lo] ^ t.decIn[1][hi]));
        if ((Look(t.decOut[0], e.io) ^ Look(t.decOut[1], e.jo)) != kTables.inv[x]) return false;
    }
    return true;
}
static_assert(TowerSboxHolds(), "the tower tables do not give the S-box");

}  // namespace aes_tables
