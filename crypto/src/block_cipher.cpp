/*
 * Default bulk forms of the chaining modes, each a loop over whole blocks that calls the
 * subclass's EncryptBlock or DecryptBlock in place. Each mode leaves its next chaining value in
 * chain, so the caller can carry on the same message in a later call. The decrypting CBC and CFB
 * loops copy each ciphertext block to a stack buffer before it is overwritten, and wipe that
 * buffer at the end.
 */
#include "block_cipher.h"

#include <cstring>

#include "wipe.h"

namespace {

inline void XorInto(uint8_t* dst, const uint8_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

}  // namespace

void BlockCipher::EncryptEcb(uint8_t* data, size_t blocks) {
    const uint32_t b = BlockSize();
    // data moves forward BlockSize() bytes per block; zero blocks does nothing.
    for (size_t i = 0; i < blocks; ++i, data += b) EncryptBlock(data);
}

void BlockCipher::DecryptEcb(uint8_t* data, size_t blocks) {
    const uint32_t b = BlockSize();
    for (size_t i = 0; i < blocks; ++i, data += b) DecryptBlock(data);
}

void BlockCipher::EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) {
    const uint32_t b = BlockSize();
    for (size_t i = 0; i < blocks; ++i, data += b) {
        XorInto(data, chain, b);
        EncryptBlock(data);
        // The ciphertext just produced becomes the chaining value for the next block.
        std::memcpy(chain, data, b);
    }
}

void BlockCipher::DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) {
    const uint32_t b = BlockSize();
    uint8_t saved[kMaxBlockSize];
    for (size_t i = 0; i < blocks; ++i, data += b) {
        // Keeps the ciphertext before in-place decryption destroys it, since it is the next
        // chaining value; saved holds kMaxBlockSize bytes, so BlockSize() must not exceed 16.
        std::memcpy(saved, data, b);
        DecryptBlock(data);
        XorInto(data, chain, b);
        std::memcpy(chain, saved, b);
    }
    nvcrypt::SecureWipe(saved, sizeof saved);
}

void BlockCipher::EncryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) {
    const uint32_t b = BlockSize();
    for (size_t i = 0; i < blocks; ++i, data += b) {
        // chain is enciphered in place to make the keystream block, then replaced by the
        // ciphertext.
        EncryptBlock(chain);
        XorInto(data, chain, b);
        std::memcpy(chain, data, b);
    }
}

void BlockCipher::DecryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) {
    const uint32_t b = BlockSize();
    uint8_t saved[kMaxBlockSize];
    for (size_t i = 0; i < blocks; ++i, data += b) {
        std::memcpy(saved, data, b);
        // CFB decryption also uses EncryptBlock: the keystream comes from enciphering the previous
        // ciphertext.
        EncryptBlock(chain);
        XorInto(data, chain, b);
        std::memcpy(chain, saved, b);
    }
    nvcrypt::SecureWipe(saved, sizeof saved);
}

void BlockCipher::Ofb(uint8_t* data, size_t blocks, uint8_t* chain) {
    const uint32_t b = BlockSize();
    for (size_t i = 0; i < blocks; ++i, data += b) {
        // The keystream depends only on chain, never on data, so the same loop serves both
        // directions.
        EncryptBlock(chain);
        XorInto(data, chain, b);
    }
}
