// Exports 20 to 27 (DES and triple DES) and 120 to 127 (AES): cipher contexts and one-shot
// calls. Both families share this code; each export accepts only its own cipher types and,
// on a context, only a context of its own block size (a context does not record its family,
// and counting blocks in the wrong size would run past the caller's data).
#include <new>

#include "aes.h"
#include "cipher_mode.h"
#include "des.h"
#include "nvcrypt.h"

namespace {

enum class Family { Des, Aes };

// A context's block size is the only sign of its family: 8 bytes for DES and triple DES, 16 for
// AES.
constexpr uint32_t FamilyBlockSize(Family f) { return f == Family::Des ? 8 : 16; }

bool TypeInFamily(Family f, int32_t type) {
    if (f == Family::Des) return type == DES || type == DES3;
    return type == AES128 || type == AES192 || type == AES256;
}

// The type has been checked against the family.
BlockCipher* NewCipher(int32_t type, const uint8_t* key) {
    // The second AesCipher argument grows with key size: 4, 6 and 8 for AES128, AES192 and AES256.
    switch (type) {
        case DES:
            return new (std::nothrow) DesCipher(key);
        case DES3:
            return new (std::nothrow) TripleDesCipher(key);
        case AES128:
            return new (std::nothrow) AesCipher(key, 4);
        case AES192:
            return new (std::nothrow) AesCipher(key, 6);
        default:
            // Reached only by AES256, because callers check the type against the family first.
            return new (std::nothrow) AesCipher(key, 8);
    }
}

// Takes ownership of cipher; on failure it is destroyed (and with it its key schedule wiped).
NVCRYPTERROR NewMode(int32_t mode, BlockCipher* cipher, const uint8_t* iv, CipherMode** out) {
    // ECB takes no iv, so any iv given is ignored.
    CipherMode* m = nullptr;
    switch (mode) {
        case ECB:
            m = new (std::nothrow) EcbMode(cipher);
            break;
        case CBC:
            m = new (std::nothrow) CbcMode(cipher, iv);
            break;
        case CFB:
            m = new (std::nothrow) CfbMode(cipher, iv);
            break;
        case OFB:
            m = new (std::nothrow) OfbMode(cipher, iv);
            break;
        default:
            // An unknown mode still consumes the cipher, so its key schedule is destroyed before
            // returning.
            delete cipher;
            return ERRORPARM;
    }
    // nothrow new gives null on failure; the mode never took the cipher, so it is freed here.
    if (m == nullptr) {
        delete cipher;
        return ERRORMEM;
    }
    *out = m;
    return NOERROR;
}

NVCRYPTERROR Create(Family f, CipherMode** context, int32_t type, int32_t mode, const uint8_t* iv,
                    const uint8_t* key) {
    // The pointer is checked before *context is written, so a null argument is refused without a
    // write.
    if (context == nullptr) return ERRORPARM;
    *context = nullptr;
    // *context is already null, so on every failure below the caller sees null. A null iv is
    // allowed and gives a zero chaining value.
    if (!TypeInFamily(f, type) || key == nullptr) return ERRORPARM;
    BlockCipher* cipher = NewCipher(type, key);
    if (cipher == nullptr) return ERRORMEM;
    // On failure NewMode has freed the cipher and left *context null.
    return NewMode(mode, cipher, iv, context);
}

NVCRYPTERROR Destroy(Family f, CipherMode** context) {
    if (context == nullptr || *context == nullptr) return ERRORPARM;
    // Refuses a context of the other family's block size, for example an AES context passed to the
    // DES export.
    if ((*context)->BlockSize() != FamilyBlockSize(f)) return ERRORPARM;
    // The caller's variable keeps its value.
    delete *context;
    return NOERROR;
}

bool ContextFits(Family f, const CipherMode* context) {
    return context != nullptr && context->BlockSize() == FamilyBlockSize(f);
}

NVCRYPTERROR SetIv(Family f, CipherMode* context, const uint8_t* iv) {
    if (!ContextFits(f, context)) return ERRORPARM;
    // A null iv resets the chaining value to zeros; otherwise iv must hold BlockSize() bytes.
    context->SetChainingValue(iv);
    return NOERROR;
}

NVCRYPTERROR GetIv(Family f, CipherMode* context, uint8_t* iv) {
    // iv receives exactly BlockSize() bytes.
    if (!ContextFits(f, context) || iv == nullptr) return ERRORPARM;
    context->GetChainingValue(iv);
    return NOERROR;
}

// A partial last block is left as it is.
NVCRYPTERROR Transform(Family f, CipherMode* context, uint8_t* data, uint32_t length, bool encrypt) {
    // Null data is accepted only with a length of 0, which gives 0 blocks.
    if (!ContextFits(f, context) || (data == nullptr && length != 0)) return ERRORPARM;
    // For example, 20 bytes with DES gives 2 blocks; the last 4 bytes are not touched, and the
    // chaining value covers only the 16 processed bytes.
    const size_t blocks = length / FamilyBlockSize(f);
    if (encrypt) {
        context->EncryptBlocks(data, blocks);
    } else {
        context->DecryptBlocks(data, blocks);
    }
    return NOERROR;
}

NVCRYPTERROR Once(Family f, int32_t type, int32_t mode, const uint8_t* iv, const uint8_t* key, uint8_t* data,
                  uint32_t length, bool encrypt) {
    // Unlike Transform, the one-shot form refuses a partial last block and refuses null data even
    // when the length is 0; all checks come before any allocation.
    if (key == nullptr || data == nullptr || length % FamilyBlockSize(f) != 0) return ERRORPARM;
    if (!TypeInFamily(f, type)) return ERRORPARM;
    BlockCipher* cipher = NewCipher(type, key);
    if (cipher == nullptr) return ERRORMEM;
    CipherMode* context = nullptr;
    const NVCRYPTERROR rc = NewMode(mode, cipher, iv, &context);
    // NewMode has already destroyed the cipher on this path, so nothing is left to free.
    if (rc != NOERROR) return rc;
    const size_t blocks = length / FamilyBlockSize(f);
    if (encrypt) {
        context->EncryptBlocks(data, blocks);
    } else {
        context->DecryptBlocks(data, blocks);
    }
    // Deleting the context destroys the cipher and wipes the chaining value; the final chaining
    // value is not returned.
    delete context;
    return NOERROR;
}

}  // namespace

