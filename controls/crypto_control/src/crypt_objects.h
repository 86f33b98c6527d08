// The eight automation objects of nvcryptx over the host crypto library. Each keeps its
// settings and its nvcrypt context; failures land in LastError. The member tables (whose
// positions are the DISPIDs of the type library) are defined beside each object.
#pragma once

#include "nvcryptx_ids.h"
#include "object_support.h"

namespace nvcryptx {

// ---------------------------------------------------------------------------------------
// nvDES and nvAES: one cipher context, created from the settings on first use.
// ---------------------------------------------------------------------------------------

struct DesFamily {
    static constexpr uint32_t kBlock = 8;
    static constexpr uint32_t kKeyStore = 16;
    // Cipher type for a key of n bytes, 0 when n is not a key size of the family.
    static int32_t TypeFor(uint32_t n) { return n == 8 ? DES : n == 16 ? DES3 : 0; }
    static const IID& DispIid() { return DIID_InvDES; }
    static constexpr auto Create = NVCryptDesCreateContext;
    static constexpr auto Destroy = NVCryptDesDestroyContext;
    static constexpr auto SetIV = NVCryptDesSetIV;
    static constexpr auto GetIV = NVCryptDesGetIV;
    static constexpr auto Encrypt = NVCryptDesEncrypt;
    static constexpr auto Decrypt = NVCryptDesDecrypt;
};

struct AesFamily {
    static constexpr uint32_t kBlock = 16;
    static constexpr uint32_t kKeyStore = 32;
    static int32_t TypeFor(uint32_t n) { return n == 16 ? AES128 : n == 24 ? AES192 : n == 32 ? AES256 : 0; }
    static const IID& DispIid() { return DIID_InvAES; }
    static constexpr auto Create = NVCryptAesCreateContext;
    static constexpr auto Destroy = NVCryptAesDestroyContext;
    static constexpr auto SetIV = NVCryptAesSetIV;
    static constexpr auto GetIV = NVCryptAesGetIV;
    static constexpr auto Encrypt = NVCryptAesEncrypt;
    static constexpr auto Decrypt = NVCryptAesDecrypt;
};

template <class F>
class CipherObject : public CryptObject<CipherObject<F>> {
public:
    static const nvfw::Member<CipherObject> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return F::DispIid(); }

    CipherObject() = default;
    ~CipherObject() override;

    void GetMode(nvfw::Call& call);
    void PutMode(nvfw::Call& call);
    void GetIV(nvfw::Call& call);
    void PutIV(nvfw::Call& call);
    void GetKey(nvfw::Call& call);
    void PutKey(nvfw::Call& call);
    void Encrypt(nvfw::Call& call) { Transform(call, true); }
    void Decrypt(nvfw::Call& call) { Transform(call, false); }

private:
    void Transform(nvfw::Call& call, bool encrypt);
    using CryptObject<CipherObject>::lastError_;

    CipherMode* context_ = nullptr;
    long mode_ = ECB;
    uint8_t iv_[F::kBlock] = {};
    KeyStore<F::kKeyStore> key_;
};

using nvDES = CipherObject<DesFamily>;
using nvAES = CipherObject<AesFamily>;

// ---------------------------------------------------------------------------------------
// nvDESCert: the DES MAC, in a run (Start, Update, End) or at once.
// ---------------------------------------------------------------------------------------

class nvDESCert : public CryptObject<nvDESCert> {
public:
    static const nvfw::Member<nvDESCert> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return DIID_InvDESCert; }

    nvDESCert() = default;
    ~nvDESCert() override;

    void GetKey(nvfw::Call& call);
    void PutKey(nvfw::Call& call);
    void Start(nvfw::Call& call);
    void Update(nvfw::Call& call);
    void End(nvfw::Call& call);
    void Once(nvfw::Call& call);

private:
    int32_t Type() const { return key_.Length() == 16 ? DES3 : DES; }
    void AbandonRun();

    DesMac* run_ = nullptr;
    KeyStore<16> key_;  // 8 bytes: DES, 16: two-key triple DES
};

// ---------------------------------------------------------------------------------------
// nvSHA: SHA-1 in a run or at once; the digest lands in the Hash property.
// ---------------------------------------------------------------------------------------

class nvSHA : public CryptObject<nvSHA> {
public:
    static const nvfw::Member<nvSHA> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return DIID_InvSHA; }

    nvSHA();
    ~nvSHA() override;

    void GetHash(nvfw::Call& call);
    void PutHash(nvfw::Call& call);
    void Start(nvfw::Call& call);
    void Append(nvfw::Call& call);
    void End(nvfw::Call& call);
    void Once(nvfw::Call& call);

private:
    // Makes Hash able to take a digest in its first 20 bytes: its own byte array when it is
    // one that can, else a new zeroed 20-byte array in its place. False when that fails.
    bool PrepareHash();
    void StoreDigest(const uint8_t digest[20]);
    void AbandonRun();

    VARIANT hash_;
    Sha1Context* run_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// nvEC161 and nvEC167: a curve, a private key, and the context made on demand.
