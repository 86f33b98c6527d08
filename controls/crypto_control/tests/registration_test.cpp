// nvcryptx.dll as installers and the loader see it: registration and removal through
// regsvr32 in the real registry, a failing type-library step, the resources and version,
// and the export and import tables (nvcrypt bound by ordinal only).
#include <windows.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "export_check.h"
#include "nvcryptx_ids.h"
#include "nvfw/nvfw.h"
#include "nvtest_paths.h"
#include "pe_image.h"
#include "process_start.h"
#include "setup_files.h"
#include "version_check.h"

namespace {

using nvfw::GuidText;

// Any failure to open the key for reading counts as the key being absent.
bool KeyExists(const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

std::wstring KeyText(const std::wstring& key, const wchar_t* value = nullptr) {
    wchar_t text[600] = {};
    DWORD size = sizeof(text);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return L"<none>";
    return text;
}

// Runs regsvr32 on the quoted path and returns its exit code, where 0 means success. If the
// process cannot start, or it runs past nvtest::kEventLimit, SetupFailure is thrown; a process
// that has not ended is terminated first.
DWORD Regsvr32(const std::wstring& options, const std::wstring& path) {
    std::wstring command = L"regsvr32.exe " + options + L" \"" + path + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!nvtest::StartWithRetries([&] {
            // CreateProcessW may modify the command-line buffer, so each attempt gets a fresh
            // writable copy.
            std::wstring line = command;
            return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
        }))
        throw nvtest::SetupFailure("cannot start regsvr32 (error " + std::to_string(GetLastError()) + ")");
    const bool ended = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(nvtest::kEventLimit.count())) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(pi.hProcess, 1);
    // ~0u remains if GetExitCodeProcess fails, and callers never accept that as success.
    DWORD code = ~0u;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The throw comes after both handles are closed, so neither leaks.
    if (!ended) throw nvtest::SetupFailure("regsvr32 did not end within a minute");
    return code;
}

struct AutomationClass {
    const CLSID* clsid;
    const wchar_t* progId;
};
// The eight automation objects, each with the ProgID its registration must write.
const AutomationClass kObjects[] = {
    {&CLSID_nvAES, L"nvcryptx.nvAES"},         {&CLSID_nvCryptTools, L"nvcryptx.nvCryptTools"},
    {&CLSID_nvDES, L"nvcryptx.nvDES"},         {&CLSID_nvDESCert, L"nvcryptx.nvDESCert"},
    {&CLSID_nvEC161, L"nvcryptx.nvEC161"},     {&CLSID_nvEC167, L"nvcryptx.nvEC167"},
    {&CLSID_nvRandom, L"nvcryptx.nvRandom"},   {&CLSID_nvSHA, L"nvcryptx.nvSHA"},
};

const std::wstring kTypeLibKey = L"TypeLib\\" + GuidText(LIBID_NVCRYPTXLib);

// None of the library's keys is in the registry.
void ExpectNothingRegistered() {
    // Checks both the ProgID key and the CLSID key of every object.
    for (const AutomationClass& c : kObjects) {
        EXPECT_FALSE(KeyExists(c.progId)) << c.progId;
        EXPECT_FALSE(KeyExists(L"CLSID\\" + GuidText(*c.clsid))) << c.progId;
    }
    for (const wchar_t* key : {L"NVCRYPTX.NvcryptxCtrl.1", L"NVCRYPTX.NvcryptxCtrl", L"NVCRYPTX.NvcryptxPropPage.1"})
        EXPECT_FALSE(KeyExists(key)) << std::string(key, key + wcslen(key));
    EXPECT_FALSE(KeyExists(L"CLSID\\" + GuidText(CLSID_Nvcryptx)));
    EXPECT_FALSE(KeyExists(L"CLSID\\" + GuidText(CLSID_NvcryptxPropPage)));
    EXPECT_FALSE(KeyExists(kTypeLibKey));
}

