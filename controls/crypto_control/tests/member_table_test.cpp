// The member tables of the eight objects against the type library that clients see: every
// member of each dispinterface, and nothing else, with the same name, DISPID, kind, argument
// count and types; and the library's own entries, versions, flags and help strings.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "crypt_objects.h"
#include "nvtest_paths.h"

namespace {

using nvcryptx::nvAES;
using nvcryptx::nvCryptTools;
using nvcryptx::nvDES;
using nvcryptx::nvDESCert;
using nvcryptx::nvEC161;
using nvcryptx::nvEC167;
using nvcryptx::nvRandom;
using nvcryptx::nvSHA;

struct TypeLib {
    ITypeLib* lib = nullptr;
    TypeLib() {
        // The library as shipped: type library 1 of the DLL's resources.
        const std::wstring path = nvtest::BinDirW() + L"nvcryptx.dll";
        // REGKIND_NONE loads the library straight from the DLL's resources and writes nothing to
        // the registry, so these tests need no registration first and leave none behind.
        EXPECT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib), S_OK);
    }
    // Releases only a library that actually loaded; a failed load leaves lib null, and each test
    // asserts against that before using it.
    ~TypeLib() {
        if (lib != nullptr) lib->Release();
    }
};

// Maps a type-library VARTYPE to the one-letter codes of the framework's member table so that both
// views compare as equal strings. VT_VOID gives 0, the table's "no result"; any other unlisted
// type gives '?', which is not among the framework's type codes, so an unexpected type shows up as
// a mismatch.
char TypeCodeOf(VARTYPE vt) {
    switch (vt) {
        case VT_I2: return 'h';
        case VT_I4: return 'l';
        case VT_R4: return 'f';
        case VT_R8: return 'd';
        case VT_BOOL: return 'b';
        case VT_BSTR: return 's';
        case VT_VARIANT: return 'v';
        case VT_VOID: return 0;
        default: return '?';
    }
}

// One member as the type library describes it, in the table's terms.
struct Described {
    std::wstring name;
    DISPID dispid;
    nvfw::Kind kind;
    // Result type of a method or type of a property, as a type code; 0 when a method returns
    // nothing.
    char type;
    // Argument type codes in declaration order; always empty for entries read from variables.
    std::string args;
};

// Reads every variable and function of the dispinterface with GUID iid. Variables become Property
// or ReadOnly depending on VARFLAG_FREADONLY. Functions become Methods with their parameter codes.
// Returns an empty list when the library is null or has no such type, and the caller's size check
// then reports it.
std::vector<Described> FromTypeLib(ITypeLib* lib, const IID& iid) {
    std::vector<Described> out;
    ITypeInfo* info = nullptr;
    if (lib == nullptr || lib->GetTypeInfoOfGuid(iid, &info) != S_OK) return out;
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    // In a dispinterface, properties appear as variables rather than as get/put functions; the
    // split between the two loops below depends on that.
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* v = nullptr;
        info->GetVarDesc(i, &v);
        BSTR name = nullptr;
        info->GetDocumentation(v->memid, &name, nullptr, nullptr, nullptr);
        const bool readOnly = (v->wVarFlags & VARFLAG_FREADONLY) != 0;
        out.push_back({name, v->memid, readOnly ? nvfw::Kind::ReadOnly : nvfw::Kind::Property,
                       TypeCodeOf(v->elemdescVar.tdesc.vt), ""});
        SysFreeString(name);
        info->ReleaseVarDesc(v);
    }
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        info->GetFuncDesc(i, &f);
        BSTR name = nullptr;
        info->GetDocumentation(f->memid, &name, nullptr, nullptr, nullptr);
        std::string args;
        // Codes are appended in parameter order, so two long parameters followed by a BSTR give
        // "lls", the same form as a table's args string.
        for (SHORT a = 0; a < f->cParams; ++a) args += TypeCodeOf(f->lprgelemdescParam[a].tdesc.vt);
        // A propget or propput function here would mean the library declares a property as
        // accessor functions, which the table view cannot express.
        EXPECT_EQ(f->invkind, INVOKE_FUNC) << "methods only: properties are listed as such";
        out.push_back({name, f->memid, nvfw::Kind::Method, TypeCodeOf(f->elemdescFunc.tdesc.vt), args});
        SysFreeString(name);
        info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    info->Release();
    return out;
}

// Builds the same view from T's member table through the framework's Describe, so a table dispid
// of 0 resolves to its position plus one, exactly as the dispatcher resolves it. It also checks
// that each entry's handlers fit its kind: every kind except WriteOnly needs a read handler, and
// only Property and WriteOnly may have a write handler.
template <class T>
std::vector<Described> FromTable() {
    std::vector<Described> out;
    for (size_t k = 0; k < T::kMemberCount; ++k) {
        const nvfw::MemberInfo m = nvfw::detail::Describe(T::kMembers[k], k);
        out.push_back({m.name, m.dispid, m.kind, m.type, m.args});
        EXPECT_EQ(m.hasGet, m.kind != nvfw::Kind::WriteOnly) << m.name;
        EXPECT_EQ(m.hasPut, m.kind == nvfw::Kind::Property || m.kind == nvfw::Kind::WriteOnly) << m.name;
    }
    return out;
}

