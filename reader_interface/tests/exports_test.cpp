// nvtal.dll's binary interface: its export table, its version resource, and the import
// library, which must bind the two exports without a name by ordinal.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "export_check.h"
#include "nvtal.h"
#include "pe_image.h"
#include "version_check.h"

namespace {

TEST(NvtalExports, TableHoldsOrdinals1To22NamedAnd98And99WithoutName) {
    // Expects ordinals 1 to 22 to carry these names, and 98 and 99 to be exported with an empty
    // name, which the test name gives as exports without a name.
    nvtest::ExpectExportTable("nvtal.dll", {{1, "NVTalGetReaderCount"},
                                            {2, "NVTalGetReaderName"},
                                            {3, "NVTalOpenReader"},
                                            {4, "NVTalCloseReader"},
                                            {5, "NVTalWaitCard"},
                                            {6, "NVTalConnect"},
                                            {7, "NVTalReconnect"},
                                            {8, "NVTalDisconnect"},
                                            {9, "NVTalTransaction"},
                                            {10, "NVTalRegisterService"},
                                            {11, "NVTalDeregisterService"},
                                            {12, "NVTalSetDefaultReader"},
                                            {13, "NVTalGetDefaultReader"},
                                            {14, "NVTalSelectReaderDialog"},
                                            {15, "NVTalTransaction2"},
                                            {16, "NVTalSetLogFile"},
                                            {17, "NVTalGetFeatures"},
                                            {18, "NVTalCardInReader"},
                                            {19, "NVTalSetOptions"},
                                            {20, "NVTalGetOptions"},
                                            {21, "NVTalSetOptions2"},
                                            {22, "NVTalGetOptions2"},
                                            {98, ""},
                                            {99, ""}});
}

// This program links nvtal through its import library and calls both unnamed exports.
TEST(NvtalExports, ImportLibraryBindsUnnamedExportsByOrdinal) {
    // The volatile read stops the compiler from proving the branch dead and dropping the calls.
    // The linker must therefore resolve all three symbols through the import library, so they land
    // in this executable's import table. The branch never runs, so the null arguments are never
    // passed.
    volatile bool never = false;
    if (never) {
        NVTalUnloadServices();
        NVTalSetEventCallback(nullptr, nullptr, nullptr);
        NVTalGetReaderCount(nullptr);
    }
    std::vector<nvtest::PeImport> imports;
    std::string error;
    // Reads the PE import table of this test's own executable from disk; on failure the test stops
    // and prints the reader's error text.
    ASSERT_TRUE(nvtest::ReadPeImports(nvtest::BinPath("nvtal_exports_tests.exe"), &imports, &error)) << error;
    bool unload = false, callback = false, count = false;
    for (const auto& import : imports) {
        // Compared without regard to case, since the import table may spell the DLL name in either
        // case; imports from other DLLs are skipped.
        if (lstrcmpiA(import.dll.c_str(), "nvtal.dll") != 0) continue;
        // A match needs the ordinal and no name, which is how an import bound by ordinal looks; |=
        // keeps a match found on an earlier entry.
        unload |= import.ordinal == 98 && import.name.empty();
        callback |= import.ordinal == 99 && import.name.empty();
        count |= import.name == "NVTalGetReaderCount";
    }
    EXPECT_TRUE(unload) << "NVTalUnloadServices must be imported by ordinal 98";
    EXPECT_TRUE(callback) << "NVTalSetEventCallback must be imported by ordinal 99";
    // The named import is the control: it shows the scan found nvtal's entries at all, so a
    // failure above means a wrong binding rather than a missed DLL.
    EXPECT_TRUE(count);
}

TEST(NvtalExports, VersionResource) {
    // Checks these four version strings under language id 1033, US English.
    nvtest::ExpectVersionResource("nvtal.dll", 1033,
                                  {{"FileDescription", "Tal"},
                                   {"InternalName", "NVTAL"},
                                   {"OriginalFilename", "NVTAL.dll"},
                                   {"ProductName", "Ambrel API"}});
}

}  // namespace
