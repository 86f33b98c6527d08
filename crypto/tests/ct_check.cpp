// Constant-time check of the private-key and key-schedule code, run under valgrind's memcheck.
//
// Every secret (private key, cipher key, plaintext, the random bytes a key pair is drawn from)
// is marked undefined before the export runs. Memcheck then reports each conditional jump and
// each memory address inside the library that depends on a secret, and the run fails through
// valgrind's --error-exitcode. Outputs are marked defined again before they are compared with
// the same call on plain inputs, so the check also shows that the results do not change.
//
// ct_check [--shuffle | --portable] group...   groups: ec161 ec167 aes
// --shuffle turns off the carry-less multiply, AES and SHA instructions (the SSSE3 byte
// shuffles stay); --portable turns off the byte shuffles as well.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "nvcrypt.h"

namespace {

int g_checks = 0, g_failures = 0;

void Expect(bool ok, const std::string& what) {
    ++g_checks;
    if (!ok) {
        std::fprintf(stderr, "ct_check: %s\n", what.c_str());
        ++g_failures;
    }
}

void Secret(const void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t mul, uint8_t add) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(mul * i + add);
    return b;
}

// Private keys of differing shapes: short (leading zero bytes), above n (reduced by the call),
// odd and even, all bits set.
std::vector<Bytes> PrivateKeys() {
    std::vector<Bytes> keys;
    keys.push_back(Pattern(21, 0x3B, 0x11));
    Bytes small(21, 0);
    small[19] = 0x01;
    small[20] = 0x02;
    keys.push_back(small);
    keys.push_back(Bytes(21, 0xFF));
    return keys;
}

// One family's exports.
template <class Ctx>
struct EcExports {
    const char* name;
    size_t publicSize;
    NVCRYPTERROR(NVCRYPTAPI* create)(Ctx**, int32_t);
    NVCRYPTERROR(NVCRYPTAPI* destroy)(Ctx**);
    NVCRYPTERROR(NVCRYPTAPI* getPublicKey)(Ctx*, uint8_t*, uint8_t*);
    NVCRYPTERROR(NVCRYPTAPI* generate)(Ctx*, uint8_t*, uint8_t*, const uint8_t*, int32_t);
    NVCRYPTERROR(NVCRYPTAPI* shared)(Ctx*, const uint8_t*, const uint8_t*, uint8_t*);
    NVCRYPTERROR(NVCRYPTAPI* session)(Ctx*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, uint8_t*);
    NVCRYPTERROR(NVCRYPTAPI* setup)(Ctx*, uint8_t*, const uint8_t*, int32_t);
};

template <class Ctx>
void CheckEcSet(const EcExports<Ctx>& f, Ctx* ctx) {
    const std::string name = f.name;
    static const uint8_t extra[3] = {1, 2, 3};
    // The peer's key pair, on plain data.
    Bytes peerPriv = Pattern(21, 0x5D, 0x27), peerPub(f.publicSize);
    Expect(f.getPublicKey(ctx, peerPriv.data(), peerPub.data()) == NOERROR, name + ": peer key");

    for (const Bytes& key : PrivateKeys()) {
        // Public key from private key (the key is reduced in place).
        Bytes plainPriv = key, plainPub(f.publicSize);
        const NVCRYPTERROR rcPlain = f.getPublicKey(ctx, plainPriv.data(), plainPub.data());
        Bytes priv = key, pub(f.publicSize);
        Secret(priv.data(), priv.size());
        NVCRYPTERROR rc = f.getPublicKey(ctx, priv.data(), pub.data());
        Public(priv.data(), priv.size());
        Public(pub.data(), pub.size());
        Expect(rc == rcPlain && priv == plainPriv && pub == plainPub, name + ": public key differs");

        // Shared secret and session key.
        Bytes plainSecret(21), secret(21), plainSession(20), session(20);
        const NVCRYPTERROR rcShared = f.shared(ctx, plainPriv.data(), peerPub.data(), plainSecret.data());
        const NVCRYPTERROR rcSession = f.session(ctx, plainPriv.data(), peerPub.data(), extra, 3, plainSession.data());
        Secret(priv.data(), priv.size());
        rc = f.shared(ctx, priv.data(), peerPub.data(), secret.data());
        Public(secret.data(), secret.size());
        Expect(rc == rcShared && secret == plainSecret, name + ": shared secret differs");
        rc = f.session(ctx, priv.data(), peerPub.data(), extra, 3, session.data());
        Public(session.data(), session.size());
        Expect(rc == rcSession && session == plainSession, name + ": session key differs");

        // Reduction of a longer number.
        Bytes number = key;
        number.insert(number.end(), key.begin(), key.begin() + 11);
        Bytes plainReduced(21), reduced(21);
        const NVCRYPTERROR rcSetup = f.setup(ctx, plainReduced.data(), number.data(), int32_t(number.size()));
        Secret(number.data(), number.size());
        rc = f.setup(ctx, reduced.data(), number.data(), int32_t(number.size()));
        Public(reduced.data(), reduced.size());
        Expect(rc == rcSetup && reduced == plainReduced, name + ": reduced key differs");
    }

    // Key pairs: the library marks the drawn bytes itself; the pair must match.
    for (int i = 0; i < 2; ++i) {
        Bytes priv(21), pub(f.publicSize), again(f.publicSize);
        const NVCRYPTERROR rc = f.generate(ctx, priv.data(), pub.data(), nullptr, 0);
        Public(priv.data(), priv.size());
        Public(pub.data(), pub.size());
        Expect(rc == NOERROR, name + ": key pair");
        Expect(f.getPublicKey(ctx, priv.data(), again.data()) == NOERROR && again == pub,
               name + ": key pair does not match");
    }
}

