#include <gtest/gtest.h>

#include "pe_image.h"

namespace {

TEST(PeImage, ReadsOwnImports) {
    std::vector<nvtest::PeImport> imports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeImports(nvtest::BinPath("nv_testsupport_tests.exe"), &imports, &error)) << error;
    bool kernel32 = false;
    for (const auto& i : imports)
        if (i.dll == "KERNEL32.dll" && i.name == "GetProcAddress") kernel32 = true;
    EXPECT_TRUE(kernel32);
}

TEST(PeImage, RejectsWhatIsNotAnImage) {
    std::vector<nvtest::PeExport> exports;
    std::string error;
    EXPECT_FALSE(nvtest::ReadPeExports(nvtest::BinPath("no-such-file.dll"), &exports, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
