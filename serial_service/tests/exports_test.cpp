// nvrwser's binary face: its export table, what it imports of nvplib, and its version resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export_check.h"
#include "pe_image.h"
#include "version_check.h"

namespace {

// Each pair ties an ordinal to an export name, so moving a function to another number or dropping
// one fails here, the registration pair at 97 and 98 included, which the test name says is reached
// by ordinal.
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

// Only imports whose DLL is nvplib count; imports of any other DLL are ignored, however many there
// are.
TEST(SerialExports, ImportsExactlyThreeFunctionsOfNvplibByName) {
    std::vector<nvtest::PeImport> imports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeImports(nvtest::BinPath("nvrwser.dll"), &imports, &error)) << error;
    std::vector<std::string> names;
    for (const auto& i : imports) {
        // The DLL name is compared without regard to case, since an import table may record it in
        // any case.
        if (_stricmp(i.dll.c_str(), "nvplib.dll") == 0) {
            EXPECT_FALSE(i.name.empty()) << "nvplib is imported by name";
            names.push_back(i.name);
        }
    }
    // Sorting makes the check independent of the import table's order, while a repeated import
    // still shows up as an extra entry.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"FreeException", "GetManager", "GetSW1SW2Text"}));
}

TEST(SerialExports, VersionResourceIsGermanAt4300) {
    nvtest::ExpectVersionResource("nvrwser.dll", 1031,
                                  {{"FileDescription", "Card Reader Service"},
                                   {"InternalName", "NVRWxxxx"},
                                   {"FileVersion", "4.30.0.0"},
                                   {"ProductVersion", "4.30.0.0"}});
}

}  // namespace
