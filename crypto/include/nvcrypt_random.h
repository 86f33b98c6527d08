// Random generator of nvcrypt (exports 60 to 63): one per process, running from
// NVCryptRandomInit to NVCryptRandomTerm. Seed and Random may be called from any thread
// while it runs.
#pragma once

#include "nvcrypt.h"

// Starts the generator. ERRORRNDALREADYINIT while it runs; ERRORMISC when it cannot start
// (its thread, or the operating system's generator, failed).
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptRandomInit(void);
// Stops the generator and forgets everything it absorbed. ERRORRNDNOTINIT when not running.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptRandomTerm(void);
// Adds the caller's bytes to the pools. ERRORRNDNOTINIT, then ERRORPARM for null data or a
// length of 2^31 or more.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptRandomSeed(const uint8_t* data, uint32_t length);
// Fills count (0 to 40) bytes. ERRORRNDNOTINIT, then ERRORPARM for a count above 40 or a
// null buffer; ERRORMISC when a platform query failed, with the count bytes set to zero.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptRandom(uint8_t* buffer, uint32_t count);
