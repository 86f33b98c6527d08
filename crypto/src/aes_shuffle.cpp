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

// The inverse of the tower bytes i*16 + k as the nibbles io and jo (see aes_tables.h), bit 7
// set where a look-up by them is to give 0.
inline void InvertNibbles(__m128i i, __m128i k, __m128i& io, __m128i& jo) {
    const __m128i ak = Shuffle(kTower.aOver, k);
    const __m128i j = _mm_xor_si128(i, k);
    const __m128i iak = _mm_xor_si128(Shuffle(kTower.inverse, i), ak);
    const __m128i jak = _mm_xor_si128(Shuffle(kTower.inverse, j), ak);
    io = _mm_xor_si128(j, Shuffle(kTower.inverse, iak));
    jo = _mm_xor_si128(i, Shuffle(kTower.inverse, jak));
}

// The inverse in the tower of the state's bytes mapped in by `in`.
inline void TowerInverse(__m128i x, const uint8_t (*in)[16], __m128i& io, __m128i& jo) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i xl = _mm_and_si128(x, nibble), xh = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    InvertNibbles(_mm_xor_si128(Shuffle(in[2], xl), Shuffle(in[3], xh)),
                  _mm_xor_si128(Shuffle(in[0], xl), Shuffle(in[1], xh)), io, jo);
}

