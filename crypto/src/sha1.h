// SHA-1 (FIPS 180) as a plain value type.
//
// A context holds no pointers, so it can be copied byte for byte and the copy finalised
// while the original goes on absorbing (the random pools rely on this). It needs no
// allocation: callers inside the library keep it on the stack or inside their own records.
#pragma once

#include <cstddef>
#include <cstdint>

struct Sha1Context {
    static constexpr size_t kDigestSize = 20;
    static constexpr size_t kBlockSize = 64;

    // Message bytes appended so far. 64 bits wide, so that the length field of the padding
    // is right for messages of 512 MiB and more.
    uint64_t byteCount;
    // Message bytes of the block being filled.
    uint8_t block[kBlockSize];
    // H0..H4 while absorbing; after Final() the same 20 bytes hold the digest (H0 first).
    uint32_t h[5];
    uint32_t scheduleIndex;

    // Initial hash value, byte count 0.
    void Init();
    // Absorbs length bytes; a null data pointer absorbs length zero bytes.
    void Append(const void* data, size_t length);
    // Pads and turns the chaining words into the digest in place. Appending afterwards is
    // not supported; Init() starts over.
    void Final();
    // Final() and copy the 20 digest bytes out.
    void Final(uint8_t* digest);
    // One compression of the block buffer into the chaining words.
    void Compress();

    // The digest, valid after Final().
    const uint8_t* Digest() const { return reinterpret_cast<const uint8_t*>(h); }

    // Digest of one message.
    static void Hash(const void* data, size_t length, uint8_t* digest);
};

// Compresses blocks 64-byte blocks taken straight from data into state: through the
// processor's SHA instructions when it has them, the portable code otherwise. Both give the
// same results; the two forms are reachable on their own for tests and benchmarks.
void Sha1CompressBlocks(uint32_t state[5], const uint8_t* data, size_t blocks);
void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);
// Only to be called when Sha1HardwareAvailable() is true.
void Sha1CompressBlocksHardware(uint32_t state[5], const uint8_t* data, size_t blocks);
bool Sha1HardwareAvailable();

// Free-function forms of the same operations, for code that prefers them.
inline void Sha1Init(Sha1Context* ctx) { ctx->Init(); }
inline void Sha1Append(Sha1Context* ctx, const void* data, size_t length) { ctx->Append(data, length); }
inline void Sha1Final(Sha1Context* ctx, uint8_t* digest) { ctx->Final(digest); }
