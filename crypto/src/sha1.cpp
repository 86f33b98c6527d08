#include "sha1.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "byte_order.h"
#include "cpu_features.h"
#include "wipe.h"

namespace {

using nvcrypt::LoadBe32;
using nvcrypt::StoreBe32;

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void AddToState(uint32_t state[5], uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}


}  // namespace

void Sha1CompressBlocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
    if (Sha1HardwareAvailable() && !nvcrypt::PortableOnly()) {
        Sha1CompressBlocksHardware(state, data, blocks);
    } else {
        Sha1CompressBlocksPortable(state, data, blocks);
    }
}

// The rounds read W[t] + K from wk. With SSE2 (the x86-64 baseline) the message schedule
// fills it four words at a time, each group computed a few steps before the rounds that need
// it, so that the schedule's own chain of dependencies runs beside the rounds' chain instead
// of before it. Elsewhere the schedule is computed word by word first.
//
// f adds its value to s; the majority as two disjoint parts, so that both adds can start at once.
#define SHA1_F1(x, y, z, s) s += (z) ^ ((x) & ((y) ^ (z)));
#define SHA1_F2(x, y, z, s) s += (x) ^ (y) ^ (z);
#define SHA1_F3(x, y, z, s) \
    s += (x) & (y);         \
    s += (z) & ((x) ^ (y));
// The new a (in z) takes a's rotation last: everything else is ready before a is.
#define SHA1_STEP(f, v, w, x, y, z, t) \
    z += wk[t];                        \
    f(w, x, y, z)                      \
    z += Rol(v, 5);                    \
    w = Rol(w, 30);
#define SHA1_FIVE(f, t)                      \
    SHA1_STEP(f, a, b, c, d, e, t)           \
    SHA1_STEP(f, e, a, b, c, d, t + 1)       \
    SHA1_STEP(f, d, e, a, b, c, t + 2)       \
    SHA1_STEP(f, c, d, e, a, b, t + 3)       \
    SHA1_STEP(f, b, c, d, e, a, t + 4)

#if defined(__SSE2__) || defined(_M_X64)

namespace {

inline __m128i Rol32x4(__m128i x, int n) { return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n)); }

// Four big-endian words, with SSE2 only (no byte shuffle).
inline __m128i LoadBe32x4(const uint8_t* p) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
}

// Words t-6 .. t-3 out of the groups that start at t-8 and t-4.
inline __m128i Straddle(__m128i a, __m128i b) {
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

// W[t .. t+3] for 16 <= t < 32 from the four groups before it. W[t+3] needs W[t], which the
// same group makes: its lane is computed without it and then corrected.
inline __m128i EarlyGroup(__m128i g16, __m128i g12, __m128i g8, __m128i g4) {
    const __m128i r = Rol32x4(_mm_xor_si128(_mm_xor_si128(g16, Straddle(g16, g12)),
                                            _mm_xor_si128(g8, _mm_srli_si128(g4, 4))), 1);
    return _mm_xor_si128(r, Rol32x4(_mm_slli_si128(r, 12), 1));
}

// W[t .. t+3] for t >= 32, where W[t] = (W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]) <<< 2 (the
// recurrence applied twice), which needs nothing of its own group.
inline __m128i LateGroup(__m128i g32, __m128i g28, __m128i g16, __m128i g8, __m128i g4) {
    return Rol32x4(_mm_xor_si128(_mm_xor_si128(Straddle(g8, g4), g16), _mm_xor_si128(g28, g32)), 2);
}

}  // namespace

void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
    alignas(16) uint32_t wk[80];
    const __m128i k1 = _mm_set1_epi32(0x5A827999), k2 = _mm_set1_epi32(0x6ED9EBA1);
    const __m128i k3 = _mm_set1_epi32(static_cast<int>(0x8F1BBCDC)), k4 = _mm_set1_epi32(static_cast<int>(0xCA62C1D6));

#define SHA1_PUT(i, g, k) _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * (i)), _mm_add_epi32(g, k));
// Group i of the schedule (W[4i .. 4i+3]) made by `make`, then five steps.
#define SHA1_GROUP(i, make, k, f, t) \
    const __m128i g##i = make;       \
    SHA1_PUT(i, g##i, k)             \
    SHA1_FIVE(f, t)

    while (blocks-- > 0) {
        const __m128i g0 = LoadBe32x4(data), g1 = LoadBe32x4(data + 16);
        const __m128i g2 = LoadBe32x4(data + 32), g3 = LoadBe32x4(data + 48);
        data += 64;
        SHA1_PUT(0, g0, k1) SHA1_PUT(1, g1, k1) SHA1_PUT(2, g2, k1) SHA1_PUT(3, g3, k1)
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // Group j + 4 is made before steps 5j .. 5j+4; the first step that reads it is 4j + 16.
        SHA1_GROUP(4, EarlyGroup(g0, g1, g2, g3), k1, SHA1_F1, 0)
        SHA1_GROUP(5, EarlyGroup(g1, g2, g3, g4), k2, SHA1_F1, 5)
        SHA1_GROUP(6, EarlyGroup(g2, g3, g4, g5), k2, SHA1_F1, 10)
        SHA1_GROUP(7, EarlyGroup(g3, g4, g5, g6), k2, SHA1_F1, 15)
        SHA1_GROUP(8, LateGroup(g0, g1, g4, g6, g7), k2, SHA1_F2, 20)
        SHA1_GROUP(9, LateGroup(g1, g2, g5, g7, g8), k2, SHA1_F2, 25)
        SHA1_GROUP(10, LateGroup(g2, g3, g6, g8, g9), k3, SHA1_F2, 30)
        SHA1_GROUP(11, LateGroup(g3, g4, g7, g9, g10), k3, SHA1_F2, 35)
        SHA1_GROUP(12, LateGroup(g4, g5, g8, g10, g11), k3, SHA1_F3, 40)
        SHA1_GROUP(13, LateGroup(g5, g6, g9, g11, g12), k3, SHA1_F3, 45)
        SHA1_GROUP(14, LateGroup(g6, g7, g10, g12, g13), k3, SHA1_F3, 50)
        SHA1_GROUP(15, LateGroup(g7, g8, g11, g13, g14), k4, SHA1_F3, 55)
        SHA1_GROUP(16, LateGroup(g8, g9, g12, g14, g15), k4, SHA1_F2, 60)
        SHA1_GROUP(17, LateGroup(g9, g10, g13, g15, g16), k4, SHA1_F2, 65)
        SHA1_GROUP(18, LateGroup(g10, g11, g14, g16, g17), k4, SHA1_F2, 70)
        SHA1_GROUP(19, LateGroup(g11, g12, g15, g17, g18), k4, SHA1_F2, 75)
        AddToState(state, a, b, c, d, e);
    }
    // The schedule is the message (which may be secret) in another form.
    nvcrypt::SecureWipe(wk, sizeof wk);
}

