// The registry of reader services and of the default reader, on the real registry: the
// TalRegistry class and its free functions (as the serial reader service links them) and
// the exports that use them.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nvtal.h"
#include "registry_sandbox.h"
#include "talregistry.h"

namespace tal_test {
namespace {

using Values = std::map<std::string, std::string>;

// Copies each list element into a std::string by index, in list order, so a test can compare a
// registry listing with a plain vector and also see the order the registry code produced.
std::vector<std::string> ToStd(const NVVector<NVString>& list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.GetCount(); ++i) out.emplace_back(static_cast<const char*>(list.GetAt(i)));
    return out;
}

// The RegistrySandbox member lives for the whole test, and the tests read and write kDllKey and
// kDefaultKey in both hives through the helpers declared beside it.
class RegistryTest : public ::testing::Test {
protected:
    RegistrySandbox sandbox_;

    // Compares the whole set of string values under kDllKey in each hive with one map, so an extra
    // or missing value in either hive fails, and the message names the hive.
    static void ExpectBothHives(const Values& expected) {
        EXPECT_EQ(Strings(true, kDllKey), expected) << "HKEY_CURRENT_USER";
        EXPECT_EQ(Strings(false, kDllKey), expected) << "HKEY_LOCAL_MACHINE";
    }
};

// Names and libraries are stored upper-cased, and registering a name already present in any case
// keeps the first library; deregistering an unknown name changes nothing and still returns 0.
TEST_F(RegistryTest, RegistrationIsUpperCaseAndNeverOverwrites) {
    ASSERT_EQ(NVTalRegisterService("Serial", "nvrwser"), 0);
    ExpectBothHives({{"SERIAL", "NVRWSER"}});
    ASSERT_EQ(NVTalRegisterService("serial", "other"), 0);
    // A new name whose library is already registered under another name, compared without regard
    // to case, is not added: SECOND appears only once it names LIB2.
    ASSERT_EQ(NVTalRegisterService("Second", "NvRwSer"), 0);
    ExpectBothHives({{"SERIAL", "NVRWSER"}});
    ASSERT_EQ(NVTalRegisterService("Second", "lib2"), 0);
    ExpectBothHives({{"SERIAL", "NVRWSER"}, {"SECOND", "LIB2"}});

    ASSERT_EQ(NVTalDeregisterService("nobody"), 0);
    ExpectBothHives({{"SERIAL", "NVRWSER"}, {"SECOND", "LIB2"}});
    ASSERT_EQ(NVTalDeregisterService("serial"), 0);
    ExpectBothHives({{"SECOND", "LIB2"}});
}

TEST_F(RegistryTest, NullAndUnknownNamesAreNoFailure) {
    // Null pointers and a name never stored all return 0 and leave both hives empty.
    EXPECT_EQ(NVTalRegisterService(nullptr, nullptr), 0);
    EXPECT_EQ(NVTalDeregisterService(nullptr), 0);
    EXPECT_EQ(NVTalDeregisterService("never registered"), 0);
    ExpectBothHives({});
}

// What GetServiceValues could not read back as written is not written by any caller: too
// long for its buffers, or cut short by a terminator inside.
TEST_F(RegistryTest, RegistrationThatCouldNotBeReadBackWritesNothing) {
    // Each pair breaks one limit: a 256-character name, a 1,024-character library, or a NUL inside
    // the text, which the constructor given an explicit length keeps.
    const std::pair<NVString, NVString> refused[] = {
        {NVString(std::string(256, 's').c_str()), "lib"},
        {"Svc", NVString(std::string(1024, 'l').c_str())},
        {NVString("Sv\0c", 4), "lib"},
        {"Svc", NVString("lib\0x", 5)},
    };
    for (const auto& [service, library] : refused) {
        // Both hives are emptied before each case, so a value left by an earlier case cannot hide
        // a write by this one.
        RegistrySandbox::Clear(true);
        RegistrySandbox::Clear(false);
        TalRegisterServiceDll(service, library);
        ExpectBothHives({});
    }
}

TEST_F(RegistryTest, DeregistrationMatchesNamesStoredInAnyCase) {
    WriteString(true, kDllKey, "MixedCase", "lib");
    WriteString(false, kDllKey, "mixedcase", "lib");
    // The user hive holds MixedCase and the machine hive mixedcase; one call with a third spelling
    // removes both, so matching ignores case in each hive.
    TalDeregisterServiceDll("MIXEDcase");
    ExpectBothHives({});
}

TEST_F(RegistryTest, RemovalListRunsAfterRegistrationInEachHive) {
    WriteString(true, kDllKey, "B", "OLDB");
    WriteString(false, kDllKey, "B", "OLDB");
    WriteString(false, kDllKey, "A", "OLDA");
    NVVectorCopy<NVString> removals;
    removals.Add("a");
    removals.Add("b");
    // B is in both hives and A only in the machine hive; both are removed from every hive that
    // holds them, and the removals do not take away the SERIAL just written.
    TalRegisterServiceDll("Serial", "nvrwser", removals);
    ExpectBothHives({{"SERIAL", "NVRWSER"}});
}

TEST_F(RegistryTest, LibraryListTakesTheMachineFirstAndDropsRepeats) {
    WriteString(true, kDllKey, "C", "Y2");
    WriteString(true, kDllKey, "D", "z");
    WriteString(false, kDllKey, "A", "x");
    WriteString(false, kDllKey, "B", "Y2");
    // Machine values x and Y2 give X then Y2; the user's Y2 repeats and is dropped, and z adds Z:
    // upper-cased, machine hive first, each library once.
    EXPECT_EQ(ToStd(TalReadServiceDlls()), (std::vector<std::string>{"X", "Y2", "Z"}));
}

TEST_F(RegistryTest, ValueThatIsNotTextSpoilsItsHiveOnly) {
    DWORD number = 7;
    // A DWORD value makes the machine hive contribute nothing, not even MACHINELIB, while the user
    // hive still lists USERLIB.
    WriteRaw(HKEY_LOCAL_MACHINE, kDllKey, "NUMBER", REG_DWORD, &number, sizeof(number));
    WriteString(false, kDllKey, "M", "MACHINELIB");
    WriteString(true, kDllKey, "U", "USERLIB");
    EXPECT_EQ(ToStd(TalReadServiceDlls()), (std::vector<std::string>{"USERLIB"}));

    // Registration then writes NEW only into the user hive; the machine hive, still holding the
    // DWORD, is left without it.
    TalRegisterServiceDll("New", "newlib");
    EXPECT_EQ(Strings(true, kDllKey), (Values{{"U", "USERLIB"}, {"NEW", "NEWLIB"}}));
    EXPECT_EQ(Strings(false, kDllKey).count("NEW"), 0u) << "registration makes no change in that hive";
}

TEST_F(RegistryTest, ServiceValuesPairNamesWithTheirLibraries) {
    WriteString(true, kDllKey, "First", "lib1");
    WriteString(true, kDllKey, "Second", "lib2");
    TalRegistry registry(1, 1, TalRegistry::Version);
    NVVectorCopy<NVString> names;
    // GetServiceValues fills names with the stored value names, in their stored case, and returns
    // the libraries in the same order.
    std::vector<std::string> libraries = ToStd(registry.GetServiceValues(names));
    std::vector<std::string> stored = ToStd(names);
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_EQ(libraries.size(), 2u);
    // Whatever order the registry lists them in, element i belongs to names[i], unchanged.
    Values pairs{{stored[0], libraries[0]}, {stored[1], libraries[1]}};
    EXPECT_EQ(pairs, (Values{{"First", "lib1"}, {"Second", "lib2"}}));
}

TEST_F(RegistryTest, DefaultReaderComesFromTheUserFirst) {
    EXPECT_EQ(std::string(TalReadDefaultReader()), "");
    WriteString(false, kDefaultKey, "Default", "Machine:M1");
    EXPECT_EQ(std::string(TalReadDefaultReader()), "Machine:M1");
    WriteString(true, kDefaultKey, "Default", "");
    // An empty user value counts as none and falls back to the machine value; a non-empty user
    // value wins.
    EXPECT_EQ(std::string(TalReadDefaultReader()), "Machine:M1");
    WriteString(true, kDefaultKey, "Default", "User:U1");
    EXPECT_EQ(std::string(TalReadDefaultReader()), "User:U1");

    // The default reader is written as given, case kept, in both hives, unlike service names.
    TalWriteDefaultReader("mixed:Case");
    EXPECT_EQ(Strings(true, kDefaultKey), (Values{{"Default", "mixed:Case"}}));
    EXPECT_EQ(Strings(false, kDefaultKey), (Values{{"Default", "mixed:Case"}}));
}

TEST_F(RegistryTest, ReadingCreatesMissingKeysInBothHives) {
    for (bool user : {true, false}) {
        RegDeleteKeyA(Root(user), kDllKey);
        RegDeleteKeyA(Root(user), kDefaultKey);
        ASSERT_FALSE(KeyExists(Root(user), kDllKey));
    }
    // Both keys were deleted in both hives; one read of the default reader brings all four back.
    EXPECT_EQ(std::string(TalReadDefaultReader()), "");
    for (bool user : {true, false}) {
        EXPECT_TRUE(KeyExists(Root(user), kDllKey));
        EXPECT_TRUE(KeyExists(Root(user), kDefaultKey));
    }
}

TEST_F(RegistryTest, Version0x200SelectsTheSecondKeyFamily) {
    const char* dll2 = "Software\\Norvane\\NVTAL2\\DLL";
    {
        // The braces end the registry object before the hives are read.
        TalRegistry registry(1, 1, TalRegistry::Version2);
        registry.RegisterService("Svc", "lib");
    }
    // With Version2 the value goes under the NVTAL2 path, and kDllKey stays empty.
    EXPECT_EQ(Strings(true, dll2), (Values{{"SVC", "LIB"}}));
    EXPECT_TRUE(Strings(true, kDllKey).empty());
    DeleteValue(true, dll2, "SVC");
}

TEST_F(RegistryTest, MissingDefaultValueRaisesInsideOneHive) {
    TalRegistry registry(0, 1, TalRegistry::Version);
    // With no Default value stored, this registry object throws NVRegistryException rather than
    // giving empty text as the exported read does.
    EXPECT_THROW(registry.GetDefaultReader(), NVRegistryException);
}

}  // namespace
}  // namespace tal_test
