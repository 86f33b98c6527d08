// Big-endian loads and stores of 32-bit words, as the block ciphers and SHA-1 read their data.
#pragma once

#include <cstdint>
#include <cstring>

namespace nvcrypt {

inline uint32_t LoadBe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace nvcrypt
