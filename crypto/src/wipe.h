// Overwriting of secrets that the optimiser may not drop.
#pragma once

#include <cstddef>
#include <cstring>

namespace nvcrypt {

inline void SecureWipe(void* p, size_t n) {
    if (p == nullptr || n == 0) return;
    std::memset(p, 0, n);
    // The barrier makes the stores observable, so they survive dead-store elimination.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace nvcrypt
