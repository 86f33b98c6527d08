// The card object's member table (linked in from the library's source) against the type
// library built into NVAmbrel1.dll: every member at its DISPID with its name, its kind and
// its argument and result types, so that the two can never drift apart.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "ambrel_object.h"
#include "pe_image.h"

namespace {

constexpr IID kInvAmbrel = {0xCC335DC2, 0x26D4, 0x4B8B, {0x98, 0x6C, 0x8A, 0x8F, 0x1B, 0x59, 0x02, 0x36}};

char CodeOf(VARTYPE vt) {
    switch (vt) {
    case VT_I2: return 'h';
    case VT_I4: return 'l';
    case VT_R4: return 'f';
    case VT_BSTR: return 's';
    case VT_VARIANT: return 'v';
    case VT_VOID: return 0;
    default: return '?';
    }
}

std::string Narrow(const wchar_t* w) { return std::string(w, w + wcslen(w)); }

class MemberTable : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = [] {
            std::string p = nvtest::BinPath("NVAmbrel1.dll");
            return std::wstring(p.begin(), p.end());
        }();
        ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib_), S_OK);
        ASSERT_EQ(lib_->GetTypeInfoOfGuid(kInvAmbrel, &info_), S_OK);
    }
    void TearDown() override {
        if (info_) info_->Release();
        if (lib_) lib_->Release();
    }
    std::string NameOf(MEMBERID id) {
        BSTR name = nullptr;
        UINT n = 0;
        info_->GetNames(id, &name, 1, &n);
        std::string s = name ? Narrow(name) : "";
        SysFreeString(name);
        return s;
    }

    ITypeLib* lib_ = nullptr;
    ITypeInfo* info_ = nullptr;
};

TEST_F(MemberTable, EveryMemberMatchesTheTypeLibrary) {
    ASSERT_EQ(CnvAmbrel::kMemberCount, 92u);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info_->GetTypeAttr(&attr), S_OK);
    const UINT vars = attr->cVars, funcs = attr->cFuncs;
    info_->ReleaseTypeAttr(attr);

    bool seenGet[93] = {}, seenPut[93] = {};
    // Members 1 to 25: properties of the dispinterface, typed like the table's property.
    EXPECT_EQ(vars, 25u);
    for (UINT i = 0; i < vars; ++i) {
        VARDESC* v = nullptr;
        ASSERT_EQ(info_->GetVarDesc(i, &v), S_OK);
        const MEMBERID id = v->memid;
        ASSERT_TRUE(id >= 1 && id <= 25) << id;
        const auto& m = CnvAmbrel::kMembers[id - 1];
        EXPECT_EQ(NameOf(id), Narrow(m.name)) << id;
        EXPECT_NE(m.kind, nvfw::Kind::Method) << id;
        EXPECT_STREQ(m.args, "") << id;
        EXPECT_EQ(CodeOf(v->elemdescVar.tdesc.vt), m.type) << Narrow(m.name);
        EXPECT_EQ(m.get != nullptr, m.kind != nvfw::Kind::WriteOnly) << Narrow(m.name);
        EXPECT_EQ(m.put != nullptr, m.kind == nvfw::Kind::Property || m.kind == nvfw::Kind::WriteOnly)
            << Narrow(m.name);
        seenGet[id] = seenPut[id] = true;
        info_->ReleaseVarDesc(v);
    }
    // Members 26 to 77 are methods; 78 to 92 property get and put functions whose arguments
    // are the table's index arguments (a put adds the unnamed value).
    for (UINT i = 0; i < funcs; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info_->GetFuncDesc(i, &f), S_OK);
        const MEMBERID id = f->memid;
        ASSERT_TRUE(id >= 26 && id <= 92) << id;
        const auto& m = CnvAmbrel::kMembers[id - 1];
        const std::string name = Narrow(m.name);
        EXPECT_EQ(NameOf(id), name);
        std::string args;
        for (SHORT p = 0; p < f->cParams; ++p) args += CodeOf(f->lprgelemdescParam[p].tdesc.vt);
        if (id <= 77) {
            EXPECT_EQ(f->invkind, INVOKE_FUNC) << name;
            EXPECT_EQ(m.kind, nvfw::Kind::Method) << name;
            EXPECT_EQ(args, m.args) << name;
            EXPECT_EQ(CodeOf(f->elemdescFunc.tdesc.vt), m.type) << name;
            seenGet[id] = seenPut[id] = true;
        } else if (f->invkind == INVOKE_PROPERTYGET) {
            EXPECT_NE(m.get, nullptr) << name;
            EXPECT_EQ(args, m.args) << name;
            EXPECT_EQ(CodeOf(f->elemdescFunc.tdesc.vt), m.type) << name;
            seenGet[id] = true;
        } else {
            EXPECT_EQ(f->invkind, INVOKE_PROPERTYPUT) << name;
            EXPECT_NE(m.put, nullptr) << name;
            EXPECT_EQ(args, std::string(m.args) + m.type) << name;
            seenPut[id] = true;
        }
        info_->ReleaseFuncDesc(f);
    }
    // Every get and put of the table is declared, and nothing more.
    for (MEMBERID id = 78; id <= 92; ++id) {
        const auto& m = CnvAmbrel::kMembers[id - 1];
        EXPECT_EQ(seenGet[id], m.get != nullptr) << Narrow(m.name);
        EXPECT_EQ(seenPut[id], m.put != nullptr) << Narrow(m.name);
    }
    for (MEMBERID id = 1; id <= 77; ++id) EXPECT_TRUE(seenGet[id]) << id;
    EXPECT_EQ(Narrow(CnvAmbrel::kMembers[4].name), "Param8");
}

}  // namespace
