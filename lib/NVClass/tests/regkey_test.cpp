/*
 * Exercises NVRegKey against the real registry, under a per-test key in both the current-user and
 * local-machine hives. The fixture builds that key path from the test's name and deletes any
 * leftover tree before and after each test. It offers raw helpers that bypass the class to seed
 * values and to inspect what was stored. ExpectFailure runs one operation twice: with ThrowOnError
 * off to check the fallback result, then with it on to check the exception's line and error code.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include "NVRegKey.h"

namespace {

const char kTestRoot[] = "Software\\NVClassTests";

// Builds the std::string from the explicit length, so zero characters inside the text are kept and
// take part in comparisons.
std::string Text(const NVString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

// Every test works below a key of its own, in both hives, and removes it afterwards; the
// module-wide switch is restored as well.
class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        NVRegKey::ThrowOnError = false;
        path_ = std::string(kTestRoot) + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removing first clears what an earlier, interrupted run may have left, so every existence
        // check starts from a known state.
        RemoveTestKeys();
    }
    void TearDown() override {
        NVRegKey::ThrowOnError = false;
        RemoveTestKeys();
    }

    static void RemoveTestKeys() {
        // Both hives are cleared, and every result is ignored because the keys often do not exist.
        RegDeleteTreeA(HKEY_CURRENT_USER, kTestRoot);
        RegDeleteKeyA(HKEY_CURRENT_USER, kTestRoot);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestRoot);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTestRoot);
    }

    static bool KeyExists(HKEY root, const std::string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // Stores raw bytes under the test key, bypassing the class.
    void SetRaw(const char* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        // The key and any missing parent keys are created with full access, so values can be
        // seeded before the class has ever opened the path.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The stored type and size of a value, bypassing the class.
    bool QueryRaw(const char* name, DWORD* type, DWORD* size) {
        // RRF_RT_ANY accepts any stored type and RRF_NOEXPAND keeps expandable strings as stored;
        // the null data pointer asks only for the type and size.
        return RegGetValueA(HKEY_CURRENT_USER, path_.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, type, nullptr,
                            size) == ERROR_SUCCESS;
    }

    std::string path_;
};

// Runs op with and without ThrowOnError: without, it must give the fallback result; with, it
// must raise at the given line with the given error code.
template <class Op, class Check>
void ExpectFailure(Op op, Check checkResult, int32_t line, int32_t error) {
    // The fallback pass runs first, against the same registry state that the throwing pass then
    // meets, such as a missing value or denied access.
    NVRegKey::ThrowOnError = false;
    checkResult(op());
    NVRegKey::ThrowOnError = true;
    try {
        op();
        ADD_FAILURE() << "no exception for line " << line;
    } catch (const NVRegistryException& e) {
        // The exception records which check failed, as one of the Line constants, and the
        // platform's error code, or -1 where the failure comes from the class's own check.
        EXPECT_EQ(e.line, line);
        EXPECT_EQ(e.error, error) << "line " << line;
        EXPECT_STREQ(e.file, "H:\\sources\\lib\\NVClass\\NVReg");
    }
    NVRegKey::ThrowOnError = false;
}

TEST_F(RegKeyTest, OpeningAMissingPathWithoutCreate) {
    {
        // As these tests use it, the third argument asks for write access and the fourth for
        // creating missing keys; here nothing may be created.
        NVRegKey key(NVRegKey::CurrentUser, (path_ + "\\missing\\deeper").c_str(), true, false);
        EXPECT_FALSE(key.IsOpen());
        // A key that never opened still answers every call: ReadValue gives the text "0",
        // WriteValue gives false and the listing is empty.
        EXPECT_EQ(Text(key.ReadValue("x")), "0");
        EXPECT_FALSE(key.WriteValue("x", "y"));
        EXPECT_EQ(key.EnumValueNames().GetCount(), 0u);
    }  // destroyed without a key
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, path_));

    NVRegKey::ThrowOnError = true;
    try {
        NVRegKey key(NVRegKey::CurrentUser, (path_ + "\\missing").c_str(), true, false);
        ADD_FAILURE() << "opened a missing key";
    } catch (const NVBase&) {
        // The exception may be caught as any of its bases; check the values as the base.
        try {
            // Rethrowing inside the handler lets the same exception be caught again as
            // NVExceptionBase, whose line and error fields are then read; the outer catch shows it
            // also derives from NVBase.
            throw;
        } catch (const NVExceptionBase& e) {
            EXPECT_EQ(e.line, NVRegKey::LineOpenFailed);
            EXPECT_EQ(e.error, ERROR_FILE_NOT_FOUND);
        }
    }
}

TEST_F(RegKeyTest, CreateMakesEveryMissingKey) {
    const std::string deep = path_ + "\\one\\two\\three";
    {
        // With create set, every missing key along one\two\three is made by this single
        // construction.
        NVRegKey key(NVRegKey::CurrentUser, deep.c_str(), true, true);
        ASSERT_TRUE(key.IsOpen());
        EXPECT_TRUE(key.WriteValue("Name", "Value"));
    }
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, deep));
    // The NVString overloads of the constructor and of ReadValue are used here alongside the char
    // pointer overloads used elsewhere.
    NVRegKey reader(NVRegKey::CurrentUser, NVString(deep.c_str()), false, false);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(Text(reader.ReadValue(NVString("Name"))), "Value");
}

TEST_F(RegKeyTest, BothHives) {
    struct Case {
        int hive;
        HKEY root;
    } cases[] = {{NVRegKey::LocalMachine, HKEY_LOCAL_MACHINE},
                 {NVRegKey::CurrentUser, HKEY_CURRENT_USER},
                 {2, HKEY_CURRENT_USER}};  // an unknown selector falls back to the current user
    for (const Case& c : cases) {
        // Each case starts with no test key in either hive, so the check on the other root proves
        // which hive the value went to.
        RemoveTestKeys();
        {
            NVRegKey key(c.hive, path_.c_str(), true, true);
            ASSERT_TRUE(key.IsOpen()) << "hive " << c.hive;
            EXPECT_TRUE(key.WriteValue("Hive", "yes"));
        }
        EXPECT_TRUE(KeyExists(c.root, path_)) << "hive " << c.hive;
        HKEY otherRoot = c.root == HKEY_CURRENT_USER ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        EXPECT_FALSE(KeyExists(otherRoot, path_)) << "hive " << c.hive;
    }

    // With ThrowOnError on, selector 2 is rejected instead of falling back; the error comes from
    // the class, so its code is -1.
    NVRegKey::ThrowOnError = true;
    try {
        NVRegKey key(2, path_.c_str(), true, true);
        ADD_FAILURE() << "selector 2 accepted";
    } catch (const NVRegistryException& e) {
        EXPECT_EQ(e.line, NVRegKey::LineBadHive);
        EXPECT_EQ(e.error, -1);
    }
}

TEST_F(RegKeyTest, ValueSizes) {
    // The platform counts a terminator that directly follows the data, so the raw values
    // that must be stored without one are followed by another character.
    const std::string exact(1024, 'e');
    const std::string exactPlus = exact + "+";
    const std::string over(1025, 'o');
    // As the test expects, the read buffer holds 1024 characters: Exact, at 1024 bytes with no
    // terminator, reads back whole, while Over, at 1025 bytes, fails with ERROR_MORE_DATA.
    SetRaw("Exact", REG_SZ, exactPlus.data(), 1024);
    SetRaw("Over", REG_SZ, (over + "+").data(), 1025);
    // Short stores 3 bytes, Terminated stores 4 including the zero, and Embedded stores 5 with a
    // zero inside; each reads as text ending at the first zero or at the stored size.
    SetRaw("Short", REG_SZ, "abc+", 3);
    SetRaw("Terminated", REG_SZ, "abc", 4);
    SetRaw("Embedded", REG_SZ, "ab\0cd", 5);
    DWORD number = 7;
    SetRaw("Number", REG_DWORD, &number, sizeof number);
    SetRaw("Expand", REG_EXPAND_SZ, "%PATH%", 7);

    NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), false, false);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(Text(key.ReadValue("Exact")), exact);
    EXPECT_EQ(Text(key.ReadValue("Short")), "abc");
    EXPECT_EQ(Text(key.ReadValue("Terminated")), "abc");
    EXPECT_EQ(Text(key.ReadValue("Embedded")), "ab");

    auto isZeroText = [](const NVString& s) { EXPECT_EQ(Text(s), "0"); };
    // A failed read gives the text "0" when ThrowOnError is off.
    ExpectFailure([&] { return key.ReadValue("Over"); }, isZeroText, NVRegKey::LineQueryFailed, ERROR_MORE_DATA);
    ExpectFailure([&] { return key.ReadValue("Missing"); }, isZeroText, NVRegKey::LineQueryFailed,
                  ERROR_FILE_NOT_FOUND);
    // A DWORD and an expandable string are both rejected as not plain strings, with the class's
    // own code -1.
    ExpectFailure([&] { return key.ReadValue("Number"); }, isZeroText, NVRegKey::LineNotString, -1);
    ExpectFailure([&] { return key.ReadValue("Expand"); }, isZeroText, NVRegKey::LineNotString, -1);
}

TEST_F(RegKeyTest, WriteAndReadBack) {
    {
        NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), true, true);
        ASSERT_TRUE(key.IsOpen());
        EXPECT_TRUE(key.WriteValue("Text", "SERIAL"));
        EXPECT_TRUE(key.WriteValue("Empty", ""));
        EXPECT_TRUE(key.WriteValue(NVString("Shared"), NVString("NVRWSER.DLL")));
        // Text is written a second time, so the size check below must match "replaced", which is 8
        // characters.
        EXPECT_TRUE(key.WriteValue("Text", "replaced"));
    }
    // The byte count given is the length; the platform may add the terminator it finds
    // after the characters.
    DWORD type = 0, size = 0;
    ASSERT_TRUE(QueryRaw("Text", &type, &size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(size == 8u || size == 9u) << size;
    ASSERT_TRUE(QueryRaw("Empty", &type, &size));
    // The empty text is stored with a byte count of 0 and reads back as "" rather than as the "0"
    // fallback.
    EXPECT_EQ(size, 0u);

    NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), false, false);
    EXPECT_EQ(Text(key.ReadValue("Text")), "replaced");
    EXPECT_EQ(Text(key.ReadValue("Empty")), "");
    EXPECT_EQ(Text(key.ReadValue("Shared")), "NVRWSER.DLL");
}

TEST_F(RegKeyTest, WriteWithoutWriteAccessFails) {
    { NVRegKey create(NVRegKey::CurrentUser, path_.c_str(), true, true); }
    // This key is opened without write access, so both WriteValue overloads fail with
    // ERROR_ACCESS_DENIED.
    NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), false, false);
    ASSERT_TRUE(key.IsOpen());
    ExpectFailure([&] { return key.WriteValue("Name", "Value"); }, [](bool ok) { EXPECT_FALSE(ok); },
                  NVRegKey::LineWriteFailed, ERROR_ACCESS_DENIED);
    ExpectFailure([&] { return key.WriteValue(NVString("Name"), NVString("Value")); },
                  [](bool ok) { EXPECT_FALSE(ok); }, NVRegKey::LineWriteFailed, ERROR_ACCESS_DENIED);
}

TEST_F(RegKeyTest, DeleteValue) {
    NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), true, true);
    ASSERT_TRUE(key.WriteValue("Gone", "soon"));
    EXPECT_TRUE(key.DeleteValue(NVString("Gone")));
    DWORD type = 0, size = 0;
    EXPECT_FALSE(QueryRaw("Gone", &type, &size));
    // The value is already gone, so the char pointer overload fails with ERROR_FILE_NOT_FOUND in
    // both passes of ExpectFailure.
    ExpectFailure([&] { return key.DeleteValue("Gone"); }, [](bool ok) { EXPECT_FALSE(ok); },
                  NVRegKey::LineDeleteFailed, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegKeyTest, EnumValueNamesOfAnEmptyKey) {
    NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), true, true);
    EXPECT_EQ(key.EnumValueNames().GetCount(), 0u);
}

// A value name too long for the name buffer (256 characters or more) is left out, and the
// values listed after it still appear.
TEST_F(RegKeyTest, EnumValueNamesSkipsNamesTooLong) {
    const std::string fits(255, 'f');
    const std::string tooLong(256, 'L');
    const std::string muchLonger(300, 'M');
    std::set<std::string> written = {"SERIAL", tooLong, "A", fits, muchLonger, "B", "C"};
    for (const std::string& name : written) {
        SetRaw(name.c_str(), REG_SZ, "x", 1);
    }

    NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), true, false);
    NVVectorCopy<NVString> names = key.EnumValueNames();
    // The names are compared as a set, so the order of enumeration does not matter; the count
    // check that follows rules out duplicates.
    std::set<std::string> listed;
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        listed.insert(Text(names.GetAt(i)));
    }
    EXPECT_EQ(listed, (std::set<std::string>{"SERIAL", "A", fits, "B", "C"}));
    EXPECT_EQ(names.GetCount(), 5u);
    EXPECT_EQ(key.EnumValueNames().GetCount(), 5u) << "listing does not change the key";
}

TEST_F(RegKeyTest, EnumValueNamesNeverRaises) {
    NVRegKey::ThrowOnError = true;
    // The only value has a 400-character name, so the listing yields nothing and must return
    // normally even with ThrowOnError on.
    SetRaw(std::string(400, 'n').c_str(), REG_SZ, "x", 1);
    NVRegKey key(NVRegKey::CurrentUser, path_.c_str(), true, false);
    EXPECT_EQ(key.EnumValueNames().GetCount(), 0u);
}

}  // namespace