// Runs against the real registry: the test must start with nothing registered and end the same
// way, so a leftover registration from an earlier run fails at the first check.
TEST(Registration, Regsvr32WritesEveryClassAndTheTypeLibraryAndRemovesThem) {
    const std::wstring path = nvtest::BinDirW() + L"nvcryptx.dll";
    ExpectNothingRegistered();
    ASSERT_EQ(Regsvr32(L"/s", path), 0u);

    for (const AutomationClass& c : kObjects) {
        SCOPED_TRACE(std::string(c.progId, c.progId + wcslen(c.progId)));
        const std::wstring key = L"CLSID\\" + GuidText(*c.clsid);
        EXPECT_EQ(KeyText(std::wstring(c.progId) + L"\\CLSID"), GuidText(*c.clsid));
        EXPECT_EQ(KeyText(key + L"\\ProgID"), c.progId);
        EXPECT_EQ(KeyText(key + L"\\InprocServer32"), path);
        // Automation objects register no ThreadingModel value, so its absence is expected.
        EXPECT_EQ(KeyText(key + L"\\InprocServer32", L"ThreadingModel"), L"<none>");
    }
    // The control: apartment-threaded, with the keys containers look for; its registration
    // names type library version 1.0.
    const std::wstring control = L"CLSID\\" + GuidText(CLSID_Nvcryptx);
    EXPECT_EQ(KeyText(control), L"Norvane Ambrel Crypto Control V1.2");
    EXPECT_EQ(KeyText(control + L"\\ProgID"), L"NVCRYPTX.NvcryptxCtrl.1");
    EXPECT_EQ(KeyText(control + L"\\VersionIndependentProgID"), L"NVCRYPTX.NvcryptxCtrl");
    EXPECT_EQ(KeyText(control + L"\\InprocServer32"), path);
    EXPECT_EQ(KeyText(control + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_TRUE(KeyExists(control + L"\\Control"));
    EXPECT_FALSE(KeyExists(control + L"\\Insertable"));
    EXPECT_EQ(KeyText(control + L"\\ToolboxBitmap32"), path + L", 1");
    EXPECT_EQ(KeyText(control + L"\\MiscStatus\\1"), L"132241");  // 0x20491
    EXPECT_EQ(KeyText(control + L"\\TypeLib"), GuidText(LIBID_NVCRYPTXLib));
    EXPECT_EQ(KeyText(control + L"\\Version"), L"1.0");
    EXPECT_EQ(KeyText(L"NVCRYPTX.NvcryptxCtrl.1\\CLSID"), GuidText(CLSID_Nvcryptx));
    const std::wstring page = L"CLSID\\" + GuidText(CLSID_NvcryptxPropPage);
    EXPECT_EQ(KeyText(page), L"Norvane Ambrel Crypto Property Page V1.2");
    EXPECT_EQ(KeyText(page + L"\\InprocServer32"), path);
    EXPECT_EQ(KeyText(L"NVCRYPTX.NvcryptxPropPage.1\\CLSID"), GuidText(CLSID_NvcryptxPropPage));

    EXPECT_EQ(KeyText(kTypeLibKey + L"\\1.2"), L"Norvane Ambrel Crypto Control V1.2");
    // The path is expected under the win64 platform key, which holds only for a 64-bit build.
    EXPECT_EQ(KeyText(kTypeLibKey + L"\\1.2\\409\\win64"), path);

    // A client finds the library by ProgID alone.
    CoInitialize(nullptr);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(L"nvcryptx.nvSHA", &clsid), S_OK);
    IDispatch* sha = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&sha)), S_OK);
    ITypeInfo* info = nullptr;
    // The framework's LoadTypeLib tries the requested locale, then 0x409, then the module's own
    // resource, so a locale that was never registered still succeeds.
    EXPECT_EQ(sha->GetTypeInfo(0, 0x407, &info), S_OK) << "the registered library answers any locale";
    if (info != nullptr) info->Release();
    sha->Release();
    // Lets COM free the DLL once DllCanUnloadNow agrees, before the test unregisters.
    CoFreeUnusedLibraries();
    CoUninitialize();

    ASSERT_EQ(Regsvr32(L"/s /u", path), 0u);
    ExpectNothingRegistered();
}

