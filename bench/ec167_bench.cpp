// EC-167 shared secret and signature verification beside OpenSSL 3's B-163 (sect163r2) ECDH
// and ECDSA verification. The separate OpenSSL timings are those of ec_bench.cpp; the paired
// benchmarks time both sides in the same loop. Ratios are EC-167 time / OpenSSL time.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_report.h"
#include "nvcrypt.h"

namespace {

// The ours and theirs names must match the keys that Timed and Paired record. The plain OpenSSL
// names are filled by ec_bench.cpp's separate benchmarks. The paired ones carry the suffix
// "(EC-167 run)" so they do not overwrite the keys of ec_bench.cpp's own paired runs. A line whose
// names are missing from the table is not printed.
const bool kReport = nvbench::AddSection(
    "EC-167 against OpenSSL B-163 (ratio = EC-167 time / OpenSSL time)",
    {
        {"shared secret / ECDH", "EC167_SharedSecret", "OpenSSL_B163_ECDH", "<= 0.15"},
        {"verification / ECDSA verification", "EC167_Verify", "OpenSSL_B163_ECDSA_Verify", "<= 1.0"},
        {"paired: shared secret / ECDH", "paired EC167_SharedSecret", "paired OpenSSL_B163_ECDH (EC-167 run)",
         "<= 0.15"},
        {"paired: verification / ECDSA verification", "paired EC167_Verify",
         "paired OpenSSL_B163_ECDSA_Verify (EC-167 run)", "<= 1.0"},
    });

using Bytes = std::vector<uint8_t>;

// A set-up failure ends the program at once instead of skipping the benchmark, so no later timing
// runs against a half-built side.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "ec167 bench: %s failed\n", what);
        std::abort();
    }
}

// EC-167 side: a context, two key pairs and a signature of a test signer.
struct Ec167Side {
    EC167Context* ctx = nullptr;
    Bytes privA = Bytes(21), pubA = Bytes(21), privB = Bytes(21), pubB = Bytes(21);
    Bytes sig, hash = Bytes(20);

    // Builds fixed keys, so every run times the same inputs. The constructor then signs the hash
    // and checks its own signature, aborting if EC-167 rejects it, so the timed verifications take
    // the accepting path.
    Ec167Side() {
        Check(NVCryptEC167CreateContext(&ctx, 1) == NOERROR, "EC-167 context");
        for (int i = 0; i < 21; ++i) {
            privA[i] = static_cast<uint8_t>(0x13 * i + 7);
            privB[i] = static_cast<uint8_t>(0x2B * i + 1);
        }
        privA[0] = 0x2A;
        privB[0] = 0x1C;
        Check(NVCryptEC167GetPublicKey(ctx, privA.data(), pubA.data()) == NOERROR, "EC-167 key A");
        Check(NVCryptEC167GetPublicKey(ctx, privB.data(), pubB.data()) == NOERROR, "EC-167 key B");
        // These are the same 20 hash bytes that OpenSslSide uses, so both sides verify a signature
        // over equal input.
        for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(i * 7 + 3);
        Sign();
        Check(NVCryptEC167Verify(ctx, sig.data(), pubA.data(), hash.data()) == NOERROR, "EC-167 signature");
    }
    ~Ec167Side() { NVCryptEC167DestroyContext(&ctx); }

    // Nyberg-Rueppel: V = u*G, c = (x(V) + f) mod n, d = (u - s*c) mod n.
    void Sign() {
        // The nonce u is fixed, and its public key v supplies the x value from which c is
        // computed.
        Bytes u(21), v(21);
        for (int i = 0; i < 21; ++i) u[i] = static_cast<uint8_t>(0x5D * i + 11);
        u[0] = 0x33;
        Check(NVCryptEC167GetPublicKey(ctx, u.data(), v.data()) == NOERROR, "EC-167 nonce");
        // Only the low seven bits of the leading byte are kept before v is read as the number x.
        v[0] &= 0x7F;
        BN_CTX* bc = BN_CTX_new();
        BIGNUM* n = nullptr;
        BN_hex2bn(&n, "4000000000000000000004CA549CBF6D09FC17D3DF");  // order of set 1
        BIGNUM* x = BN_bin2bn(v.data(), 21, nullptr);
        BIGNUM* f = BN_bin2bn(hash.data(), 20, nullptr);
        BIGNUM* s = BN_bin2bn(privA.data(), 21, nullptr);
        BIGNUM* ub = BN_bin2bn(u.data(), 21, nullptr);
        BIGNUM* c = BN_new();
        BIGNUM* d = BN_new();
        // Computes c = (x + f) mod n, then d = s*c mod n, then d = (ub - d) mod n. BN_mod_sub
        // leaves its result in [0, n), so d needs no further correction even though ub is not
        // reduced first.
        BN_mod_add(c, x, f, n, bc);
        BN_mod_mul(d, s, c, n, bc);
        BN_mod_sub(d, ub, d, n, bc);
        // The signature is 42 bytes: c big-endian in the first 21 and d in the last 21, each
        // left-padded with zeros.
        sig.assign(42, 0);
        BN_bn2binpad(c, sig.data(), 21);
        BN_bn2binpad(d, sig.data() + 21, 21);
        // Every BIGNUM and the BN context are freed here; nothing from the arithmetic outlives
        // Sign.
        for (BIGNUM* b : {n, x, f, s, ub, c, d}) BN_free(b);
        BN_CTX_free(bc);
    }
};

