// Exports 80 to 90: EC-161 contexts, keys, verification, shared secrets and session keys.
//
// Every export checks its arguments, keeps private keys, scalars and secrets only in local
// temporaries that it wipes before returning, and lets no exception out: a failed allocation
// gives ERRORMEM.
#include <cstring>
#include <new>

#include "bignum.h"
#include "ec161.h"
#include "nvcrypt.h"
#include "sha1.h"

namespace {

// Runs body and turns any exception into a result code.
template <class Body>
NVCRYPTERROR Guarded(Body&& body) {
    // Two handlers: running out of memory maps to ERRORMEM and anything else to ERRORECBADPARAMS,
    // so no C++ exception crosses the C export boundary.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERRORMEM;
    } catch (...) {
        // Only the big-number layer throws otherwise, and only on arithmetic that the
        // parameters made impossible.
        return ERRORECBADPARAMS;
    }
}

// Wipes a byte buffer when it leaves scope.
template <size_t N>
struct SecretBytes {
    // Zero-initialised, so the destructor wipes defined bytes even when the body returns before
    // filling the buffer.
    uint8_t b[N] = {};
    ~SecretBytes() { nvcrypt::SecureWipe(b, N); }
};

// Holds a reference, not a copy, so the destructor wipes the caller's own point on every way out
// of the scope, an exception included.
struct PointWiper {
    EC161Point& p;
    ~PointWiper() { EC161Curve::Wipe(p); }
};

// d*G compressed, for a private key already reduced modulo n. False when d*G has no
// compressed form, which a validated context cannot produce for 0 < d < n.
bool PublicKeyOf(const EC161Context& ctx, const nvcrypt::CtScalar& d, uint8_t publicKey[kEc161PublicKeySize]) {
    // The constant-time multiply is needed because d is secret: table rows are scanned whole
    // rather than indexed by d's digits.
    EC161Point q = ctx.MultiplyGCt(d);
    PointWiper wipe{q};
    // The public key is public: from here on its bits may steer the code.
    nvcrypt::CtPublic(&q, sizeof q);
    // Fails only for a point with x = 0.
    return EC161Context::Compress(q, publicKey);
}

// Writes the 21-byte x coordinate of the cofactor-adjusted product only when SharedX reports a
// secret. On failure, secret is left as it was, and the callers copy out only on NOERROR.
NVCRYPTERROR SharedSecretOf(const EC161Context* context, const uint8_t* privateKey, const uint8_t* peerPublicKey,
                            uint8_t* secret) {
    EC161Point w;
    // The peer key is public, so this early return depends on no secret.
    if (!context->Decompress(peerPublicKey, w)) return ERRORECBADPARAMS;
    // The raw 21 bytes are used without reduction modulo n. SharedX's scalar is built for any s
    // below 2^168.
    nvcrypt::CtScalar s = nvcrypt::CtScalar::FromBytesBE(privateKey, kEc161PrivateKeySize);
    EC161Element x;
    const uint64_t ok = context->SharedX(s, w, x);
    // s is wiped before the branch below, so it is gone on both outcomes.
    s.Wipe();
    // s = 0, and O or the point of order two (a key of small order, or s = 0 mod n): no x to share.
    NVCRYPTERROR rc = ERRORECBADPARAMS;
    // Only the one-bit outcome is declassified; x itself stays secret until encoded.
    if (nvcrypt::CtDeclassify(ok)) {
        Ec161Encode21(x, secret);
        rc = NOERROR;
    }
    // Runs on both paths, because x holds the secret coordinate even when it is not written out.
    nvcrypt::SecureWipe(&x, sizeof x);
    return rc;
}

}  // namespace

// The record is always validated. On success the caller owns the context and releases it with
// NVCryptEC161DestroyContext; on failure *context is not written.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161CreateContextFromParams(EC161Context** context,
                                                                             const uint8_t* params) {
    if (context == nullptr || params == nullptr) return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        // The inner handlers let ctx be deleted when InitFromParams throws. Guarded alone would
        // lose the pointer.
        EC161Context* ctx = new (std::nothrow) EC161Context();
        if (ctx == nullptr) return ERRORMEM;
        NVCRYPTERROR rc = NOERROR;
        try {
            if (!ctx->InitFromParams(params, true)) rc = ERRORECBADPARAMS;
        } catch (const std::bad_alloc&) {
            rc = ERRORMEM;
        } catch (...) {
            rc = ERRORECBADPARAMS;
        }
        if (rc != NOERROR) {
            delete ctx;
            return rc;
        }
        *context = ctx;
        return NOERROR;
    });
}

