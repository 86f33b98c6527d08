// Block ciphers, DES MAC and SHA-1 against OpenSSL 3 in the same run, on 8 KiB buffers.
// After the run the program prints, for each primitive, our throughput divided by the
// comparison's (above 1 means faster than the comparison).
//
// Comparisons: OpenSSL's EVP ciphers (single DES from the legacy provider; AES there takes
// the AES-NI path); for AES without AES-NI, OpenSSL as it runs on a processor without it (a
// second copy of the library, loaded with the AES-NI bit masked: its constant-time SSSE3
// code), and for information its low-level AES functions (table look-ups by data and key,
// not constant-time); OpenSSL's SHA-1 without its SHA instruction path (see main.cpp); and
// for the MACs our own CBC encipherment with the same cipher.
//
// Every operation is measured on its own, and each pair that has a goal also interleaved,
// one call of each per iteration, so that load that comes and goes weighs on both alike.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "aes.h"
#include "bench_report.h"
#include "cipher_mode.h"
#include "nvcrypt.h"
#include "sha1.h"

namespace {

constexpr size_t kBuffer = 8 * 1024;
constexpr double kBytes = double(kBuffer);

const bool kReport = nvbench::AddSection(
    "Symmetric primitives, 8 KiB buffers (ratio = our speed / the comparison's)",
    {
        {"DES-CBC / OpenSSL", "Ours_DES_CBC", "OpenSSL_DES_CBC", ">= 1.0", kBytes},
        {"paired: DES-CBC / OpenSSL", "paired Ours_DES_CBC", "paired OpenSSL_DES_CBC", ">= 1.0", kBytes},
        {"2-key 3DES-CBC / OpenSSL", "Ours_DES3_CBC", "OpenSSL_DES3_CBC", ">= 1.0", kBytes},
        {"paired: 2-key 3DES-CBC / OpenSSL", "paired Ours_DES3_CBC", "paired OpenSSL_DES3_CBC", ">= 1.0", kBytes},
        {"paired: DES MAC / our DES-CBC", "paired Ours_DES_MAC", "paired Ours_DES_CBC (MAC pair)", ">= 0.9",
         kBytes},
        {"paired: 3DES MAC / our 3DES-CBC", "paired Ours_DES3_MAC", "paired Ours_DES3_CBC (MAC pair)", ">= 0.9",
         kBytes},
        {"DES MAC / OpenSSL DES-CBC", "Ours_DES_MAC", "OpenSSL_DES_CBC", "-", kBytes},
        {"3DES MAC / OpenSSL 3DES-CBC", "Ours_DES3_MAC", "OpenSSL_DES3_CBC", "-", kBytes},
        {"AES-128-CBC portable / no AES-NI", "Ours_AES128_CBC_Portable", "OpenSSL_AES128_CBC_NoAesNi", ">= 1.0",
         kBytes},
        {"paired: AES-128-CBC portable / no AES-NI", "paired Ours_AES128_CBC_Portable",
         "paired OpenSSL_AES128_CBC_NoAesNi", ">= 1.0", kBytes},
        {"AES-128-CBC portable / low-level tables", "Ours_AES128_CBC_Portable", "OpenSSL_AES128_CBC_Tables", "-",
         kBytes},
        {"AES-256-CBC portable / no AES-NI", "Ours_AES256_CBC_Portable", "OpenSSL_AES256_CBC_NoAesNi", "-", kBytes},
        {"AES-128-ECB portable / no AES-NI", "Ours_AES128_ECB_Portable", "OpenSSL_AES128_ECB_NoAesNi", "-", kBytes},
        {"AES-256-ECB portable / no AES-NI", "Ours_AES256_ECB_Portable", "OpenSSL_AES256_ECB_NoAesNi", "-", kBytes},
        {"AES-128-CBC AES-NI / OpenSSL", "Ours_AES128_CBC_AesNi", "OpenSSL_AES128_CBC", ">= 0.8", kBytes},
        {"paired: AES-128-CBC AES-NI / OpenSSL", "paired Ours_AES128_CBC_AesNi", "paired OpenSSL_AES128_CBC",
         ">= 0.8", kBytes},
        {"AES-256-CBC AES-NI / OpenSSL", "Ours_AES256_CBC_AesNi", "OpenSSL_AES256_CBC", "-", kBytes},
        {"AES-128-ECB AES-NI / OpenSSL", "Ours_AES128_ECB_AesNi", "OpenSSL_AES128_ECB", "-", kBytes},
        {"AES-256-ECB AES-NI / OpenSSL", "Ours_AES256_ECB_AesNi", "OpenSSL_AES256_ECB", "-", kBytes},
        {"SHA-1 / OpenSSL without SHA-NI", "Ours_SHA1", "OpenSSL_SHA1", ">= 0.9", kBytes},
        {"paired: SHA-1 / OpenSSL without SHA-NI", "paired Ours_SHA1", "paired OpenSSL_SHA1", ">= 0.9", kBytes},
        {"SHA-1 portable / OpenSSL without SHA-NI", "Ours_SHA1_Portable", "OpenSSL_SHA1", ">= 0.9", kBytes},
        {"paired: SHA-1 portable / OpenSSL", "paired Ours_SHA1_Portable", "paired OpenSSL_SHA1 (portable pair)",
         ">= 0.9", kBytes},
    });

const uint8_t kKey[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                          0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca,
                          0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// One call over an 8 KiB buffer; the function owns whatever it works on. Empty when the
// operation is not available here.
using Op = std::function<void()>;

std::shared_ptr<std::vector<uint8_t>> Buffer() {
    auto b = std::make_shared<std::vector<uint8_t>>(kBuffer);
    for (size_t i = 0; i < b->size(); ++i) (*b)[i] = uint8_t(i * 131 + 7);
    return b;
}

// ---- our side

Op OursDesCbc(int32_t type) {
    CipherMode* raw = nullptr;
    if (NVCryptDesCreateContext(&raw, type, CBC, kIv, kKey) != NOERROR) return {};
    std::shared_ptr<CipherMode> ctx(raw, [](CipherMode* c) { NVCryptDesDestroyContext(&c); });
    return [ctx, buf = Buffer()] {
        NVCryptDesEncrypt(ctx.get(), buf->data(), uint32_t(buf->size()));
        benchmark::DoNotOptimize(buf->data());
    };
}

Op OursMac(int32_t type) {
    return [type, buf = Buffer()] {
        uint8_t mac[8];
        NVCryptDesCertificateOnce(type, kKey, buf->data(), int32_t(buf->size()), mac);
        benchmark::DoNotOptimize(mac);
    };
}

Op OursAes(uint32_t keyWords, bool cbc, AesCipher::Impl impl) {
    if (impl == AesCipher::Impl::Hardware && !AesCipher::HardwareAvailable()) return {};
    auto* cipher = new AesCipher(kKey, keyWords, impl);
    std::shared_ptr<CipherMode> mode;
    if (cbc) {
        mode = std::make_shared<CbcMode>(cipher, kIv);
    } else {
        mode = std::make_shared<EcbMode>(cipher);
    }
    return [mode, buf = Buffer()] {
        mode->EncryptBlocks(buf->data(), buf->size() / 16);
        benchmark::DoNotOptimize(buf->data());
    };
}

Op OursSha1() {
    return [buf = Buffer()] {
        uint8_t digest[20];
        NVCryptShaOnce(buf->data(), uint32_t(buf->size()), digest);
        benchmark::DoNotOptimize(digest);
    };
}

// The portable compression alone on the same blocks, with the one padding block a digest of
// 8 KiB adds.
Op OursSha1Portable() {
    return [buf = Buffer()] {
        static const uint8_t padding[64] = {0x80};
        uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
        Sha1CompressBlocksPortable(h, buf->data(), buf->size() / 64);
        Sha1CompressBlocksPortable(h, padding, 1);
        benchmark::DoNotOptimize(h);
    };
}

// ---- OpenSSL

// Single DES needs OpenSSL 3's legacy provider; loading it also keeps the default one.
void LoadProviders() {
    static const bool loaded = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return true;
    }();
    (void)loaded;
}

Op OpenSslEvp(const char* name) {
    LoadProviders();
    std::shared_ptr<EVP_CIPHER> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr), EVP_CIPHER_free);
    if (!cipher) return {};
    std::shared_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher.get(), kKey, kIv, nullptr) != 1) return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return [cipher, ctx, buf = Buffer()] {
        int n = 0;
        EVP_EncryptUpdate(ctx.get(), buf->data(), &n, buf->data(), int(buf->size()));
        benchmark::DoNotOptimize(buf->data());
    };
}

