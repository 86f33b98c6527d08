// The benchmark program: runs the benchmarks, then prints each file's ratio lines.
//
// OpenSSL is compared without its SHA instruction path: the goal for SHA-1 is stated against
// its general-purpose code. OpenSSL reads its processor-feature mask once, as it is loaded,
// so the program starts itself again with the mask in its environment.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_report.h"

namespace {

// Bit 29 of the second word (CPUID leaf 7, EBX) is the SHA extension.
constexpr const char* kOpenSslMask = ":~0x20000000";

void PrintReport() {
    const auto& t = nvbench::Timings();
    for (const auto& [title, lines] : nvbench::Sections()) {
        bool titled = false;
        for (const auto& r : lines) {
            auto a = t.find(r.ours), b = t.find(r.theirs);
            if (a == t.end() || b == t.end() || a->second <= 0 || b->second <= 0) continue;
            if (!titled) std::printf("\n%s\n", title.c_str());
            titled = true;
            if (r.bytes > 0) {
                std::printf("  %-44s %9.1f MB/s vs %9.1f MB/s  ratio %5.2f  (goal %s)\n", r.label.c_str(),
                            r.bytes / a->second * 1e3, r.bytes / b->second * 1e3, b->second / a->second,
                            r.goal.c_str());
            } else {
                std::printf("  %-44s %9.3f us   vs %9.3f us    ratio %5.2f  (goal %s)\n", r.label.c_str(),
                            a->second / 1e3, b->second / 1e3, a->second / b->second, r.goal.c_str());
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("OPENSSL_ia32cap") == nullptr && setenv("OPENSSL_ia32cap", kOpenSslMask, 1) == 0) {
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "could not restart with OpenSSL's SHA path masked; SHA-1 compares against it\n");
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintReport();
    for (auto report : nvbench::Reports()) report();
    return 0;
}
