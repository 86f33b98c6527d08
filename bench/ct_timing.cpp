// Fixed-versus-random timing test of the EC private-key exports, printed after the ratios.
//
// For each export, calls with one fixed private key (the scalar 1, the shape that a leak of
// the bit length shows best) and calls with fresh random keys are interleaved in random
// order and timed one by one; Welch's t statistic compares the two classes. |t| above 4.5
// says the time depends on the key. The measurements are cropped at several percentiles (a
// loaded machine adds long outliers to either class) and the largest |t| is reported.
// NV_CT_SAMPLES sets the calls per class (default 4000; 0 skips the test).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "nvcrypt.h"

namespace {

using Op = std::function<void(const uint8_t* key)>;

struct Case {
    std::string label;
    Op op;
};

double WelchT(const std::vector<double>& a, const std::vector<double>& b) {
    auto stats = [](const std::vector<double>& v, double& mean, double& var) {
        mean = 0;
        for (double x : v) mean += x;
        mean /= double(v.size());
        var = 0;
        for (double x : v) var += (x - mean) * (x - mean);
        var /= double(v.size() - 1);
    };
    if (a.size() < 2 || b.size() < 2) return 0;
    double ma, va, mb, vb;
    stats(a, ma, va);
    stats(b, mb, vb);
    const double den = std::sqrt(va / double(a.size()) + vb / double(b.size()));
    return den > 0 ? (ma - mb) / den : 0;
}

// The largest |t| over the uncropped data and the data cropped at a few percentiles.
double MaxAbsT(const std::vector<double>& fixed, const std::vector<double>& random) {
    std::vector<double> all(fixed);
    all.insert(all.end(), random.begin(), random.end());
    std::sort(all.begin(), all.end());
    double worst = std::fabs(WelchT(fixed, random));
    for (double p : {0.5, 0.75, 0.9, 0.99}) {
        const double limit = all[size_t(p * double(all.size() - 1))];
        std::vector<double> f, r;
        for (double x : fixed)
            if (x <= limit) f.push_back(x);
        for (double x : random)
            if (x <= limit) r.push_back(x);
        worst = std::max(worst, std::fabs(WelchT(f, r)));
    }
    return worst;
}

// control: both classes draw random keys, which shows the noise floor of the statistic.
void RunCase(const Case& c, int samples, std::mt19937_64& rng, bool control = false) {
    uint8_t fixedKey[21] = {};
    fixedKey[20] = 1;
    std::vector<double> fixed, random;
    fixed.reserve(size_t(samples));
    random.reserve(size_t(samples));
    uint8_t key[21];
    // Warm-up, so that the first calls' cache misses fall on neither class.
    for (int i = 0; i < 20; ++i) c.op(fixedKey);
    while (int(fixed.size()) < samples || int(random.size()) < samples) {
        const bool useFixed = (rng() & 1) != 0;
        if (useFixed && int(fixed.size()) >= samples) continue;
        if (!useFixed && int(random.size()) >= samples) continue;
        if (useFixed && !control) {
            std::copy(fixedKey, fixedKey + 21, key);
        } else {
            for (auto& b : key) b = uint8_t(rng());
            key[0] &= 0x3F;   // below the order of every built-in set
            key[20] |= 1;     // never zero
        }
        const auto t0 = std::chrono::steady_clock::now();
        c.op(key);
        const auto t1 = std::chrono::steady_clock::now();
        (useFixed ? fixed : random).push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    const double t = MaxAbsT(fixed, random);
    std::printf("  %-44s |t| %6.2f  (goal < 4.5)%s\n", c.label.c_str(), t, t < 4.5 ? "" : "  LEAK?");
}

void Report() {
    const char* env = std::getenv("NV_CT_SAMPLES");
    const int samples = env ? std::atoi(env) : 4000;
    if (samples <= 0) return;
    std::printf("\nFixed-versus-random timing of the EC private-key exports (%d calls per class)\n", samples);

    EC161Context* c161 = nullptr;
    EC167Context* c167 = nullptr;
    if (NVCryptEC161CreateContext(&c161, 1) != NOERROR || NVCryptEC167CreateContext(&c167, 1) != NOERROR) {
        std::printf("  context set-up failed\n");
        return;
    }
    uint8_t peer161[22], peer167[21], priv[21];
    for (int i = 0; i < 21; ++i) priv[i] = uint8_t(0x5D * i + 0x27);
    priv[0] = 0x1F;
    NVCryptEC161GetPublicKey(c161, priv, peer161);
    NVCryptEC167GetPublicKey(c167, priv, peer167);
    static const uint8_t extra[4] = {1, 2, 3, 4};

    const std::vector<Case> cases = {
        {"EC-161 public key from private key",
         [&](const uint8_t* k) {
             uint8_t d[21], q[22];
             std::copy(k, k + 21, d);
             NVCryptEC161GetPublicKey(c161, d, q);
         }},
        {"EC-161 shared secret",
         [&](const uint8_t* k) {
             uint8_t s[21];
             NVCryptEC161SharedSecret(c161, k, peer161, s);
         }},
        {"EC-161 session key",
         [&](const uint8_t* k) {
             uint8_t s[20];
             NVCryptEC161SessionKey(c161, k, peer161, extra, 4, s);
         }},
        {"EC-161 private key set-up",
         [&](const uint8_t* k) {
             uint8_t d[21];
             NVCryptEC161SetupPrivateKey(c161, d, k, 21);
         }},
        {"EC-167 public key from private key",
         [&](const uint8_t* k) {
             uint8_t d[21], q[21];
             std::copy(k, k + 21, d);
             NVCryptEC167GetPublicKey(c167, d, q);
         }},
        {"EC-167 shared secret",
         [&](const uint8_t* k) {
             uint8_t s[21];
             NVCryptEC167SharedSecret(c167, k, peer167, s);
         }},
        {"EC-167 session key",
         [&](const uint8_t* k) {
             uint8_t s[20];
             NVCryptEC167SessionKey(c167, k, peer167, extra, 4, s);
         }},
        {"EC-167 private key set-up",
         [&](const uint8_t* k) {
             uint8_t d[21];
             NVCryptEC167SetupPrivateKey(c167, d, k, 21);
         }},
    };
    std::mt19937_64 rng(0x5eed);
    for (const Case& c : cases) RunCase(c, samples, rng);
    RunCase({"control: random vs random, EC-161 public key", cases[0].op}, samples, rng, true);
    NVCryptEC161DestroyContext(&c161);
    NVCryptEC167DestroyContext(&c167);
}

const bool kRegistered = nvbench::AddReport(Report);

}  // namespace