#else

void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
    static constexpr uint32_t kK[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80], wk[80];
    while (blocks-- > 0) {
        for (int t = 0; t < 16; ++t) w[t] = LoadBe32(data + 4 * t);
        for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        for (int t = 0; t < 80; ++t) wk[t] = w[t] + kK[t / 20];
        data += 64;
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_FIVE(SHA1_F1, 0) SHA1_FIVE(SHA1_F1, 5) SHA1_FIVE(SHA1_F1, 10) SHA1_FIVE(SHA1_F1, 15)
        SHA1_FIVE(SHA1_F2, 20) SHA1_FIVE(SHA1_F2, 25) SHA1_FIVE(SHA1_F2, 30) SHA1_FIVE(SHA1_F2, 35)
        SHA1_FIVE(SHA1_F3, 40) SHA1_FIVE(SHA1_F3, 45) SHA1_FIVE(SHA1_F3, 50) SHA1_FIVE(SHA1_F3, 55)
        SHA1_FIVE(SHA1_F2, 60) SHA1_FIVE(SHA1_F2, 65) SHA1_FIVE(SHA1_F2, 70) SHA1_FIVE(SHA1_F2, 75)
        AddToState(state, a, b, c, d, e);
    }
    nvcrypt::SecureWipe(w, sizeof w);
    nvcrypt::SecureWipe(wk, sizeof wk);
}

#endif

#undef SHA1_PUT
#undef SHA1_GROUP
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_STEP
#undef SHA1_FIVE

void Sha1Context::Init() {
    byteCount = 0;
    std::memset(block, 0, sizeof block);
    h[0] = 0x67452301;
    h[1] = 0xEFCDAB89;
    h[2] = 0x98BADCFE;
    h[3] = 0x10325476;
    h[4] = 0xC3D2E1F0;
    scheduleIndex = 0;
}

void Sha1Context::Compress() {
    Sha1CompressBlocks(h, block, 1);
}

void Sha1Context::Append(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length != 0) {
        size_t pos = static_cast<size_t>(byteCount % kBlockSize);
        if (pos == 0 && length >= kBlockSize) {
            // Whole blocks go straight from the caller's buffer (or from zeros for null data).
            static const uint8_t kZeros[16 * kBlockSize] = {};
            size_t blocks = length / kBlockSize;
            if (p == nullptr && blocks > 16) blocks = 16;
            Sha1CompressBlocks(h, p != nullptr ? p : kZeros, blocks);
            size_t n = blocks * kBlockSize;
            byteCount += n;
            if (p != nullptr) p += n;
            length -= n;
            continue;
        }
        size_t n = kBlockSize - pos;
        if (n > length) n = length;
        if (p != nullptr) {
            std::memcpy(block + pos, p, n);
            p += n;
        } else {
            std::memset(block + pos, 0, n);
        }
        byteCount += n;
        length -= n;
        if (pos + n == kBlockSize) Compress();
    }
}

void Sha1Context::Final() {
    const uint64_t bitLength = byteCount * 8;
    static const uint8_t kPad = 0x80;
    Append(&kPad, 1);
    size_t pos = static_cast<size_t>(byteCount % kBlockSize);
    size_t zeros = (pos <= 56) ? 56 - pos : 64 + 56 - pos;
    Append(nullptr, zeros);
    StoreBe32(block + 56, static_cast<uint32_t>(bitLength >> 32));
    StoreBe32(block + 60, static_cast<uint32_t>(bitLength));
    Compress();
    for (auto& word : h) {
        uint8_t bytes[4];
        StoreBe32(bytes, word);
        std::memcpy(&word, bytes, 4);
    }
    // The block held the last message bytes.
    nvcrypt::SecureWipe(block, sizeof block);
}

void Sha1Context::Final(uint8_t* digest) {
    Final();
    std::memcpy(digest, h, kDigestSize);
}

void Sha1Context::Hash(const void* data, size_t length, uint8_t* digest) {
    Sha1Context ctx;
    ctx.Init();
    ctx.Append(data, length);
    ctx.Final(digest);
    nvcrypt::SecureWipe(&ctx, sizeof ctx);
}
