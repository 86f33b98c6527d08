// AES rounds in constant time with the SSSE3 byte shuffle, for processors without the AES
// instructions. SubBytes inverts in the tower GF((2^4)^2) (see aes_tables.h): every table has
// 16 entries and sits in a register, where a shuffle looks up sixteen bytes at once, so
// neither the time nor the memory touched depends on the state or the key. Compiled for SSSE3 alone; only called
// after a run-time check of the processor (AesCipher::ShuffleAvailable).
#include "aes.h"
#include "aes_tables.h"

#if defined(__x86_64__) || defined(__i386__)

#pragma GCC target("ssse3")
#include <tmmintrin.h>

namespace {

using aes_tables::kTower;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i Row(const uint8_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); }
inline __m128i Shuffle(const uint8_t* table, __m128i index) { return _mm_shuffle_epi8(Row(table), index); }

// z^(sum of two stored logarithms), 0 when either was the logarithm of 0 (see aes_tables.h).
inline __m128i Exp(__m128i logSum) {
    return _mm_xor_si128(Shuffle(kTower.expLow, logSum),
                         Shuffle(kTower.expHigh, _mm_xor_si128(logSum, _mm_set1_epi8(static_cast<char>(0x80)))));
}

// The inverse of hY + l in the tower: a = h/N, b = (h + l)/N.
inline void InvertNibbles(__m128i h, __m128i l, __m128i& a, __m128i& b) {
    const __m128i logH = Shuffle(kTower.log, h);
    const __m128i hl = Exp(_mm_adds_epu8(logH, Shuffle(kTower.log, l)));
    const __m128i norm = _mm_xor_si128(_mm_xor_si128(Shuffle(kTower.lambdaSquare, h), Shuffle(kTower.square, l)), hl);
    const __m128i logNormInverse = Shuffle(kTower.logInverse, norm);
    a = Exp(_mm_adds_epu8(logH, logNormInverse));
    b = Exp(_mm_adds_epu8(Shuffle(kTower.log, _mm_xor_si128(h, l)), logNormInverse));
}

// The inverse in the tower of the state's bytes mapped in by `in`.
inline void TowerInverse(__m128i x, const uint8_t (*in)[16], __m128i& a, __m128i& b) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i xl = _mm_and_si128(x, nibble), xh = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    InvertNibbles(_mm_xor_si128(Shuffle(in[2], xl), Shuffle(in[3], xh)),
                  _mm_xor_si128(Shuffle(in[0], xl), Shuffle(in[1], xh)), a, b);
}