// OpenSSL's low-level AES functions run its table-driven code, whatever the processor has.
Op OpenSslAesTables(int bits) {
    auto key = std::make_shared<AES_KEY>();
    AES_set_encrypt_key(kKey, bits, key.get());
    auto iv = std::make_shared<std::vector<uint8_t>>(kIv, kIv + 16);
    return [key, iv, buf = Buffer()] {
        AES_cbc_encrypt(buf->data(), buf->data(), buf->size(), key.get(), iv->data(), AES_ENCRYPT);
        benchmark::DoNotOptimize(buf->data());
    };
}

// OpenSSL as it runs on a processor without AES-NI. It reads its processor-feature mask as it
// is loaded, so a second copy of the library is loaded, into a link-map namespace of its own,
// with the AES-NI bit (57 of the first word) masked as well as the SHA bit main.cpp masks.
struct MaskedOpenSsl {
    decltype(&EVP_CIPHER_fetch) fetch;
    decltype(&EVP_CIPHER_free) cipherFree;
    decltype(&EVP_CIPHER_CTX_new) ctxNew;
    decltype(&EVP_CIPHER_CTX_free) ctxFree;
    decltype(&EVP_EncryptInit_ex2) init;
    decltype(&EVP_CIPHER_CTX_set_padding) setPadding;
    decltype(&EVP_EncryptUpdate) update;
};

