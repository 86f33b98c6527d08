// NVAmbrel1.dll as a binary and a COM server: its imports by ordinal, exports and version,
// registration with regsvr32 and removal with /u, and the type library held against the
// card object's member table and the libraries' own constants.
#include <windows.h>
#include <oleauto.h>
#include <objsafe.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ambrel_harness.h"
#include "nvaci.h"
#include "nvtal.h"
#include "version_check.h"

namespace {

using namespace ambreltest;

// String forms of the identifiers, compared with the values read from the registry; the binary
// forms below are the ones passed to COM calls.
const char* const kLibId = "{93C4FF2D-7ADC-4A5E-B6A6-A882DEC114F7}";
const char* const kCtrl = "{60E74AA6-242B-47BF-A52E-368762442830}";
const char* const kPage = "{68F99D3E-3589-49FC-9FF2-E9C441BD3C28}";
const char* const kObject = "{9928AF07-2027-4713-9E74-F2C59B287B81}";
constexpr GUID kLibGuid = {0x93C4FF2D, 0x7ADC, 0x4A5E, {0xB6, 0xA6, 0xA8, 0x82, 0xDE, 0xC1, 0x14, 0xF7}};
constexpr IID kInvAmbrel = {0xCC335DC2, 0x26D4, 0x4B8B, {0x98, 0x6C, 0x8A, 0x8F, 0x1B, 0x59, 0x02, 0x36}};
constexpr CLSID kClsidNvAmbrel = {0x9928AF07, 0x2027, 0x4713, {0x9E, 0x74, 0xF2, 0xC5, 0x9B, 0x28, 0x7B, 0x81}};

// Uppercases byte by byte for comparisons that ignore case; the cast to unsigned char keeps
// toupper defined for bytes above 127.
std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return s;
}

TEST(NvAmbrelBinary, ImportsByOrdinalExportsAndVersion) {
    std::vector<nvtest::PeImport> imports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeImports(nvtest::BinPath("NVAmbrel1.dll"), &imports, &error)) << error;
    std::set<uint32_t> tal, aci;
    for (const auto& i : imports) {
        const std::string dll = Upper(i.dll);
        // Only imports from these two DLLs are checked; other DLLs may be imported in any way.
        if (dll != "NVTAL.DLL" && dll != "NVACI.DLL") continue;
        // An empty name means the entry is imported by ordinal alone.
        EXPECT_TRUE(i.name.empty()) << i.dll << " imported by name: " << i.name;
        (dll == "NVTAL.DLL" ? tal : aci).insert(i.ordinal);
    }
    // NVTAL must be ordinals 1 to 14 plus 16, 21 and 98; NVACI must be 1 to 53 except 44, which is
    // 52 ordinals. The sets are compared whole, so one extra or missing ordinal fails.
    std::set<uint32_t> wantTal{16, 21, 98}, wantAci;
    for (uint32_t o = 1; o <= 14; ++o) wantTal.insert(o);
    for (uint32_t o = 1; o <= 53; ++o)
        if (o != 44) wantAci.insert(o);
    EXPECT_EQ(tal, wantTal);
    EXPECT_EQ(aci, wantAci);

    std::vector<nvtest::PeExport> exports;
    ASSERT_TRUE(nvtest::ReadPeExports(nvtest::BinPath("NVAmbrel1.dll"), &exports, &error)) << error;
    std::set<std::string> names;
    // A set ignores export order and ordinals, but any fifth named export fails the comparison.
    for (const auto& e : exports) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));

    // ExpectFixedVersions checks the fixed fields of the version resource against these four
    // values.
    nvtest::ExpectFixedVersions(nvtest::ReadVersionInfo(nvtest::BinPath("NVAmbrel1.dll")), 0x00010001u,
                                0x00020002u, 0x00010001u, 0x00000000u);
}

// Each test starts with the DLL registered and ends with it unregistered; a failed registration
// stops the test at the ASSERT.
class Registered : public ::testing::Test {
protected:
    void SetUp() override {
        // Folder() is created before registration and removed after unregistration; an error from
        // CreateDirectoryA is not checked.
        CreateDirectoryA(Folder().c_str(), nullptr);
        ASSERT_EQ(Regsvr32("NVAmbrel1.dll", false), 0);
    }
    void TearDown() override {
        // Because unregistration is expected to succeed here, a test that unregisters on its own
        // must register again before it ends.
        EXPECT_EQ(Regsvr32("NVAmbrel1.dll", true), 0);
        RemoveDirectoryA(Folder().c_str());
    }
};

