// Runs every registered case: after a warm-up, rounds of a batch through each path in turn
// (load that comes and goes weighs on both alike), the median round of each path counted.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>

#include "win_bench.h"

namespace nvwinbench {

// A function-local static, so Register objects in other files can append cases during static
// initialisation whatever order that runs in.
std::vector<Case>& Cases() {
    static std::vector<Case> cases;
    return cases;
}

}  // namespace nvwinbench

namespace {

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER frequency) {
    return double(b.QuadPart - a.QuadPart) / double(frequency.QuadPart);
}

// Operations per batch such that one batch takes about 20 ms.
int BatchSize(const std::function<void()>& op, LARGE_INTEGER frequency) {
    // Doubles n from 1 until one batch takes over 0.02 s or n passes 2^24. For example, at 3 µs
    // per operation, 4096 operations take about 12 ms and 8192 take about 25 ms, so it returns
    // 8192.
    int n = 1;
    for (;;) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < n; ++i) op();
        QueryPerformanceCounter(&t1);
        if (Seconds(t0, t1, frequency) > 0.02 || n > (1 << 24)) return n;
        n *= 2;
    }
}

// Sorts a copy. With 15 rounds, index 7 is the exact middle value.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    CoInitialize(nullptr);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    constexpr int kRounds = 15;
    std::printf("Automation path against the exports called directly (ratio = its speed / direct speed)\n");
    int missed = 0;
    for (nvwinbench::Case& c : nvwinbench::Cases()) {
        // A case whose setUp fails is skipped without calling tearDown.
        if (c.setUp && !c.setUp()) continue;
        // Sized on the direct path only, and the same count is used for both paths. These untimed
        // runs also serve as the warm-up.
        const int batch = BatchSize(c.direct, frequency);
        std::vector<double> direct, automation;
        for (int round = 0; round < kRounds; ++round) {
            LARGE_INTEGER t0, t1, t2;
            QueryPerformanceCounter(&t0);
            for (int i = 0; i < batch; ++i) c.direct();
            QueryPerformanceCounter(&t1);
            for (int i = 0; i < batch; ++i) c.automation();
            QueryPerformanceCounter(&t2);
            direct.push_back(Seconds(t0, t1, frequency) / batch);
            automation.push_back(Seconds(t1, t2, frequency) / batch);
        }
        if (c.tearDown) c.tearDown();
        const double td = Median(direct), ta = Median(automation);
        // Direct time over Invoke time equals Invoke speed over direct speed. For example, 2 µs
        // direct and 2.5 µs through Invoke give 0.8.
        const double ratio = td / ta;
        if (ratio < c.goal) ++missed;
        if (c.bytes > 0)
            std::printf("  %-36s direct %8.1f MB/s  Invoke %8.1f MB/s  ratio %5.2f  (goal >= %.2f)\n", c.name.c_str(),
                        c.bytes / td / 1e6, c.bytes / ta / 1e6, ratio, c.goal);
        else
            std::printf("  %-36s direct %9.3f us  Invoke %9.3f us  ratio %5.2f  (goal >= %.2f)\n", c.name.c_str(),
                        td * 1e6, ta * 1e6, ratio, c.goal);
    }
    CoUninitialize();
    // Cases below their goal are only counted and printed; the exit code stays 0.
    if (missed != 0) std::printf("%d case(s) below their goal\n", missed);
    return 0;
}
