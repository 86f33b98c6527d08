// What the benchmark files share: one table of results (mean nanoseconds per iteration, by
// name), the timed loops that fill it, and the ratio lines that main prints after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace nvbench {

inline std::map<std::string, double>& Timings() {
    static std::map<std::string, double> t;
    return t;
}

// Runs fn once per iteration and records the mean time under name.
template <class Fn>
void Timed(benchmark::State& state, const std::string& name, Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        fn();
        ++n;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (n > 0) Timings()[name] = ns / double(n);
}

// One call of ours and one of theirs per iteration, each timed on its own, so that load that
// comes and goes weighs on both alike. Recorded as "paired <name>", and shown as counters.
template <class Ours, class Theirs>
void Paired(benchmark::State& state, const std::string& ours, const std::string& theirs, Ours&& a, Theirs&& b) {
    using Clock = std::chrono::steady_clock;
    double ta = 0, tb = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        a();
        const auto t1 = Clock::now();
        b();
        const auto t2 = Clock::now();
        ta += std::chrono::duration<double, std::nano>(t1 - t0).count();
        tb += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ++n;
    }
    if (n == 0 || tb <= 0) return;
    Timings()["paired " + ours] = ta / double(n);
    Timings()["paired " + theirs] = tb / double(n);
    state.counters["ours_us"] = ta / double(n) / 1000;
    state.counters["theirs_us"] = tb / double(n) / 1000;
    state.counters["ratio"] = ta / tb;
}

// A line of the final report: ours against theirs, both names of the table above.
// bytes > 0: a throughput line (MB/s, ratio = our speed / theirs, above 1 is faster);
// bytes = 0: a time line (µs, ratio = our time / theirs, below 1 is faster).
struct Ratio {
    std::string label, ours, theirs, goal;
    double bytes = 0;
};

// Each benchmark file adds its section at static initialisation; main prints them in order.
inline std::vector<std::pair<std::string, std::vector<Ratio>>>& Sections() {
    static std::vector<std::pair<std::string, std::vector<Ratio>>> s;
    return s;
}
inline bool AddSection(std::string title, std::vector<Ratio> lines) {
    Sections().emplace_back(std::move(title), std::move(lines));
    return true;
}

// Reports of their own (not ratio lines), printed after the ratio lines in the order added.
inline std::vector<void (*)()>& Reports() {
    static std::vector<void (*)()> r;
    return r;
}
inline bool AddReport(void (*report)()) {
    Reports().push_back(report);
    return true;
}

}  // namespace nvbench
