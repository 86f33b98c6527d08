// EC-161 against OpenSSL 3's binary curve B-163 (sect163r2) in the same run: shared secret
// vs ECDH, verification vs ECDSA verification, and key-pair generation. Each pair is timed
// twice: as separate benchmarks (absolute times) and interleaved in one benchmark, one call
// of each per iteration, so that the ratio is not skewed by load that comes and goes. The
// ratios (EC-161 time / OpenSSL time) are printed after the run.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_report.h"
#include "bignum.h"
#include "nvcrypt.h"

namespace {

using nvbench::Paired;
using nvbench::Timed;

// These are the goals and names printed after the run. The "paired" names are the ones Paired
// records from its ours and theirs arguments, and "-" marks lines with no goal.
const bool kReport = nvbench::AddSection(
    "EC-161 against OpenSSL B-163 (ratio = EC-161 time / OpenSSL time)",
    {
        {"shared secret / ECDH", "EC161_SharedSecret", "OpenSSL_B163_ECDH", "<= 0.5"},
        {"verification / ECDSA verification", "EC161_Verify", "OpenSSL_B163_ECDSA_Verify", "<= 1.0"},
        {"key-pair generation / key generation", "EC161_GenerateKeyPair", "OpenSSL_B163_KeyGen", "-"},
        {"paired: shared secret / ECDH", "paired EC161_SharedSecret", "paired OpenSSL_B163_ECDH", "<= 0.5"},
        {"paired: verification / ECDSA verification", "paired EC161_Verify", "paired OpenSSL_B163_ECDSA_Verify",
         "<= 1.0"},
        {"paired: key pair / key generation", "paired EC161_GenerateKeyPair", "paired OpenSSL_B163_KeyGen", "-"},
    });

// The seed is fixed, so every run draws the same bytes. The fixture and the ECDSA benchmark share
// this generator, so which bytes each one gets depends on the order in which they first run.
std::mt19937_64 rng(163);

std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
}

struct Ec161Fixture {
    EC161Context* ctx = nullptr;
    uint8_t privA[21], pubA[22], privB[21], pubB[22];
    uint8_t sig[42], hash[20];

    // Makes two private keys from 24 random bytes each, their public keys, and then a signature by
    // A. EC161_Verify confirms that signature before it times anything.
    Ec161Fixture() {
        NVCryptEC161CreateContext(&ctx, 1);
        auto a = RandomBytes(24), b = RandomBytes(24);
        NVCryptEC161SetupPrivateKey(ctx, privA, a.data(), 24);
        NVCryptEC161SetupPrivateKey(ctx, privB, b.data(), 24);
        NVCryptEC161GetPublicKey(ctx, privA, pubA);
        NVCryptEC161GetPublicKey(ctx, privB, pubB);
        Sign();
    }
    ~Ec161Fixture() { NVCryptEC161DestroyContext(&ctx); }

    // Nyberg-Rueppel signature by A of a random hash: c = (x(uG) + f) mod n, d = (u - s c) mod n.
    void Sign() {
        BigNumber n;
        // n is loaded from RecordOrder, and each value below is reduced by it.
        n.SetBytesBE(RecordOrder(), 21);
        auto hb = RandomBytes(20);
        std::memcpy(hash, hb.data(), 20);
        // u is reduced mod n before use, so the nonce passed to MultiplyG lies in [0, n).
        auto ub = RandomBytes(21);
        BigNumber u;
        u.SetBytesBE(ub.data(), 21);
        u.Mod(n);
        uint8_t ubytes[21], v[42];
        u.GetBytesBE(ubytes, 21);
        NVCryptEC161MultiplyG(ctx, ubytes, 21, v);
        BigNumber c, f, s;
        // The first 21 bytes of v are read as x(uG), and c becomes (x mod n + f) mod n.
        c.SetBytesBE(v, 21);
        c.Mod(n);
        f.SetBytesBE(hash, 20);
        c.Add(f);
        c.Mod(n);
        s.SetBytesBE(privA, 21);
        BigNumber sc;   // s*c mod n from word products
        // Horner over c's 32-bit words from the top: sc = sc*2^32 + s*c_i, reduced at each step.
        // With two words c1, c0: after c1, sc = s*c1 mod n; after c0, sc = (s*c1*2^32 + s*c0) mod
        // n = s*c mod n.
        for (int i = c.Length() - 1; i >= 0; --i) {
            sc.ShiftLeft(32);
            BigNumber t(s);
            t.MultiplyWord(c.Word(i));
            sc.Add(t);
            sc.Mod(n);
        }
        // u and sc are both below n, so adding n first keeps u + n - sc positive before the final
        // reduction. Without it, the subtraction would go below zero whenever sc > u.
        BigNumber d(u);
        d.Add(n);
        d.Subtract(sc);
        d.Mod(n);
        // The signature is c then d, 21 big-endian bytes each, which is the layout
        // NVCryptEC161Verify is given.
        c.GetBytesBE(sig, 21);
        d.GetBytesBE(sig + 21, 21);
    }

