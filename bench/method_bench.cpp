// Our methods against the straightforward ones they replace, on the same inputs and with the
// same results (the tests check that): the digit form of the GF(2^168) tower against its
// packed form, GF(2^167) half-trace by repeated squaring against the table, and the curves'
// scalar multiplications by halving and by doubling against the generator table (EC-161) and
// the ladder (EC-167). Each pair runs in one loop; ratio = our time / the plain method's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "bench_report.h"
#include "bignum.h"
#include "ec161.h"
#include "ec167.h"
#include "gf167.h"
#include "gf168.h"
#include "gf168_packed.h"

namespace {

const bool kReport = nvbench::AddSection(
    "Our methods against the plain ones (ratio = our time / the plain method's time)",
    {
        {"GF(2^168) multiply: packed / digit form", "paired Gf168Packed_Mul", "paired Gf168Digits_Mul", "-"},
        {"GF(2^167) half-trace: table / 83 squarings", "paired Gf167_HalfTrace", "paired Gf167_HalfTraceBySquaring",
         "-"},
        {"EC-161 k*G: table / halving, digit form", "paired EC161_TableG", "paired EC161_HalvingDigits", "-"},
        {"EC-167 k*G: ladder / halving", "paired EC167_LadderG", "paired EC167_HalvingG", "-"},
        {"EC-167 s*W: x-only ladder / doubling", "paired EC167_LadderX", "paired EC167_Doubling", "-"},
    });

std::mt19937_64 rng(2026);

BigNumber RandomScalar(int bytes) {
    uint8_t b[32];
    for (int i = 0; i < bytes; ++i) b[i] = uint8_t(rng());
    BigNumber k;
    k.SetBytesBE(b, bytes);
    return k;
}

void Gf168Multiply(benchmark::State& state) {
    nvcrypt::GF168Packed x{}, y{};
    for (int g = 0; g < 8; ++g) {
        x.g[g] = rng() & nvcrypt::gf168p::kLanes;
        y.g[g] = rng() & nvcrypt::gf168p::kLanes;
    }
    nvcrypt::GF168Element xd = nvcrypt::gf168p::Unpack(x), yd = nvcrypt::gf168p::Unpack(y);
    nvbench::Paired(
        state, "Gf168Packed_Mul", "Gf168Digits_Mul",
        [&] {
            nvcrypt::Gf168PackedField::Mul(x, y);
            benchmark::DoNotOptimize(x);
        },
        [&] {
            nvcrypt::Gf168Field::Mul(xd, yd);
            benchmark::DoNotOptimize(xd);
        });
}

void Gf167HalfTrace(benchmark::State& state) {
    GF167Element c{{rng(), rng(), rng() & kGf167TopMask}};
    nvbench::Paired(
        state, "Gf167_HalfTrace", "Gf167_HalfTraceBySquaring",
        [&] {
            GF167Element r = c;
            Gf167HalfTrace(r);
            benchmark::DoNotOptimize(r);
        },
        [&] {
            GF167Element r = c;
            gf167::HalfTraceBySquaring(r);
            benchmark::DoNotOptimize(r);
        });
}

void Ec161MultiplyG(benchmark::State& state) {
    EC161Context ctx;
    if (!ctx.InitFromParams(Ec161BuiltinParams(1), false)) return state.SkipWithError("context");
    // The same curve and generator in the digit form.
    using DigitCurve = nvcrypt::BinaryCurve<nvcrypt::Gf168Field>;
    const DigitCurve curve(ctx.Curve().A(), nvcrypt::gf168p::Unpack(ctx.Curve().B()));
    const DigitCurve::Point g{nvcrypt::gf168p::Unpack(ctx.Generator().x), nvcrypt::gf168p::Unpack(ctx.Generator().y)};
    const BigNumber k = RandomScalar(21);
    nvbench::Paired(
        state, "EC161_TableG", "EC161_HalvingDigits", [&] { benchmark::DoNotOptimize(ctx.MultiplyG(k)); },
        [&] { benchmark::DoNotOptimize(curve.MultiplyHalving(g, k, ctx.Order())); });
}

EC167Context& Ec167() {
    static EC167Context ctx;
    static const bool ok = ctx.InitFromParams(Ec167BuiltinParams(1), false);
    (void)ok;
    return ctx;
}

void Ec167MultiplyG(benchmark::State& state) {
    const EC167Context& ctx = Ec167();
    const BigNumber k = RandomScalar(21);
    nvbench::Paired(
        state, "EC167_LadderG", "EC167_HalvingG",
        [&] { benchmark::DoNotOptimize(ctx.Curve().MultiplyLadder(ctx.Generator(), k)); },
        [&] { benchmark::DoNotOptimize(ctx.Curve().MultiplyHalving(ctx.Generator(), k, ctx.Order())); });
}

void Ec167MultiplyPeer(benchmark::State& state) {
    const EC167Context& ctx = Ec167();
    const EC167Point w = ctx.Curve().MultiplyLadder(ctx.Generator(), RandomScalar(21));
    BigNumber s = RandomScalar(21);
    if (s.TestBit(0)) s.Add(ctx.Order());  // the even multiplier of the shared secret
    nvbench::Paired(
        state, "EC167_LadderX", "EC167_Doubling",
        [&] {
            GF167Element x;
            benchmark::DoNotOptimize(ctx.Curve().MultiplyLadderX(w.x, s, x));
            benchmark::DoNotOptimize(x);
        },
        [&] { benchmark::DoNotOptimize(ctx.Curve().MultiplyDoubling(w, s)); });
}

}  // namespace

BENCHMARK(Gf168Multiply);
BENCHMARK(Gf167HalfTrace);
BENCHMARK(Ec161MultiplyG)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ec167MultiplyG)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ec167MultiplyPeer)->Unit(benchmark::kMicrosecond);
