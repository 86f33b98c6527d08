// Block ciphers, DES MAC and SHA-1 against OpenSSL 3 in the same run, on 8 KiB buffers.
// After the run the program prints, for each primitive, our throughput divided by the
// comparison's (above 1 means faster than the comparison).
//
// Comparisons: OpenSSL's EVP ciphers (single DES from the legacy provider; AES there takes
// the AES-NI path), OpenSSL's low-level AES functions for AES without AES-NI, OpenSSL's
// SHA-1 without its SHA instruction path (see main.cpp), and for the MACs our own CBC
// encipherment with the same cipher.
#include <benchmark/benchmark.h>
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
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
        {"2-key 3DES-CBC / OpenSSL", "Ours_DES3_CBC", "OpenSSL_DES3_CBC", ">= 1.0", kBytes},
        {"paired: DES MAC / our DES-CBC", "paired Ours_DES_MAC", "paired Ours_DES_CBC", ">= 0.9", kBytes},
        {"paired: 3DES MAC / our 3DES-CBC", "paired Ours_DES3_MAC", "paired Ours_DES3_CBC", ">= 0.9", kBytes},
        {"DES MAC / OpenSSL DES-CBC", "Ours_DES_MAC", "OpenSSL_DES_CBC", "-", kBytes},
        {"3DES MAC / OpenSSL 3DES-CBC", "Ours_DES3_MAC", "OpenSSL_DES3_CBC", "-", kBytes},
        {"AES-128-CBC portable / no AES-NI", "Ours_AES128_CBC_Portable", "OpenSSL_AES128_CBC_NoAesNi", ">= 1.0",
         kBytes},
        {"AES-256-CBC portable / no AES-NI", "Ours_AES256_CBC_Portable", "OpenSSL_AES256_CBC_NoAesNi", "-", kBytes},
        {"AES-128-ECB portable / no AES-NI", "Ours_AES128_ECB_Portable", "OpenSSL_AES128_ECB_NoAesNi", "-", kBytes},
        {"AES-256-ECB portable / no AES-NI", "Ours_AES256_ECB_Portable", "OpenSSL_AES256_ECB_NoAesNi", "-", kBytes},
        {"AES-128-CBC AES-NI / OpenSSL", "Ours_AES128_CBC_AesNi", "OpenSSL_AES128_CBC", ">= 0.8", kBytes},
        {"AES-256-CBC AES-NI / OpenSSL", "Ours_AES256_CBC_AesNi", "OpenSSL_AES256_CBC", "-", kBytes},
        {"AES-128-ECB AES-NI / OpenSSL", "Ours_AES128_ECB_AesNi", "OpenSSL_AES128_ECB", "-", kBytes},
        {"AES-256-ECB AES-NI / OpenSSL", "Ours_AES256_ECB_AesNi", "OpenSSL_AES256_ECB", "-", kBytes},
        {"SHA-1 / OpenSSL without SHA-NI", "Ours_SHA1", "OpenSSL_SHA1", ">= 0.9", kBytes},
        {"SHA-1 portable / OpenSSL without SHA-NI", "Ours_SHA1_Portable", "OpenSSL_SHA1", ">= 0.9", kBytes},
    });

// Runs fn once per iteration over the buffer and records the time.
template <class Fn>
void Measure(benchmark::State& state, const char* name, Fn&& fn) {
    nvbench::Timed(state, name, fn);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBuffer));
}

std::vector<uint8_t> Buffer() {
    std::vector<uint8_t> b(kBuffer);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + 7);
    return b;
}