    // These are the 21 big-endian bytes that Sign loads as n.
    static const uint8_t* RecordOrder() {
        static const uint8_t n[21] = {0x01, 0xE9, 0x13, 0x1A, 0xBF, 0x0B, 0x76, 0x72, 0xA0, 0x7A, 0x44,
                                      0xBE, 0x6A, 0xA1, 0xF7, 0xBD, 0x46, 0x8B, 0x42, 0x7B, 0x11};
        return n;
    }
};

// Built on first use and shared by every EC-161 benchmark, including the paired ones.
Ec161Fixture& Ec161() {
    static Ec161Fixture f;
    return f;
}

void EC161_SharedSecret(benchmark::State& state) {
    auto& f = Ec161();
    uint8_t secret[21];
    Timed(state, "EC161_SharedSecret", [&] {
        // A failing call marks the benchmark as skipped with "secret", and DoNotOptimize keeps the
        // result from being discarded.
        if (NVCryptEC161SharedSecret(f.ctx, f.privA, f.pubB, secret) != NOERROR) state.SkipWithError("secret");
        benchmark::DoNotOptimize(secret);
    });
}

void EC161_Verify(benchmark::State& state) {
    auto& f = Ec161();
    // Verifies once before timing, so a fixture signature that does not verify skips the benchmark
    // instead of timing the rejection path.
    if (NVCryptEC161Verify(f.ctx, f.sig, f.pubA, f.hash) != NOERROR) {
        state.SkipWithError("signature does not verify");
        return;
    }
    Timed(state, "EC161_Verify", [&] {
        benchmark::DoNotOptimize(NVCryptEC161Verify(f.ctx, f.sig, f.pubA, f.hash));
    });
}

void EC161_GenerateKeyPair(benchmark::State& state) {
    auto& f = Ec161();
    // An already initialised generator is accepted too, and NVCryptRandomTerm runs once the timing
    // ends.
    const NVCRYPTERROR init = NVCryptRandomInit();
    if (init != NOERROR && init != ERRORRNDALREADYINIT) {
        state.SkipWithError("random generator");
        return;
    }
    uint8_t priv[21], pub[22];
    Timed(state, "EC161_GenerateKeyPair", [&] {
        benchmark::DoNotOptimize(NVCryptEC161GenerateKeyPair(f.ctx, priv, pub, nullptr, 0));
    });
    NVCryptRandomTerm();
}

EVP_PKEY* B163Key() {
    return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "sect163r2");
}

void OpenSSL_B163_ECDH(benchmark::State& state) {
    // Fresh keys are made for each run, and the peer is set once, so the timed loop holds only
    // EVP_PKEY_derive. len is reset to the buffer size on every call because the derivation
    // overwrites it.
    EVP_PKEY* a = B163Key();
    EVP_PKEY* b = B163Key();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
    if (!a || !b || !ctx || EVP_PKEY_derive_init(ctx) <= 0 || EVP_PKEY_derive_set_peer(ctx, b) <= 0) {
        state.SkipWithError("OpenSSL set-up");
    } else {
        uint8_t secret[64];
        Timed(state, "OpenSSL_B163_ECDH", [&] {
            size_t len = sizeof secret;
            benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, secret, &len));
        });
    }
    // This runs whether set-up succeeded or not, so the context and keys are released on both
    // paths.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
}

void OpenSSL_B163_ECDSA_Verify(benchmark::State& state) {
    // The signature is made over 20 random bytes and verified once; only a verify result of
    // exactly 1 lets the timed loop run.
    EVP_PKEY* key = B163Key();
    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(key, nullptr);
    uint8_t digest[20], sig[128];
    size_t siglen = sizeof sig;
    auto d = RandomBytes(20);
    std::memcpy(digest, d.data(), 20);
    if (!key || !sctx || !vctx || EVP_PKEY_sign_init(sctx) <= 0 ||
        EVP_PKEY_sign(sctx, sig, &siglen, digest, 20) <= 0 || EVP_PKEY_verify_init(vctx) <= 0 ||
        EVP_PKEY_verify(vctx, sig, siglen, digest, 20) != 1) {
        state.SkipWithError("OpenSSL set-up");
    } else {
        Timed(state, "OpenSSL_B163_ECDSA_Verify", [&] {
            benchmark::DoNotOptimize(EVP_PKEY_verify(vctx, sig, siglen, digest, 20));
        });
    }
    EVP_PKEY_CTX_free(sctx);
    EVP_PKEY_CTX_free(vctx);
    EVP_PKEY_free(key);
}

void OpenSSL_B163_KeyGen(benchmark::State& state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 ||
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_sect163r2) <= 0) {
        state.SkipWithError("OpenSSL set-up");
    } else {
        // Each iteration makes a new key and frees it, so EVP_PKEY_free is part of the recorded
        // time.
        Timed(state, "OpenSSL_B163_KeyGen", [&] {
            EVP_PKEY* k = nullptr;
            benchmark::DoNotOptimize(EVP_PKEY_keygen(ctx, &k));
            EVP_PKEY_free(k);
        });
    }
    EVP_PKEY_CTX_free(ctx);
}

