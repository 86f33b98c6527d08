// AES (FIPS 197) with 128-, 192- and 256-bit keys.
//
// Three implementations with identical results, chosen at run time: the processor's AES
// instructions where the CPU has them; else constant-time rounds with the SSSE3 byte shuffle;
// else constant-time plain C (the S-box computed as an inverse in GF(2^8), eight bytes at a
// time). The key schedule uses the AES instructions where they exist, else the plain C S-box. Self-contained
// apart from block_cipher.h/.cpp and wipe.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_cipher.h"

class AesCipher final : public BlockCipher {
public:
    enum class Impl { Auto, Portable, Hardware };

    // keyWords: 4, 6 or 8 (16, 24 or 32 key bytes). Impl::Hardware falls back to the
    // portable code on a CPU without AES instructions.
    AesCipher(const uint8_t* key, uint32_t keyWords, Impl impl = Impl::Auto);
    ~AesCipher() override;

    void EncryptBlock(uint8_t* block) override;
    void DecryptBlock(uint8_t* block) override;
    uint32_t BlockSize() const override { return 16; }

    void EncryptEcb(uint8_t* data, size_t blocks) override;
    void DecryptEcb(uint8_t* data, size_t blocks) override;
    void EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void EncryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void DecryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) override;
    void Ofb(uint8_t* data, size_t blocks, uint8_t* chain) override;

    uint32_t Rounds() const { return rounds_; }
    bool UsesHardware() const { return hardware_; }

    // Whether this CPU has the AES instructions / the SSSE3 byte shuffle.
    static bool HardwareAvailable();
    static bool ShuffleAvailable();
    // Which rounds run without the AES instructions: the byte-shuffle form, else plain C.
    bool UsesShuffle() const { return shuffle_; }

private:
    // blocks blocks from in to out (in == out allowed), without the AES instructions.
    void EncryptPortable(const uint8_t* in, uint8_t* out, size_t blocks = 1) const;
    void DecryptPortable(const uint8_t* in, uint8_t* out, size_t blocks = 1) const;

    uint32_t rounds_;    // 10, 12 or 14
    uint32_t keyBytes_;  // 16, 24 or 32
    bool hardware_;
    bool shuffle_;
    // Encryption round keys, and those of the equivalent inverse cipher (reverse order,
    // InvMixColumns applied), as bytes in the layout the AES instructions load.
    alignas(16) uint8_t ekBytes_[240];
    alignas(16) uint8_t dkBytes_[240];
    // The encryption round keys in the byte-shuffle rounds' own basis (aesvp::TowerKeys), kept
    // only when those rounds are used.
    alignas(16) uint8_t tkBytes_[16 * (2 * 14 + 3)];
};

// Without the AES instructions, every path runs in constant time: no branch and no memory
// index depends on the key or the data.
//
// The byte-shuffle rounds (SSSE3), in their own translation unit; rk / dk are the schedules
// above.
namespace aesvp {
// tk: the encryption schedule rk as TowerKeys leaves it, 16 * (2 * rounds + 3) bytes: the keys
// of the rounds before the last as tower nibbles, the last key, and the share of the keys in
// the CBC chain.
void TowerKeys(const uint8_t* rk, uint32_t rounds, uint8_t* tk);
// blocks blocks from in to out (in == out allowed).
void Encrypt(const uint8_t* tk, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void EncryptCbc(const uint8_t* tk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain);
void Decrypt(const uint8_t* dk, uint32_t rounds, const uint8_t* in, uint8_t* out, size_t blocks);
// SubBytes (or InvSubBytes) of 16 bytes, for the tests.
void SubBytes(const uint8_t* in, uint8_t* out, bool inverse);
}  // namespace aesvp

// The hardware path, in its own translation unit compiled for the AES instruction set; only
// called when the CPU has it. dk is the schedule of the equivalent inverse cipher.
namespace aesni {
void EncryptEcb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks);
void DecryptEcb(const uint8_t* dk, uint32_t rounds, uint8_t* data, size_t blocks);
void EncryptCbc(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain);
void DecryptCbc(const uint8_t* dk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain);
void EncryptCfb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain);
void DecryptCfb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain);
void Ofb(const uint8_t* rk, uint32_t rounds, uint8_t* data, size_t blocks, uint8_t* chain);
// The key schedule's steps: SubWord through AESKEYGENASSIST, InvMixColumns of a round key
// (16 bytes in place) through AESIMC.
uint32_t SubWord(uint32_t w);
void InvMixColumns(uint8_t* roundKey);
}  // namespace aesni
