// Self-registration of nvrwser through the platform's registration tool, run as a process:
// the service entry, the removal of the retired services and the default-reader migration.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pe_image.h"
#include "process_start.h"
#include "registry_state.h"
#include "setup_files.h"

namespace {

using serialtest::GetValue;
using serialtest::kDefaultKey;
using serialtest::kDllKey;
using serialtest::ReadValues;
using serialtest::SetValue;

const HKEY kHives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

// Runs regsvr32 (silently) on nvrwser.dll and returns its exit code. A run that cannot start
// or does not end stops the test with the reason.
int RunRegsvr32(bool unregister) {
    std::string dir = nvtest::BinDir();
    std::string command = std::string("regsvr32.exe /s ") + (unregister ? "/u " : "") + "\"" +
                          nvtest::BinPath("nvrwser.dll") + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!nvtest::StartWithRetries([&] {
            std::string line = command;
            return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                                  &process) != FALSE;
        })) {
        throw nvtest::SetupFailure("cannot start " + command + " (error " + std::to_string(GetLastError()) + ")");
    }
    const bool ended = WaitForSingleObject(process.hProcess, static_cast<DWORD>(nvtest::kEventLimit.count())) ==
                       WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!ended) throw nvtest::SetupFailure(command + " did not end within a minute");
    return static_cast<int>(code);
}

class SelfRegistration : public ::testing::Test {
protected:
    serialtest::RegistryState registry_;
};

TEST_F(SelfRegistration, RegistersSerialInBothHives) {
    ASSERT_EQ(RunRegsvr32(false), 0);
    for (HKEY hive : kHives) {
        EXPECT_EQ(ReadValues(hive, kDllKey), (std::map<std::string, std::string>{{"SERIAL", "NVRWSER"}}));
    }
}

TEST_F(SelfRegistration, RemovesRetiredServicesEvenWhenTheyNamedThisLibrary) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> before;
    };
    const Case cases[] = {
        // An old entry for this very library: removing it only after the registration step
        // (which writes nothing while the library is registered) would lose the service.
        {"retired service names this library", {{"PALLISAND", "NVRWSER"}}},
        {"both retired services", {{"PALLISAND", "PALLI32"}, {"Vorta", "VORTA"}, {"OTHER", "OTHERLIB"}}},
        {"already registered", {{"SERIAL", "NVRWSER"}, {"VORTA", "NVRWSER"}}},
    };
    for (const Case& c : cases) {
        for (HKEY hive : kHives) serialtest::WriteValues(hive, kDllKey, c.before);
        ASSERT_EQ(RunRegsvr32(false), 0) << c.name;
        for (HKEY hive : kHives) {
            auto after = ReadValues(hive, kDllKey);
            EXPECT_EQ(after.count("PALLISAND") + after.count("VORTA") + after.count("Vorta"), 0u) << c.name;
            EXPECT_EQ(GetValue(hive, kDllKey, "SERIAL"), "NVRWSER") << c.name;
            if (c.before.count("OTHER")) {
                EXPECT_EQ(GetValue(hive, kDllKey, "OTHER"), "OTHERLIB") << c.name;
            }
        }
    }
}

TEST_F(SelfRegistration, MigratesADefaultReaderOfARetiredService) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"Pallisand:COM2", "Serial:COM2"},
        {"pallisand:com2", "Serial:COM2"},
        {"VORTA::COM1", "Serial:COM1"},     // empty parts are dropped
        {"Vorta:COM3:extra", "Serial:COM3"},  // parts after the second are ignored
        {"VORTA:COMX", "Serial:COM0"},      // a malformed number reads as 0
        {"Vorta:com12", "Serial:COM12"},
        {"VORTA:COM", "VORTA:COM"},         // too short
        {"VORTA:LPT1", "VORTA:LPT1"},
        {"VORTA", "VORTA"},
        {"Serial:COM3", "Serial:COM3"},
        {"Other:COM1", "Other:COM1"},
    };
    for (const Case& c : cases) {
        for (HKEY hive : kHives) SetValue(hive, kDefaultKey, "Default", c.before);
        ASSERT_EQ(RunRegsvr32(false), 0) << c.before;
        for (HKEY hive : kHives) EXPECT_EQ(GetValue(hive, kDefaultKey, "Default"), c.after) << c.before;
    }
}

TEST_F(SelfRegistration, MigrationReadsTheMachineDefaultWhenTheUserHasNoneAndWritesBothHives) {
    SetValue(HKEY_LOCAL_MACHINE, kDefaultKey, "Default", "Pallisand:COM4");
    ASSERT_EQ(RunRegsvr32(false), 0);
    for (HKEY hive : kHives) EXPECT_EQ(GetValue(hive, kDefaultKey, "Default"), "Serial:COM4");
}

TEST_F(SelfRegistration, WithoutADefaultReaderNoneIsWritten) {
    ASSERT_EQ(RunRegsvr32(false), 0);
    for (HKEY hive : kHives) EXPECT_EQ(GetValue(hive, kDefaultKey, "Default"), "<missing>");
}

TEST_F(SelfRegistration, UnregisteringRemovesTheServiceButKeepsItsDefaultReader) {
    ASSERT_EQ(RunRegsvr32(false), 0);
    for (HKEY hive : kHives) {
        SetValue(hive, kDllKey, "OTHER", "OTHERLIB");
        SetValue(hive, kDefaultKey, "Default", "Serial:COM1");
    }
    ASSERT_EQ(RunRegsvr32(true), 0);
    for (HKEY hive : kHives) {
        EXPECT_EQ(ReadValues(hive, kDllKey), (std::map<std::string, std::string>{{"OTHER", "OTHERLIB"}}));
        EXPECT_EQ(GetValue(hive, kDefaultKey, "Default"), "Serial:COM1");
    }
    // Unregistering what is not registered is no failure either.
    EXPECT_EQ(RunRegsvr32(true), 0);
}

}  // namespace
