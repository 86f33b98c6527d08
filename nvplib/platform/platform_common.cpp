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

bool IsTemporaryOf(const std::string& path, const std::string& name) {
    // PATH.tmp.PID.N: the base name, ".tmp.", digits, ".", digits.
    size_t cut = path.find_last_of("/\\");
    std::string prefix = (cut == std::string::npos ? path : path.substr(cut + 1)) + ".tmp.";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    int fields = 0;
    bool digits = false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && digits && fields == 0) {
            ++fields;
            digits = false;
        } else {
            return false;
        }
    }
    return fields == 1 && digits;
}

namespace {
std::atomic<int> g_failWrites{0};
std::atomic<int> g_abandonWrites{0};

bool Consume(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0)
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    return false;
}
}  // namespace

void FailNextWritesForTesting(int n) { g_failWrites = n; }
bool ConsumeInjectedWriteFailure() { return Consume(g_failWrites); }
void AbandonNextWritesForTesting(int n) { g_abandonWrites = n; }
bool ConsumeInjectedAbandon() { return Consume(g_abandonWrites); }

}  // namespace nvplat
