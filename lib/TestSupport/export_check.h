// GoogleTest helper: compares a built library's export table with the expected one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "pe_image.h"

namespace nvtest {

// expected: every export, by ordinal, with its name or "" for an export without a name.
inline void ExpectExportTable(const std::string& file, std::vector<PeExport> expected) {
    std::vector<PeExport> actual;
    std::string error;
    ASSERT_TRUE(ReadPeExports(BinPath(file), &actual, &error)) << file << ": " << error;
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.ordinal < b.ordinal; });
    ASSERT_EQ(actual.size(), expected.size()) << file << " has a different number of exports";
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].ordinal, expected[i].ordinal) << file << " export #" << i;
        EXPECT_EQ(actual[i].name, expected[i].name) << file << " ordinal " << expected[i].ordinal;
    }
}

}  // namespace nvtest