// A set number outside 1..kEc161BuiltinSets gives ERRORPARM. Built-in records go through the same
// validation as supplied ones.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161CreateContext(EC161Context** context, int32_t set) {
    const uint8_t* params = Ec161BuiltinParams(set);
    if (params == nullptr) return ERRORPARM;
    return NVCryptEC161CreateContextFromParams(context, params);
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161DestroyContext(EC161Context** context) {
    // Taking the handle by address lets the export null it, so a second destroy on the same handle
    // gets ERRORPARM.
    if (context == nullptr || *context == nullptr) return ERRORPARM;
    delete *context;   // the destructor wipes every field
    *context = nullptr;
    return NOERROR;
}

// privateKey is in-out: on success it is replaced by its value reduced modulo n, matching the
// public key. On failure neither buffer changes.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161GetPublicKey(EC161Context* context, uint8_t* privateKey,
                                                                  uint8_t* publicKey) {
    if (context == nullptr || privateKey == nullptr || publicKey == nullptr) return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        nvcrypt::CtScalar d = context->ReducePrivate(privateKey, kEc161PrivateKeySize);
        // A key that reduces to zero, such as n itself, has no public key. Only this one bit is
        // declassified.
        const bool zero = nvcrypt::CtDeclassify(d.ZeroMask());
        SecretBytes<kEc161PrivateKeySize> reduced;
        d.ToBytesBE(reduced.b, kEc161PrivateKeySize);
        uint8_t pub[kEc161PublicKeySize];
        // The short-circuit keeps PublicKeyOf from running on a zero key.
        const bool ok = !zero && PublicKeyOf(*context, d, pub);
        d.Wipe();
        if (!ok) return ERRORECBADPARAMS;
        std::memcpy(privateKey, reduced.b, kEc161PrivateKeySize);
        std::memcpy(publicKey, pub, kEc161PublicKeySize);
        return NOERROR;
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161GenerateKeyPair(EC161Context* context, uint8_t* privateKey,
                                                                     uint8_t* publicKey, const uint8_t* seed,
                                                                     int32_t seedLength) {
    if (context == nullptr || privateKey == nullptr || publicKey == nullptr) return ERRORPARM;
    // The length is checked only when a seed is given; a null seed ignores seedLength.
    if (seed != nullptr && seedLength < 0) return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        if (seed != nullptr) {
            // Any failure code from seeding is returned as it is, before anything is drawn.
            const NVCRYPTERROR rc = NVCryptRandomSeed(seed, static_cast<uint32_t>(seedLength));
            if (rc != NOERROR) return rc;
        }
        SecretBytes<kEc161PrivateKeySize> drawn;
        nvcrypt::CtScalar d;
        // Redraws until the reduced value is non-zero. A 168-bit draw reduces to zero only when it
        // is a multiple of the 161-bit n, so one pass is the usual case.
        for (;;) {
            const NVCRYPTERROR rc = NVCryptRandom(drawn.b, kEc161PrivateKeySize);
            if (rc != NOERROR) return rc;
            // Marks the drawn bytes as secret for constant-time checking; only the zero test below
            // is declassified.
            nvcrypt::CtSecret(drawn.b, kEc161PrivateKeySize);
            d = context->ReducePrivate(drawn.b, kEc161PrivateKeySize);
            if (!nvcrypt::CtDeclassify(d.ZeroMask())) break;
        }
        // The drawn buffer is reused for the reduced key, so its destructor wipes both.
        d.ToBytesBE(drawn.b, kEc161PrivateKeySize);
        uint8_t pub[kEc161PublicKeySize];
        const bool ok = PublicKeyOf(*context, d, pub);
        d.Wipe();
        if (!ok) return ERRORECBADPARAMS;
        std::memcpy(privateKey, drawn.b, kEc161PrivateKeySize);
        std::memcpy(publicKey, pub, kEc161PublicKeySize);
        return NOERROR;
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161Verify(EC161Context* context, const uint8_t* signature,
                                                            const uint8_t* publicKey, const uint8_t* hash) {
    if (context == nullptr || signature == nullptr || publicKey == nullptr || hash == nullptr) return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        EC161Point w;
        // An undecodable key gives ERRORECBADPARAMS, kept apart from ERRORECBADSIGNATURE for a
        // signature that fails. All inputs here are public, so nothing is wiped.
        if (!context->Decompress(publicKey, w)) return ERRORECBADPARAMS;
        return context->VerifyNR(signature, w, hash) ? NOERROR : ERRORECBADSIGNATURE;
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161HashAndVerify(EC161Context* context, const uint8_t* signature,
                                                                   const uint8_t* publicKey, const uint8_t* data,
                                                                   int32_t dataLength) {
    if (context == nullptr || signature == nullptr || publicKey == nullptr || dataLength < 0) return ERRORPARM;
    uint8_t digest[kEc161HashSize];
    // The data is hashed into a 20-byte digest, then passed to NVCryptEC161Verify, which makes the
    // remaining null checks.
    const NVCRYPTERROR rc = NVCryptShaOnce(data, static_cast<uint32_t>(dataLength), digest);
    if (rc != NOERROR) return rc;
    return NVCryptEC161Verify(context, signature, publicKey, digest);
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161SharedSecret(EC161Context* context, const uint8_t* privateKey,
                                                                  const uint8_t* peerPublicKey, uint8_t* secret) {
    if (context == nullptr || privateKey == nullptr || peerPublicKey == nullptr || secret == nullptr)
        return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        // The secret is built in a self-wiping local buffer and copied out only on success, so a
        // failure leaves the caller's buffer unchanged.
        SecretBytes<kEc161SecretSize> out;
        const NVCRYPTERROR rc = SharedSecretOf(context, privateKey, peerPublicKey, out.b);
        if (rc == NOERROR) std::memcpy(secret, out.b, kEc161SecretSize);
        return rc;
    });
}

// The key is the SHA-1 digest of the 21-byte shared x coordinate followed by the optional extra
// bytes, so key must have room for the whole digest.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161SessionKey(EC161Context* context, const uint8_t* privateKey,
                                                                const uint8_t* peerPublicKey, const uint8_t* extra,
                                                                int32_t extraLength, uint8_t* key) {
    if (context == nullptr || privateKey == nullptr || peerPublicKey == nullptr || key == nullptr) return ERRORPARM;
    // A null extra means no extra bytes, and its length is then ignored.
    if (extra != nullptr && extraLength < 0) return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        SecretBytes<kEc161SecretSize> secret;
        const NVCRYPTERROR rc = SharedSecretOf(context, privateKey, peerPublicKey, secret.b);
        if (rc != NOERROR) return rc;
        Sha1Context sha;
        sha.Init();
        sha.Append(secret.b, kEc161SecretSize);
        if (extra != nullptr) sha.Append(extra, static_cast<size_t>(extraLength));
        sha.Final(key);
        // The hash state has absorbed the secret, so it is wiped as well.
        nvcrypt::SecureWipe(&sha, sizeof sha);
        return NOERROR;
    });
}

