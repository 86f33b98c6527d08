// Cipher contexts: a block cipher with a chaining mode and its chaining value, carried from
// call to call so that a message split into whole blocks gives the same result as one call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_cipher.h"

class CipherMode {
public:
    // Takes ownership of cipher. iv: BlockSize() bytes, or null for zeros.
    CipherMode(BlockCipher* cipher, const uint8_t* iv);
    virtual ~CipherMode();

    // count whole blocks of data, in place; 0 does nothing.
    virtual void EncryptBlocks(uint8_t* data, size_t count) = 0;
    virtual void DecryptBlocks(uint8_t* data, size_t count) = 0;

    uint32_t BlockSize() const { return blockSize_; }
    // iv: BlockSize() bytes, or null for zeros.
    void SetChainingValue(const uint8_t* iv);
    void GetChainingValue(uint8_t* out) const;

    CipherMode(const CipherMode&) = delete;
    CipherMode& operator=(const CipherMode&) = delete;

protected:
    BlockCipher* cipher_;
    uint32_t blockSize_;
    uint8_t chain_[BlockCipher::kMaxBlockSize];
};

class EcbMode final : public CipherMode {
public:
    explicit EcbMode(BlockCipher* cipher) : CipherMode(cipher, nullptr) {}
    void EncryptBlocks(uint8_t* data, size_t count) override;
    void DecryptBlocks(uint8_t* data, size_t count) override;
};

class CbcMode final : public CipherMode {
public:
    using CipherMode::CipherMode;
    void EncryptBlocks(uint8_t* data, size_t count) override;
    void DecryptBlocks(uint8_t* data, size_t count) override;
};

class CfbMode final : public CipherMode {
public:
    using CipherMode::CipherMode;
    void EncryptBlocks(uint8_t* data, size_t count) override;
    void DecryptBlocks(uint8_t* data, size_t count) override;
};

class OfbMode final : public CipherMode {
public:
    using CipherMode::CipherMode;
    void EncryptBlocks(uint8_t* data, size_t count) override;
    void DecryptBlocks(uint8_t* data, size_t count) override;
};