// Each export only binds its family to the shared helper, so the DES and AES exports differ only
// in the types and block size they accept.
NVCRYPTERROR NVCRYPTAPI NVCryptDesCreateContext(CipherMode** context, int32_t type, int32_t mode, const uint8_t* iv,
                                                const uint8_t* key) {
    return Create(Family::Des, context, type, mode, iv, key);
}
NVCRYPTERROR NVCRYPTAPI NVCryptDesDestroyContext(CipherMode** context) { return Destroy(Family::Des, context); }
NVCRYPTERROR NVCRYPTAPI NVCryptDesSetIV(CipherMode* context, const uint8_t* iv) {
    return SetIv(Family::Des, context, iv);
}
NVCRYPTERROR NVCRYPTAPI NVCryptDesGetIV(CipherMode* context, uint8_t* iv) { return GetIv(Family::Des, context, iv); }
NVCRYPTERROR NVCRYPTAPI NVCryptDesEncrypt(CipherMode* context, uint8_t* data, uint32_t length) {
    return Transform(Family::Des, context, data, length, true);
}
NVCRYPTERROR NVCRYPTAPI NVCryptDesDecrypt(CipherMode* context, uint8_t* data, uint32_t length) {
    return Transform(Family::Des, context, data, length, false);
}
NVCRYPTERROR NVCRYPTAPI NVCryptDesEncryptOnce(int32_t type, int32_t mode, const uint8_t* iv, const uint8_t* key,
                                              uint8_t* data, uint32_t length) {
    return Once(Family::Des, type, mode, iv, key, data, length, true);
}
NVCRYPTERROR NVCRYPTAPI NVCryptDesDecryptOnce(int32_t type, int32_t mode, const uint8_t* iv, const uint8_t* key,
                                              uint8_t* data, uint32_t length) {
    return Once(Family::Des, type, mode, iv, key, data, length, false);
}

NVCRYPTERROR NVCRYPTAPI NVCryptAesCreateContext(CipherMode** context, int32_t type, int32_t mode, const uint8_t* iv,
                                                const uint8_t* key) {
    return Create(Family::Aes, context, type, mode, iv, key);
}
NVCRYPTERROR NVCRYPTAPI NVCryptAesDestroyContext(CipherMode** context) { return Destroy(Family::Aes, context); }
NVCRYPTERROR NVCRYPTAPI NVCryptAesSetIV(CipherMode* context, const uint8_t* iv) {
    return SetIv(Family::Aes, context, iv);
}
NVCRYPTERROR NVCRYPTAPI NVCryptAesGetIV(CipherMode* context, uint8_t* iv) { return GetIv(Family::Aes, context, iv); }
NVCRYPTERROR NVCRYPTAPI NVCryptAesEncrypt(CipherMode* context, uint8_t* data, uint32_t length) {
    return Transform(Family::Aes, context, data, length, true);
}
NVCRYPTERROR NVCRYPTAPI NVCryptAesDecrypt(CipherMode* context, uint8_t* data, uint32_t length) {
    return Transform(Family::Aes, context, data, length, false);
}
NVCRYPTERROR NVCRYPTAPI NVCryptAesEncryptOnce(int32_t type, int32_t mode, const uint8_t* iv, const uint8_t* key,
                                              uint8_t* data, uint32_t length) {
    return Once(Family::Aes, type, mode, iv, key, data, length, true);
}
NVCRYPTERROR NVCRYPTAPI NVCryptAesDecryptOnce(int32_t type, int32_t mode, const uint8_t* iv, const uint8_t* key,
                                              uint8_t* data, uint32_t length) {
    return Once(Family::Aes, type, mode, iv, key, data, length, false);
}
