// Exports 40 to 43: SHA-1 through a hash context and in one call.
#include <cstring>
#include <new>

#include "nvcrypt.h"
#include "sha1.h"
#include "wipe.h"

// Clears the caller's pointer before allocating, so a failed allocation leaves it null; nothrow
// new makes memory failure an ERRORMEM result instead of an exception through the export.
NVCRYPTERROR NVCRYPTAPI NVCryptShaStart(Sha1Context** context) {
    if (context == nullptr) return ERRORPARM;
    *context = nullptr;
    Sha1Context* ctx = new (std::nothrow) Sha1Context;
    if (ctx == nullptr) return ERRORMEM;
    ctx->Init();
    *context = ctx;
    return NOERROR;
}

NVCRYPTERROR NVCRYPTAPI NVCryptShaAppend(Sha1Context* context, const uint8_t* data, uint32_t length) {
    if (context == nullptr) return ERRORPARM;
    // A null data pointer with a nonzero length absorbs that many zero bytes.
    context->Append(data, length);
    return NOERROR;
}

NVCRYPTERROR NVCRYPTAPI NVCryptShaEnd(Sha1Context** context, uint8_t* digest) {
    if (context == nullptr || *context == nullptr || digest == nullptr) return ERRORPARM;
    Sha1Context* ctx = *context;
    // The context is freed below, so the caller's pointer must not be passed again.
    ctx->Final(digest);
    // The context held message bytes and the chaining words.
    nvcrypt::SecureWipe(ctx, sizeof *ctx);
    delete ctx;
    return NOERROR;
}

NVCRYPTERROR NVCRYPTAPI NVCryptShaOnce(const uint8_t* data, uint32_t length, uint8_t* digest) {
    if (digest == nullptr) return ERRORPARM;
    // data may be null, which hashes length zero bytes.
    Sha1Context::Hash(data, length, digest);
    return NOERROR;
}