// The AES bytes in the tower's basis (a linear map, so it may go to the key and the data
// apart).
inline __m128i ToTower(__m128i x) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_xor_si128(Shuffle(kTower.toTower[0], _mm_and_si128(x, nibble)),
                         Shuffle(kTower.toTower[1], _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// The S-box less its constant (in = encIn, out = encOut) or its inverse (decIn, decOut) on
// sixteen bytes.
inline __m128i Substitute(__m128i x, const uint8_t (*in)[16], const uint8_t (*out)[16]) {
    __m128i io, jo;
    TowerInverse(x, in, io, jo);
    return _mm_xor_si128(Shuffle(out[0], io), Shuffle(out[1], jo));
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

// The encryption rounds leave ShiftRows out: after round m the state held is SR^-m of the
// true one (SR^4 is the identity), its round key is stored so at set-up, and MixColumns's
// rotations by k within the columns become SR^-m rot_k SR^m, one shuffle each. The last round
// puts the bytes in place with SR^rounds.
struct FramePermutations {
    // [m][0]: SR^m; [m][k]: SR^-m rot_k SR^m (k = 1, 2, 3); each as a byte shuffle's indices,
    // byte 4c + r of the result taking the byte at the index.
    alignas(16) uint8_t index[4][4][16];
};

// The index of the byte that SR^m puts at 4c + r: (r, c + m*r).
constexpr int ShiftRowsSource(int m, int d) { return 4 * ((d / 4 + m * (d % 4)) % 4) + d % 4; }
constexpr int RotateSource(int k, int d) { return 4 * (d / 4) + (d % 4 + k) % 4; }

constexpr FramePermutations MakeFramePermutations() {
    FramePermutations f{};
    for (int m = 0; m < 4; ++m)
        for (int d = 0; d < 16; ++d) {
            f.index[m][0][d] = static_cast<uint8_t>(ShiftRowsSource(m, d));
            for (int k = 1; k < 4; ++k)
                f.index[m][k][d] =
                    static_cast<uint8_t>(ShiftRowsSource(m, RotateSource(k, ShiftRowsSource((4 - m) % 4, d))));
        }
    return f;
}

alignas(16) constexpr FramePermutations kFrame = MakeFramePermutations();

inline __m128i Permute(__m128i x, uint32_t m, int k) { return _mm_shuffle_epi8(x, Row(kFrame.index[m & 3][k])); }

// Column-major state, byte 4c + r: the inverse ShiftRows takes (r, c - r).
inline __m128i InvShiftRows(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
}

// The state as the nibbles i (I) and k (K) of its tower bytes, each byte of a register
// holding one nibble.
struct Nibbles {
    __m128i i, k;
};

inline Nibbles operator^(Nibbles a, Nibbles b) { return {_mm_xor_si128(a.i, b.i), _mm_xor_si128(a.k, b.k)}; }
inline Nibbles LoadNibbles(const uint8_t* p) { return {Load(p), Load(p + 16)}; }

// GCC regroups chains of XORs as it likes; the rounds are bound by their longest chain, so
// the grouping that keeps it short is pinned (the empty statement costs nothing).
inline __m128i Pin(__m128i x) {
    __asm__("" : "+x"(x));
    return x;
}

// The AES bytes x as tower nibbles (a linear map, so key and data may go through it apart).
inline Nibbles SplitToTower(__m128i x) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i xl = _mm_and_si128(x, nibble), xh = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    const auto& t = aes_tables::kTowerNibbles.toTower;
    return {_mm_xor_si128(Shuffle(t[0][0], xl), Shuffle(t[1][0], xh)),
            _mm_xor_si128(Shuffle(t[0][1], xl), Shuffle(t[1][1], xh))};
}

// One nibble (n: 0 for i, 1 for k) of round r's result: MixColumns of S, less its constant,
// plus the round key. 2S + 3S rotated by 1 + S rotated by 2 and 3, each rotation as the
// round's frame has it (FramePermutations), with 3S = S + 2S.
inline __m128i MixNibble(int n, uint32_t r, __m128i io, __m128i jo, const uint8_t* key) {
    const auto& out = aes_tables::kTowerNibbles.out;
    const __m128i s1 = Pin(_mm_xor_si128(Shuffle(out[0][0][n], io), Shuffle(out[0][1][n], jo)));
    const __m128i s2 = Pin(_mm_xor_si128(Shuffle(out[1][0][n], io), Shuffle(out[1][1][n], jo)));
    const __m128i s3 = Pin(_mm_xor_si128(s1, s2));
    const __m128i s2k = Pin(_mm_xor_si128(s2, Load(key)));
    return _mm_xor_si128(Pin(_mm_xor_si128(Permute(s1, r, 2), Permute(s1, r, 3))),
                         Pin(_mm_xor_si128(Permute(s3, r, 1), s2k)));
}

// Rounds 1 to rounds - 1 of N blocks side by side, and the inversion of the last one, left in
// io and jo. tk as TowerKeys lays it out. One block is a single chain of dependencies; two
// interleaved fill the processor's idle units. Always inlined: a call would pass the states
// through memory.
template <int N>
[[gnu::always_inline]] inline void InnerRounds(const uint8_t* tk, uint32_t rounds, Nibbles (&s)[N], __m128i (&io)[N],
                                               __m128i (&jo)[N]) {
    for (uint32_t r = 1; r < rounds; ++r) {
#pragma GCC unroll 2
        for (int n = 0; n < N; ++n) {
            InvertNibbles(s[n].i, s[n].k, io[n], jo[n]);
            s[n] = {MixNibble(0, r, io[n], jo[n], tk + 32 * r), MixNibble(1, r, io[n], jo[n], tk + 32 * r + 16)};
        }
    }
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) InvertNibbles(s[n].i, s[n].k, io[n], jo[n]);
}

// The last round's result in the AES basis, in place, with its key.
inline __m128i LastRound(const uint8_t* tk, uint32_t rounds, __m128i io, __m128i jo) {
    const __m128i s = _mm_xor_si128(Shuffle(kTower.encOut[0], io), Shuffle(kTower.encOut[1], jo));
    return _mm_xor_si128(Permute(s, rounds, 0), Load(tk + 32 * rounds));
}

inline void Store(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

}  // namespace

namespace aesvp {

void TowerKeys(const uint8_t* rk, uint32_t rounds, uint8_t* tk) {
    // The S-box tables leave out its constant, which passes MixColumns unchanged (each column's
    // coefficients add up to 1): the keys after the first carry it. The keys of the inner
    // rounds are held like the state after them, SR^-r (see FramePermutations). The last round
    // leaves the tower, and puts the bytes in place, before its key is added: that key stays
    // in the AES basis. The keys in the tower are kept as nibbles, like the state.
    const __m128i constant = _mm_set1_epi8(static_cast<char>(aes_tables::kSboxConstant));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    auto storeNibbles = [&](uint8_t* p, __m128i tower) {
        Store(p, _mm_and_si128(_mm_srli_epi16(tower, 4), nibble));
        Store(p + 16, _mm_and_si128(tower, nibble));
    };
    storeNibbles(tk, ToTower(Load(rk)));
    for (uint32_t r = 1; r < rounds; ++r)
        storeNibbles(tk + 32 * r, Permute(ToTower(_mm_xor_si128(Load(rk + 16 * r), constant)), 4 - (r & 3), 0));
    const __m128i last = _mm_xor_si128(Load(rk + 16 * rounds), constant);
    Store(tk + 32 * rounds, last);
    // CBC: the next block's first state is tower(P ^ C ^ rk0), and C = last-round value ^
    // last key; the two keys' share is kept added.
    storeNibbles(tk + 32 * rounds + 16, _mm_xor_si128(ToTower(last), ToTower(Load(rk))));
}

template <int N>
[[gnu::always_inline]] inline void EncryptN(const uint8_t* tk, uint32_t rounds, const uint8_t* in, uint8_t* out) {
    Nibbles s[N];
    __m128i io[N], jo[N];
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) s[n] = SplitToTower(Load(in + 16 * n)) ^ LoadNibbles(tk);
    InnerRounds<N>(tk, rounds, s, io, jo);
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) Store(out + 16 * n, LastRound(tk, rounds, io[n], jo[n]));
}

