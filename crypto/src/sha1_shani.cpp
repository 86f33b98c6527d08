// SHA-1 compression through the processor's SHA instructions. Only reached after a run-time
// check of the CPU (Sha1HardwareAvailable), so the instruction set is enabled for this file
// alone.
#include "sha1.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

#pragma GCC target("sha,ssse3,sse4.1")
#include <immintrin.h>

namespace {

// Four steps per instruction; group g (steps 4g..4g+3) uses the schedule words 4g..4g+3 in
// one register, the first of them in the top lane. Groups 4 and up are derived from the four
// before: W[t-16] ^ W[t-14] (msg1), ^ W[t-8] (xor), then ^ W[t-3] and the rotation (msg2).
// m holds the last four groups' words, group g in m[g % 4]; prev is the state before the
// previous group, whose rotated A is the E input of this one.
template <int G>
inline void Groups(__m128i& abcd, __m128i& prev, __m128i (&m)[4]) {
    if constexpr (G < 20) {
        if constexpr (G >= 4) {
            m[G & 3] = _mm_sha1msg2_epu32(
                _mm_xor_si128(_mm_sha1msg1_epu32(m[G & 3], m[(G + 1) & 3]), m[(G + 2) & 3]), m[(G + 3) & 3]);
        }
        const __m128i e = _mm_sha1nexte_epu32(prev, m[G & 3]);
        prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
        Groups<G + 1>(abcd, prev, m);
    }
}

}  // namespace

bool Sha1HardwareAvailable() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ssse3 && sse41 && (b & bit_SHA) != 0;
    }();
    return available;
}

void Sha1CompressBlocksHardware(uint32_t state[5], const uint8_t* data, size_t blocks) {
    // Reverses all 16 bytes: big-endian words, the first in the top lane.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abcdSaved = abcd, eSaved = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i) {
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), order);
        }
        // Group 0 takes E as it is; the later ones get it from sha1nexte.
        __m128i prev = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, m[0]), 0);
        Groups<1>(abcd, prev, m);
        e0 = _mm_sha1nexte_epu32(prev, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#else

bool Sha1HardwareAvailable() { return false; }
void Sha1CompressBlocksHardware(uint32_t state[5], const uint8_t* data, size_t blocks) {
    Sha1CompressBlocksPortable(state, data, blocks);
}

#endif
