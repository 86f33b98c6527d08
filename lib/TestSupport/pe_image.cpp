/*
 * Reads a PE file's export and import tables from its bytes alone. Image::Load reads the whole
 * file, checks the headers, records the export and import directory RVAs and the section table;
 * Exports and Imports then walk those tables, converting RVAs to file offsets through the
 * sections. Every read is bounds-checked: a failed read sets ok_ for good and yields 0 or an empty
 * string, so parsing runs to the end and the failure is reported once. Each public reader builds a
 * fresh Image, so Load always runs before a table is read. BinDir and BinPath locate built files.
 */
#include "pe_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nvtest {
namespace {

// va and vsize give where the section lies in memory, raw and rawSize where it lies in the file;
// the section header stores them in a different order, as the brace-initialisation in Load shows.
struct Section {
    uint32_t va, vsize, raw, rawSize;
};

class Image {
public:
    bool Load(const std::string& path, std::string* error) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail(error, "cannot open " + path);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        if (U16(0) != 0x5A4D) return Fail(error, "no MZ header");
        // The 32-bit value at 0x3C is the file offset of the PE signature.
        uint32_t pe = U32(0x3C);
        if (U32(pe) != 0x4550) return Fail(error, "no PE signature");
        uint16_t nsec = U16(pe + 6);
        uint16_t optSize = U16(pe + 20);
        // The optional header starts after the 4-byte signature and the 20-byte file header; the
        // section count is at pe+6 and the optional header's size at pe+20.
        uint32_t opt = pe + 24;
        uint16_t magic = U16(opt);
        is64_ = magic == 0x20B;
        if (!is64_ && magic != 0x10B) return Fail(error, "unknown optional header");
        // Data directories start at offset 96 in a 32-bit optional header and at 112 in a 64-bit
        // one; each entry is 8 bytes, so the export RVA is entry 0 and the import RVA entry 1.
        uint32_t dirs = opt + (is64_ ? 112 : 96);
        exportRva_ = U32(dirs);
        importRva_ = U32(dirs + 8);
        // The section table follows the optional header at its declared size, with 40 bytes per
        // entry.
        uint32_t sec = opt + optSize;
        for (uint16_t i = 0; i < nsec; ++i, sec += 40)
            sections_.push_back({U32(sec + 12), U32(sec + 8), U32(sec + 20), U32(sec + 16)});
        return ok_ ? true : Fail(error, "truncated file");
    }

    bool Exports(std::vector<PeExport>* out, std::string* error) {
        out->clear();
        if (exportRva_ == 0) return true;
        // Export directory fields: +16 ordinal base, +20 function count, +24 name count, +28
        // address table, +32 name pointers, +36 name ordinals.
        uint32_t dir = Off(exportRva_);
        uint32_t base = U32(dir + 16);
        uint32_t nfun = U32(dir + 20), nnames = U32(dir + 24);
        uint32_t funs = Off(U32(dir + 28)), names = Off(U32(dir + 32)), ords = Off(U32(dir + 36));
        std::vector<std::string> byIndex(nfun);
        for (uint32_t i = 0; i < nnames && ok_; ++i) {
            uint16_t idx = U16(ords + 2 * i);
            // An index at or past the function count is skipped instead of writing outside
            // byIndex.
            if (idx < nfun) byIndex[idx] = Str(Off(U32(names + 4 * i)));
        }
        // Zero address entries are gaps and are skipped; ordinal = base + index, so with base 1
        // index 0 becomes ordinal 1.
        for (uint32_t i = 0; i < nfun && ok_; ++i)
            if (U32(funs + 4 * i) != 0) out->push_back({base + i, byIndex[i]});
        std::sort(out->begin(), out->end(), [](auto& a, auto& b) { return a.ordinal < b.ordinal; });
        return ok_ ? true : Fail(error, "bad export table");
    }

