// nvrwser's binary face: its export table, what it imports of nvplib, and its version resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export_check.h"
#include "pe_image.h"

namespace {

TEST(SerialExports, EntryTableAndSelfRegistrationByOrdinal) {
    nvtest::ExpectExportTable("nvrwser.dll", {
        {1, "NVRwlInit"}, {2, "NVRwlTerm"},
        {10, "NVRwlGetServiceName"}, {11, "NVRwlGetServiceVersion"},
        {12, "NVRwlGetReaderCount"}, {13, "NVRwlGetReaderName"},
        {20, "NVRwlOpenReader"}, {21, "NVRwlCloseReader"}, {22, "NVRwlWaitCard"},
        {30, "NVRwlConnect"}, {31, "NVRwlReconnect"}, {32, "NVRwlDisconnect"},
        {33, "NVRwlTransaction"},
        {40, "NVRwlGetFeatures"}, {41, "NVRwlCardInReader"},
        {42, "NVRwlSetOptions"}, {43, "NVRwlGetOptions"},
        {97, "DllRegisterServer"}, {98, "DllUnregisterServer"},
    });
}

TEST(SerialExports, ImportsExactlyThreeFunctionsOfNvplibByName) {
    std::vector<nvtest::PeImport> imports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeImports(nvtest::BinPath("nvrwser.dll"), &imports, &error)) << error;
    std::vector<std::string> names;
    for (const auto& i : imports) {
        if (_stricmp(i.dll.c_str(), "nvplib.dll") == 0) {
            EXPECT_FALSE(i.name.empty()) << "nvplib is imported by name";
            names.push_back(i.name);
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"FreeException", "GetManager", "GetSW1SW2Text"}));
}

std::string VersionString(const std::vector<char>& info, const char* block, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    std::string path = std::string("\\StringFileInfo\\") + block + "\\" + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
        return "<missing>";
    }
    return std::string(value);
}

TEST(SerialExports, VersionResourceIsGermanAt4300) {
    std::string path = nvtest::BinPath("nvrwser.dll");
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (4u << 16) | 30u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, (4u << 16) | 30u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, sizeof(Translation));
    EXPECT_EQ(translation->language, 1031);

    char block[16];
    wsprintfA(block, "%04x%04x", translation->language, translation->codePage);
    EXPECT_EQ(VersionString(info, block, "FileDescription"), "Card Reader Service");
    EXPECT_EQ(VersionString(info, block, "InternalName"), "NVRWxxxx");
    EXPECT_EQ(VersionString(info, block, "FileVersion"), "4.30.0.0");
    EXPECT_EQ(VersionString(info, block, "ProductVersion"), "4.30.0.0");
}

}  // namespace
