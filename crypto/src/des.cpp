/*
 * Implements DES and two-key triple DES on pairs of big-endian 32-bit words, plus the ECB, CBC,
 * CFB and OFB loops and the CBC absorb helper built on them. DesKeySchedule::Set expands a key
 * once into 32 words laid out for RoundF, whose S-box look-ups use tables with P folded in, built
 * at compile time. Each block passes the initial permutation, rounds that never swap halves, and
 * the final permutation with its arguments exchanged. The chaining loops take the block transform
 * as a callable, and DesFamilyCipher feeds them the EncryptWords or DecryptWords of DesCipher or
 * TripleDesCipher, so each mode is written once and instantiated for both.
 */
#include "des.h"

#include <array>
#include <cstring>

#include "byte_order.h"
#include "wipe.h"

namespace {

using nvcrypt::LoadBe32;
using nvcrypt::StoreBe32;

// Tables of FIPS 46-3 (bit numbers counted from 1 at the most significant bit).
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// PC-2 selects 48 of the 56 bits of C followed by D; Set reads bit p as (both >> (56 - p)) & 1.
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations of C and D before each round; they sum to 28, so after round 16 both halves are
// back where PC-1 left them.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// P is used only by MakeSpTables, so at run time it exists only inside kSp.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Each box's 64 entries are four rows of 16, and MakeSpTables reads entry row * 16 + col.
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// S-box i with its output already passed through P, indexed by the 6-bit group as it
// stands in the expanded half (outer bits select the row, inner bits the column).
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSpTables() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 64; ++v) {
            // The group's first and last bits form the row and the middle four the column: for v =
            // 0b100001 (33), row = 2 | 1 = 3 and col = 0.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const uint32_t s = kSbox[i][row * 16 + col];
            // Box i's 4-bit output is placed at its own nibble of the S-layer word (box 0 on top),
            // so P can be applied to it alone; since P only moves bits and the eight boxes land on
            // disjoint bits, xoring the eight entries gives P of the whole S-layer output.
            const uint32_t pre = s << (28 - 4 * i);
            uint32_t out = 0;
            for (int j = 0; j < 32; ++j) {
                // Output bit j, counted from 0 at the top, takes input bit kP[j], counted from 1
                // at the top.
                if ((pre >> (32 - kP[j])) & 1) out |= 1u << (31 - j);
            }
            sp[i][v] = out;
        }
    }
    return sp;
}

// A constexpr variable, so the tables are filled at compile time and the loops above never run at
// run time.
constexpr auto kSp = MakeSpTables();

// Shifting a 32-bit value by 32 is undefined in C++, so n must be 1 to 31; RoundF passes only 1
// and 3.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }


// Swaps the bits of a selected by mask m (after shifting right by n) with those of b.
inline void SwapBits(uint32_t& a, uint32_t& b, int n, uint32_t m) {
    // A delta swap: t marks where a's shifted bits and b's bits differ, and xoring t into both
    // exchanges them. Applied twice it restores both words, since none of the masks used here
    // loses bits when shifted left by its n.
    const uint32_t t = ((a >> n) ^ b) & m;
    b ^= t;
    a ^= t << n;
}

// The initial permutation as five bit-group exchanges between the two halves.
inline void InitialPermutation(uint32_t& hi, uint32_t& lo) {
    // Each exchange acts on the layout the previous one left, so the order is part of the
    // permutation.
    SwapBits(hi, lo, 4, 0x0f0f0f0f);
    SwapBits(hi, lo, 16, 0x0000ffff);
    // With lo passed first, lo's bits under the mask shifted left by 2 trade places with hi's bits
    // under the mask.
    SwapBits(lo, hi, 2, 0x33333333);
    SwapBits(lo, hi, 8, 0x00ff00ff);
    SwapBits(hi, lo, 1, 0x55555555);
}

