// nvcrypt.dll as a client sees it: the export table (every function at its ordinal and by
// name), and calls through the loader by ordinal.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvcrypt.h"
#include "pe_image.h"

namespace {

// Export pairs an ordinal with the name the export table must carry at that ordinal.
struct Export {
    uint32_t ordinal;
    const char* name;
};

// kExports lists the cipher, MAC and hash exports at their fixed ordinals: the version call at 1,
// DES context and one-shot calls at 20 to 27, the DES MAC at 28 to 31, SHA at 40 to 43, and AES at
// 120 to 127. The table test checks each entry, the name test resolves each one, and adding an
// entry makes both expect it.
const Export kExports[] = {
    {1, "NVCryptGetVer"},
    {20, "NVCryptDesCreateContext"},
    {21, "NVCryptDesDestroyContext"},
    {22, "NVCryptDesSetIV"},
    {23, "NVCryptDesGetIV"},
    {24, "NVCryptDesEncrypt"},
    {25, "NVCryptDesDecrypt"},
    {26, "NVCryptDesEncryptOnce"},
    {27, "NVCryptDesDecryptOnce"},
    {28, "NVCryptDesStartCertificate"},
    {29, "NVCryptDesUpdateCertificate"},
    {30, "NVCryptDesEndCertificate"},
    {31, "NVCryptDesCertificateOnce"},
    {40, "NVCryptShaStart"},
    {41, "NVCryptShaAppend"},
    {42, "NVCryptShaEnd"},
    {43, "NVCryptShaOnce"},
    {120, "NVCryptAesCreateContext"},
    {121, "NVCryptAesDestroyContext"},
    {122, "NVCryptAesSetIV"},
    {123, "NVCryptAesGetIV"},
    {124, "NVCryptAesEncrypt"},
    {125, "NVCryptAesDecrypt"},
    {126, "NVCryptAesEncryptOnce"},
    {127, "NVCryptAesDecryptOnce"},
};

// The other areas of the library (random generator, elliptic curves) check their own
// ordinals; here every cipher, MAC and hash export must be there, by ordinal and by name.
TEST(NvcryptDll, ExportTableHoldsEveryFunctionAtItsOrdinalAndByName) {
    // ReadPeExports takes the file path from BinPath, so this test needs no module loaded. It
    // fills actual with each export's ordinal and name and puts the reason for any failure in
    // error.
    std::vector<nvtest::PeExport> actual;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeExports(nvtest::BinPath("nvcrypt.dll"), &actual, &error)) << error;
    // Each expected entry is compared with every export that has the same ordinal. An ordinal that
    // appears twice in the table is therefore checked once for each appearance.
    for (const auto& e : kExports) {
        bool found = false;
        for (const auto& a : actual) {
            if (a.ordinal == e.ordinal) {
                found = true;
                EXPECT_EQ(a.name, e.name) << "ordinal " << e.ordinal;
            }
        }
        // found stays false only when no export has this ordinal at all. A wrong name at the right
        // ordinal is reported by the EXPECT_EQ above instead.
        EXPECT_TRUE(found) << e.name << " missing at ordinal " << e.ordinal;
    }
    // Nothing of this area sits at an ordinal of its own outside the fixed ranges.
    for (const auto& a : actual) {
        // rfind(prefix, 0) == 0 is a starts-with test, because the search may only begin at
        // position 0. For example, "NVCryptAesSetIV" counts as one of this test's names, and
        // "NVCryptEC161Verify" is skipped.
        const bool mine = a.name.rfind("NVCryptDes", 0) == 0 || a.name.rfind("NVCryptAes", 0) == 0 ||
                          a.name.rfind("NVCryptSha", 0) == 0 || a.name == "NVCryptGetVer";
        if (!mine) continue;
        bool listed = false;
        // listed becomes true if any entry of kExports has this ordinal. The same name at a
        // different ordinal is still reported.
        for (const auto& e : kExports) listed |= (e.ordinal == a.ordinal);
        EXPECT_TRUE(listed) << a.name << " at unexpected ordinal " << a.ordinal;
    }
}