// OpenSSL's side of the paired runs, set up once.
struct OpenSslB163 {
    EVP_PKEY* a = nullptr;
    EVP_PKEY* b = nullptr;
    EVP_PKEY_CTX* derive = nullptr;
    EVP_PKEY_CTX* verify = nullptr;
    EVP_PKEY_CTX* keygen = nullptr;
    uint8_t digest[20] = {};
    uint8_t sig[128] = {};
    size_t siglen = sizeof sig;
    // ok is true only when every set-up step succeeded and one trial verification returned 1;
    // otherwise the paired benchmarks skip.
    bool ok = false;

    OpenSslB163() {
        a = B163Key();
        b = B163Key();
        // An early return here leaves the contexts null and ok false.
        if (!a || !b) return;
        derive = EVP_PKEY_CTX_new(a, nullptr);
        verify = EVP_PKEY_CTX_new(a, nullptr);
        EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(a, nullptr);
        keygen = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        const bool set = derive && verify && sign && keygen && EVP_PKEY_derive_init(derive) > 0 &&
                         EVP_PKEY_derive_set_peer(derive, b) > 0 && EVP_PKEY_sign_init(sign) > 0 &&
                         EVP_PKEY_sign(sign, sig, &siglen, digest, 20) > 0 && EVP_PKEY_verify_init(verify) > 0 &&
                         EVP_PKEY_keygen_init(keygen) > 0 &&
                         EVP_PKEY_CTX_set_ec_paramgen_curve_nid(keygen, NID_sect163r2) > 0;
        // The signing context is needed only to produce sig, so it is freed here whether set-up
        // succeeded or not.
        EVP_PKEY_CTX_free(sign);
        ok = set && EVP_PKEY_verify(verify, sig, siglen, digest, 20) == 1;
    }
    ~OpenSslB163() {
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_CTX_free(verify);
        EVP_PKEY_CTX_free(keygen);
        EVP_PKEY_free(a);
        EVP_PKEY_free(b);
    }
};

void Paired_SharedSecret(benchmark::State& state) {
    auto& f = Ec161();
    // A new OpenSSL side, with new keys, is built each time this function runs and freed when it
    // returns, while the EC-161 side is the shared fixture.
    OpenSslB163 o;
    if (!o.ok) {
        state.SkipWithError("OpenSSL set-up");
        return;
    }
    uint8_t secret[21], theirs[64];
    // Recorded as "paired EC161_SharedSecret" and "paired OpenSSL_B163_ECDH", the names on the
    // section's paired line.
    Paired(state, "EC161_SharedSecret", "OpenSSL_B163_ECDH",
           [&] { benchmark::DoNotOptimize(NVCryptEC161SharedSecret(f.ctx, f.privA, f.pubB, secret)); },
           [&] {
               size_t len = sizeof theirs;
               benchmark::DoNotOptimize(EVP_PKEY_derive(o.derive, theirs, &len));
           });
}

void Paired_Verify(benchmark::State& state) {
    auto& f = Ec161();
    OpenSslB163 o;
    if (!o.ok) {
        state.SkipWithError("OpenSSL set-up");
        return;
    }
    Paired(state, "EC161_Verify", "OpenSSL_B163_ECDSA_Verify",
           [&] { benchmark::DoNotOptimize(NVCryptEC161Verify(f.ctx, f.sig, f.pubA, f.hash)); },
           [&] { benchmark::DoNotOptimize(EVP_PKEY_verify(o.verify, o.sig, o.siglen, o.digest, 20)); });
}

void Paired_GenerateKeyPair(benchmark::State& state) {
    auto& f = Ec161();
    OpenSslB163 o;
    // Both the OpenSSL set-up and the random generator must be ready, and an already initialised
    // generator counts as ready.
    const NVCRYPTERROR init = NVCryptRandomInit();
    if (!o.ok || (init != NOERROR && init != ERRORRNDALREADYINIT)) {
        state.SkipWithError("set-up");
        return;
    }
    uint8_t priv[21], pub[22];
    Paired(state, "EC161_GenerateKeyPair", "OpenSSL_B163_KeyGen",
           [&] { benchmark::DoNotOptimize(NVCryptEC161GenerateKeyPair(f.ctx, priv, pub, nullptr, 0)); },
           [&] {
               EVP_PKEY* k = nullptr;
               benchmark::DoNotOptimize(EVP_PKEY_keygen(o.keygen, &k));
               EVP_PKEY_free(k);
           });
    NVCryptRandomTerm();
}

}  // namespace

// Registration order sets the order in which these run, so the paired comparisons come before the
// separate ones.
BENCHMARK(Paired_SharedSecret)->Unit(benchmark::kMicrosecond);
BENCHMARK(Paired_Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(Paired_GenerateKeyPair)->Unit(benchmark::kMicrosecond);
BENCHMARK(EC161_SharedSecret)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_B163_ECDH)->Unit(benchmark::kMicrosecond);
BENCHMARK(EC161_Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_B163_ECDSA_Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(EC161_GenerateKeyPair)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_B163_KeyGen)->Unit(benchmark::kMicrosecond);
