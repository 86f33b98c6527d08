/*
 * Helpers that the nvplib tests share: per-test temporary folders, whole-file reads and writes,
 * environment variables, and spaced hex forms of bytes for comparisons and failure messages.
 * UseConfig combines them by writing a configuration file into a TempDir and pointing
 * NVPLIB_CONFIG at it.
 */
#include "test_util.h"

#include "setup_files.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace nvplibtest {

TempDir::TempDir() {
    // The process id and a per-process serial keep names apart across processes and across
    // TempDirs within one process, such as nvplib-test-4242-0 and then nvplib-test-4242-1.
    static std::atomic<int> serial{0};
#ifdef _WIN32
    int pid = static_cast<int>(GetCurrentProcessId());
#else
    int pid = static_cast<int>(getpid());
#endif
    fs::path p = fs::temp_directory_path() /
                 ("nvplib-test-" + std::to_string(pid) + "-" + std::to_string(serial++));
    // Removes anything left over from an earlier run that had the same id and serial.
    fs::remove_all(p);
    fs::create_directories(p);
    path_ = p.string();
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

void WriteFile(const std::string& path, const std::string& text) { nvtest::WriteFileOrThrow(path, text); }

std::string ReadFile(const std::string& path) {
    // Binary mode returns the bytes exactly as stored, line ends included.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, nullptr);
#else
    unsetenv(name);
#endif
}

std::string UseConfig(const TempDir& dir, const std::string& text) {
    // The name is always nvplib.cfg in dir, so a second call in the same test replaces the first.
    std::string path = dir.File("nvplib.cfg");
    WriteFile(path, text);
    SetEnv("NVPLIB_CONFIG", path);
    return path;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(static_cast<uint8_t>(x));
    return v;
}

// Uppercase pairs joined by single spaces, none at the end: {0x90, 0x00} gives 90 00, and no bytes
// give an empty string.
std::string HexOf(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        if (i) s += ' ';
        s += buf;
    }
    return s;
}

std::string HexOf(const std::vector<uint8_t>& v) { return HexOf(v.data(), v.size()); }

}  // namespace nvplibtest
