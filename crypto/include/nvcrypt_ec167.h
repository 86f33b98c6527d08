// EC-167: binary curves over GF(2^167) (ordinals 100 to 109).
//
// Byte formats: private keys 21 bytes big-endian; public keys 21 bytes, the x coordinate
// big-endian with the y bit in bit 7 of byte 0; signatures 42 bytes (c then d, big-endian);
// hashes 20 bytes; shared secrets 21 bytes (x of the shared point); session keys 20 bytes;
// parameter records 64 bytes (a, b, n, compressed G). Contexts hold only public domain
// parameters; one context may be used by several threads at once.
#pragma once

#ifdef __cplusplus
class EC167Context;
#else
typedef struct EC167Context EC167Context;
#endif

// Context from built-in set 1 to 5.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167CreateContext(EC167Context** context, int32_t set);
// Context from a 64-byte parameter record, validated.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167CreateContextFromParams(EC167Context** context,
                                                                             const uint8_t* params);
// Wipes and frees the context and sets *context to null.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167DestroyContext(EC167Context** context);
// privateKey[21] in and out (reduced modulo n), publicKey[21] out.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167GetPublicKey(EC167Context* context, uint8_t* privateKey,
                                                                  uint8_t* publicKey);
// Optional seed for the random generator (null for none), then a fresh key pair.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167GenerateKeyPair(EC167Context* context, uint8_t* privateKey,
                                                                     uint8_t* publicKey, const uint8_t* seed,
                                                                     int32_t seedLength);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167Verify(EC167Context* context, const uint8_t* signature,
                                                            const uint8_t* publicKey, const uint8_t* hash);
// SHA-1 of the data (a null pointer stands for length zero bytes), then Verify.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167HashAndVerify(EC167Context* context, const uint8_t* signature,
                                                                   const uint8_t* publicKey, const uint8_t* data,
                                                                   int32_t length);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167SharedSecret(EC167Context* context, const uint8_t* privateKey,
                                                                  const uint8_t* peerPublicKey, uint8_t* secret);
// SHA-1 of the shared secret followed by the extra data (none when extra is null).
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167SessionKey(EC167Context* context, const uint8_t* privateKey,
                                                                const uint8_t* peerPublicKey, const uint8_t* extra,
                                                                int32_t extraLength, uint8_t* key);
// Any big-endian number reduced modulo n into a 21-byte private key.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167SetupPrivateKey(EC167Context* context, uint8_t* privateKey,
                                                                     const uint8_t* number, int32_t length);