// The AES bytes in the tower's basis (a linear map, so it may go to the key and the data
// apart).
inline __m128i ToTower(__m128i x) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_xor_si128(Shuffle(kTower.toTower[0], _mm_and_si128(x, nibble)),
                         Shuffle(kTower.toTower[1], _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// The S-box (in = encIn, out = encOut) or its inverse (decIn, decOut) on sixteen bytes.
inline __m128i Substitute(__m128i x, const uint8_t (*in)[16], const uint8_t (*out)[16]) {
    __m128i a, b;
    TowerInverse(x, in, a, b);
    return _mm_xor_si128(Shuffle(out[1], a), Shuffle(out[0], b));
}

// Byte i of each column takes byte i + 1, i + 2, i + 3 of the same column.
inline __m128i Rotate1(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
inline __m128i Rotate2(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
inline __m128i Rotate3(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}

inline __m128i Xtime(__m128i x) {
    const __m128i high = _mm_cmpgt_epi8(_mm_setzero_si128(), x);
    return _mm_xor_si128(_mm_add_epi8(x, x), _mm_and_si128(high, _mm_set1_epi8(0x1B)));
}

inline __m128i MixColumns(__m128i a) {
    const __m128i t = Xtime(a);
    return _mm_xor_si128(_mm_xor_si128(t, Rotate1(_mm_xor_si128(t, a))), _mm_xor_si128(Rotate2(a), Rotate3(a)));
}

// InvMixColumns = MixColumns after a_i += 4*(a_i + a_i+2).
inline __m128i InvMixColumns(__m128i a) {
    const __m128i u = Xtime(Xtime(_mm_xor_si128(a, Rotate2(a))));
    return MixColumns(_mm_xor_si128(a, u));
}

// ShiftRows followed by the column rotation by k: byte (i, c) takes ShiftRows' (i + k, c),
// which is the state's (i + k, c + i + k).
#define NV_SR_ROT(k)                                                                                   \
    _mm_setr_epi8((0 + k) % 4 + 4 * ((0 + 0 + k) % 4), (1 + k) % 4 + 4 * ((0 + 1 + k) % 4),           \
                  (2 + k) % 4 + 4 * ((0 + 2 + k) % 4), (3 + k) % 4 + 4 * ((0 + 3 + k) % 4),           \
                  (0 + k) % 4 + 4 * ((1 + 0 + k) % 4), (1 + k) % 4 + 4 * ((1 + 1 + k) % 4),           \
                  (2 + k) % 4 + 4 * ((1 + 2 + k) % 4), (3 + k) % 4 + 4 * ((1 + 3 + k) % 4),           \
                  (0 + k) % 4 + 4 * ((2 + 0 + k) % 4), (1 + k) % 4 + 4 * ((2 + 1 + k) % 4),           \
                  (2 + k) % 4 + 4 * ((2 + 2 + k) % 4), (3 + k) % 4 + 4 * ((2 + 3 + k) % 4),           \
                  (0 + k) % 4 + 4 * ((3 + 0 + k) % 4), (1 + k) % 4 + 4 * ((3 + 1 + k) % 4),           \
                  (2 + k) % 4 + 4 * ((3 + 2 + k) % 4), (3 + k) % 4 + 4 * ((3 + 3 + k) % 4))
inline __m128i ShiftRotate1() { return NV_SR_ROT(1); }
inline __m128i ShiftRotate2() { return NV_SR_ROT(2); }
inline __m128i ShiftRotate3() { return NV_SR_ROT(3); }
#undef NV_SR_ROT

// Column-major state, byte 4c + r: ShiftRows takes (r, c + r), the inverse (r, c - r).
inline __m128i ShiftRows(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11));
}
inline __m128i InvShiftRows(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
}

}  // namespace

namespace aesvp {

void TowerKeys(const uint8_t* rk, uint32_t rounds, uint8_t* tk) {
    // The last round leaves the tower before its key is added: that key stays as it is.
    for (uint32_t r = 0; r < rounds; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tk + 16 * r), ToTower(Load(rk + 16 * r)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tk + 16 * rounds), Load(rk + 16 * rounds));
}

void Encrypt(const uint8_t* tk, uint32_t rounds, const uint8_t* in, uint8_t* out) {
    // The state stays in the tower's basis, like the round keys (TowerKeys), so each round
    // starts at the inversion; the last round leaves it.
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i s = _mm_xor_si128(ToTower(Load(in)), Load(tk));
    __m128i a, b;
    for (uint32_t r = 1; r < rounds; ++r) {
        InvertNibbles(_mm_and_si128(_mm_srli_epi16(s, 4), nibble), _mm_and_si128(s, nibble), a, b);
        // S and 2S side by side; ShiftRows goes into MixColumns's shuffles:
        // 2a + (a + 2a) rotated by 1 + a rotated by 2 and 3, a = ShiftRows(S).
        const __m128i s1 = _mm_xor_si128(Shuffle(kTower.encOutTower[1], a), Shuffle(kTower.encOutTower[0], b));
        const __m128i s2 = _mm_xor_si128(Shuffle(kTower.encOut2Tower[1], a), Shuffle(kTower.encOut2Tower[0], b));
        const __m128i t = _mm_xor_si128(
            _mm_xor_si128(ShiftRows(s2), _mm_shuffle_epi8(_mm_xor_si128(s1, s2), ShiftRotate1())),
            _mm_xor_si128(_mm_shuffle_epi8(s1, ShiftRotate2()), _mm_shuffle_epi8(s1, ShiftRotate3())));
        s = _mm_xor_si128(t, Load(tk + 16 * r));
    }
    InvertNibbles(_mm_and_si128(_mm_srli_epi16(s, 4), nibble), _mm_and_si128(s, nibble), a, b);
    s = _mm_xor_si128(Shuffle(kTower.encOut[1], a), Shuffle(kTower.encOut[0], b));
    s = _mm_xor_si128(ShiftRows(s), Load(tk + 16 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

void Decrypt(const uint8_t* dk, uint32_t rounds, const uint8_t* in, uint8_t* out) {
    __m128i s = _mm_xor_si128(Load(in), Load(dk));
    for (uint32_t r = 1; r < rounds; ++r)
        s = _mm_xor_si128(InvMixColumns(InvShiftRows(Substitute(s, kTower.decIn, kTower.decOut))), Load(dk + 16 * r));
    s = _mm_xor_si128(InvShiftRows(Substitute(s, kTower.decIn, kTower.decOut)), Load(dk + 16 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

void SubBytes(const uint8_t* in, uint8_t* out, bool inverse) {
    const __m128i x = Load(in);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), inverse ? Substitute(x, kTower.decIn, kTower.decOut)
                                                              : Substitute(x, kTower.encIn, kTower.encOut));
}

}  // namespace aesvp

#else

// Other processors have no shuffle path; AesCipher never selects it there.
namespace aesvp {
void TowerKeys(const uint8_t*, uint32_t, uint8_t*) {}
void Encrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*) {}
void Decrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*) {}
void SubBytes(const uint8_t*, uint8_t*, bool) {}
}  // namespace aesvp

#endif
