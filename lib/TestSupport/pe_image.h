// Reads the export and import tables of a built PE file (DLL or EXE), so that tests can
// compare a deliverable's binary interface with the ordinals and names it must carry.
// Platform-free: it parses the file's bytes and runs in both builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvtest {

struct PeExport {
    uint32_t ordinal = 0;
    std::string name;  // empty for an export without a name
    bool operator==(const PeExport&) const = default;
};

struct PeImport {
    std::string dll;      // as written in the import table
    uint32_t ordinal = 0; // set when imported by ordinal
    std::string name;     // set when imported by name
    bool operator==(const PeImport&) const = default;
};

// Sorted by ordinal. On failure returns false and says why in *error.
bool ReadPeExports(const std::string& path, std::vector<PeExport>* out, std::string* error);
bool ReadPeImports(const std::string& path, std::vector<PeImport>* out, std::string* error);

// Folder that holds the test program and every built library.
std::string BinDir();
std::string BinPath(const std::string& file);

}  // namespace nvtest