const MaskedOpenSsl* Masked() {
    static const MaskedOpenSsl* const masked = []() -> const MaskedOpenSsl* {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&EVP_EncryptUpdate), &info) == 0 || info.dli_fname == nullptr)
            return nullptr;
        // The namespace brings a second copy of the C library, whose thread-specific keys are
        // numbered from 0 like the first copy's: both OpenSSLs would keep their per-thread state
        // under the same keys and free each other's at exit. Keys taken in the second copy
        // first move the masked OpenSSL's out of the way.
        Lmid_t lm = LM_ID_NEWLM;
        void* libc = dlmopen(LM_ID_NEWLM, "libc.so.6", RTLD_NOW);
        if (libc == nullptr || dlinfo(libc, RTLD_DI_LMID, &lm) != 0) return nullptr;
        using KeyCreate = int (*)(pthread_key_t*, void (*)(void*));
        auto keyCreate = reinterpret_cast<KeyCreate>(dlsym(libc, "pthread_key_create"));
        if (keyCreate == nullptr) return nullptr;
        for (int i = 0; i < 64; ++i) {
            pthread_key_t unused;
            keyCreate(&unused, nullptr);
        }
        const char* old = std::getenv("OPENSSL_ia32cap");
        const std::string saved = old != nullptr ? old : "";
        setenv("OPENSSL_ia32cap", "~0x200000000000000:~0x20000000", 1);
        void* h = dlmopen(lm, info.dli_fname, RTLD_NOW | RTLD_LOCAL);
        auto* m = new MaskedOpenSsl{};
        bool ok = h != nullptr;
        auto bind = [&](auto& fn, const char* name) {
            fn = ok ? reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name)) : nullptr;
            ok = ok && fn != nullptr;
        };
        bind(m->fetch, "EVP_CIPHER_fetch");
        bind(m->cipherFree, "EVP_CIPHER_free");
        bind(m->ctxNew, "EVP_CIPHER_CTX_new");
        bind(m->ctxFree, "EVP_CIPHER_CTX_free");
        bind(m->init, "EVP_EncryptInit_ex2");
        bind(m->setPadding, "EVP_CIPHER_CTX_set_padding");
        bind(m->update, "EVP_EncryptUpdate");
        // The copy is set up while the mask is still in the environment.
        decltype(&OPENSSL_init_crypto) initCrypto = nullptr;
        bind(initCrypto, "OPENSSL_init_crypto");
        ok = ok && initCrypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
        if (old != nullptr) setenv("OPENSSL_ia32cap", saved.c_str(), 1);
        else unsetenv("OPENSSL_ia32cap");
        if (ok) return m;
        delete m;
        return nullptr;
    }();
    return masked;
}

Op OpenSslAesNoNi(const char* name) {
    const MaskedOpenSsl* m = Masked();
    if (m == nullptr) return {};
    std::shared_ptr<EVP_CIPHER> cipher(m->fetch(nullptr, name, nullptr), m->cipherFree);
    if (!cipher) return {};
    std::shared_ptr<EVP_CIPHER_CTX> ctx(m->ctxNew(), m->ctxFree);
    if (!ctx || m->init(ctx.get(), cipher.get(), kKey, kIv, nullptr) != 1) return {};
    m->setPadding(ctx.get(), 0);
    return [m, cipher, ctx, buf = Buffer()] {
        int n = 0;
        m->update(ctx.get(), buf->data(), &n, buf->data(), int(buf->size()));
        benchmark::DoNotOptimize(buf->data());
    };
}

Op OpenSslSha1() {
    return [buf = Buffer()] {
        uint8_t digest[20];
        SHA1(buf->data(), buf->size(), digest);
        benchmark::DoNotOptimize(digest);
    };
}

// ---- registration

struct Named {
    const char* name;
    std::function<Op()> make;
};

