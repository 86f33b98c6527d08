// The library's export table (57 named ordinals) and what it imports from the reader
// interface (by ordinal) and from nvplib (by name).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "export_check.h"

namespace {

// Checks that nvaci.dll exports exactly the 57 ordinal and name pairs listed, and reads its PE
// import table to check what it takes from two DLLs. From nvtal.dll it must import two entries, by
// ordinal only, with ordinals 9 and 99. From nvplib.dll it must import exactly four functions by
// name. DLL names in the import table are compared in lower case, so entries that differ only in
// case still match.
TEST(NvaciExports, FiftySevenNamedOrdinals) {
    nvtest::ExpectExportTable("nvaci.dll", {
        {1, "NVAciAttach"},
        {2, "NVAciDetach"},
        {3, "NVAciSetKey"},
        {4, "NVAciSetPoly"},
        {5, "NVAciReadKeyFile"},
        {6, "NVAciTransaction"},
        {7, "NVAciTransaction2"},
        {8, "NVAciGetState"},
        {9, "NVAciEepromSize"},
        {10, "NVAciClearEeprom"},
        {11, "NVAciWriteEeprom"},
        {12, "NVAciReadEeprom"},
        {13, "NVAciEepromCRC"},
        {14, "NVAciSetState"},
        {15, "NVAciGetApplicationID"},
        {16, "NVAciStartEncryption"},
        {17, "NVAciEndEncryption"},
        {18, "NVAciEcho"},
        {19, "NVAciMkDir"},
        {20, "NVAciRmDir"},
        {21, "NVAciChDir"},
        {22, "NVAciCurDir"},
        {23, "NVAciRename"},
        {24, "NVAciDirCount"},
        {25, "NVAciDirFile"},
        {26, "NVAciGetAttr"},
        {27, "NVAciEraseFile"},
        {28, "NVAciOpenFile"},
        {29, "NVAciCloseFile"},
        {30, "NVAciCloseAllFiles"},
        {31, "NVAciFileLength"},
        {32, "NVAciGetFilepos"},
        {33, "NVAciSetFilepos"},
        {34, "NVAciQueryEof"},
        {35, "NVAciFileGet"},
        {36, "NVAciFileGetPos"},
        {37, "NVAciFilePut"},
        {38, "NVAciFilePutPos"},
        {39, "NVAciGetLockInfo"},
        {40, "NVAciSetFileLock"},
        {41, "NVAciFileRead"},
        {42, "NVAciFileReadLong"},
        {43, "NVAciFileReadSingle"},
        {44, "NVAciFileReadString"},
        {45, "NVAciFileReadUser"},
        {46, "NVAciFileReadUser2"},
        {47, "NVAciFileReadLine"},
        {48, "NVAciFileWriteLong"},
        {49, "NVAciFileWriteSingle"},
        {50, "NVAciFileWriteUser"},
        {51, "NVAciFileWriteString"},
        {52, "NVAciFileWrite"},
        {53, "NVAciFilePrint"},
        {54, "NVAciGetStateVersion"},
        {55, "NVAciStartProEncryption"},
        {56, "NVAciCreateHandle"},
        {57, "NVAciAttachHandle"}});
}

std::string Lower(std::string s) {
    // Each char goes through unsigned char because std::tolower given a negative value is
    // undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

TEST(NvaciExports, ImportsTheReaderInterfaceByOrdinalAndNvplibByName) {
    std::vector<nvtest::PeImport> imports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeImports(nvtest::BinPath("nvaci.dll"), &imports, &error)) << error;
    std::vector<nvtest::PeImport> tal, plib;
    for (const auto& i : imports) {
        if (Lower(i.dll) == "nvtal.dll") tal.push_back(i);
        if (Lower(i.dll) == "nvplib.dll") plib.push_back(i);
    }
    ASSERT_EQ(tal.size(), 2u);
    std::vector<uint32_t> ordinals;
    for (const auto& i : tal) {
        // An empty name means the entry is imported by ordinal only.
        EXPECT_TRUE(i.name.empty()) << i.name;
        ordinals.push_back(i.ordinal);
    }
    // Sorting makes the check ignore the order of entries in the import table.
    std::sort(ordinals.begin(), ordinals.end());
    EXPECT_EQ(ordinals, (std::vector<uint32_t>{9, 99}));
    std::vector<std::string> names;
    for (const auto& i : plib) names.push_back(i.name);
    // The names are sorted too, so only the set of four names counts, not their order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CreateAmbrelCrypt", "FreeAmbrelCrypt", "FreeException", "GetSW1SW2Text"}));
}

}  // namespace
