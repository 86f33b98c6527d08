// Small helpers shared by the crypto tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nvcrypt_test {

// Each byte becomes two lowercase hex digits with no separator; buf holds the two digits plus the
// terminator.
inline std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// Reads two characters at a time; an odd trailing digit is dropped by the i + 1 bound, and a pair
// with no leading hex digit makes std::stoul throw.
inline std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace nvcrypt_test
