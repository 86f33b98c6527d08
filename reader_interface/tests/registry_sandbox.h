// Test fixture helpers: a registry sandbox that empties the reader interface's keys in both
// hives for one test and puts back what was there before, and helpers to read and write them.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tal_test {

constexpr const char* kDllKey = "Software\\Norvane\\NVTAL\\DLL";
constexpr const char* kDefaultKey = "Software\\Norvane\\NVTAL\\Default";

inline HKEY Root(bool currentUser) { return currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

struct RawValue {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Every value of a key, by name; empty when the key does not exist.
inline std::map<std::string, RawValue> ReadAll(HKEY root, const char* path) {
    std::map<std::string, RawValue> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameLength = sizeof(name);
        BYTE data[4096];
        DWORD dataLength = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
        values[std::string(name, nameLength)] = RawValue{type, std::vector<BYTE>(data, data + dataLength)};
    }
    RegCloseKey(key);
    return values;
}

inline bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline void WriteRaw(HKEY root, const char* path, const std::string& name, DWORD type,
                     const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
}

inline void WriteString(bool currentUser, const char* path, const std::string& name, const std::string& text) {
    WriteRaw(Root(currentUser), path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

inline void DeleteValue(bool currentUser, const char* path, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(Root(currentUser), path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
    }
}

// The REG_SZ values of a key as name -> text (other types as "<type n>").
inline std::map<std::string, std::string> Strings(bool currentUser, const char* path) {
    std::map<std::string, std::string> out;
    for (auto& [name, value] : ReadAll(Root(currentUser), path)) {
        if (value.type == REG_SZ) {
            std::string text(value.data.begin(), value.data.end());
            out[name] = std::string(text.c_str());
        } else {
            out[name] = "<type " + std::to_string(value.type) + ">";
        }
    }
    return out;
}

// Empties the two keys in both hives on construction and restores them (values, and whether
// the keys existed at all) on destruction.
class RegistrySandbox {
public:
    RegistrySandbox() {
        for (bool user : {true, false}) {
            Hive& hive = hives_[user ? 0 : 1];
            for (const char* path : kPaths) {
                hive.existed.push_back(KeyExists(Root(user), path));
            }
            hive.dll = ReadAll(Root(user), kDllKey);
            hive.def = ReadAll(Root(user), kDefaultKey);
            Clear(user);
        }
    }

    ~RegistrySandbox() {
        for (bool user : {true, false}) {
            Hive& hive = hives_[user ? 0 : 1];
            Clear(user);
            for (auto& [name, value] : hive.dll)
                WriteRaw(Root(user), kDllKey, name, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
            for (auto& [name, value] : hive.def)
                WriteRaw(Root(user), kDefaultKey, name, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
            // Keys that were not there before go again, innermost first.
            for (int i = static_cast<int>(std::size(kPaths)) - 1; i >= 0; --i) {
                if (!hive.existed[static_cast<size_t>(i)]) RegDeleteKeyA(Root(user), kPaths[i]);
            }
        }
    }

    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // Removes every value of both keys in one hive.
    static void Clear(bool currentUser) {
        for (const char* path : {kDllKey, kDefaultKey}) {
            for (auto& entry : ReadAll(Root(currentUser), path)) DeleteValue(currentUser, path, entry.first);
        }
    }

private:
    static constexpr const char* kPaths[] = {"Software\\Norvane", "Software\\Norvane\\NVTAL",
                                             "Software\\Norvane\\NVTAL\\DLL",
                                             "Software\\Norvane\\NVTAL\\Default",
                                             "Software\\Norvane\\NVTAL2",
                                             "Software\\Norvane\\NVTAL2\\DLL",
                                             "Software\\Norvane\\NVTAL2\\Default"};
    struct Hive {
        std::vector<bool> existed;
        std::map<std::string, RawValue> dll;
        std::map<std::string, RawValue> def;
    };
    Hive hives_[2];
};

}  // namespace tal_test
