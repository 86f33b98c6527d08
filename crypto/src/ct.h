// Constant-time helpers: masks from secret values without branches, and the two marks the
// constant-time check build puts on secrets.
//
// In the check build (NVCRYPT_CT_CHECK, run under memcheck) CtSecret marks bytes as undefined,
// so that memcheck reports any branch or memory index that depends on them, and CtPublic
// marks a value derived from secrets as fine to branch on (a public key, a success flag).
// In every other build both are no-ops.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(NVCRYPT_CT_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace nvcrypt {

inline void CtSecret(const void* p, size_t n) {
#if defined(NVCRYPT_CT_CHECK)
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

inline void CtPublic(const void* p, size_t n) {
#if defined(NVCRYPT_CT_CHECK)
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// Hides a value from the optimiser, so that it cannot turn mask arithmetic back into a branch.
inline uint64_t CtBarrier(uint64_t x) {
    __asm__("" : "+r"(x));
    return x;
}

// All ones when x is zero, else zero.
inline uint64_t CtZeroMask(uint64_t x) {
    return CtBarrier(((x | (0 - x)) >> 63) - 1);
}
// All ones when x is not zero, else zero.
inline uint64_t CtNonZeroMask(uint64_t x) { return ~CtZeroMask(x); }
// All ones when bit is 1 (bit is 0 or 1).
inline uint64_t CtBitMask(uint64_t bit) { return CtBarrier(0 - (bit & 1)); }

// A true/false outcome of secret data as a bool that may be branched on; only for outcomes
// the caller learns anyway (the result code).
inline bool CtDeclassify(uint64_t mask) {
    CtPublic(&mask, sizeof mask);
    return mask != 0;
}

}  // namespace nvcrypt
