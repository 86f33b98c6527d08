// nvcrypt: host crypto library for use with the Ambrel card.
//
// Flat exports at fixed ordinals. Every export returns an NVCRYPTERROR code (0 on success)
// and gives its other results through caller-supplied pointers. Contexts are opaque heap
// objects of the library, created by the Create/Start exports and freed by Destroy/End.
#pragma once

#include <stdint.h>

// On x64 Windows there is a single calling convention; the macro keeps the declarations
// identical on every target.
#if defined(_WIN32) && !defined(_WIN64)
#define NVCRYPTAPI __stdcall
#else
#define NVCRYPTAPI
#endif

#ifdef __cplusplus
#define NVCRYPT_EXTERN_C extern "C"
#else
#define NVCRYPT_EXTERN_C
#endif

// Result codes. Two values carry two names each (the EC-161 names and the general EC names).
#ifdef __cplusplus
enum NVCRYPTERROR : uint32_t {
#else
enum NVCRYPTERROR {
#endif
// The platform headers define NOERROR as 0 as well; either spelling means success.
#ifndef NOERROR
    NOERROR = 0,
#endif
    ERRORPARM = 0x3000000,
    ERRORMISC = 0x3000001,
    ERRORMEM = 0x3000002,
    ERRORNOTALLOWED = 0x3000003,
    ERRORMISSINGPARM = 0x3000004,
    ERROREC161BADPARAMS = 0x3001000,
    ERRORECBADPARAMS = 0x3001000,
    ERROREC161BADSIGNATURE = 0x3001001,
    ERRORECBADSIGNATURE = 0x3001001,
    ERRORRNDNOTINIT = 0x3002000,
    ERRORRNDALREADYINIT = 0x3002001
};
#ifndef __cplusplus
typedef enum NVCRYPTERROR NVCRYPTERROR;
#endif

// Cipher type argument.
enum NVCRYPTALGO {
    DES = 0x21,     // DES, 8-byte key
    DES3 = 0x22,    // two-key triple DES (EDE), 16-byte key
    AES128 = 0x31,
    AES192 = 0x32,
    AES256 = 0x33
};

// Chaining mode argument.
enum NVCRYPTMODE {
    ECB = 1,
    CBC = 2,
    CFB = 3,  // whole-block cipher feedback
    OFB = 4
};

#ifndef __cplusplus
typedef enum NVCRYPTALGO NVCRYPTALGO;
typedef enum NVCRYPTMODE NVCRYPTMODE;
#endif

// Opaque context types.
#ifdef __cplusplus
class CipherMode;
class DesMac;
struct Sha1Context;
#else
typedef struct CipherMode CipherMode;
typedef struct DesMac DesMac;
typedef struct Sha1Context Sha1Context;
#endif

// Library version: writes 0x0102 (1.2).
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptGetVer(uint32_t* version);

// DES and two-key triple DES (type DES or DES3); initial values and blocks of 8 bytes.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesCreateContext(CipherMode** context, int32_t type, int32_t mode,
                                                                 const uint8_t* iv, const uint8_t* key);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesDestroyContext(CipherMode** context);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesSetIV(CipherMode* context, const uint8_t* iv);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesGetIV(CipherMode* context, uint8_t* iv);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesEncrypt(CipherMode* context, uint8_t* data, uint32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesDecrypt(CipherMode* context, uint8_t* data, uint32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesEncryptOnce(int32_t type, int32_t mode, const uint8_t* iv,
                                                               const uint8_t* key, uint8_t* data, uint32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesDecryptOnce(int32_t type, int32_t mode, const uint8_t* iv,
                                                               const uint8_t* key, uint8_t* data, uint32_t length);

// DES MAC ("certificate"): CBC-MAC with zero IV and 0x80 padding, 8-byte result.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesStartCertificate(DesMac** context, int32_t type,
                                                                    const uint8_t* key);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesUpdateCertificate(DesMac* context, const uint8_t* data,
                                                                     int32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesEndCertificate(DesMac** context, uint8_t* mac);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptDesCertificateOnce(int32_t type, const uint8_t* key,
                                                                   const uint8_t* data, int32_t length,
                                                                   uint8_t* mac);

// SHA-1; digests of 20 bytes. A null data pointer stands for that many zero bytes.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptShaStart(Sha1Context** context);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptShaAppend(Sha1Context* context, const uint8_t* data,
                                                          uint32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptShaEnd(Sha1Context** context, uint8_t* digest);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptShaOnce(const uint8_t* data, uint32_t length, uint8_t* digest);

// AES with 128-, 192- or 256-bit keys (type AES128, AES192, AES256); initial values and
// blocks of 16 bytes.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesCreateContext(CipherMode** context, int32_t type, int32_t mode,
                                                                 const uint8_t* iv, const uint8_t* key);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesDestroyContext(CipherMode** context);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesSetIV(CipherMode* context, const uint8_t* iv);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesGetIV(CipherMode* context, uint8_t* iv);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesEncrypt(CipherMode* context, uint8_t* data, uint32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesDecrypt(CipherMode* context, uint8_t* data, uint32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesEncryptOnce(int32_t type, int32_t mode, const uint8_t* iv,
                                                               const uint8_t* key, uint8_t* data, uint32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptAesDecryptOnce(int32_t type, int32_t mode, const uint8_t* iv,
                                                               const uint8_t* key, uint8_t* data, uint32_t length);

#include "nvcrypt_random.h"
#include "nvcrypt_ec161.h"
#include "nvcrypt_ec167.h"