// The library's whole interface is 50 functions, each with a name of its own: nothing else of
// the static core (which is linked whole) leaks into the export table.
TEST(NvcryptDll, ExportsTheFiftyFunctionsAndNothingElse) {
    std::vector<nvtest::PeExport> actual;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeExports(nvtest::BinPath("nvcrypt.dll"), &actual, &error)) << error;
    // The count covers every export in the library, so an export added in any area changes it.
    EXPECT_EQ(actual.size(), 50u);
    for (size_t i = 0; i < actual.size(); ++i) {
        // Each name must begin with "NVCrypt": rfind at position 0 returns 0 only on a prefix
        // match.
        EXPECT_EQ(actual[i].name.rfind("NVCrypt", 0), 0u) << actual[i].name;
        // Every pair i < j is compared once. For 50 exports that is 1225 pairs, and each pair
        // checks both the ordinal and the name.
        for (size_t j = i + 1; j < actual.size(); ++j) {
            EXPECT_NE(actual[i].ordinal, actual[j].ordinal) << actual[i].name << " " << actual[j].name;
            EXPECT_NE(actual[i].name, actual[j].name);
        }
    }
}

// Loaded loads the library afresh for each test and frees it in TearDown, so no test sees module
// state left by another test.
class Loaded : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(nvtest::BinPath("nvcrypt.dll").c_str());
        // A failed ASSERT in SetUp skips the test body. TearDown still runs, which is why it
        // checks module_ for null.
        ASSERT_NE(module_, nullptr) << "LoadLibraryA failed: " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // ByOrdinal uses MAKEINTRESOURCEA to put the ordinal into the name argument, so GetProcAddress
    // looks the function up by ordinal. The cast passes through void* to convert FARPROC to the
    // typed pointer. A failed lookup is recorded as a test failure and returns null.
    template <class Fn>
    Fn ByOrdinal(uint32_t ordinal) {
        FARPROC p = GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(p, nullptr) << "ordinal " << ordinal;
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
    }
    HMODULE module_ = nullptr;
};

// A name and its ordinal must resolve to the same address, so every name in kExports points at the
// function bound at its ordinal.
TEST_F(Loaded, NamesResolveToTheirOrdinals) {
    for (const auto& e : kExports) {
        FARPROC byName = GetProcAddress(module_, e.name);
        FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name;
    }
}