TEST_F(Registered, KeysWrittenAndRemoved) {
    const std::string dll = nvtest::BinPath("NVAmbrel1.dll");
    // For an absent value this test expects "<missing>": the plain object has no ThreadingModel,
    // while the control below is registered as Apartment.
    EXPECT_EQ(ClassValue("Pelm.nvAmbrel\\CLSID"), kObject);
    EXPECT_EQ(ClassValue(std::string("CLSID\\") + kObject + "\\ProgID"), "Pelm.nvAmbrel");
    // The registered path is compared with BinPath's without regard to case.
    EXPECT_EQ(Upper(ClassValue(std::string("CLSID\\") + kObject + "\\InprocServer32")), Upper(dll));
    EXPECT_EQ(ClassValue(std::string("CLSID\\") + kObject + "\\InprocServer32", "ThreadingModel"), "<missing>");

    const std::string ctrl = std::string("CLSID\\") + kCtrl;
    EXPECT_EQ(ClassValue("PELM.PelmCtrl.1\\CLSID"), kCtrl);
    EXPECT_EQ(ClassValue(ctrl), "Norvane Ambrel Control V1.0");
    EXPECT_TRUE(ClassKeyExists(ctrl + "\\Control"));
    // The class must carry the Control key but not Insertable.
    EXPECT_FALSE(ClassKeyExists(ctrl + "\\Insertable"));
    EXPECT_EQ(ClassValue(ctrl + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(ClassValue(ctrl + "\\MiscStatus\\1"), "131473");  // 0x20191
    EXPECT_EQ(ClassValue(ctrl + "\\TypeLib"), kLibId);
    EXPECT_EQ(ClassValue(ctrl + "\\Version"), "1.0");
    // Only the presence of the toolbox bitmap value is checked, not its content.
    EXPECT_NE(ClassValue(ctrl + "\\ToolboxBitmap32"), "<missing>");

    const std::string page = std::string("CLSID\\") + kPage;
    EXPECT_EQ(ClassValue(page), "Norvane Ambrel Property Page V1.0");
    EXPECT_EQ(ClassValue("PELM.PelmPropPage.1\\CLSID"), kPage);
    EXPECT_TRUE(ClassKeyExists(std::string("TypeLib\\") + kLibId + "\\1.0"));

    // After unregistering, every ProgID, CLSID and TypeLib key checked above must be gone.
    ASSERT_EQ(Regsvr32("NVAmbrel1.dll", true), 0);
    for (const std::string& key : {std::string("Pelm.nvAmbrel"), std::string("PELM.PelmCtrl.1"),
                                   std::string("PELM.PelmPropPage.1"), ctrl, page,
                                   std::string("CLSID\\") + kObject, std::string("TypeLib\\") + kLibId})
        EXPECT_FALSE(ClassKeyExists(key)) << key;
    // Registering again means TearDown's unregistration has something to remove, so its
    // expectation holds.
    ASSERT_EQ(Regsvr32("NVAmbrel1.dll", false), 0);  // for TearDown
}

// Every member of InvAmbrel in the type library, by name with its DISPID, is the one the live
// object's member table answers.
TEST_F(Registered, TypeLibraryMatchesTheMemberTable) {
    // COM is initialised on this thread for LoadRegTypeLib and CoCreateInstance; the inner block
    // ends every interface's scope before CoUninitialize.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        ITypeLib* lib = nullptr;
        ASSERT_EQ(LoadRegTypeLib(kLibGuid, 1, 0, 0x409, &lib), S_OK);
        ITypeInfo* info = nullptr;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(kInvAmbrel, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
        // Maps each member name to its DISPID; a duplicate name overwrites its entry, which the
        // size check below would catch.
        std::map<std::wstring, MEMBERID> members;
        // With room for one name, GetNames returns only the member's own name and not its
        // parameter names.
        auto add = [&](MEMBERID id) {
            BSTR name = nullptr;
            UINT n = 0;
            ASSERT_EQ(info->GetNames(id, &name, 1, &n), S_OK);
            members[name] = id;
            SysFreeString(name);
        };
        // Properties come from the variables, methods and accessors from the functions; a property
        // with both a get and a put function adds its name twice, which the map collapses to one
        // entry.
        for (UINT i = 0; i < attr->cVars; ++i) {
            VARDESC* v = nullptr;
            ASSERT_EQ(info->GetVarDesc(i, &v), S_OK);
            add(v->memid);
            info->ReleaseVarDesc(v);
        }
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* f = nullptr;
            ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
            add(f->memid);
            info->ReleaseFuncDesc(f);
        }
        info->ReleaseTypeAttr(attr);
        info->Release();
        EXPECT_EQ(attr == nullptr, false);
        // 92 distinct names; with the id checks below, each DISPID from 1 to 92 belongs to exactly
        // one name.
        ASSERT_EQ(members.size(), 92u);
        EXPECT_EQ(members[L"Param8"], 5);
        EXPECT_EQ(members[L"Param5"], 6);
        EXPECT_EQ(members[L"SetKey"], 92);

        IDispatch* object = nullptr;
        ASSERT_EQ(CoCreateInstance(kClsidNvAmbrel, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        std::set<MEMBERID> ids;
        // The live object must resolve each name from the type library to the same DISPID, so its
        // member table and the library agree name by name.
        for (const auto& [name, id] : members) {
            LPOLESTR n = const_cast<LPOLESTR>(name.c_str());
            DISPID answered = DISPID_UNKNOWN;
            EXPECT_EQ(object->GetIDsOfNames(IID_NULL, &n, 1, 0x409, &answered), S_OK) << std::string(name.begin(), name.end());
            EXPECT_EQ(answered, id) << std::string(name.begin(), name.end());
            ids.insert(id);
        }
        // 92 distinct ids whose smallest is 1 and largest 92 can only be 1 to 92 with no gap.
        EXPECT_EQ(ids.size(), 92u);
        EXPECT_EQ(*ids.begin(), 1);
        EXPECT_EQ(*ids.rbegin(), 92);
        // Not offered to web pages as safe: the object registers services, writes logs and
        // reads key files.
        IUnknown* safety = nullptr;
        // Exactly E_NOINTERFACE is required, not just any failure; a pointer that was handed back
        // anyway is released.
        EXPECT_EQ(object->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), E_NOINTERFACE);
        if (safety != nullptr) safety->Release();
        // The object's own type information is the library's.
        ITypeInfo* own = nullptr;
        // Index 0 is the type information IDispatch reports; its GUID must be InvAmbrel's IID.
        ASSERT_EQ(object->GetTypeInfo(0, 0x409, &own), S_OK);
        TYPEATTR* ownAttr = nullptr;
        ASSERT_EQ(own->GetTypeAttr(&ownAttr), S_OK);
        EXPECT_TRUE(IsEqualGUID(ownAttr->guid, kInvAmbrel));
        own->ReleaseTypeAttr(ownAttr);
        own->Release();
        object->Release();
        lib->Release();
    }
    CoUninitialize();
}

// The enumerations of the type library carry the libraries' own values.
TEST_F(Registered, EnumerationsMatchTheLibraries) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(kLibGuid, 1, 0, 0x409, &lib), S_OK);
    std::vector<std::string> order;
    // Enumeration name, then constant name, then value; order keeps the library's sequence, which
    // the sorted map loses.
    std::map<std::string, std::map<std::string, long>> enums;
    for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
        TYPEKIND kind;
        lib->GetTypeInfoType(t, &kind);
        if (kind != TKIND_ENUM) continue;
        ITypeInfo* info = nullptr;
        lib->GetTypeInfo(t, &info);
        BSTR name = nullptr;
        // MEMBERID_NIL asks for the type's own name rather than a member's.
        info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        std::string enumName(name, name + SysStringLen(name));
        SysFreeString(name);
        order.push_back(enumName);
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        for (UINT i = 0; i < attr->cVars; ++i) {
            VARDESC* v = nullptr;
            info->GetVarDesc(i, &v);
            BSTR constant = nullptr;
            UINT n = 0;
            info->GetNames(v->memid, &constant, 1, &n);
            VARIANT value;
            VariantInit(&value);
            // Each constant is converted to VT_I4, so constants of any integer type compare as
            // longs.
            VariantChangeType(&value, v->lpvarValue, 0, VT_I4);
            enums[enumName][std::string(constant, constant + SysStringLen(constant))] = V_I4(&value);
            SysFreeString(constant);
            info->ReleaseVarDesc(v);
        }
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
    lib->Release();
    CoUninitialize();

    // All fourteen enumerations must appear in exactly this order, with no others in between.
    EXPECT_EQ(order, (std::vector<std::string>{"AMBRELSTATE", "AMBRELLC", "AMBRELLE", "AMBRELERROR", "AMBRELFILELOCK",
                                               "AMBRELFILEMODE", "AMBRELFILEACCESS", "AMBRELFILESHARE",
                                               "AMBRELFILEATTRIB", "AMBRELFILELOCKINFO", "AMBRELFILECUSTOMLOCKINFO",
                                               "AMBRELENCRYPTION", "AMBRELSW1SW2", "AMBRELFILEERROR"}));
    auto& e = enums["AMBRELERROR"];
    // The sizes pin how many constants each enumeration has; the spot checks compare values with
    // the constants from nvtal.h and nvaci.h.
    EXPECT_EQ(e.size(), 21u);
    EXPECT_EQ(e["TAL_ERROR_PARM"], TAL_ERROR_PARM);
    EXPECT_EQ(e["TAL_ERROR_UNKOWN_READER"], TAL_ERROR_UNKOWN_READER);
    EXPECT_EQ(e["TAL_CANCEL"], TAL_CANCEL);
    EXPECT_EQ(e["TAL_ERROR_NOT_SUPPORTED"], TAL_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(e["ACI_ERROR_PARM"], ACI_ERROR_PARM);
    EXPECT_EQ(e["ACI_ERROR_TRANS_FAILED"], ACI_ERROR_TRANS_FAILED);
    EXPECT_EQ(e["ACI_ERROR_INVALID_FILE"], ACI_ERROR_INVALID_FILE);
    EXPECT_EQ(e["ACI_ERROR_BASE_SW"], ACI_ERROR_BASE_SW);
    EXPECT_EQ(enums["AMBRELSTATE"]["RUN"], ACI_STATE_RUN);
    EXPECT_EQ(enums["AMBRELLC"]["DEFAULT_LC"], -1);
    // The value is compared after truncation to 16 bits, so a long read as -1 matches an unsigned
    // 16-bit constant of 0xFFFF.
    EXPECT_EQ(static_cast<uint16_t>(enums["AMBRELLE"]["DISABLE_LE"]), ACI_LE_DISABLE);
    EXPECT_EQ(enums["AMBRELFILELOCK"]["READWRITE"], ACI_LOCK_READWRITE);
    EXPECT_EQ(enums["AMBRELFILEMODE"]["RANDOM"], ACI_FILE_RANDOM);
    EXPECT_EQ(enums["AMBRELFILEMODE"]["APPEND"], ACI_FILE_APPEND);
    EXPECT_EQ(enums["AMBRELFILEACCESS"]["ACCESS_READWRITE"], ACI_FILE_ACCESS_READWRITE);
    EXPECT_EQ(enums["AMBRELFILESHARE"]["SHARED"], ACI_FILE_SHARED);
    EXPECT_EQ(enums["AMBRELFILESHARE"]["LOCKWRITE"], ACI_FILE_LOCKWRITE);
    EXPECT_EQ(enums["AMBRELFILEATTRIB"]["CardDirectory"], ACI_ATTR_CARDDIRECTORY);
    EXPECT_EQ(enums["AMBRELFILELOCKINFO"]["Forbidden"], ACI_LOCKINFO_FORBIDDEN);
    EXPECT_EQ(enums["AMBRELFILECUSTOMLOCKINFO"]["CLocked"], ACI_CUSTOMLOCK_LOCKED);
    EXPECT_EQ(enums["AMBRELENCRYPTION"]["DES3"], ACI_ENC_DES3);
    EXPECT_EQ(enums["AMBRELENCRYPTION"]["SG_LFSR"], ACI_ENC_SG_LFSR);
    EXPECT_EQ(enums["AMBRELSW1SW2"].size(), 39u);
    EXPECT_EQ(enums["AMBRELSW1SW2"]["CommandOK"], ACI_SW_COMMAND_OK);
    EXPECT_EQ(enums["AMBRELSW1SW2"]["WriteVerifyError"], 0x67F0);
    EXPECT_EQ(enums["AMBRELFILEERROR"].size(), 36u);
    EXPECT_EQ(enums["AMBRELFILEERROR"]["InvalidDrive"], ACI_FILEERR_INVALID_DRIVE);
    EXPECT_EQ(enums["AMBRELFILEERROR"]["TooManyCustomLocks"], ACI_FILEERR_TOO_MANY_CUSTOM_LOCKS);
    EXPECT_EQ(enums["AMBRELFILEERROR"]["SharingViolation"], ACI_FILEERR_SHARING_VIOLATION);
}

}  // namespace
