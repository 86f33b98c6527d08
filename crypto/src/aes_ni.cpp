// AES through the processor's AES instructions. Only reached after a run-time check of the
// CPU (AesCipher::HardwareAvailable), so the instruction set is enabled for this file alone.
#include "aes.h"

#if defined(__x86_64__) || defined(__i386__)

#pragma GCC target("aes,sse4.1")
#include <immintrin.h>

namespace {

// Keeps one call's round keys as vectors: built from the byte schedule at the start of each
// exported function and zeroed when that call ends. Its 15 slots cover 14 rounds (32-byte keys);
// only rounds + 1 of them are loaded, for example 11 when rounds is 10.
struct Schedule {
    __m128i k[15];
    uint32_t rounds;

    Schedule(const uint8_t* bytes, uint32_t r) : rounds(r) {
        // _mm_load_si128 is an aligned load, so the byte schedule must start on a 16-byte
        // boundary, as ekBytes_ and dkBytes_ do through alignas(16).
        for (uint32_t i = 0; i <= r; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    }
    ~Schedule() {
        // Register copies of the round keys do not outlive the call; the stack copy is wiped.
        for (auto& x : k) x = _mm_setzero_si128();
        // The empty asm takes k as an input and clobbers memory, so the compiler cannot drop the
        // zeroing stores as dead writes.
        __asm__ __volatile__("" : : "r"(k) : "memory");
    }

    // One whitening XOR, rounds - 1 full rounds, then a last round without MixColumns: with rounds
    // 10, nine AESENC and one AESENCLAST.
    inline __m128i Encrypt(__m128i b) const {
        b = _mm_xor_si128(b, k[0]);
        for (uint32_t i = 1; i < rounds; ++i) b = _mm_aesenc_si128(b, k[i]);
        return _mm_aesenclast_si128(b, k[rounds]);
    }
    // AESDEC rounds are those of the equivalent inverse cipher, so the keys must be dk: reversed,
    // with InvMixColumns on the inner ones.
    inline __m128i Decrypt(__m128i b) const {
        b = _mm_xor_si128(b, k[0]);
        for (uint32_t i = 1; i < rounds; ++i) b = _mm_aesdec_si128(b, k[i]);
        return _mm_aesdeclast_si128(b, k[rounds]);
    }

    // Eight blocks at once, so that the pipelined instructions overlap.
    template <bool kDecrypt>
    inline void Eight(__m128i* b) const {
        for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(b[j], k[0]);
        // kDecrypt is fixed at compile time, so the choice of instruction costs nothing, and each
        // round key is read once for all eight blocks.
        for (uint32_t i = 1; i < rounds; ++i) {
            const __m128i rk = k[i];
            for (int j = 0; j < 8; ++j) b[j] = kDecrypt ? _mm_aesdec_si128(b[j], rk) : _mm_aesenc_si128(b[j], rk);
        }
        const __m128i rk = k[rounds];
        for (int j = 0; j < 8; ++j) b[j] = kDecrypt ? _mm_aesdeclast_si128(b[j], rk) : _mm_aesenclast_si128(b[j], rk);
    }
};

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Works in place, in groups of eight and then one block at a time: 19 blocks run as two groups of
// eight, then three single blocks.
template <bool kDecrypt>
void Ecb(const uint8_t* keys, uint32_t rounds, uint8_t* data, size_t blocks) {
    const Schedule s(keys, rounds);
    while (blocks >= 8) {
        __m128i b[8];
        for (int j = 0; j < 8; ++j) b[j] = Load(data + 16 * j);
        s.Eight<kDecrypt>(b);
        for (int j = 0; j < 8; ++j) Store(data + 16 * j, b[j]);
        data += 128;
        blocks -= 8;
    }
    for (; blocks > 0; --blocks, data += 16) Store(data, kDecrypt ? s.Decrypt(Load(data)) : s.Encrypt(Load(data)));
}

}  // namespace

namespace aesni {

void EncryptEcb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks) {
    Ecb<false>(rk, rounds, data, blocks);
}

void DecryptEcb(const uint8_t* dk, uint32_t rounds, uint8_t* data, size_t blocks) {
    Ecb<true>(dk, rounds, data, blocks);
}

// Each block's input depends on the previous ciphertext, so the blocks go one at a time; with zero
// blocks, chain is stored back unchanged.
void EncryptCbc(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain) {
    const Schedule s(rk, rounds);
    __m128i v = Load(chain);
    for (; blocks > 0; --blocks, data += 16) {
        v = s.Encrypt(_mm_xor_si128(Load(data), v));
        Store(data, v);
    }
    Store(chain, v);
}

// Ciphertexts are copied into c before the in-place stores overwrite them. Block j's plaintext is
// D(c[j]) xor c[j-1], and block 0 uses v. The last ciphertext carries over to the next group and
// ends in chain.
void DecryptCbc(const uint8_t* dk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain) {
    const Schedule s(dk, rounds);
    __m128i v = Load(chain);
    while (blocks >= 8) {
        __m128i c[8], b[8];
        for (int j = 0; j < 8; ++j) b[j] = c[j] = Load(data + 16 * j);
        s.Eight<true>(b);
        Store(data, _mm_xor_si128(b[0], v));
        for (int j = 1; j < 8; ++j) Store(data + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
        v = c[7];
        data += 128;
        blocks -= 8;
    }
    for (; blocks > 0; --blocks, data += 16) {
        const __m128i c = Load(data);
        Store(data, _mm_xor_si128(s.Decrypt(c), v));
        v = c;
    }
    Store(chain, v);
}

// Each cipher input is the ciphertext just produced, so the blocks go one at a time.
void EncryptCfb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain) {
    const Schedule s(rk, rounds);
    __m128i v = Load(chain);
    for (; blocks > 0; --blocks, data += 16) {
        v = _mm_xor_si128(s.Encrypt(v), Load(data));
        Store(data, v);
    }
    Store(chain, v);
}

void DecryptCfb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain) {
    const Schedule s(rk, rounds);
    __m128i v = Load(chain);
    while (blocks >= 8) {
        __m128i c[8], b[8];
        // All inputs to the cipher are ciphertexts already at hand, so eight blocks encrypt at
        // once: the chain value, then c[0] to c[6]. CFB decryption runs the cipher forward.
        b[0] = v;
        for (int j = 0; j < 8; ++j) c[j] = Load(data + 16 * j);
        for (int j = 1; j < 8; ++j) b[j] = c[j - 1];
        s.Eight<false>(b);
        for (int j = 0; j < 8; ++j) Store(data + 16 * j, _mm_xor_si128(b[j], c[j]));
        v = c[7];
        data += 128;
        blocks -= 8;
    }
    for (; blocks > 0; --blocks, data += 16) {
        const __m128i c = Load(data);
        Store(data, _mm_xor_si128(s.Encrypt(v), c));
        v = c;
    }
    Store(chain, v);
}