// Works on a copy in the temporary folder so the built DLL stays intact; the copy's TYPELIB 1
// resource is overwritten with a short text.
TEST(Registration, AFailingTypeLibraryStepWritesNoClass) {
    // A copy of the library whose type library resource is no type library.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"nvcryptx_notlb";
    // The result is ignored because the folder may remain from an earlier run; CopyFileW with
    // FALSE overwrites an old copy.
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\nvcryptx.dll";
    ASSERT_TRUE(CopyFileW((nvtest::BinDirW() + L"nvcryptx.dll").c_str(), copy.c_str(), FALSE));
    HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
    ASSERT_NE(update, nullptr);
    char junk[64] = "not a type library";
    ASSERT_TRUE(UpdateResourceW(update, L"TYPELIB", MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                junk, sizeof junk));
    // FALSE writes the changes into the file.
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

    HMODULE lib = LoadLibraryW(copy.c_str());
    ASSERT_NE(lib, nullptr);
    using Entry = HRESULT(STDAPICALLTYPE*)();
    // DllRegisterServer is called directly rather than through regsvr32 so the test sees its
    // HRESULT. Registration does the type library first, so this failure must leave no class keys
    // behind.
    auto reg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(lib, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg(), SELFREG_E_TYPELIB);
    ExpectNothingRegistered();
    FreeLibrary(lib);
    DeleteFileW(copy.c_str());
    // Cleanup happens after FreeLibrary because a loaded DLL file cannot be deleted.
    RemoveDirectoryW(folder.c_str());
}

TEST(Image, ExportsAndOrdinalImportsOfNvcrypt) {
    nvtest::ExpectExportTable("nvcryptx.dll", {{1, "DllCanUnloadNow"},
                                               {2, "DllGetClassObject"},
                                               {3, "DllRegisterServer"},
                                               {4, "DllUnregisterServer"}});
    std::vector<nvtest::PeImport> imports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeImports(nvtest::BinPath("nvcryptx.dll"), &imports, &error)) << error;
    std::set<uint32_t> ordinals;
    for (const nvtest::PeImport& i : imports) {
        // Only imports from nvcrypt.dll are checked, with the DLL name compared regardless of
        // case.
        if (_stricmp(i.dll.c_str(), "nvcrypt.dll") != 0) continue;
        // An empty import name means the import is bound by ordinal.
        EXPECT_TRUE(i.name.empty()) << "bound by name: " << i.name;
        ordinals.insert(i.ordinal);
    }
    std::set<uint32_t> expected;
    for (uint32_t o : {20, 21, 22, 23, 24, 25, 28, 29, 30, 31, 40, 41, 42, 43, 60, 61, 62, 63})
        expected.insert(o);
    for (uint32_t o = 80; o <= 89; ++o)
        if (o != 87) expected.insert(o);  // 87: the bare shared secret, which no object offers
    for (uint32_t o = 100; o <= 109; ++o)
        if (o != 107) expected.insert(o);
    for (uint32_t o = 120; o <= 125; ++o) expected.insert(o);
    // Checks the expected list itself: 18 single ordinals, nine from each of the two ranges that
    // skip one value, and six from the last range make 42.
    EXPECT_EQ(expected.size(), 42u);
    // Set equality requires every expected ordinal to be imported and no other ordinal from
    // nvcrypt.dll.
    EXPECT_EQ(ordinals, expected);
}

TEST(Image, ResourcesAndVersion) {
    const std::wstring path = nvtest::BinDirW() + L"nvcryptx.dll";
    // Loading as a data file makes the resources readable without running DllMain.
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    auto text = [&](UINT id) {
        wchar_t buffer[128] = {};
        // The string is cut off after 127 characters; a missing string leaves the buffer empty,
        // which fails the comparison.
        LoadStringW(image, id, buffer, 128);
        return std::wstring(buffer);
    };
    EXPECT_EQ(text(1), L"Norvane Ambrel Crypto Control V1.2");
    EXPECT_EQ(text(2), L"Norvane Ambrel Crypto Property Page V1.2");
    EXPECT_EQ(text(200), L"General");
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(200), MAKEINTRESOURCEW(5) /* RT_DIALOG */), nullptr);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(2) /* RT_BITMAP */), nullptr);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
    FreeLibrary(image);

    const std::vector<char> info = nvtest::ReadVersionInfo(nvtest::BinPath("nvcryptx.dll"));
    // The expected values pack the major version into the high 16 bits and the minor into the low
    // 16: (1 << 16) | 2 is 1.2 and 1 << 16 is 1.0.
    ASSERT_NO_FATAL_FAILURE(nvtest::ExpectFixedVersions(info, (1u << 16) | 2u, 1u << 16, (1u << 16) | 2u, 0u));
    UINT length = 0;
    void* marker = nullptr;
    // Only the presence of the value is checked, not its contents.
    EXPECT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\OLESelfRegister", &marker, &length))
        << "installers look for OLESelfRegister";
}

}  // namespace