// Two built-in parameter sets of the family.
template <class Ctx>
void CheckEc(const EcExports<Ctx>& f) {
    for (int set = 1; set <= 2; ++set) {
        Ctx* ctx = nullptr;
        Expect(f.create(&ctx, set) == NOERROR, std::string(f.name) + ": context");
        if (ctx == nullptr) continue;
        CheckEcSet(f, ctx);
        f.destroy(&ctx);
    }
}

// EC-161's k*G of a secret scalar of any length.
void CheckEc161MultiplyG() {
    EC161Context* ctx = nullptr;
    Expect(NVCryptEC161CreateContext(&ctx, 1) == NOERROR, "ec161: context");
    if (ctx == nullptr) return;
    for (const Bytes& key : PrivateKeys()) {
        Bytes scalar = key;
        scalar.insert(scalar.end(), key.begin(), key.begin() + 5);
        Bytes plain(42), point(42);
        const NVCRYPTERROR rcPlain = NVCryptEC161MultiplyG(ctx, scalar.data(), int32_t(scalar.size()), plain.data());
        Secret(scalar.data(), scalar.size());
        const NVCRYPTERROR rc = NVCryptEC161MultiplyG(ctx, scalar.data(), int32_t(scalar.size()), point.data());
        Public(point.data(), point.size());
        Expect(rc == rcPlain && point == plain, "ec161: k*G differs");
    }
    NVCryptEC161DestroyContext(&ctx);
}

const EcExports<EC161Context> kEc161{"ec161", 22, NVCryptEC161CreateContext, NVCryptEC161DestroyContext,
                                     NVCryptEC161GetPublicKey, NVCryptEC161GenerateKeyPair,
                                     NVCryptEC161SharedSecret, NVCryptEC161SessionKey,
                                     NVCryptEC161SetupPrivateKey};
const EcExports<EC167Context> kEc167{"ec167", 21, NVCryptEC167CreateContext, NVCryptEC167DestroyContext,
                                     NVCryptEC167GetPublicKey, NVCryptEC167GenerateKeyPair,
                                     NVCryptEC167SharedSecret, NVCryptEC167SessionKey,
                                     NVCryptEC167SetupPrivateKey};

// Key schedule (context creation) with a secret key, then every mode in both directions on
// secret data; the results are compared with the same calls on plain data.
void CheckAes() {
    const int32_t types[] = {AES128, AES192, AES256};
    const int32_t modes[] = {ECB, CBC, CFB, OFB};
    const Bytes iv = Pattern(16, 7, 1);
    for (int32_t type : types) {
        for (int32_t mode : modes) {
            const Bytes key = Pattern(32, 0x1D, uint8_t(type + mode));
            const Bytes plain = Pattern(64, 0x35, uint8_t(mode));
            Bytes expect = plain;
            Expect(NVCryptAesEncryptOnce(type, mode, iv.data(), key.data(), expect.data(), 64) == NOERROR,
                   "aes: plain encryption");

            Bytes secretKey = key, data = plain;
            Secret(secretKey.data(), secretKey.size());
            Secret(data.data(), data.size());
            CipherMode* ctx = nullptr;
            Expect(NVCryptAesCreateContext(&ctx, type, mode, iv.data(), secretKey.data()) == NOERROR, "aes: context");
            Expect(NVCryptAesEncrypt(ctx, data.data(), 64) == NOERROR, "aes: encrypt");
            Public(data.data(), data.size());
            Expect(data == expect, "aes: ciphertext differs (type " + std::to_string(type) + ", mode " +
                                       std::to_string(mode) + ")");
            NVCryptAesDestroyContext(&ctx);
            Secret(data.data(), data.size());
            Expect(NVCryptAesCreateContext(&ctx, type, mode, iv.data(), secretKey.data()) == NOERROR, "aes: context");
            Expect(NVCryptAesDecrypt(ctx, data.data(), 64) == NOERROR, "aes: decrypt");
            Public(data.data(), data.size());
            Expect(data == plain, "aes: decryption differs");
            NVCryptAesDestroyContext(&ctx);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "ct_check: run me under valgrind --tool=memcheck --error-exitcode=N\n");
        return 2;
    }
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--portable") == 0) {
        nvcrypt::SetInstructionPaths(nvcrypt::InstructionPaths::Portable);
        first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "--shuffle") == 0) {
        nvcrypt::SetInstructionPaths(nvcrypt::InstructionPaths::ShuffleOnly);
        first = 2;
    }
    Expect(NVCryptRandomInit() == NOERROR, "random generator");
    for (int i = first; i < argc; ++i) {
        const std::string group = argv[i];
        if (group == "ec161") {
            CheckEc(kEc161);
            CheckEc161MultiplyG();
        }
        else if (group == "ec167") CheckEc(kEc167);
        else if (group == "aes") CheckAes();
        else Expect(false, "unknown group " + group);
    }
    NVCryptRandomTerm();
    std::printf("ct_check: %d results compared, %d differ\n", g_checks, g_failures);
    return g_failures == 0 && g_checks > 0 ? 0 : 1;
}
