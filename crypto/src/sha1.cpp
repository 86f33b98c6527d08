#include "sha1.h"

#include <cstring>

#include "byte_order.h"
#include "cpu_features.h"
#include "wipe.h"

namespace {

using nvcrypt::LoadBe32;
using nvcrypt::StoreBe32;

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }


}  // namespace

void Sha1CompressBlocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
    if (Sha1HardwareAvailable() && !nvcrypt::PortableOnly()) {
        Sha1CompressBlocksHardware(state, data, blocks);
    } else {
        Sha1CompressBlocksPortable(state, data, blocks);
    }
}

// The message schedule lives in 16 words that are rewritten in place (W[t] for t >= 16 is
// stored over W[t - 16]); the rounds are fully unrolled with the variables renamed instead
// of shifted, so that the compiler keeps everything in registers.
void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
    uint32_t a, b, c, d, e;
    uint32_t w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15;

#define SHA1_F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_F2(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_F3(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SHA1_UPD(i, i3, i8, i14) (w##i = Rol(w##i3 ^ w##i8 ^ w##i14 ^ w##i, 1))
#define SHA1_STEP(f, k, v, w, x, y, z, wv) \
    z += Rol(v, 5) + f(w, x, y) + (wv) + (k);  \
    w = Rol(w, 30);