// Hex turns each byte into two lowercase digits, so {0x0a, 0xff} becomes "0aff". b holds two
// digits plus the terminator that snprintf writes.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST_F(Loaded, CallsThroughOrdinals) {
    // decltype(&NVCryptGetVer) gives the header's own pointer type, calling convention included,
    // so the call through the pointer uses the declared signature.
    auto getVer = ByOrdinal<decltype(&NVCryptGetVer)>(1);
    uint32_t version = 0;
    ASSERT_EQ(getVer(&version), NOERROR);
    EXPECT_EQ(version, 0x0102u);

    // FIPS 81 CBC example through a DES context (20, 24, 23, 21) and the one-shot decrypt (27).
    const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const uint8_t iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
    // The array has 25 bytes so the 24 characters and their terminator fit. Only 24 bytes, three
    // 8-byte blocks, are encrypted.
    uint8_t data[25] = "Now is the time for all ";
    auto create = ByOrdinal<decltype(&NVCryptDesCreateContext)>(20);
    auto destroy = ByOrdinal<decltype(&NVCryptDesDestroyContext)>(21);
    auto getIv = ByOrdinal<decltype(&NVCryptDesGetIV)>(23);
    auto encrypt = ByOrdinal<decltype(&NVCryptDesEncrypt)>(24);
    auto decryptOnce = ByOrdinal<decltype(&NVCryptDesDecryptOnce)>(27);
    CipherMode* ctx = nullptr;
    ASSERT_EQ(create(&ctx, DES, CBC, iv, key), NOERROR);
    // Encryption works in place, so data holds the ciphertext afterwards.
    ASSERT_EQ(encrypt(ctx, data, 24), NOERROR);
    EXPECT_EQ(Hex(data, 24), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    uint8_t chain[8];
    ASSERT_EQ(getIv(ctx, chain), NOERROR);
    // In CBC mode the chaining value after encryption is the last ciphertext block. It matches the
    // final 8 bytes of the 24-byte output above.
    EXPECT_EQ(Hex(chain, 8), "683788499a7c05f6");
    ASSERT_EQ(destroy(&ctx), NOERROR);
    // The context is already destroyed, so the one-shot call starts again from the original iv and
    // key and turns the in-place ciphertext back into the text.
    ASSERT_EQ(decryptOnce(DES, CBC, iv, key, data, 24), NOERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 24), "Now is the time for all ");

    // AES (FIPS 197 C.1) through 126.
    uint8_t aesKey[16], block[16];
    // The key becomes the bytes 00 to 0f, and the block becomes 00, 11, 22 up to ff.
    for (int i = 0; i < 16; ++i) {
        aesKey[i] = uint8_t(i);
        block[i] = uint8_t(i * 0x11);
    }
    auto aesOnce = ByOrdinal<decltype(&NVCryptAesEncryptOnce)>(126);
    // ECB takes no IV, so nullptr is passed.
    ASSERT_EQ(aesOnce(AES128, ECB, nullptr, aesKey, block, 16), NOERROR);
    EXPECT_EQ(Hex(block, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // The family check holds across the DLL boundary too.
    auto aesCreate = ByOrdinal<decltype(&NVCryptAesCreateContext)>(120);
    // bad starts as a non-null value so the test can see that the refused call resets it to
    // nullptr. The AES create call refuses the DES algorithm with ERRORPARM.
    CipherMode* bad = reinterpret_cast<CipherMode*>(1);
    EXPECT_EQ(aesCreate(&bad, DES, CBC, nullptr, key), ERRORPARM);
    EXPECT_EQ(bad, nullptr);

    // MAC (28 to 31) and SHA-1 (40 to 43).
    auto macStart = ByOrdinal<decltype(&NVCryptDesStartCertificate)>(28);
    auto macUpdate = ByOrdinal<decltype(&NVCryptDesUpdateCertificate)>(29);
    auto macEnd = ByOrdinal<decltype(&NVCryptDesEndCertificate)>(30);
    auto macOnce = ByOrdinal<decltype(&NVCryptDesCertificateOnce)>(31);
    const char* text = "Now is the time for all ";
    DesMac* mac = nullptr;
    uint8_t m1[8], m2[8];
    ASSERT_EQ(macStart(&mac, DES3, key), NOERROR);
    ASSERT_EQ(macUpdate(mac, reinterpret_cast<const uint8_t*>(text), 24), NOERROR);
    ASSERT_EQ(macEnd(&mac, m1), NOERROR);
    EXPECT_EQ(mac, nullptr);
    EXPECT_EQ(Hex(m1, 8), "805036d50bb76107");
    ASSERT_EQ(macOnce(DES3, key, reinterpret_cast<const uint8_t*>(text), 24, m2), NOERROR);
    // The one-shot MAC over the same key and text must equal the streamed one.
    EXPECT_EQ(0, memcmp(m1, m2, 8));

    auto shaStart = ByOrdinal<decltype(&NVCryptShaStart)>(40);
    auto shaAppend = ByOrdinal<decltype(&NVCryptShaAppend)>(41);
    auto shaEnd = ByOrdinal<decltype(&NVCryptShaEnd)>(42);
    auto shaOnce = ByOrdinal<decltype(&NVCryptShaOnce)>(43);
    Sha1Context* sha = nullptr;
    uint8_t d1[20], d2[20];
    // The SHA sequence mirrors the MAC one. shaEnd takes &sha and releases the context, and the
    // one-shot digest of "abc" must match the streamed digest.
    ASSERT_EQ(shaStart(&sha), NOERROR);
    ASSERT_EQ(shaAppend(sha, reinterpret_cast<const uint8_t*>("abc"), 3), NOERROR);
    ASSERT_EQ(shaEnd(&sha, d1), NOERROR);
    EXPECT_EQ(Hex(d1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_EQ(shaOnce(reinterpret_cast<const uint8_t*>("abc"), 3, d2), NOERROR);
    EXPECT_EQ(0, memcmp(d1, d2, 20));
}

}  // namespace