    bool Imports(std::vector<PeImport>* out, std::string* error) {
        out->clear();
        if (importRva_ == 0) return true;
        // Import descriptors are 20 bytes: lookup table at +0, DLL name at +12, address table at
        // +16; a zero name RVA ends the list.
        for (uint32_t d = Off(importRva_); ok_; d += 20) {
            uint32_t lookup = U32(d), nameRva = U32(d + 12), iat = U32(d + 16);
            if (nameRva == 0) break;
            std::string dll = Str(Off(nameRva));
            // With no lookup table the address table is walked instead.
            uint32_t t = Off(lookup ? lookup : iat);
            for (;; t += is64_ ? 8 : 4) {
                uint64_t e = is64_ ? U64(t) : U32(t);
                if (e == 0 || !ok_) break;
                // The top bit marks an import by ordinal, with the ordinal in the low 16 bits;
                // otherwise the value is the RVA of a hint/name entry whose name follows a 2-byte
                // hint, hence the +2.
                bool byOrdinal = is64_ ? (e >> 63) != 0 : (e >> 31) != 0;
                if (byOrdinal)
                    out->push_back({dll, uint32_t(e & 0xFFFF), ""});
                else
                    out->push_back({dll, 0, Str(Off(uint32_t(e & 0x7FFFFFFF)) + 2)});
            }
        }
        return ok_ ? true : Fail(error, "bad import table");
    }

private:
    static bool Fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }
    // Adding in 64 bits means off+n cannot wrap past the file size; once ok_ is false it stays
    // false.
    bool Has(uint64_t off, uint64_t n) {
        if (off + n > bytes_.size()) ok_ = false;
        return ok_;
    }
    // Little-endian: for bytes 4D 5A the result is 0x5A4D.
    uint16_t U16(uint32_t o) { return Has(o, 2) ? uint16_t(uint8_t(bytes_[o]) | uint8_t(bytes_[o + 1]) << 8) : 0; }
    uint32_t U32(uint32_t o) { return Has(o, 4) ? uint32_t(U16(o)) | uint32_t(U16(o + 2)) << 16 : 0; }
    uint64_t U64(uint32_t o) { return Has(o, 8) ? uint64_t(U32(o)) | uint64_t(U32(o + 4)) << 32 : 0; }
    // Stops at a NUL or at the end of the file, whichever comes first.
    std::string Str(uint32_t o) {
        std::string s;
        while (Has(o, 1) && bytes_[o] != 0) s += bytes_[o++];
        return s;
    }
    uint32_t Off(uint32_t rva) {
        for (const auto& s : sections_)
            if (rva >= s.va && rva < s.va + std::max(s.vsize, s.rawSize)) return rva - s.va + s.raw;
        // An RVA outside every section marks the image bad and maps to offset 0.
        ok_ = false;
        return 0;
    }

    std::vector<char> bytes_;
    std::vector<Section> sections_;
    uint32_t exportRva_ = 0, importRva_ = 0;
    bool is64_ = false;
    bool ok_ = true;
};

}  // namespace

bool ReadPeExports(const std::string& path, std::vector<PeExport>* out, std::string* error) {
    Image img;
    // The && short-circuits, so a failed Load's error text is the one returned.
    return img.Load(path, error) && img.Exports(out, error);
}

bool ReadPeImports(const std::string& path, std::vector<PeImport>* out, std::string* error) {
    Image img;
    return img.Load(path, error) && img.Imports(out, error);
}

std::string BinDir() {
    // An unset or empty NV_BIN_DIR falls back to ".".
    const char* dir = std::getenv("NV_BIN_DIR");
    if (dir && *dir) {
#ifdef _WIN32
        // Under Wine the Unix folder is reachable through the Z: drive.
        std::string d = dir;
        if (!d.empty() && d[0] == '/') {
            // For example "/tmp/bin" becomes "Z:\tmp\bin".
            std::replace(d.begin(), d.end(), '/', '\\');
            return "Z:" + d;
        }
        return d;
#else
        return dir;
#endif
    }
    return ".";
}

std::string BinPath(const std::string& file) {
#ifdef _WIN32
    // Joins with the separator of the build's platform.
    return BinDir() + "\\" + file;
#else
    return BinDir() + "/" + file;
#endif
}

}  // namespace nvtest