// Compares the counts, then looks up each table member in the library by DISPID and compares its
// name, kind, type and arguments. While the table's DISPIDs are distinct, this also shows that the
// library has no member the table lacks. Finally it checks the dispinterface's own name.
template <class T>
void ExpectTableMatches(ITypeLib* lib, const wchar_t* interfaceName) {
    // Every failure below is prefixed with the interface name; the narrowing copies each wide
    // character into a char, which is exact for these ASCII names.
    SCOPED_TRACE(::testing::Message() << std::string(interfaceName, interfaceName + wcslen(interfaceName)));
    std::vector<Described> library = FromTypeLib(lib, T::DispIid());
    std::vector<Described> table = FromTable<T>();
    // A fatal failure ends only this helper call; the test goes on to the next object.
    ASSERT_EQ(library.size(), table.size());
    for (const Described& t : table) {
        // The lookup is by DISPID, not by position, because FromTypeLib lists all variables before
        // all functions, whatever order the table uses.
        auto it = std::find_if(library.begin(), library.end(), [&](const Described& d) { return d.dispid == t.dispid; });
        ASSERT_NE(it, library.end()) << "DISPID " << t.dispid << " is not in the type library";
        const std::string name(t.name.begin(), t.name.end());
        // The name comparison is exact and case-sensitive, even though GetIDsOfNames matches names
        // regardless of case.
        EXPECT_EQ(it->name, t.name) << name;
        // Kinds are compared as ints so that a failure prints readable numbers.
        EXPECT_EQ(int(it->kind), int(t.kind)) << name;
        EXPECT_EQ(it->type, t.type) << name;
        EXPECT_EQ(it->args, t.args) << name;
    }
    BSTR name = nullptr;
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(T::DispIid(), &info), S_OK);
    // MEMBERID_NIL documents the type itself rather than one of its members, which gives the
    // dispinterface's name.
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, interfaceName);
    SysFreeString(name);
    info->Release();
}

// One library load serves all eight objects, and each call reports its failures under its own
// interface name.
TEST(MemberTables, EveryObjectMatchesItsDispinterface) {
    TypeLib t;
    ASSERT_NE(t.lib, nullptr);
    ExpectTableMatches<nvAES>(t.lib, L"InvAES");
    ExpectTableMatches<nvCryptTools>(t.lib, L"InvCryptTools");
    ExpectTableMatches<nvDES>(t.lib, L"InvDES");
    ExpectTableMatches<nvDESCert>(t.lib, L"InvDESCert");
    ExpectTableMatches<nvEC161>(t.lib, L"InvEC161");
    ExpectTableMatches<nvEC167>(t.lib, L"InvEC167");
    ExpectTableMatches<nvRandom>(t.lib, L"InvRandom");
    ExpectTableMatches<nvSHA>(t.lib, L"InvSHA");
}

