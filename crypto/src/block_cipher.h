// Abstract block cipher: one block in place, plus bulk forms of the chaining modes that a
// cipher may replace with a faster loop. The defaults go block by block through
// EncryptBlock and DecryptBlock, so every cipher gets every mode.
#pragma once

#include <cstddef>
#include <cstdint>

class BlockCipher {
public:
    static constexpr uint32_t kMaxBlockSize = 16;

    virtual ~BlockCipher() = default;
    virtual void EncryptBlock(uint8_t* block) = 0;
    virtual void DecryptBlock(uint8_t* block) = 0;
    virtual uint32_t BlockSize() const { return 8; }

    // data holds blocks whole blocks, transformed in place; chain is the chaining value of
    // BlockSize() bytes, read and updated as the mode says (NIST SP 800-38A; CFB with
    // whole-block segments).
    virtual void EncryptEcb(uint8_t* data, size_t blocks);
    virtual void DecryptEcb(uint8_t* data, size_t blocks);
    virtual void EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain);
    virtual void DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain);
    virtual void EncryptCfb(uint8_t* data, size_t blocks, uint8_t* chain);
    virtual void DecryptCfb(uint8_t* data, size_t blocks, uint8_t* chain);
    // Encipherment and decipherment are the same operation.
    virtual void Ofb(uint8_t* data, size_t blocks, uint8_t* chain);

protected:
    BlockCipher() = default;
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;
};
