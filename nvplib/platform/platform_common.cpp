// Path helpers shared by both platforms.
#include "platform.h"

#include <atomic>

namespace nvplat {

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

bool IsAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    if (IsSeparator(path[0])) return true;
    return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

std::string DirectoryOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    if (cut == 0) return path.substr(0, 1);
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (IsAbsolutePath(name) || dir.empty()) return name;
    if (IsSeparator(dir.back())) return dir + name;
#ifdef _WIN32
    return dir + "\\" + name;
#else
    return dir + "/" + name;
#endif
}

namespace {
std::atomic<int> g_failWrites{0};
}  // namespace

void FailNextWritesForTesting(int n) { g_failWrites = n; }

bool ConsumeInjectedWriteFailure() {
    int n = g_failWrites.load();
    while (n > 0)
        if (g_failWrites.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

}  // namespace nvplat