TEST(TypeLibrary, EntriesVersionFlagsAndHelpStrings) {
    TypeLib t;
    ASSERT_NE(t.lib, nullptr);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(t.lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_NVCRYPTXLib);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 2);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_NE(attr->wLibFlags & LIBFLAG_FCONTROL, 0);
    t.lib->ReleaseTLibAttr(attr);

    BSTR name = nullptr, help = nullptr, file = nullptr;
    // Index -1 asks for the library's own documentation: its name, help string and help file.
    ASSERT_EQ(t.lib->GetDocumentation(-1, &name, &help, nullptr, &file), S_OK);
    EXPECT_STREQ(name, L"NVCRYPTXLib");
    EXPECT_STREQ(help, L"Norvane Ambrel Crypto Control V1.2");
    EXPECT_STREQ(file, L"nvcryptx.hlp");
    SysFreeString(name);
    SysFreeString(help);
    SysFreeString(file);

    struct Entry {
        const wchar_t* name;
        TYPEKIND kind;
        const wchar_t* help;  // null: none
    };
    // The list follows the library's own order, because the loop compares by index; reordering the
    // types in the library fails here.
    const Entry expected[] = {
        {L"NVCRYPTALGO", TKIND_ENUM, nullptr},
        {L"NVCRYPTERROR", TKIND_ENUM, nullptr},
        {L"NVCRYPTMODE", TKIND_ENUM, nullptr},
        {L"_DNvcryptx", TKIND_DISPATCH, L"Dispatch interface for Nvcryptx Control"},
        {L"_DNvcryptxEvents", TKIND_DISPATCH, L"Event interface for Nvcryptx Control"},
        {L"Nvcryptx", TKIND_COCLASS, L"Nvcryptx Control"},
        {L"InvSHA", TKIND_DISPATCH, nullptr},       {L"nvSHA", TKIND_COCLASS, nullptr},
        {L"InvDES", TKIND_DISPATCH, nullptr},       {L"nvDES", TKIND_COCLASS, nullptr},
        {L"InvDESCert", TKIND_DISPATCH, nullptr},   {L"nvDESCert", TKIND_COCLASS, nullptr},
        {L"InvRandom", TKIND_DISPATCH, nullptr},    {L"nvRandom", TKIND_COCLASS, nullptr},
        {L"InvEC161", TKIND_DISPATCH, nullptr},     {L"nvEC161", TKIND_COCLASS, nullptr},
        {L"InvCryptTools", TKIND_DISPATCH, nullptr}, {L"nvCryptTools", TKIND_COCLASS, nullptr},
        {L"InvAES", TKIND_DISPATCH, nullptr},       {L"nvAES", TKIND_COCLASS, nullptr},
        {L"InvEC167", TKIND_DISPATCH, nullptr},     {L"nvEC167", TKIND_COCLASS, nullptr},
    };
    // Checking the exact count makes the list complete: adding or dropping a type fails the test.
    ASSERT_EQ(t.lib->GetTypeInfoCount(), std::size(expected));
    for (UINT i = 0; i < std::size(expected); ++i) {
        TYPEKIND kind;
        ASSERT_EQ(t.lib->GetTypeInfoType(i, &kind), S_OK);
        BSTR n = nullptr, h = nullptr;
        t.lib->GetDocumentation(int(i), &n, &h, nullptr, nullptr);
        EXPECT_STREQ(n, expected[i].name) << i;
        EXPECT_EQ(kind, expected[i].kind) << i;
        // For entries without help text, both a null and an empty help string are accepted.
        if (expected[i].help != nullptr)
            EXPECT_STREQ(h, expected[i].help) << i;
        else
            EXPECT_TRUE(h == nullptr || SysStringLen(h) == 0) << i;
        SysFreeString(n);
        SysFreeString(h);
    }

    // Each coclass has its dispinterface as the default, creatable; the control's coclass
    // is marked a control and carries its event interface as the default source.
    ITypeInfo* control = nullptr;
    ASSERT_EQ(t.lib->GetTypeInfoOfGuid(CLSID_Nvcryptx, &control), S_OK);
    TYPEATTR* a = nullptr;
    control->GetTypeAttr(&a);
    EXPECT_NE(a->wTypeFlags & TYPEFLAG_FCONTROL, 0);
    EXPECT_NE(a->wTypeFlags & TYPEFLAG_FCANCREATE, 0);
    // The control's coclass implements two interfaces; index 1 must be the default event source.
    EXPECT_EQ(a->cImplTypes, 2);
    control->ReleaseTypeAttr(a);
    int flags = 0;
    control->GetImplTypeFlags(1, &flags);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    control->Release();
    ITypeInfo* hidden = nullptr;
    // The control's own dispatch interface must be flagged hidden.
    ASSERT_EQ(t.lib->GetTypeInfoOfGuid(DIID__DNvcryptx, &hidden), S_OK);
    hidden->GetTypeAttr(&a);
    EXPECT_NE(a->wTypeFlags & TYPEFLAG_FHIDDEN, 0);
    hidden->ReleaseTypeAttr(a);
    hidden->Release();

    // The result codes, with the two names the EC codes carry each.
    ITypeInfo* errors = nullptr;
    // Index 1 is NVCRYPTERROR in the expected list above.
    ASSERT_EQ(t.lib->GetTypeInfo(1, &errors), S_OK);
    errors->GetTypeAttr(&a);
    const struct {
        const wchar_t* name;
        long value;
    } codes[] = {{L"NOERROR", 0},
                 {L"ERRORPARM", 0x3000000},
                 {L"ERRORMISC", 0x3000001},
                 {L"ERRORMEM", 0x3000002},
                 {L"ERRORNOTALLOWED", 0x3000003},
                 {L"ERRORMISSINGPARM", 0x3000004},
                 {L"ERROREC161BADPARAMS", 0x3001000},
                 {L"ERROREC161BADSIGNATURE", 0x3001001},
                 {L"ERRORECBADPARAMS", 0x3001000},
                 {L"ERRORECBADSIGNATURE", 0x3001001},
                 {L"ERRORRNDNOTINIT", 0x3002000},
                 {L"ERRORRNDALREADYINIT", 0x3002001}};
    // Constants are compared by position, so each EC alias must stay right after the EC161 name
    // whose value it repeats.
    ASSERT_EQ(a->cVars, std::size(codes));
    for (UINT i = 0; i < a->cVars; ++i) {
        VARDESC* v = nullptr;
        errors->GetVarDesc(i, &v);
        BSTR n = nullptr;
        errors->GetDocumentation(v->memid, &n, nullptr, nullptr, nullptr);
        EXPECT_STREQ(n, codes[i].name);
        // The value is read as VT_I4 without checking the VARIANT's type.
        EXPECT_EQ(V_I4(v->lpvarValue), codes[i].value) << i;
        SysFreeString(n);
        errors->ReleaseVarDesc(v);
    }
    errors->ReleaseTypeAttr(a);
    errors->Release();
}

}  // namespace