// Its inverse: the same exchanges in reverse order.
inline void FinalPermutation(uint32_t& hi, uint32_t& lo) {
    SwapBits(hi, lo, 1, 0x55555555);
    SwapBits(lo, hi, 8, 0x00ff00ff);
    SwapBits(lo, hi, 2, 0x33333333);
    SwapBits(hi, lo, 16, 0x0000ffff);
    SwapBits(hi, lo, 4, 0x0f0f0f0f);
}

// The round function f(R, K). Rotating R right by one puts the expansion's groups 1, 3, 5, 7
// at bits 26, 18, 10 and 2; rotating it left by three does the same for groups 2, 4, 6, 8.
inline uint32_t RoundF(uint32_t r, const uint32_t* k) {
    // k[0] holds groups 1, 3, 5, 7 at the bits where x carries the matching expansion groups, so
    // one xor adds all four key groups; k[1] does the same for y.
    const uint32_t x = Rotr(r, 1) ^ k[0];
    const uint32_t y = Rotl(r, 3) ^ k[1];
    // The eight results lie on disjoint bits, so their xor is P(S(E(R) xor K)) with no further
    // shuffling.
    return kSp[0][(x >> 26) & 63] ^ kSp[2][(x >> 18) & 63] ^ kSp[4][(x >> 10) & 63] ^ kSp[6][(x >> 2) & 63] ^
           kSp[1][(y >> 26) & 63] ^ kSp[3][(y >> 18) & 63] ^ kSp[5][(y >> 10) & 63] ^ kSp[7][(y >> 2) & 63];
}

// Sixteen rounds as eight pairs, without swapping the halves: l and r end as L16 and R16.
inline void RoundsForward(const DesKeySchedule& ks, uint32_t& l, uint32_t& r) {
    // For i = 0 the pair applies k[0..1] then k[2..3]. Updating r from the new l in the second
    // line stands in for the swap of halves at the end of each round.
    for (int i = 0; i < 32; i += 4) {
        l ^= RoundF(r, ks.k + i);
        r ^= RoundF(l, ks.k + i + 2);
    }
}

inline void RoundsBackward(const DesKeySchedule& ks, uint32_t& l, uint32_t& r) {
    // Round keys in reverse: i = 30 takes k[30..31] then k[28..29], and the last pass, i = 2,
    // takes k[2..3] then k[0..1]. Run on the halves that IP gives for a ciphertext, this undoes
    // RoundsForward.
    for (int i = 30; i > 0; i -= 4) {
        l ^= RoundF(r, ks.k + i);
        r ^= RoundF(l, ks.k + i - 2);
    }
}

inline void EncryptInline(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo) {
    uint32_t l = hi, r = lo;
    InitialPermutation(l, r);
    RoundsForward(ks, l, r);
    // The output block is R16 L16.
    FinalPermutation(r, l);
    hi = r;
    lo = l;
}

inline void DecryptInline(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo) {
    // Decryption is the same structure with the key order reversed, so IP and the exchanged FP
    // stay as in EncryptInline.
    uint32_t l = hi, r = lo;
    InitialPermutation(l, r);
    RoundsBackward(ks, l, r);
    FinalPermutation(r, l);
    hi = r;
    lo = l;
}

// Between the three stages the final and initial permutations cancel; only the halves swap.
inline void Encrypt3Inline(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo) {
    uint32_t l = hi, r = lo;
    InitialPermutation(l, r);
    RoundsForward(k1, l, r);
    // The first stage would leave as R16 L16, so the middle stage treats r as its left half and
    // deciphers under K2.
    RoundsBackward(k2, r, l);
    // The middle stage's output block is likewise its right then left half, which are l and r
    // again, so the last stage takes (l, r).
    RoundsForward(k1, l, r);
    FinalPermutation(r, l);
    hi = r;
    lo = l;
}