// OpenSSL side: two sect163r2 keys, a prepared ECDH derivation and an ECDSA signature.
struct OpenSslSide {
    EVP_PKEY* a = nullptr;
    EVP_PKEY* b = nullptr;
    EVP_PKEY_CTX* derive = nullptr;
    EVP_PKEY_CTX* verify = nullptr;
    Bytes sig, hash = Bytes(20);

    OpenSslSide() {
        a = EVP_EC_gen("sect163r2");
        b = EVP_EC_gen("sect163r2");
        Check(a != nullptr && b != nullptr, "sect163r2 keys (is B-163 in this OpenSSL?)");
        derive = EVP_PKEY_CTX_new(a, nullptr);
        Check(EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, b) == 1, "ECDH set-up");
        for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(i * 7 + 3);
        EVP_PKEY_CTX* sc = EVP_PKEY_CTX_new(a, nullptr);
        size_t len = 0;
        // The first sign call, with a null buffer, only reports a size. The second writes the
        // signature and may set len lower, hence the second resize.
        Check(EVP_PKEY_sign_init(sc) == 1 && EVP_PKEY_sign(sc, nullptr, &len, hash.data(), 20) == 1, "ECDSA size");
        sig.resize(len);
        Check(EVP_PKEY_sign(sc, sig.data(), &len, hash.data(), 20) == 1, "ECDSA sign");
        sig.resize(len);
        EVP_PKEY_CTX_free(sc);
        verify = EVP_PKEY_CTX_new(a, nullptr);
        Check(EVP_PKEY_verify_init(verify) == 1, "ECDSA verify set-up");
        // One verification runs before timing, so a set-up that OpenSSL rejects aborts instead of
        // timing the failure path.
        Check(EVP_PKEY_verify(verify, sig.data(), sig.size(), hash.data(), 20) == 1, "ECDSA verify");
    }
    ~OpenSslSide() {
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_CTX_free(verify);
        EVP_PKEY_free(a);
        EVP_PKEY_free(b);
    }
    void Derive(uint8_t* out) {
        // len starts as the size of the caller's buffer, which is 64 bytes in the paired
        // benchmark; a failed derivation aborts.
        size_t len = 64;
        Check(EVP_PKEY_derive(derive, out, &len) == 1, "ECDH");
    }
    void Verify() { Check(EVP_PKEY_verify(verify, sig.data(), sig.size(), hash.data(), 20) == 1, "ECDSA verify"); }
};

// Both sides are built on first use inside a benchmark, not at static initialisation, and every
// benchmark of this file shares them.
Ec167Side& Ours() {
    static Ec167Side s;
    return s;
}
OpenSslSide& Theirs() {
    static OpenSslSide s;
    return s;
}

// Records under the plain name, which the section's first line compares with ec_bench.cpp's
// OpenSSL_B163_ECDH.
void EC167_SharedSecret(benchmark::State& state) {
    Ec167Side& e = Ours();
    uint8_t secret[21];
    nvbench::Timed(state, "EC167_SharedSecret", [&] {
        NVCryptEC167SharedSecret(e.ctx, e.privA.data(), e.pubB.data(), secret);
        benchmark::DoNotOptimize(secret);
    });
}
BENCHMARK(EC167_SharedSecret)->Unit(benchmark::kMicrosecond);

void EC167_Verify(benchmark::State& state) {
    Ec167Side& e = Ours();
    nvbench::Timed(state, "EC167_Verify", [&] {
        benchmark::DoNotOptimize(NVCryptEC167Verify(e.ctx, e.sig.data(), e.pubA.data(), e.hash.data()));
    });
}
BENCHMARK(EC167_Verify)->Unit(benchmark::kMicrosecond);

// One EC-167 shared secret and one OpenSSL derivation run per iteration. Paired records them as
// "paired EC167_SharedSecret" and "paired OpenSSL_B163_ECDH (EC-167 run)".
void Paired_EC167_SharedSecret(benchmark::State& state) {
    Ec167Side& e = Ours();
    OpenSslSide& o = Theirs();
    uint8_t a[21], b[64];
    nvbench::Paired(
        state, "EC167_SharedSecret", "OpenSSL_B163_ECDH (EC-167 run)",
        [&] { NVCryptEC167SharedSecret(e.ctx, e.privA.data(), e.pubB.data(), a); }, [&] { o.Derive(b); });
}
BENCHMARK(Paired_EC167_SharedSecret)->Unit(benchmark::kMicrosecond);

void Paired_EC167_Verify(benchmark::State& state) {
    Ec167Side& e = Ours();
    OpenSslSide& o = Theirs();
    nvbench::Paired(
        state, "EC167_Verify", "OpenSSL_B163_ECDSA_Verify (EC-167 run)",
        [&] { benchmark::DoNotOptimize(NVCryptEC167Verify(e.ctx, e.sig.data(), e.pubA.data(), e.hash.data())); },
        [&] { o.Verify(); });
}
BENCHMARK(Paired_EC167_Verify)->Unit(benchmark::kMicrosecond);

}  // namespace
