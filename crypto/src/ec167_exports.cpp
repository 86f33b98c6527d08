// The EC-167 exports: argument checks, context lifetime, hashing, and the guarantee that no
// exception leaves the library.
#include <cstring>
#include <new>

#include "ec167.h"
#include "nvcrypt.h"
#include "sha1.h"

namespace {

using nvcrypt::SecureWipe;

// Runs body and turns any exception into a result code.
template <class Body>
NVCRYPTERROR Guarded(Body&& body) noexcept {
    // Guarded is noexcept, so no exception crosses the exported C boundary: an allocation failure
    // becomes ERRORMEM and any other exception becomes ERRORMISC, whatever body throws.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERRORMEM;
    } catch (...) {
        return ERRORMISC;
    }
}

// Allocates with nothrow, so an allocation failure is returned as ERRORMEM rather than thrown. The
// context is deleted on every failure path, and *context is written only on success, so a failed
// call leaves the caller's pointer untouched. InitFromParams may throw; the catch deletes the
// half-built context and rethrows, so Guarded still maps the exception to a code without leaking
// it.
NVCRYPTERROR CreateFromRecord(EC167Context** context, const uint8_t* record) {
    EC167Context* ctx = new (std::nothrow) EC167Context;
    if (ctx == nullptr) return ERRORMEM;
    bool ok = false;
    try {
        ok = ctx->InitFromParams(record, true);
    } catch (...) {
        delete ctx;
        throw;
    }
    if (!ok) {
        delete ctx;  // the destructor wipes it
        return ERRORECBADPARAMS;
    }
    *context = ctx;
    return NOERROR;
}

}  // namespace

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167CreateContext(EC167Context** context, int32_t set) {
    return Guarded([&]() -> NVCRYPTERROR {
        // Built-in set numbers run from 1 to kEc167BuiltinSets inclusive, so set 0 or any negative
        // set returns ERRORPARM before any allocation.
        if (context == nullptr || set < 1 || set > kEc167BuiltinSets) return ERRORPARM;
        return CreateFromRecord(context, Ec167BuiltinParams(set));
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167CreateContextFromParams(EC167Context** context,
                                                                             const uint8_t* params) {
    return Guarded([&]() -> NVCRYPTERROR {
        if (context == nullptr || params == nullptr) return ERRORPARM;
        return CreateFromRecord(context, params);
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167DestroyContext(EC167Context** context) {
    return Guarded([&]() -> NVCRYPTERROR {
        // Clearing the caller's pointer after deletion makes a second destroy on the same handle
        // return ERRORPARM instead of deleting it twice.
        if (context == nullptr || *context == nullptr) return ERRORPARM;
        delete *context;  // the destructor wipes every field
        *context = nullptr;
        return NOERROR;
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167GetPublicKey(EC167Context* context, uint8_t* privateKey,
                                                                  uint8_t* publicKey) {
    return Guarded([&]() -> NVCRYPTERROR {
        if (context == nullptr || privateKey == nullptr || publicKey == nullptr) return ERRORPARM;
        return ec167::GetPublicKey(*context, privateKey, publicKey);
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167GenerateKeyPair(EC167Context* context, uint8_t* privateKey,
                                                                     uint8_t* publicKey, const uint8_t* seed,
                                                                     int32_t seedLength) {
    return Guarded([&]() -> NVCRYPTERROR {
        // A negative seedLength is rejected before the cast to uint32_t, where -1 would become
        // 4294967295. The seed is optional: with seed null, no reseeding happens, whatever
        // seedLength is.
        if (context == nullptr || privateKey == nullptr || publicKey == nullptr || seedLength < 0) return ERRORPARM;
        if (seed != nullptr) {
            const NVCRYPTERROR r = NVCryptRandomSeed(seed, static_cast<uint32_t>(seedLength));
            if (r != NOERROR) return r;
        }
        // Draws 21 random bytes per round, reduces them to a scalar and retries until the scalar
        // is nonzero. CtSecret marks the bytes as secret, and CtDeclassify reveals only whether
        // the result is zero, so the loop branches on nothing else. The bytes are wiped right
        // after reduction and also on the error path.
        uint8_t bytes[21];
        nvcrypt::CtScalar d;
        for (;;) {
            const NVCRYPTERROR r = NVCryptRandom(bytes, sizeof bytes);
            if (r != NOERROR) {
                SecureWipe(bytes, sizeof bytes);
                return r;
            }
            nvcrypt::CtSecret(bytes, sizeof bytes);
            d = ec167::ReducePrivate(*context, bytes, sizeof bytes);
            SecureWipe(bytes, sizeof bytes);
            if (!nvcrypt::CtDeclassify(d.ZeroMask())) break;
        }
        // d is wiped whatever WriteKeyPair returns, so the scalar never outlives the call.
        const NVCRYPTERROR rc = ec167::WriteKeyPair(*context, d, privateKey, publicKey);
        d.Wipe();
        return rc;
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167Verify(EC167Context* context, const uint8_t* signature,
                                                            const uint8_t* publicKey, const uint8_t* hash) {
    return Guarded([&]() -> NVCRYPTERROR {
        if (context == nullptr || signature == nullptr || publicKey == nullptr || hash == nullptr) return ERRORPARM;
        return ec167::Verify(*context, signature, publicKey, hash);
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167HashAndVerify(EC167Context* context, const uint8_t* signature,
                                                                   const uint8_t* publicKey, const uint8_t* data,
                                                                   int32_t length) {
    return Guarded([&]() -> NVCRYPTERROR {
        // A negative length is rejected before the cast to uint32_t. The digest buffer is 20 bytes
        // because SHA-1 output is that size, and it is passed to Verify as the hash.
        if (context == nullptr || signature == nullptr || publicKey == nullptr || length < 0) return ERRORPARM;
        uint8_t digest[20];
        const NVCRYPTERROR r = NVCryptShaOnce(data, static_cast<uint32_t>(length), digest);
        if (r != NOERROR) return r;
        return ec167::Verify(*context, signature, publicKey, digest);
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167SharedSecret(EC167Context* context, const uint8_t* privateKey,
                                                                  const uint8_t* peerPublicKey, uint8_t* secret) {
    return Guarded([&]() -> NVCRYPTERROR {
        if (context == nullptr || privateKey == nullptr || peerPublicKey == nullptr || secret == nullptr)
            return ERRORPARM;
        return ec167::SharedSecret(*context, privateKey, peerPublicKey, secret);
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167SessionKey(EC167Context* context, const uint8_t* privateKey,
                                                                const uint8_t* peerPublicKey, const uint8_t* extra,
                                                                int32_t extraLength, uint8_t* key) {
    return Guarded([&]() -> NVCRYPTERROR {
        if (context == nullptr || privateKey == nullptr || peerPublicKey == nullptr || key == nullptr ||
            extraLength < 0)
            return ERRORPARM;
        // key = SHA-1(secret || extra), where secret is the 21-byte shared value. extra is
        // optional: when it is null, only the secret is hashed, even if extraLength is positive.
        // Both the secret and the hash state are wiped after Final, because the state holds data
        // derived from the secret.
        uint8_t secret[21];
        const NVCRYPTERROR r = ec167::SharedSecret(*context, privateKey, peerPublicKey, secret);
        if (r != NOERROR) return r;
        Sha1Context sha;
        sha.Init();
        sha.Append(secret, sizeof secret);
        if (extra != nullptr) sha.Append(extra, static_cast<size_t>(extraLength));
        sha.Final(key);
        SecureWipe(secret, sizeof secret);
        SecureWipe(&sha, sizeof sha);
        return NOERROR;
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC167SetupPrivateKey(EC167Context* context, uint8_t* privateKey,
                                                                     const uint8_t* number, int32_t length) {
    return Guarded([&]() -> NVCRYPTERROR {
        if (context == nullptr || privateKey == nullptr || number == nullptr || length < 0) return ERRORPARM;
        // The number may have any length and is reduced by the context. Only the zero-or-not flag
        // is declassified. A zero result returns ERRORECBADPARAMS and leaves privateKey untouched;
        // otherwise privateKey receives 21 big-endian bytes.
        nvcrypt::CtScalar d = ec167::ReducePrivate(*context, number, static_cast<size_t>(length));
        const bool zero = nvcrypt::CtDeclassify(d.ZeroMask());
        if (!zero) d.ToBytesBE(privateKey, 21);
        d.Wipe();
        return zero ? ERRORECBADPARAMS : NOERROR;
    });
}
