// The two registry keys of the reader interface in both hives, saved before a test, cleared,
// and put back afterwards, so that every test leaves the registry as it found it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "setup_files.h"

namespace serialtest {

inline const char* const kDllKey = "Software\\Norvane\\NVTAL\\DLL";
inline const char* const kDefaultKey = "Software\\Norvane\\NVTAL\\Default";

// Every REG_SZ value of a key: name -> data. Missing key: empty.
inline std::map<std::string, std::string> ReadValues(HKEY hive, const char* path) {
    std::map<std::string, std::string> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof name;
        BYTE data[2048];
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
        data[dataLength] = 0;
        values[std::string(name, nameLength)] = std::string(reinterpret_cast<char*>(data));
    }
    RegCloseKey(key);
    return values;
}

// Replaces the key's values; ERROR_SUCCESS or the first failure.
inline LONG WriteValuesStatus(HKEY hive, const char* path, const std::map<std::string, std::string>& values) {
    RegDeleteKeyA(hive, path);
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(hive, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    for (const auto& [name, data] : values) {
        status = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>(data.size() + 1));
        if (status != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return status;
}

// Set-up steps: a registry write that fails stops the test with its reason.
inline void WriteValues(HKEY hive, const char* path, const std::map<std::string, std::string>& values) {
    if (LONG status = WriteValuesStatus(hive, path, values); status != ERROR_SUCCESS)
        throw nvtest::SetupFailure("cannot write the key " + std::string(path) + " (error " + std::to_string(status) + ")");
}

inline void SetValue(HKEY hive, const char* path, const std::string& name, const std::string& data) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(hive, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>(data.size() + 1));
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS)
        throw nvtest::SetupFailure("cannot set " + std::string(path) + "\\" + name + " (error " + std::to_string(status) + ")");
}

// "<missing>" when the value does not exist.
inline std::string GetValue(HKEY hive, const char* path, const std::string& name) {
    auto values = ReadValues(hive, path);
    auto it = values.find(name);
    return it == values.end() ? "<missing>" : it->second;
}

class RegistryState {
public:
    RegistryState() {
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (const char* path : {kDllKey, kDefaultKey}) {
                saved_[{hive, path}] = ReadValues(hive, path);
                WriteValues(hive, path, {});
            }
        }
    }
    ~RegistryState() {
        for (const auto& [where, values] : saved_) {
            LONG status = WriteValuesStatus(where.first, where.second, values);
            EXPECT_EQ(status, ERROR_SUCCESS) << "the registry was not put back: " << where.second;
        }
    }
    RegistryState(const RegistryState&) = delete;
    RegistryState& operator=(const RegistryState&) = delete;

private:
    std::map<std::pair<HKEY, const char*>, std::map<std::string, std::string>> saved_;
};

}  // namespace serialtest
