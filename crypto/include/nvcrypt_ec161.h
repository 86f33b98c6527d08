// EC-161: binary elliptic curves over the GF(2^168) tower field, with a base point of prime
// order of 161 bits. Key pairs, Nyberg-Rueppel signature verification, shared secrets and
// session keys. Exports 80 to 90 of nvcrypt.
//
// Byte formats: private key 21 bytes big-endian (0 < d < n); public key 22 bytes (x in the
// 21-byte field packing, then the y bit); signature 42 bytes (c then d, big-endian); hash 20
// bytes; shared secret 21 bytes (x in the field packing); session key 20 bytes (SHA-1);
// parameter record EC161Params 66 bytes (a, b, n, h, x of G, y bit of G).
//
// The calls keep their temporaries on the caller's stack: several threads may use EC-161 at
// once, also on one context (a context is not changed after it is created).
#pragma once

#include "nvcrypt.h"

#ifdef __cplusplus
class EC161Context;
#else
typedef struct EC161Context EC161Context;
#endif

// Built-in parameter sets 1 to 3.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161CreateContext(EC161Context** context, int32_t set);
// From a 66-byte EC161Params record; the record is validated.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161CreateContextFromParams(EC161Context** context,
                                                                             const uint8_t* params);
// Wipes and frees the context and sets *context to null.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161DestroyContext(EC161Context** context);
// privateKey[21] is reduced modulo n in place; publicKey[22] receives d*G compressed.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161GetPublicKey(EC161Context* context, uint8_t* privateKey,
                                                                  uint8_t* publicKey);
// Draws the private key from the random generator (which must be running), after adding the
// optional seed to it.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161GenerateKeyPair(EC161Context* context, uint8_t* privateKey,
                                                                     uint8_t* publicKey, const uint8_t* seed,
                                                                     int32_t seedLength);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161Verify(EC161Context* context, const uint8_t* signature,
                                                            const uint8_t* publicKey, const uint8_t* hash);
// Verifies against the SHA-1 digest of the data (a null pointer stands for zero bytes).
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161HashAndVerify(EC161Context* context, const uint8_t* signature,
                                                                   const uint8_t* publicKey, const uint8_t* data,
                                                                   int32_t dataLength);
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161SharedSecret(EC161Context* context, const uint8_t* privateKey,
                                                                  const uint8_t* peerPublicKey, uint8_t* secret);
// SHA-1 of the shared secret followed by the extra data (none when extra is null).
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161SessionKey(EC161Context* context, const uint8_t* privateKey,
                                                                const uint8_t* peerPublicKey, const uint8_t* extra,
                                                                int32_t extraLength, uint8_t* key);
// privateKey[21] = the big-endian number reduced modulo n.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161SetupPrivateKey(EC161Context* context, uint8_t* privateKey,
                                                                     const uint8_t* number, int32_t numberLength);
// point[42] = x then y of (scalar mod n)*G in the field packing (zeros for the point at infinity).
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161MultiplyG(EC161Context* context, const uint8_t* scalar,
                                                               int32_t scalarLength, uint8_t* point);