inline void Decrypt3Inline(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo) {
    uint32_t l = hi, r = lo;
    InitialPermutation(l, r);
    // The three stages of Encrypt3Inline in reverse order, each inverted, with the same half
    // exchanges.
    RoundsBackward(k1, l, r);
    RoundsForward(k2, r, l);
    RoundsBackward(k1, l, r);
    FinalPermutation(r, l);
    hi = r;
    lo = l;
}

// Chaining loops over an 8-byte block transform on words. Enc and Dec take (hi, lo).
template <class Enc>
void EcbLoop(uint8_t* data, size_t blocks, Enc enc) {
    // Works in place. data must hold 8 * blocks bytes, and blocks = 0 touches nothing.
    for (size_t i = 0; i < blocks; ++i, data += 8) {
        uint32_t hi = LoadBe32(data), lo = LoadBe32(data + 4);
        enc(hi, lo);
        StoreBe32(data, hi);
        StoreBe32(data + 4, lo);
    }
}

template <class Enc>
void CbcEncryptLoop(uint8_t* data, size_t blocks, uint8_t* chain, Enc enc) {
    // The chaining value stays in two words and is written back only at the end, leaving the last
    // ciphertext in chain, so a message split over several calls chains as if processed in one.
    uint32_t vh = LoadBe32(chain), vl = LoadBe32(chain + 4);
    for (size_t i = 0; i < blocks; ++i, data += 8) {
        vh ^= LoadBe32(data);
        vl ^= LoadBe32(data + 4);
        enc(vh, vl);
        StoreBe32(data, vh);
        StoreBe32(data + 4, vl);
    }
    StoreBe32(chain, vh);
    StoreBe32(chain + 4, vl);
}

template <class Enc>
void CbcAbsorbLoop(uint32_t& hi, uint32_t& lo, const uint8_t* data, size_t blocks, Enc enc) {
    // CBC encryption without storing ciphertext: data is only read, and the running value stays in
    // hi and lo, which serve as both the initial value and the result.
    for (size_t i = 0; i < blocks; ++i, data += 8) {
        hi ^= LoadBe32(data);
        lo ^= LoadBe32(data + 4);
        enc(hi, lo);
    }
}

template <class Dec>
void CbcDecryptLoop(uint8_t* data, size_t blocks, uint8_t* chain, Dec dec) {
    uint32_t vh = LoadBe32(chain), vl = LoadBe32(chain + 4);
    for (size_t i = 0; i < blocks; ++i, data += 8) {
        // The ciphertext is saved before the block is overwritten in place, because it becomes the
        // next chaining value.
        const uint32_t ch = LoadBe32(data), cl = LoadBe32(data + 4);
        uint32_t h = ch, l = cl;
        dec(h, l);
        StoreBe32(data, h ^ vh);
        StoreBe32(data + 4, l ^ vl);
        vh = ch;
        vl = cl;
    }
    StoreBe32(chain, vh);
    StoreBe32(chain + 4, vl);
}

template <class Enc>
void CfbEncryptLoop(uint8_t* data, size_t blocks, uint8_t* chain, Enc enc) {
    uint32_t vh = LoadBe32(chain), vl = LoadBe32(chain + 4);
    for (size_t i = 0; i < blocks; ++i, data += 8) {
        // The previous ciphertext (at first, chain) is enciphered and xored with the plaintext.
        // The result is both the output and the next chaining value.
        enc(vh, vl);
        vh ^= LoadBe32(data);
        vl ^= LoadBe32(data + 4);
        StoreBe32(data, vh);
        StoreBe32(data + 4, vl);
    }
    StoreBe32(chain, vh);
    StoreBe32(chain + 4, vl);
}

