// Reading what registration wrote under HKEY_CLASSES_ROOT.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>

namespace nvfw_test {

inline std::wstring GuidText(REFGUID g) {
    wchar_t text[64] = {};
    StringFromGUID2(g, text, 64);
    return text;
}

inline bool KeyExists(const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The text of a value, or "<none>".
inline std::wstring KeyText(const std::wstring& key, const wchar_t* value) {
    wchar_t text[600] = {};
    DWORD size = sizeof(text);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return L"<none>";
    return text;
}

}  // namespace nvfw_test