#define SHA1_FIVE(f, k, i0, i1, i2, i3, i4)        \
    SHA1_STEP(f, k, a, b, c, d, e, i0)              \
    SHA1_STEP(f, k, e, a, b, c, d, i1)              \
    SHA1_STEP(f, k, d, e, a, b, c, i2)              \
    SHA1_STEP(f, k, c, d, e, a, b, i3)              \
    SHA1_STEP(f, k, b, c, d, e, a, i4)

    constexpr uint32_t k1 = 0x5A827999, k2 = 0x6ED9EBA1, k3 = 0x8F1BBCDC, k4 = 0xCA62C1D6;

    while (blocks-- > 0) {
        w0 = LoadBe32(data + 0);
        w1 = LoadBe32(data + 4);
        w2 = LoadBe32(data + 8);
        w3 = LoadBe32(data + 12);
        w4 = LoadBe32(data + 16);
        w5 = LoadBe32(data + 20);
        w6 = LoadBe32(data + 24);
        w7 = LoadBe32(data + 28);
        w8 = LoadBe32(data + 32);
        w9 = LoadBe32(data + 36);
        w10 = LoadBe32(data + 40);
        w11 = LoadBe32(data + 44);
        w12 = LoadBe32(data + 48);
        w13 = LoadBe32(data + 52);
        w14 = LoadBe32(data + 56);
        w15 = LoadBe32(data + 60);
        data += 64;

        a = state[0];
        b = state[1];
        c = state[2];
        d = state[3];
        e = state[4];

        // Steps 0..15 use the message words as they are.
        SHA1_FIVE(SHA1_F1, k1, w0, w1, w2, w3, w4)
        SHA1_FIVE(SHA1_F1, k1, w5, w6, w7, w8, w9)
        SHA1_FIVE(SHA1_F1, k1, w10, w11, w12, w13, w14)
        SHA1_STEP(SHA1_F1, k1, a, b, c, d, e, w15)
        // Steps 16..19.
        SHA1_STEP(SHA1_F1, k1, e, a, b, c, d, SHA1_UPD(0, 13, 8, 2))
        SHA1_STEP(SHA1_F1, k1, d, e, a, b, c, SHA1_UPD(1, 14, 9, 3))
        SHA1_STEP(SHA1_F1, k1, c, d, e, a, b, SHA1_UPD(2, 15, 10, 4))
        SHA1_STEP(SHA1_F1, k1, b, c, d, e, a, SHA1_UPD(3, 0, 11, 5))
        // Steps 20..39.
        SHA1_FIVE(SHA1_F2, k2, SHA1_UPD(4, 1, 12, 6), SHA1_UPD(5, 2, 13, 7), SHA1_UPD(6, 3, 14, 8),
                  SHA1_UPD(7, 4, 15, 9), SHA1_UPD(8, 5, 0, 10))
        SHA1_FIVE(SHA1_F2, k2, SHA1_UPD(9, 6, 1, 11), SHA1_UPD(10, 7, 2, 12), SHA1_UPD(11, 8, 3, 13),
                  SHA1_UPD(12, 9, 4, 14), SHA1_UPD(13, 10, 5, 15))
        SHA1_FIVE(SHA1_F2, k2, SHA1_UPD(14, 11, 6, 0), SHA1_UPD(15, 12, 7, 1), SHA1_UPD(0, 13, 8, 2),
                  SHA1_UPD(1, 14, 9, 3), SHA1_UPD(2, 15, 10, 4))
        SHA1_FIVE(SHA1_F2, k2, SHA1_UPD(3, 0, 11, 5), SHA1_UPD(4, 1, 12, 6), SHA1_UPD(5, 2, 13, 7),
                  SHA1_UPD(6, 3, 14, 8), SHA1_UPD(7, 4, 15, 9))
        // Steps 40..59.
        SHA1_FIVE(SHA1_F3, k3, SHA1_UPD(8, 5, 0, 10), SHA1_UPD(9, 6, 1, 11), SHA1_UPD(10, 7, 2, 12),
                  SHA1_UPD(11, 8, 3, 13), SHA1_UPD(12, 9, 4, 14))
        SHA1_FIVE(SHA1_F3, k3, SHA1_UPD(13, 10, 5, 15), SHA1_UPD(14, 11, 6, 0), SHA1_UPD(15, 12, 7, 1),
                  SHA1_UPD(0, 13, 8, 2), SHA1_UPD(1, 14, 9, 3))
        SHA1_FIVE(SHA1_F3, k3, SHA1_UPD(2, 15, 10, 4), SHA1_UPD(3, 0, 11, 5), SHA1_UPD(4, 1, 12, 6),
                  SHA1_UPD(5, 2, 13, 7), SHA1_UPD(6, 3, 14, 8))
        SHA1_FIVE(SHA1_F3, k3, SHA1_UPD(7, 4, 15, 9), SHA1_UPD(8, 5, 0, 10), SHA1_UPD(9, 6, 1, 11),
                  SHA1_UPD(10, 7, 2, 12), SHA1_UPD(11, 8, 3, 13))
        // Steps 60..79.
        SHA1_FIVE(SHA1_F2, k4, SHA1_UPD(12, 9, 4, 14), SHA1_UPD(13, 10, 5, 15), SHA1_UPD(14, 11, 6, 0),
                  SHA1_UPD(15, 12, 7, 1), SHA1_UPD(0, 13, 8, 2))
        SHA1_FIVE(SHA1_F2, k4, SHA1_UPD(1, 14, 9, 3), SHA1_UPD(2, 15, 10, 4), SHA1_UPD(3, 0, 11, 5),
                  SHA1_UPD(4, 1, 12, 6), SHA1_UPD(5, 2, 13, 7))
        SHA1_FIVE(SHA1_F2, k4, SHA1_UPD(6, 3, 14, 8), SHA1_UPD(7, 4, 15, 9), SHA1_UPD(8, 5, 0, 10),
                  SHA1_UPD(9, 6, 1, 11), SHA1_UPD(10, 7, 2, 12))
        SHA1_FIVE(SHA1_F2, k4, SHA1_UPD(11, 8, 3, 13), SHA1_UPD(12, 9, 4, 14), SHA1_UPD(13, 10, 5, 15),
                  SHA1_UPD(14, 11, 6, 0), SHA1_UPD(15, 12, 7, 1))

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }

#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_UPD
#undef SHA1_STEP
#undef SHA1_FIVE
}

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
