/*
 * A context owns a block cipher and a chaining value; each mode subclass forwards whole blocks to
 * the cipher's bulk routine for that mode, passing chain_. The chaining value is updated in place,
 * so successive calls continue one message. Destruction frees the cipher and wipes the chaining
 * value.
 */
#include "cipher_mode.h"

#include <cstring>

#include "wipe.h"

CipherMode::CipherMode(BlockCipher* cipher, const uint8_t* iv)
    : cipher_(cipher), blockSize_(cipher->BlockSize()), chain_{} {
    SetChainingValue(iv);
}

CipherMode::~CipherMode() {
    delete cipher_;  // the cipher's destructor wipes its key schedule
    cipher_ = nullptr;
    nvcrypt::SecureWipe(chain_, sizeof chain_);
}

void CipherMode::SetChainingValue(const uint8_t* iv) {
    if (iv != nullptr) {
        std::memcpy(chain_, iv, blockSize_);
    } else {
        std::memset(chain_, 0, blockSize_);
    }
}

void CipherMode::GetChainingValue(uint8_t* out) const { std::memcpy(out, chain_, blockSize_); }

// ECB uses no chaining, so chain_ keeps the value it was given.
void EcbMode::EncryptBlocks(uint8_t* data, size_t count) { cipher_->EncryptEcb(data, count); }
void EcbMode::DecryptBlocks(uint8_t* data, size_t count) { cipher_->DecryptEcb(data, count); }
void CbcMode::EncryptBlocks(uint8_t* data, size_t count) { cipher_->EncryptCbc(data, count, chain_); }
void CbcMode::DecryptBlocks(uint8_t* data, size_t count) { cipher_->DecryptCbc(data, count, chain_); }
void CfbMode::EncryptBlocks(uint8_t* data, size_t count) { cipher_->EncryptCfb(data, count, chain_); }
void CfbMode::DecryptBlocks(uint8_t* data, size_t count) { cipher_->DecryptCfb(data, count, chain_); }
void OfbMode::EncryptBlocks(uint8_t* data, size_t count) { cipher_->Ofb(data, count, chain_); }
// OFB is its own inverse, so decryption uses the same call as encryption.
void OfbMode::DecryptBlocks(uint8_t* data, size_t count) { cipher_->Ofb(data, count, chain_); }