// Turns a big-endian number of any length into a 21-byte key modulo n. privateKey is written only
// when the result is non-zero.
NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161SetupPrivateKey(EC161Context* context, uint8_t* privateKey,
                                                                     const uint8_t* number, int32_t numberLength) {
    if (context == nullptr || privateKey == nullptr || number == nullptr || numberLength < 0) return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        nvcrypt::CtScalar d = context->ReducePrivate(number, static_cast<size_t>(numberLength));
        const bool zero = nvcrypt::CtDeclassify(d.ZeroMask());
        if (!zero) d.ToBytesBE(privateKey, kEc161PrivateKeySize);
        d.Wipe();
        return zero ? ERRORECBADPARAMS : NOERROR;
    });
}

NVCRYPT_EXTERN_C NVCRYPTERROR NVCRYPTAPI NVCryptEC161MultiplyG(EC161Context* context, const uint8_t* scalar,
                                                               int32_t scalarLength, uint8_t* point) {
    // scalarLength must be positive. Unlike the key exports, a scalar that reduces to zero is not
    // refused here.
    if (context == nullptr || scalar == nullptr || point == nullptr || scalarLength <= 0) return ERRORPARM;
    return Guarded([&]() -> NVCRYPTERROR {
        nvcrypt::CtScalar k = context->ReducePrivate(scalar, static_cast<size_t>(scalarLength));
        EC161Point q = context->MultiplyGCt(k);
        k.Wipe();
        PointWiper wipe{q};
        // The output is uncompressed, x then y at 21 bytes each, so point must hold 42 bytes. A
        // product with x = 0 is written too.
        Ec161Encode21(q.x, point);
        Ec161Encode21(q.y, point + 21);
        return NOERROR;
    });
}
