// AES (FIPS 197) with 128-, 192- and 256-bit keys.
//
// Two implementations with identical results: portable table-driven code, and the
// processor's AES instructions where the CPU has them (chosen at run time). Self-contained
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

    // Whether this CPU has the AES instructions.
    static bool HardwareAvailable();

private:
    void EncryptPortable(const uint8_t* in, uint8_t* out) const;
    void DecryptPortable(const uint8_t* in, uint8_t* out) const;

    uint32_t rounds_;    // 10, 12 or 14
    uint32_t keyBytes_;  // 16, 24 or 32
    bool hardware_;
    // Encryption round keys as big-endian words (4 per round) for the portable code.
    uint32_t ek_[60];
    // Round keys of the equivalent inverse cipher (reverse order, InvMixColumns applied).
    uint32_t dk_[60];
    // The same two schedules as bytes, in the layout the AES instructions load.
    alignas(16) uint8_t ekBytes_[240];
    alignas(16) uint8_t dkBytes_[240];
};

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
}  // namespace aesni