const Named kOps[] = {
    {"Ours_DES_CBC", [] { return OursDesCbc(DES); }},
    {"OpenSSL_DES_CBC", [] { return OpenSslEvp("DES-CBC"); }},
    {"Ours_DES3_CBC", [] { return OursDesCbc(DES3); }},
    {"OpenSSL_DES3_CBC", [] { return OpenSslEvp("DES-EDE-CBC"); }},
    {"Ours_DES_MAC", [] { return OursMac(DES); }},
    {"Ours_DES3_MAC", [] { return OursMac(DES3); }},
    {"Ours_AES128_CBC_Portable", [] { return OursAes(4, true, AesCipher::Impl::Portable); }},
    {"OpenSSL_AES128_CBC_NoAesNi", [] { return OpenSslAesNoNi("AES-128-CBC"); }},
    {"OpenSSL_AES128_CBC_Tables", [] { return OpenSslAesTables(128); }},
    {"Ours_AES256_CBC_Portable", [] { return OursAes(8, true, AesCipher::Impl::Portable); }},
    {"OpenSSL_AES256_CBC_NoAesNi", [] { return OpenSslAesNoNi("AES-256-CBC"); }},
    {"Ours_AES128_ECB_Portable", [] { return OursAes(4, false, AesCipher::Impl::Portable); }},
    {"OpenSSL_AES128_ECB_NoAesNi", [] { return OpenSslAesNoNi("AES-128-ECB"); }},
    {"Ours_AES256_ECB_Portable", [] { return OursAes(8, false, AesCipher::Impl::Portable); }},
    {"OpenSSL_AES256_ECB_NoAesNi", [] { return OpenSslAesNoNi("AES-256-ECB"); }},
    {"Ours_AES128_CBC_AesNi", [] { return OursAes(4, true, AesCipher::Impl::Hardware); }},
    {"OpenSSL_AES128_CBC", [] { return OpenSslEvp("AES-128-CBC"); }},
    {"Ours_AES256_CBC_AesNi", [] { return OursAes(8, true, AesCipher::Impl::Hardware); }},
    {"OpenSSL_AES256_CBC", [] { return OpenSslEvp("AES-256-CBC"); }},
    {"Ours_AES128_ECB_AesNi", [] { return OursAes(4, false, AesCipher::Impl::Hardware); }},
    {"OpenSSL_AES128_ECB", [] { return OpenSslEvp("AES-128-ECB"); }},
    {"Ours_AES256_ECB_AesNi", [] { return OursAes(8, false, AesCipher::Impl::Hardware); }},
    {"OpenSSL_AES256_ECB", [] { return OpenSslEvp("AES-256-ECB"); }},
    {"Ours_SHA1", OursSha1},
    {"Ours_SHA1_Portable", OursSha1Portable},
    {"OpenSSL_SHA1", OpenSslSha1},
};

// The pairs with a goal: ours, the comparison, and the names their times are kept under.
struct Pair {
    const char* ours;
    const char* theirs;
    const char* oursKey;
    const char* theirsKey;
};

const Pair kPairs[] = {
    {"Ours_DES_CBC", "OpenSSL_DES_CBC", "Ours_DES_CBC", "OpenSSL_DES_CBC"},
    {"Ours_DES3_CBC", "OpenSSL_DES3_CBC", "Ours_DES3_CBC", "OpenSSL_DES3_CBC"},
    {"Ours_DES_MAC", "Ours_DES_CBC", "Ours_DES_MAC", "Ours_DES_CBC (MAC pair)"},
    {"Ours_DES3_MAC", "Ours_DES3_CBC", "Ours_DES3_MAC", "Ours_DES3_CBC (MAC pair)"},
    {"Ours_AES128_CBC_Portable", "OpenSSL_AES128_CBC_NoAesNi", "Ours_AES128_CBC_Portable",
     "OpenSSL_AES128_CBC_NoAesNi"},
    {"Ours_AES128_CBC_AesNi", "OpenSSL_AES128_CBC", "Ours_AES128_CBC_AesNi", "OpenSSL_AES128_CBC"},
    {"Ours_SHA1", "OpenSSL_SHA1", "Ours_SHA1", "OpenSSL_SHA1"},
    {"Ours_SHA1_Portable", "OpenSSL_SHA1", "Ours_SHA1_Portable", "OpenSSL_SHA1 (portable pair)"},
};

Op Make(const char* name) {
    for (const auto& op : kOps) {
        if (std::string(op.name) == name) return op.make();
    }
    return {};
}

const bool kRegistered = [] {
    for (const auto& op : kOps) {
        benchmark::RegisterBenchmark(op.name, [&op](benchmark::State& state) {
            Op run = op.make();
            if (!run) return state.SkipWithError("not available here");
            nvbench::Timed(state, op.name, run);
            state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
        });
    }
    for (const auto& p : kPairs) {
        const std::string name = std::string("Paired_") + p.ours + "_vs_" + p.theirs;
        benchmark::RegisterBenchmark(name.c_str(), [&p](benchmark::State& state) {
            Op a = Make(p.ours), b = Make(p.theirs);
            if (!a || !b) return state.SkipWithError("not available here");
            nvbench::Paired(state, p.oursKey, p.theirsKey, a, b);
        });
    }
    return true;
}();

}  // namespace