template <class Enc>
void CfbDecryptLoop(uint8_t* data, size_t blocks, uint8_t* chain, Enc enc) {
    uint32_t vh = LoadBe32(chain), vl = LoadBe32(chain + 4);
    for (size_t i = 0; i < blocks; ++i, data += 8) {
        // Only encipherment is used: the keystream is E of the previous ciphertext, which is saved
        // before the output overwrites it. DecryptCfb therefore passes the encrypting lambda.
        const uint32_t ch = LoadBe32(data), cl = LoadBe32(data + 4);
        enc(vh, vl);
        StoreBe32(data, ch ^ vh);
        StoreBe32(data + 4, cl ^ vl);
        vh = ch;
        vl = cl;
    }
    StoreBe32(chain, vh);
    StoreBe32(chain + 4, vl);
}

template <class Enc>
void OfbLoop(uint8_t* data, size_t blocks, uint8_t* chain, Enc enc) {
    uint32_t vh = LoadBe32(chain), vl = LoadBe32(chain + 4);
    for (size_t i = 0; i < blocks; ++i, data += 8) {
        // The chaining value is enciphered on itself, whatever the data, so one routine both
        // encrypts and decrypts, and chain ends holding the last keystream block.
        enc(vh, vl);
        StoreBe32(data, LoadBe32(data) ^ vh);
        StoreBe32(data + 4, LoadBe32(data + 4) ^ vl);
    }
    StoreBe32(chain, vh);
    StoreBe32(chain + 4, vl);
}

}  // namespace

void DesKeySchedule::Set(const uint8_t* key8) {
    // The key bytes are read big-endian into one word, so bit 1 of the standard is bit 63.
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key = (key << 8) | key8[i];
    // PC-1 drops the parity bits; C is the first 28 bits of its result, D the last 28.
    uint64_t cd = 0;
    // Bit p of the key, counted from 1 at the top, is (key >> (64 - p)) & 1.
    for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((key >> (64 - kPc1[i])) & 1);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0fffffff;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            // A 28-bit left rotation by one; the mask drops the copy that moved above bit 27.
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            d = ((d << 1) | (d >> 27)) & 0x0fffffff;
        }
        const uint64_t both = (static_cast<uint64_t>(c) << 28) | d;
        uint64_t sub = 0;
        // sub holds the round key in standard order, with group 1 in bits 47..42.
        for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((both >> (56 - kPc2[i])) & 1);
        uint32_t even = 0, odd = 0;
        for (int g = 0; g < 8; ++g) {
            const uint32_t group = static_cast<uint32_t>(sub >> (42 - 6 * g)) & 63;
            // Even g (groups 1, 3, 5, 7) goes to k[2r] and odd g to k[2r + 1], at bit 26, 18, 10
            // or 2 by g / 2. For example, g = 5 lands in the odd word at bit 10. These are the
            // places where RoundF's rotations put the matching bits of R.
            if (g % 2 == 0) {
                even |= group << (26 - 8 * (g / 2));
            } else {
                odd |= group << (26 - 8 * (g / 2));
            }
        }
        k[2 * round] = even;
        k[2 * round + 1] = odd;
    }
    // The key and the C and D copies are cleared here. The round keys stay in k until the owner
    // wipes the schedule, as the cipher destructors do.
    nvcrypt::SecureWipe(&key, sizeof key);
    nvcrypt::SecureWipe(&cd, sizeof cd);
    nvcrypt::SecureWipe(&c, sizeof c);
    nvcrypt::SecureWipe(&d, sizeof d);
}

// Out-of-line entry points to the inline block functions, for callers that hold only key
// schedules.
void DesEncryptWords(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo) { EncryptInline(ks, hi, lo); }
void DesDecryptWords(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo) { DecryptInline(ks, hi, lo); }
void Des3EncryptWords(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo) {
    Encrypt3Inline(k1, k2, hi, lo);
}
void Des3DecryptWords(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo) {
    Decrypt3Inline(k1, k2, hi, lo);
}
// The chaining words hi and lo go in as the initial value and come out as the CBC result.
void DesCbcAbsorb(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo, const uint8_t* data, size_t blocks) {
    CbcAbsorbLoop(hi, lo, data, blocks, [&](uint32_t& h, uint32_t& l) { EncryptInline(ks, h, l); });
}
void Des3CbcAbsorb(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo,
                   const uint8_t* data, size_t blocks) {
    CbcAbsorbLoop(hi, lo, data, blocks, [&](uint32_t& h, uint32_t& l) { Encrypt3Inline(k1, k2, h, l); });
}

