// Helpers of the nvplib tests: a private folder per test, a configuration written into it
// and selected through NVPLIB_CONFIG, and catching nvplib's raised failures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>


namespace nvplibtest {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

// Writes in place; a write that fails stops the test with its reason (nvtest::SetupFailure).
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// Writes the configuration text to <dir>/nvplib.cfg and points NVPLIB_CONFIG at it.
std::string UseConfig(const TempDir& dir, const std::string& text);

std::vector<uint8_t> Bytes(std::initializer_list<int> b);
std::string HexOf(const uint8_t* p, size_t n);
std::string HexOf(const std::vector<uint8_t>& v);

}  // namespace nvplibtest