// One routine serves both directions. On return, chain holds the last keystream block, not the
// last data block.
void Ofb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain) {
    const Schedule s(rk, rounds);
    __m128i v = Load(chain);
    for (; blocks > 0; --blocks, data += 16) {
        v = s.Encrypt(v);
        Store(data, _mm_xor_si128(Load(data), v));
    }
    Store(chain, v);
}

// _mm_set_epi32 lists words from high to low, so w lands in word 1. The instruction returns
// SubWord of word 1 in word 0, adding an rcon of 0, and _mm_cvtsi128_si32 reads word 0.
uint32_t SubWord(uint32_t w) {
    // The instruction's first word is SubWord of the second input word.
    const __m128i r = _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(w), 0), 0);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(r));
}

void InvMixColumns(uint8_t* roundKey) { Store(roundKey, _mm_aesimc_si128(Load(roundKey))); }

}  // namespace aesni

#else

// Other processors have no hardware path; AesCipher never selects it there.
namespace aesni {
// These bodies leave data and chain untouched, and SubWord returns its input; on these processors
// HardwareAvailable is false, so the constructor uses SubWordPortable.
void EncryptEcb(const uint8_t*, uint32_t, uint8_t*, size_t) {}
void DecryptEcb(const uint8_t*, uint32_t, uint8_t*, size_t) {}
void EncryptCbc(const uint8_t*, uint32_t, uint8_t*, size_t, uint8_t*) {}
void DecryptCbc(const uint8_t*, uint32_t, uint8_t*, size_t, uint8_t*) {}
void EncryptCfb(const uint8_t*, uint32_t, uint8_t*, size_t, uint8_t*) {}
void DecryptCfb(const uint8_t*, uint32_t, uint8_t*, size_t, uint8_t*) {}
void Ofb(const uint8_t*, uint32_t, uint8_t*, size_t, uint8_t*) {}
uint32_t SubWord(uint32_t w) { return w; }
void InvMixColumns(uint8_t*) {}
}  // namespace aesni

#endif