void Encrypt(const uint8_t* tk, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
    for (; blocks >= 2; blocks -= 2, in += 32, out += 32) EncryptN<2>(tk, rounds, in, out);
    if (blocks != 0) EncryptN<1>(tk, rounds, in, out);
}

// CBC encryption is one long dependency from block to block. The next block's first state
// is taken from the last round's inversion straight in the tower, beside the ciphertext,
// so the chain never leaves the tower; the plaintext's share is made off the chain.
void EncryptCbc(const uint8_t* tk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain) {
    if (blocks == 0) return;
    const auto& last = aes_tables::kTowerNibbles.lastToTower;
    const Nibbles chainKey = LoadNibbles(tk + 32 * rounds + 16);
    Nibbles s[1] = {SplitToTower(_mm_xor_si128(Load(data), Load(chain))) ^ LoadNibbles(tk)};
    __m128i io[1], jo[1], c;
    for (size_t b = 0;; ++b, data += 16) {
        InnerRounds<1>(tk, rounds, s, io, jo);
        c = LastRound(tk, rounds, io[0], jo[0]);
        Store(data, c);
        if (b + 1 == blocks) break;
        const Nibbles plain = SplitToTower(Load(data + 16)) ^ chainKey;
        // Nibble n of the ciphertext in the tower (the last round's look-up, in place) plus the
        // next block's share p.
        auto next = [&](int n, __m128i p) {
            const __m128i t = _mm_xor_si128(Shuffle(last[0][n], io[0]), Shuffle(last[1][n], jo[0]));
            return _mm_xor_si128(Permute(t, rounds, 0), Pin(p));
        };
        s[0] = {next(0, plain.i), next(1, plain.k)};
    }
    Store(chain, c);
}

template <int N>
[[gnu::always_inline]] inline void DecryptN(const uint8_t* dk, uint32_t rounds, const uint8_t* in, uint8_t* out) {
    __m128i s[N];
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) s[n] = _mm_xor_si128(Load(in + 16 * n), Load(dk));
    for (uint32_t r = 1; r < rounds; ++r) {
#pragma GCC unroll 2
        for (int n = 0; n < N; ++n)
            s[n] = _mm_xor_si128(InvMixColumns(InvShiftRows(Substitute(s[n], kTower.decIn, kTower.decOut))),
                                 Load(dk + 16 * r));
    }
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n)
        Store(out + 16 * n, _mm_xor_si128(InvShiftRows(Substitute(s[n], kTower.decIn, kTower.decOut)),
                                          Load(dk + 16 * rounds)));
}

void Decrypt(const uint8_t* dk, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
    for (; blocks >= 2; blocks -= 2, in += 32, out += 32) DecryptN<2>(dk, rounds, in, out);
    if (blocks != 0) DecryptN<1>(dk, rounds, in, out);
}

void SubBytes(const uint8_t* in, uint8_t* out, bool inverse) {
    const __m128i x = Load(in);
    const __m128i constant = _mm_set1_epi8(static_cast<char>(aes_tables::kSboxConstant));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     inverse ? Substitute(x, kTower.decIn, kTower.decOut)
                             : _mm_xor_si128(Substitute(x, kTower.encIn, kTower.encOut), constant));
}

}  // namespace aesvp

#else

// Other processors have no shuffle path; AesCipher never selects it there.
namespace aesvp {
void TowerKeys(const uint8_t*, uint32_t, uint8_t*) {}
void EncryptCbc(const uint8_t*, uint32_t, uint8_t*, size_t, uint8_t*) {}
void Encrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
void Decrypt(const uint8_t*, uint32_t, const uint8_t*, uint8_t*, size_t) {}
void SubBytes(const uint8_t*, uint8_t*, bool) {}
}  // namespace aesvp

#endif
