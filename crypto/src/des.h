// DES (FIPS 46-3) and two-key triple DES in the encrypt-decrypt-encrypt form (SP 800-67,
// K3 = K1). Parity bits are ignored and weak keys accepted.
//
// Self-contained apart from block_cipher.h/.cpp and wipe.h, so that other components (the
// card-reader library's session transform) can compile these sources as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_cipher.h"

// The 16 round keys of one DES key. Each round key is kept as two words that hold its eight
// 6-bit groups (S-box order) at the bit positions the round function needs, so that a round
// is two xors and eight table look-ups with no bit shuffling.
struct DesKeySchedule {
    uint32_t k[32];  // round r: k[2r] groups 1, 3, 5, 7; k[2r + 1] groups 2, 4, 6, 8

    void Set(const uint8_t* key8);
};

// Words in the standard's bit order: hi = block bytes 0..3 big-endian, lo = bytes 4..7.
void DesEncryptWords(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo);
void DesDecryptWords(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo);
// E(K1) D(K2) E(K1) and its inverse, with the inner permutations cancelled out.
void Des3EncryptWords(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo);
void Des3DecryptWords(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo);
// CBC over whole blocks keeping only the chaining words (hi, lo): the MAC's inner loop, with
// the cipher inlined as in the CBC mode itself.
void DesCbcAbsorb(const DesKeySchedule& ks, uint32_t& hi, uint32_t& lo, const uint8_t* data, size_t blocks);
void Des3CbcAbsorb(const DesKeySchedule& k1, const DesKeySchedule& k2, uint32_t& hi, uint32_t& lo,
                   const uint8_t* data, size_t blocks);

// The chaining loops shared by both DES ciphers, written once over the block transform on
// words that Derived supplies (EncryptWords and DecryptWords, each on hi and lo).
template <class Derived>
class DesFamilyCipher : public BlockCipher {
public:
    void EncryptBlock(uint8_t* block) override { EncryptEcb(block, 1); }
    void DecryptBlock(uint8_t* block) override { DecryptEcb(block, 1); }

    void EncryptEcb(uint8_t* data, size_t blocks) override;
    void DecryptEcb(uint8_t* data, size_t blocks) override;
    void EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void EncryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void DecryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void Ofb(uint8_t* data, size_t blocks, uint8_t* chain) override;
};

class DesCipher final : public DesFamilyCipher<DesCipher> {
public:
    explicit DesCipher(const uint8_t* key8);
    ~DesCipher() override;

    void EncryptWords(uint32_t& hi, uint32_t& lo) const;
    void DecryptWords(uint32_t& hi, uint32_t& lo) const;

private:
    DesKeySchedule ks_;
};

class TripleDesCipher final : public DesFamilyCipher<TripleDesCipher> {
public:
    // K1 = key bytes 0..7, K2 = key bytes 8..15.
    explicit TripleDesCipher(const uint8_t* key16);
    ~TripleDesCipher() override;

    void EncryptWords(uint32_t& hi, uint32_t& lo) const;
    void DecryptWords(uint32_t& hi, uint32_t& lo) const;

private:
    DesKeySchedule k1_;
    DesKeySchedule k2_;
};
