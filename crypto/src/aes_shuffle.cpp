// AES rounds in constant time with the SSSE3 byte shuffle, for processors without the AES
// instructions. SubBytes looks the state up in the S-box sixteen entries at a time: for each
// value h of the high nibble, one shuffle of the table's row h by the low nibbles, kept only
// in the bytes whose high nibble is h. Every byte visits every row, so neither the time nor
// the memory touched depends on the state or the key. Compiled for SSSE3 alone; only called
// after a run-time check of the processor (AesCipher::ShuffleAvailable).
#include "aes.h"
#include "aes_tables.h"

#if defined(__x86_64__) || defined(__i386__)

#pragma GCC target("ssse3")
#include <tmmintrin.h>

namespace {

using aes_tables::kTables;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i Lookup(__m128i x, const uint8_t* table) {
    const __m128i bias = _mm_set1_epi8(0x70);
    __m128i r = _mm_setzero_si128();
    for (int h = 0; h < 16; ++h) {
        // x ^ 16h is below 16 exactly where the high nibble is h; adding 0x70 with saturation
        // sets bit 7 (a shuffle then gives 0) everywhere else.
        const __m128i index = _mm_adds_epu8(_mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(h << 4))), bias);
        r = _mm_or_si128(r, _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table + 16 * h)), index));
    }
    return r;
}

// Byte i of each column takes byte i + k of the same column.
inline __m128i Rotate(__m128i x, int k) {
    alignas(16) uint8_t m[16];
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i) m[4 * c + i] = static_cast<uint8_t>(4 * c + (i + k) % 4);
    return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

inline __m128i Xtime(__m128i x) {
    const __m128i high = _mm_cmpgt_epi8(_mm_setzero_si128(), x);
    return _mm_xor_si128(_mm_add_epi8(x, x), _mm_and_si128(high, _mm_set1_epi8(0x1B)));
}

inline __m128i MixColumns(__m128i a) {
    const __m128i t = Xtime(a);
    return _mm_xor_si128(_mm_xor_si128(t, Rotate(_mm_xor_si128(t, a), 1)), _mm_xor_si128(Rotate(a, 2), Rotate(a, 3)));
}

// InvMixColumns = MixColumns after a_i += 4*(a_i + a_i+2).
inline __m128i InvMixColumns(__m128i a) {
    const __m128i u = Xtime(Xtime(_mm_xor_si128(a, Rotate(a, 2))));
    return MixColumns(_mm_xor_si128(a, u));
}

// Column-major state, byte 4c + r: ShiftRows takes (r, c + r), the inverse (r, c - r).
inline __m128i ShiftRows(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11));
}
inline __m128i InvShiftRows(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
}

}  // namespace

namespace aesvp {

void Encrypt(const uint8_t* rk, uint32_t rounds, const uint8_t* in, uint8_t* out) {
    __m128i s = _mm_xor_si128(Load(in), Load(rk));
    for (uint32_t r = 1; r < rounds; ++r)
        s = _mm_xor_si128(MixColumns(ShiftRows(Lookup(s, kTables.sbox))), Load(rk + 16 * r));
    s = _mm_xor_si128(ShiftRows(Lookup(s, kTables.sbox)), Load(rk + 16 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

void Decrypt(const uint8_t* dk, uint32_t rounds, const uint8_t* in, uint8_t* out) {
    __m128i s = _mm_xor_si128(Load(in), Load(dk));
    for (uint32_t r = 1; r < rounds; ++r)
        s = _mm_xor_si128(InvMixColumns(InvShiftRows(Lookup(s, kTables.inv))), Load(dk + 16 * r));
    s = _mm_xor_si128(InvShiftRows(Lookup(s, kTables.inv)), Load(dk + 16 * rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

}  // namespace aesvp

#else

// Other processors have no shuffle path; AesCipher never selects it there.
namespace aesvp {
void Encrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*) {}
void Decrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*) {}
}  // namespace aesvp

#endif