// ---- The two ciphers and their shared chaining loops

DesCipher::DesCipher(const uint8_t* key8) { ks_.Set(key8); }
// Clears the round keys before the object's memory is released.
DesCipher::~DesCipher() { nvcrypt::SecureWipe(&ks_, sizeof ks_); }
// These are inline and defined only in this file, so they can be called only here; the chaining
// templates that call them are instantiated at the end of this file.
inline void DesCipher::EncryptWords(uint32_t& hi, uint32_t& lo) const { EncryptInline(ks_, hi, lo); }
inline void DesCipher::DecryptWords(uint32_t& hi, uint32_t& lo) const { DecryptInline(ks_, hi, lo); }

// Two-key form: k1_ serves the first and third stages, so a 16-byte key gives K3 = K1.
TripleDesCipher::TripleDesCipher(const uint8_t* key16) {
    k1_.Set(key16);
    k2_.Set(key16 + 8);
}

TripleDesCipher::~TripleDesCipher() {
    nvcrypt::SecureWipe(&k1_, sizeof k1_);
    nvcrypt::SecureWipe(&k2_, sizeof k2_);
}

inline void TripleDesCipher::EncryptWords(uint32_t& hi, uint32_t& lo) const { Encrypt3Inline(k1_, k2_, hi, lo); }
inline void TripleDesCipher::DecryptWords(uint32_t& hi, uint32_t& lo) const { Decrypt3Inline(k1_, k2_, hi, lo); }

// Adapters for the loops. The cast to Derived binds each call at compile time to that cipher's
// non-virtual word transform, so no block goes through a virtual call.
#define NV_DES_ENC [this](uint32_t& h, uint32_t& l) { static_cast<const Derived*>(this)->EncryptWords(h, l); }
#define NV_DES_DEC [this](uint32_t& h, uint32_t& l) { static_cast<const Derived*>(this)->DecryptWords(h, l); }

template <class Derived>
void DesFamilyCipher<Derived>::EncryptEcb(uint8_t* data, size_t blocks) {
    // EncryptBlock and DecryptBlock in the header reach this with blocks = 1.
    EcbLoop(data, blocks, NV_DES_ENC);
}
template <class Derived>
void DesFamilyCipher<Derived>::DecryptEcb(uint8_t* data, size_t blocks) {
    EcbLoop(data, blocks, NV_DES_DEC);
}
template <class Derived>
void DesFamilyCipher<Derived>::EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) {
    CbcEncryptLoop(data, blocks, chain, NV_DES_ENC);
}
template <class Derived>
void DesFamilyCipher<Derived>::DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) {
    CbcDecryptLoop(data, blocks, chain, NV_DES_DEC);
}
template <class Derived>
void DesFamilyCipher<Derived>::EncryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) {
    CfbEncryptLoop(data, blocks, chain, NV_DES_ENC);
}
template <class Derived>
void DesFamilyCipher<Derived>::DecryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) {
    // CFB decryption runs the cipher forward; see CfbDecryptLoop.
    CfbDecryptLoop(data, blocks, chain, NV_DES_ENC);
}
template <class Derived>
void DesFamilyCipher<Derived>::Ofb(uint8_t* data, size_t blocks, uint8_t* chain) {
    // OFB uses the same call for both directions.
    OfbLoop(data, blocks, chain, NV_DES_ENC);
}

#undef NV_DES_ENC
#undef NV_DES_DEC

// The member functions are defined only in this file, so these explicit instantiations emit them
// for the two ciphers; DesFamilyCipher over any other class would have no definitions.
template class DesFamilyCipher<DesCipher>;
template class DesFamilyCipher<TripleDesCipher>;
