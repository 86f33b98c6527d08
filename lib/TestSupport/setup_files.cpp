#include "setup_files.h"

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>
#endif

namespace nvtest {
namespace {

#ifdef _WIN32
[[noreturn]] void Fail(const std::string& what) {
    throw SetupFailure(what + " (error " + std::to_string(GetLastError()) + ")");
}
#else
[[noreturn]] void Fail(const std::string& what) {
    throw SetupFailure(what + " (" + std::strerror(errno) + ")");
}
#endif

std::string TempBeside(const std::string& path) {
    static std::atomic<unsigned> serial{0};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    return path + ".setup." + std::to_string(pid) + "." + std::to_string(serial++);
}

}  // namespace

#ifdef _WIN32

void WriteFileOrThrow(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fail("cannot create " + path);
    DWORD written = 0;
    const BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    const DWORD error = GetLastError();
    const BOOL closed = CloseHandle(h);
    if (!ok || written != bytes.size()) {
        SetLastError(error);
        Fail("cannot write " + path);
    }
    if (!closed) Fail("cannot close " + path);
}

void ReplaceFileOrThrow(const std::string& path, const std::string& bytes) {
    const std::string temp = TempBeside(path);
    WriteFileOrThrow(temp, bytes);
    const auto limit = std::chrono::steady_clock::now() + kSetupRetryLimit;
    for (;;) {
        if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held || std::chrono::steady_clock::now() >= limit) {
            DeleteFileA(temp.c_str());
            SetLastError(error);
            Fail("cannot replace " + path + (held ? " (held open throughout the retries)" : ""));
        }
        Sleep(1);
    }
}

void CopyFileOrThrow(const std::string& from, const std::string& to) {
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) Fail("cannot copy " + from + " to " + to);
}

void RemoveFileOrThrow(const std::string& path) {
    if (DeleteFileA(path.c_str())) return;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    Fail("cannot remove " + path);
}

#else

void WriteFileOrThrow(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) Fail("cannot create " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!ok) {
        errno = saved;
        Fail("cannot write " + path);
    }
    if (!closed) Fail("cannot close " + path);
}

void ReplaceFileOrThrow(const std::string& path, const std::string& bytes) {
    const std::string temp = TempBeside(path);
    WriteFileOrThrow(temp, bytes);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        std::remove(temp.c_str());
        errno = saved;
        Fail("cannot replace " + path);
    }
}

void CopyFileOrThrow(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) Fail("cannot open " + from);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) Fail("cannot read " + from);
    WriteFileOrThrow(to, bytes);
}

void RemoveFileOrThrow(const std::string& path) {
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return;
    Fail("cannot remove " + path);
}

#endif

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace nvtest