const uint8_t kKey[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                          0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca,
                          0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ---- our side

void OursDesFamily(benchmark::State& state, int32_t type, const char* name) {
    CipherMode* ctx = nullptr;
    if (NVCryptDesCreateContext(&ctx, type, CBC, kIv, kKey) != NOERROR) return state.SkipWithError("create");
    auto buf = Buffer();
    Measure(state, name, [&] {
        NVCryptDesEncrypt(ctx, buf.data(), uint32_t(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    });
    NVCryptDesDestroyContext(&ctx);
}
void Ours_DES_CBC(benchmark::State& state) { OursDesFamily(state, DES, "Ours_DES_CBC"); }
void Ours_DES3_CBC(benchmark::State& state) { OursDesFamily(state, DES3, "Ours_DES3_CBC"); }

void OursMac(benchmark::State& state, int32_t type, const char* name) {
    auto buf = Buffer();
    uint8_t mac[8];
    Measure(state, name, [&] {
        NVCryptDesCertificateOnce(type, kKey, buf.data(), int32_t(buf.size()), mac);
        benchmark::DoNotOptimize(mac);
    });
}
void Ours_DES_MAC(benchmark::State& state) { OursMac(state, DES, "Ours_DES_MAC"); }
void Ours_DES3_MAC(benchmark::State& state) { OursMac(state, DES3, "Ours_DES3_MAC"); }

// The MAC and CBC with the same cipher alternating in one loop: the two do the same cipher
// work, so their ratio is best taken under the same load.
void PairedMacCbc(benchmark::State& state, int32_t type, const std::string& mac, const std::string& cbc) {
    CipherMode* ctx = nullptr;
    if (NVCryptDesCreateContext(&ctx, type, CBC, kIv, kKey) != NOERROR) return state.SkipWithError("create");
    auto buf = Buffer();
    uint8_t out[8];
    nvbench::Paired(
        state, mac, cbc,
        [&] {
            NVCryptDesCertificateOnce(type, kKey, buf.data(), int32_t(buf.size()), out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            NVCryptDesEncrypt(ctx, buf.data(), uint32_t(buf.size()));
            benchmark::DoNotOptimize(buf.data());
        });
    NVCryptDesDestroyContext(&ctx);
}
void Paired_DES_MAC_CBC(benchmark::State& s) { PairedMacCbc(s, DES, "Ours_DES_MAC", "Ours_DES_CBC"); }
void Paired_DES3_MAC_CBC(benchmark::State& s) { PairedMacCbc(s, DES3, "Ours_DES3_MAC", "Ours_DES3_CBC"); }

void OursAes(benchmark::State& state, uint32_t keyWords, bool cbc, AesCipher::Impl impl, const char* name) {
    if (impl == AesCipher::Impl::Hardware && !AesCipher::HardwareAvailable()) {
        return state.SkipWithError("no AES instructions on this CPU");
    }
    auto* cipher = new AesCipher(kKey, keyWords, impl);
    std::unique_ptr<CipherMode> mode;
    if (cbc) {
        mode = std::make_unique<CbcMode>(cipher, kIv);
    } else {
        mode = std::make_unique<EcbMode>(cipher);
    }
    auto buf = Buffer();
    Measure(state, name, [&] {
        mode->EncryptBlocks(buf.data(), buf.size() / 16);
        benchmark::DoNotOptimize(buf.data());
    });
}
void Ours_AES128_CBC_Portable(benchmark::State& s) { OursAes(s, 4, true, AesCipher::Impl::Portable, "Ours_AES128_CBC_Portable"); }
void Ours_AES256_CBC_Portable(benchmark::State& s) { OursAes(s, 8, true, AesCipher::Impl::Portable, "Ours_AES256_CBC_Portable"); }
void Ours_AES128_ECB_Portable(benchmark::State& s) { OursAes(s, 4, false, AesCipher::Impl::Portable, "Ours_AES128_ECB_Portable"); }
void Ours_AES256_ECB_Portable(benchmark::State& s) { OursAes(s, 8, false, AesCipher::Impl::Portable, "Ours_AES256_ECB_Portable"); }
void Ours_AES128_CBC_AesNi(benchmark::State& s) { OursAes(s, 4, true, AesCipher::Impl::Hardware, "Ours_AES128_CBC_AesNi"); }
void Ours_AES256_CBC_AesNi(benchmark::State& s) { OursAes(s, 8, true, AesCipher::Impl::Hardware, "Ours_AES256_CBC_AesNi"); }
void Ours_AES128_ECB_AesNi(benchmark::State& s) { OursAes(s, 4, false, AesCipher::Impl::Hardware, "Ours_AES128_ECB_AesNi"); }
void Ours_AES256_ECB_AesNi(benchmark::State& s) { OursAes(s, 8, false, AesCipher::Impl::Hardware, "Ours_AES256_ECB_AesNi"); }

void Ours_SHA1(benchmark::State& state) {
    auto buf = Buffer();
    uint8_t digest[20];
    Measure(state, "Ours_SHA1", [&] {
        NVCryptShaOnce(buf.data(), uint32_t(buf.size()), digest);
        benchmark::DoNotOptimize(digest);
    });
}

// The portable compression alone on the same blocks, with the one padding block a digest of
// 8 KiB adds.
void Ours_SHA1_Portable(benchmark::State& state) {
    auto buf = Buffer();
    const uint8_t padding[64] = {0x80};
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    Measure(state, "Ours_SHA1_Portable", [&] {
        Sha1CompressBlocksPortable(h, buf.data(), buf.size() / 64);
        Sha1CompressBlocksPortable(h, padding, 1);
        benchmark::DoNotOptimize(h);
    });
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

void OpenSslEvp(benchmark::State& state, const char* name, const char* label) {
    LoadProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) return state.SkipWithError("cipher not available");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, kKey, kIv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    auto buf = Buffer();
    Measure(state, label, [&] {
        int n = 0;
        EVP_EncryptUpdate(ctx, buf.data(), &n, buf.data(), int(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    });
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
void OpenSSL_DES_CBC(benchmark::State& s) { OpenSslEvp(s, "DES-CBC", "OpenSSL_DES_CBC"); }
void OpenSSL_DES3_CBC(benchmark::State& s) { OpenSslEvp(s, "DES-EDE-CBC", "OpenSSL_DES3_CBC"); }
void OpenSSL_AES128_CBC(benchmark::State& s) { OpenSslEvp(s, "AES-128-CBC", "OpenSSL_AES128_CBC"); }
void OpenSSL_AES256_CBC(benchmark::State& s) { OpenSslEvp(s, "AES-256-CBC", "OpenSSL_AES256_CBC"); }
void OpenSSL_AES128_ECB(benchmark::State& s) { OpenSslEvp(s, "AES-128-ECB", "OpenSSL_AES128_ECB"); }
void OpenSSL_AES256_ECB(benchmark::State& s) { OpenSslEvp(s, "AES-256-ECB", "OpenSSL_AES256_ECB"); }

// OpenSSL's low-level AES functions run its table-driven code, not the AES-NI path.
void OpenSslAesNoNi(benchmark::State& state, int bits, bool cbc, const char* name) {
    AES_KEY key;
    AES_set_encrypt_key(kKey, bits, &key);
    uint8_t iv[16];
    std::copy(kIv, kIv + 16, iv);
    auto buf = Buffer();
    Measure(state, name, [&] {
        if (cbc) {
            AES_cbc_encrypt(buf.data(), buf.data(), buf.size(), &key, iv, AES_ENCRYPT);
        } else {
            for (size_t i = 0; i < buf.size(); i += 16) AES_encrypt(buf.data() + i, buf.data() + i, &key);
        }
        benchmark::DoNotOptimize(buf.data());
    });
}
void OpenSSL_AES128_CBC_NoAesNi(benchmark::State& s) { OpenSslAesNoNi(s, 128, true, "OpenSSL_AES128_CBC_NoAesNi"); }
void OpenSSL_AES256_CBC_NoAesNi(benchmark::State& s) { OpenSslAesNoNi(s, 256, true, "OpenSSL_AES256_CBC_NoAesNi"); }
void OpenSSL_AES128_ECB_NoAesNi(benchmark::State& s) { OpenSslAesNoNi(s, 128, false, "OpenSSL_AES128_ECB_NoAesNi"); }
void OpenSSL_AES256_ECB_NoAesNi(benchmark::State& s) { OpenSslAesNoNi(s, 256, false, "OpenSSL_AES256_ECB_NoAesNi"); }

void OpenSSL_SHA1(benchmark::State& state) {
    auto buf = Buffer();
    uint8_t digest[20];
    Measure(state, "OpenSSL_SHA1", [&] {
        SHA1(buf.data(), buf.size(), digest);
        benchmark::DoNotOptimize(digest);
    });
}

}  // namespace

BENCHMARK(Ours_DES_CBC);
BENCHMARK(OpenSSL_DES_CBC);
BENCHMARK(Ours_DES3_CBC);
BENCHMARK(OpenSSL_DES3_CBC);
BENCHMARK(Ours_DES_MAC);
BENCHMARK(Ours_DES3_MAC);
BENCHMARK(Paired_DES_MAC_CBC);
BENCHMARK(Paired_DES3_MAC_CBC);
BENCHMARK(Ours_AES128_CBC_Portable);
BENCHMARK(OpenSSL_AES128_CBC_NoAesNi);
BENCHMARK(Ours_AES256_CBC_Portable);
BENCHMARK(OpenSSL_AES256_CBC_NoAesNi);
BENCHMARK(Ours_AES128_ECB_Portable);
BENCHMARK(OpenSSL_AES128_ECB_NoAesNi);
BENCHMARK(Ours_AES256_ECB_Portable);
BENCHMARK(OpenSSL_AES256_ECB_NoAesNi);
BENCHMARK(Ours_AES128_CBC_AesNi);
BENCHMARK(OpenSSL_AES128_CBC);
BENCHMARK(Ours_AES256_CBC_AesNi);
BENCHMARK(OpenSSL_AES256_CBC);
BENCHMARK(Ours_AES128_ECB_AesNi);
BENCHMARK(OpenSSL_AES128_ECB);
BENCHMARK(Ours_AES256_ECB_AesNi);
BENCHMARK(OpenSSL_AES256_ECB);
BENCHMARK(Ours_SHA1);
BENCHMARK(Ours_SHA1_Portable);
BENCHMARK(OpenSSL_SHA1);