// ---------------------------------------------------------------------------------------

struct Ec161Family {
    using Context = EC161Context;
    static constexpr uint32_t kRecord = 66;
    static constexpr uint32_t kPublicKey = 22;
    static const IID& DispIid() { return DIID_InvEC161; }
    static constexpr auto Create = NVCryptEC161CreateContext;
    static constexpr auto CreateFromParams = NVCryptEC161CreateContextFromParams;
    static constexpr auto Destroy = NVCryptEC161DestroyContext;
    static constexpr auto GetPublicKey = NVCryptEC161GetPublicKey;
    static constexpr auto SetupPrivateKey = NVCryptEC161SetupPrivateKey;
    static constexpr auto GenerateKeyPair = NVCryptEC161GenerateKeyPair;
    static constexpr auto Verify = NVCryptEC161Verify;
    static constexpr auto HashAndVerify = NVCryptEC161HashAndVerify;
    static constexpr auto SessionKey = NVCryptEC161SessionKey;
};

struct Ec167Family {
    using Context = EC167Context;
    static constexpr uint32_t kRecord = 64;
    static constexpr uint32_t kPublicKey = 21;
    static const IID& DispIid() { return DIID_InvEC167; }
    static constexpr auto Create = NVCryptEC167CreateContext;
    static constexpr auto CreateFromParams = NVCryptEC167CreateContextFromParams;
    static constexpr auto Destroy = NVCryptEC167DestroyContext;
    static constexpr auto GetPublicKey = NVCryptEC167GetPublicKey;
    static constexpr auto SetupPrivateKey = NVCryptEC167SetupPrivateKey;
    static constexpr auto GenerateKeyPair = NVCryptEC167GenerateKeyPair;
    static constexpr auto Verify = NVCryptEC167Verify;
    static constexpr auto HashAndVerify = NVCryptEC167HashAndVerify;
    static constexpr auto SessionKey = NVCryptEC167SessionKey;
};

template <class F>
class EcObject : public CryptObject<EcObject<F>> {
public:
    static const nvfw::Member<EcObject> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return F::DispIid(); }

    static constexpr uint32_t kPrivateKey = 21;
    static constexpr uint32_t kSignature = 42;
    static constexpr uint32_t kDigest = 20;
    static constexpr uint32_t kSessionKey = 20;

    EcObject() = default;
    ~EcObject() override;

    void GetCurveParams(nvfw::Call& call);
    void PutCurveParams(nvfw::Call& call);
    void GetCurve(nvfw::Call& call);
    void PutCurve(nvfw::Call& call);
    void GetPublicKey(nvfw::Call& call);
    void GetPrivateKey(nvfw::Call& call);
    void PutPrivateKey(nvfw::Call& call);
    void GenerateKeyPair(nvfw::Call& call);
    void Verify(nvfw::Call& call) { CheckSignature(call, false); }
    void HashAndVerify(nvfw::Call& call) { CheckSignature(call, true); }
    void SessionKey(nvfw::Call& call);

private:
    using CryptObject<EcObject>::lastError_;
    // Creates the context from the chosen curve unless it exists; the result goes to
    // LastError and is returned.
    long EnsureContext();
    void CheckSignature(nvfw::Call& call, bool hashFirst);

    typename F::Context* context_ = nullptr;
    long curve_ = -1;
    bool customRecord_ = false;
    bool hasPrivateKey_ = false;
    uint8_t record_[F::kRecord] = {};
    uint8_t privateKey_[kPrivateKey] = {};
};

using nvEC161 = EcObject<Ec161Family>;
using nvEC167 = EcObject<Ec167Family>;

// ---------------------------------------------------------------------------------------
// nvRandom: the process's random generator, running while any nvRandom object lives.
// ---------------------------------------------------------------------------------------

class nvRandom : public CryptObject<nvRandom> {
public:
    static const nvfw::Member<nvRandom> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return DIID_InvRandom; }

    nvRandom();
    ~nvRandom() override;

    void Seed(nvfw::Call& call);
    void GetRandom(nvfw::Call& call);
};

// ---------------------------------------------------------------------------------------
// nvCryptTools: the converter offered to scripts.
// ---------------------------------------------------------------------------------------

class nvCryptTools : public nvfw::AutomationObject<nvCryptTools> {
public:
    static const nvfw::Member<nvCryptTools> kMembers[];
    static const size_t kMemberCount;
    static const IID& DispIid() { return DIID_InvCryptTools; }

    void VariantToByteArray(nvfw::Call& call);
    void VariantToByteString(nvfw::Call& call);
    void UnicodeVariantToByteArray(nvfw::Call& call);
    void UnicodeVariantToByteString(nvfw::Call& call);
};

}  // namespace nvcryptx
