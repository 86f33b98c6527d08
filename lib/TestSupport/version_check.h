// Checks the version resource of a built file: one resource in the expected language,
// file and product version 4.30.0.0, and the given texts in that language's string table.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pe_image.h"

namespace nvtest {

// The text of one string-table entry, or "<missing>".
inline std::string VersionText(const std::vector<char>& info, WORD language, WORD codePage, const char* name) {
    char key[96];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", language, codePage, name);
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), key, reinterpret_cast<void**>(&value), &length) || value == nullptr)
        return "<missing>";
    return std::string(value);
}

// The version record of `path` (empty when it has none).
inline std::vector<char> ReadVersionInfo(const std::string& path) {
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, info.data())) info.clear();
    return info;
}

// The fixed file and product versions of a version record, each as its two 32-bit halves.
inline void ExpectFixedVersions(const std::vector<char>& info, DWORD fileMS, DWORD fileLS, DWORD productMS,
                                DWORD productLS) {
    ASSERT_FALSE(info.empty()) << "no version record";
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, fileMS);
    EXPECT_EQ(fixed->dwFileVersionLS, fileLS);
    EXPECT_EQ(fixed->dwProductVersionMS, productMS);
    EXPECT_EQ(fixed->dwProductVersionLS, productLS);
}

// `file` is looked up in the folder of the built programs (BinPath).
inline void ExpectVersionResource(const char* file, WORD language,
                                  const std::vector<std::pair<const char*, const char*>>& texts) {
    SCOPED_TRACE(file);
    const std::string path = BinPath(file);
    HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(FindResourceExA(image, MAKEINTRESOURCEA(16) /* RT_VERSION */, MAKEINTRESOURCEA(1), language), nullptr)
        << "no version resource in language " << language;
    FreeLibrary(image);

    const std::vector<char> info = ReadVersionInfo(path);
    ASSERT_NO_FATAL_FAILURE(ExpectFixedVersions(info, (4u << 16) | 30u, 0u, (4u << 16) | 30u, 0u));
    UINT length = 0;

    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, sizeof(Translation));
    EXPECT_EQ(translation->language, language);
    for (const auto& [name, expected] : texts)
        EXPECT_EQ(VersionText(info, translation->language, translation->codePage, name), expected) << name;
}

}  // namespace nvtest
#endif
