// NVTALREG and nvslrhlp, run the way administrators and installers run them: the tool as a
// process of its own under Wine, its output and full 32-bit exit code read back, and the
// registry checked afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "export_check.h"
#include "nvtal.h"
#include "pe_image.h"
#include "process_start.h"
#include "setup_files.h"
#include "version_check.h"

namespace {

// These are the same subkeys under both hives. Tests read the current user's copy, and
// SavedDefault saves and restores both copies.
const char kDefaultKey[] = "Software\\Norvane\\NVTAL\\Default";
const char kServiceKey[] = "Software\\Norvane\\NVTAL\\DLL";

// Only REG_SZ values are read, and size keeps one byte spare, so the text is always
// zero-terminated. A missing value, a value of another type or any other error returns false and
// leaves out unchanged.
bool ReadString(HKEY hive, const char* key, const char* value, std::string* out) {
    char buf[1024] = {};
    DWORD size = sizeof(buf) - 1;
    if (RegGetValueA(hive, key, value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return false;
    *out = buf;
    return true;
}

// Keeps the default reader of both hives as the test found it.
class SavedDefault {
public:
    // For each hive, this records whether a Default value existed and what it held.
    SavedDefault() {
        had_[0] = ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &value_[0]);
        had_[1] = ReadString(HKEY_LOCAL_MACHINE, kDefaultKey, "Default", &value_[1]);
    }
    // A saved text is written back with its terminating zero, hence size + 1. A hive that had no
    // value gets its value deleted, so a test that created one leaves nothing behind.
    ~SavedDefault() {
        HKEY hives[2] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
        for (int i = 0; i < 2; ++i) {
            if (had_[i])
                RegSetKeyValueA(hives[i], kDefaultKey, "Default", REG_SZ, value_[i].c_str(), DWORD(value_[i].size() + 1));
            else
                RegDeleteKeyValueA(hives[i], kDefaultKey, "Default");
        }
    }

private:
    bool had_[2];
    std::string value_[2];
};

// Answers the reader dialogs that a process shows, as a user would: in the select dialog it
// types the given name and presses OK, or presses Cancel when there is no name; any other
// window (the search dialog, a warning box) gets a Cancel, which the search dialog ignores.
class DialogAnswerer {
public:
    // The thread starts inside the initializer list. thread_ is declared last, so every member
    // that Run reads is already built when it starts.
    DialogAnswerer(DWORD pid, const char* typed) : pid_(pid), typed_(typed), thread_([this] { Run(); }) {}
    // The answerer keeps answering until destruction, and the join means no window is touched
    // after the object is gone.
    ~DialogAnswerer() {
        stop_ = true;
        thread_.join();
    }
    int selectDialogs() const { return selectDialogs_; }

private:
    // All top-level windows are scanned every 20 ms until stop_ is set.
    void Run() {
        while (!stop_) {
            EnumWindows(
                [](HWND w, LPARAM p) -> BOOL {
                    reinterpret_cast<DialogAnswerer*>(p)->Answer(w);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            Sleep(20);
        }
    }
    // Only visible windows of the watched process count. A window with control 1000 is taken as
    // the select dialog and is answered once; its handle is kept in answered_ so later scans skip
    // it. Every other window gets a Cancel on every scan.
    void Answer(HWND w) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != pid_ || !IsWindowVisible(w)) return;
        if (GetDlgItem(w, 1000) == nullptr) {
            PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        if (std::find(answered_.begin(), answered_.end(), w) != answered_.end()) return;
        answered_.push_back(w);
        ++selectDialogs_;
        if (typed_ == nullptr) {
            PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        } else {
            SetDlgItemTextA(w, 1000, typed_);
            PostMessageA(w, WM_COMMAND, IDOK, 0);
        }
    }
    DWORD pid_;
    const char* typed_;
    std::vector<HWND> answered_;
    std::atomic<bool> stop_{false};
    // Only this counter is read from the test's thread, so it is atomic. answered_ is used by the
    // answering thread alone.
    std::atomic<int> selectDialogs_{0};
    std::thread thread_;
};

struct RunResult {
    std::string out;
    DWORD exitCode = 0xFFFFFFFF;
    int selectDialogs = 0;
};

// Runs a program with its output captured and its reader dialogs answered (typed: see
// DialogAnswerer); the full 32-bit exit code is read back.
RunResult RunProgram(const std::string& exe, const std::string& args, const char* typed = nullptr) {
    RunResult r;
    // The pipe's handles are inheritable, so the child can write to the write end.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        throw nvtest::SetupFailure("cannot make a pipe (error " + std::to_string(GetLastError()) + ")");
    // The read end is kept out of the child, so the child never holds a handle to its own output
    // pipe.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    // stdout and stderr share one pipe, so out holds both streams in the order they were written.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    DWORD startError = 0;
    const bool ok = nvtest::StartWithRetries(
        [&] {
            std::string line = cmd;
            return CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != FALSE;
        },
        &startError);
    // The parent's write end must be closed before reading. Otherwise ReadFile would never see end
    // of file when the child exits, and the loop would block forever.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        throw nvtest::SetupFailure("cannot start " + cmd + " (error " + std::to_string(startError) + ")");
    }
    bool ended = false;
    {
        // The answerer lives while the output is read, so a child blocked on a dialog is answered.
        // Its destructor joins before the exit code is read.
        DialogAnswerer answerer(pi.dwProcessId, typed);
        char buf[512];
        DWORD n;
        while (ReadFile(readEnd, buf, sizeof(buf), &n, nullptr) && n > 0) r.out.append(buf, n);
        // The wait is bounded by kEventLimit. A child that does not end in time is killed, and the
        // run then fails after its handles are closed.
        ended = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(nvtest::kEventLimit.count())) == WAIT_OBJECT_0;
        if (!ended) TerminateProcess(pi.hProcess, 1);
        // The dialog count is taken while the answerer still exists.
        r.selectDialogs = answerer.selectDialogs();
    }
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    if (!ended) throw nvtest::SetupFailure(cmd + " did not end within a minute; its output: " + r.out);
    return r;
}

RunResult RunTool(const std::string& args, const char* typed = nullptr) {
    return RunProgram(nvtest::BinPath("NVTALREG.exe"), args, typed);
}

// This text must match kUsage joined with line feeds. The tool's binary stdout mode keeps those
// line feeds from turning into carriage return plus line feed.
const std::string kUsageText =
    "This program registers a card reader (RWL) service DLL\n"
    "for use by Norvane Tal\n"
    "Syntax: nvtalreg -r servicename dllname\n"
    "    to register service dll\n"
    "        nvtalreg -d servicename\n"
    "    to deregister service dll\n"
    "        nvtalreg -s readername\n"
    "     or nvtalreg -s\n"
    "    to set default reader\n"
    " if DLL is copied to a PATH directory like \\windows\\system\n"
    " no path and extension is required for dllname\n"
    "Example: nvtalreg -r PCSC NVRWPCSC\n";

TEST(NvtalregUsage, BadCommandLinesPrintUsageAndExitOne) {
    // Each case hits a different branch: a slash instead of a dash, too few words for -r or -d, an
    // unknown letter, a zero or a '?' or a '-' as second character, and no dash at all.
    for (const char* args : {"/r PCSC NVRWPCSC", "-r PCSC", "-d", "-x", "-", "-?", "r PCSC X", "--"}) {
        RunResult r = RunTool(args);
        EXPECT_EQ(r.out, kUsageText) << args;
        EXPECT_EQ(r.exitCode, 1u) << args;
    }
}

std::string CurrentDefault() {
    std::string value;
    return ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &value) ? value : "<none>";
}

// SavedDefault restores both hives' default after each test, and TearDown deletes the test
// service's value in both hives.
class NvtalregRegistry : public ::testing::Test {
protected:
    SavedDefault saved_;
    void TearDown() override {
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteKeyValueA(hive, kServiceKey, "TOOLTESTSVC");
    }
};

TEST_F(NvtalregRegistry, SetDefaultStoresNameUnchanged) {
    for (const char* args : {"-S MyService:COM1", "-s MyService:COM1 extra words", "-set MyService:COM1"}) {
        // The value is cleared before each case, so a case cannot pass on the text an earlier case
        // stored. A value that was already missing is fine.
        const LONG cleared = RegDeleteKeyValueA(HKEY_CURRENT_USER, kDefaultKey, "Default");
        ASSERT_TRUE(cleared == ERROR_SUCCESS || cleared == ERROR_FILE_NOT_FOUND) << cleared;
        RunResult r = RunTool(args);
        EXPECT_EQ(r.out, "OK\n") << args;
        EXPECT_EQ(r.exitCode, 0u) << args;
        std::string value;
        ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &value)) << args;
        EXPECT_EQ(value, "MyService:COM1") << args;
    }
}

TEST_F(NvtalregRegistry, SetDefaultTakes257CharactersAndReportsALongerNameAsAFailure) {
    // The length 8 counts the seven characters of Keep:ME plus the terminating zero.
    RegSetKeyValueA(HKEY_CURRENT_USER, kDefaultKey, "Default", REG_SZ, "Keep:ME", 8);
    // The longest name is "Svc:" plus TAL_NAME_MAX - 4 letters, which is exactly TAL_NAME_MAX
    // characters; tooLong adds one more. The order of the rows shows that a rejected name writes
    // nothing: the first rejection keeps Keep:ME and the second keeps longest.
    const std::string longest = "Svc:" + std::string(TAL_NAME_MAX - 4, 'n');
    const std::string tooLong = longest + "x";
    struct Case {
        std::string name;
        std::string out;
        DWORD exitCode;
        std::string defaultAfter;
    } cases[] = {
        {tooLong, "NVTalSetDefaultReader failed with 0x01000000\n", TAL_ERROR_PARM, "Keep:ME"},
        {longest, "OK\n", 0, longest},
        {tooLong, "NVTalSetDefaultReader failed with 0x01000000\n", TAL_ERROR_PARM, longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " characters");
        RunResult r = RunTool("-s " + c.name);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(CurrentDefault(), c.defaultAfter);
    }
}

TEST_F(NvtalregRegistry, RegisterThenDeregisterService) {
    RunResult r = RunTool("-register tooltestsvc tooltestlib");
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0u);
    std::string library;
    // The lower-case service and library names come back upper-cased: tooltestsvc is stored as the
    // value TOOLTESTSVC holding TOOLTESTLIB.
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, kServiceKey, "TOOLTESTSVC", &library));
    EXPECT_EQ(library, "TOOLTESTLIB");

    // Upper-case -D with trailing words still removes the value.
    r = RunTool("-D tooltestsvc extra words");
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, kServiceKey, "TOOLTESTSVC", &library));
}

TEST_F(NvtalregRegistry, DialogChoiceIsStoredAndCancelReportsTheCancelCode) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kDefaultKey, "Default", REG_SZ, "Keep:ME", 8), ERROR_SUCCESS);
    struct Case {
        const char* args;
        const char* typed;  // null: Cancel
        std::string out;
        DWORD exitCode;
        std::string defaultAfter;
    } cases[] = {
        {"", nullptr, "Select reader canceled\n", static_cast<DWORD>(TAL_CANCEL), "Keep:ME"},
        {"-s", nullptr, "Select reader canceled\n", static_cast<DWORD>(TAL_CANCEL), "Keep:ME"},
        {"", "Typed:R1", "OK\n", 0, "Typed:R1"},
        {"-SET", "Typed:R2", "OK\n", 0, "Typed:R2"},
    };
    // Each case must show exactly one select dialog. No arguments behaves like -s. A cancel exits
    // with TAL_CANCEL and keeps Keep:ME, while a typed name is stored as typed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.args + "' typed " + (c.typed ? c.typed : "<cancel>"));
        RunResult r = RunTool(c.args, c.typed);
        EXPECT_EQ(r.selectDialogs, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(CurrentDefault(), c.defaultAfter);
    }
}

// The failure rows, through a stand-in nvtal.dll beside a copy of the tool: the real library
// cannot be made to fail these calls from a command line.
class NvtalregFailures : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy sits in the fake_nvtal directory, and the application's own directory comes
        // first in the DLL search. So this copy loads the nvtal.dll found there.
        tool_ = nvtest::BinPath("fake_nvtal\\NVTALREG.exe");
        nvtest::CopyFileOrThrow(nvtest::BinPath("NVTALREG.exe"), tool_);
    }
    void TearDown() override {
        // All four variables are cleared, so a case that stopped early cannot leave a code set for
        // later tests. Child processes inherit the test's environment.
        for (int ordinal : {10, 11, 12, 14}) SetEnvironmentVariableA(Variable(ordinal).c_str(), nullptr);
        DeleteFileA(tool_.c_str());
    }
    static std::string Variable(int ordinal) { return "FAKE_NVTAL_" + std::to_string(ordinal); }
    std::string tool_;
};

// Codes are hex text, so "100000c" and "100000C" give the same value. 0x80004005 checks that an
// exit code with the top bit set comes back in full. With no arguments, the dialog succeeds and
// returns Fake:R1, and only the set-default call fails. The last row sets a code on entry 12,
// which -r never calls.
TEST_F(NvtalregFailures, EveryCodeIsPrintedAndBecomesTheExitCode) {
    struct Case {
        const char* args;
        int ordinal;  // the entry that fails
        const char* code;
        std::string out;
        DWORD exitCode;
    } cases[] = {
        {"-r Svc Lib", 10, "1000006", "NVTalRegisterService failed with 0x01000006\n", 0x1000006},
        {"-d Svc", 11, "80004005", "NVTalDeregisterService failed with 0x80004005\n", 0x80004005},
        {"-s Svc:R1", 12, "1000000", "NVTalSetDefaultReader failed with 0x01000000\n", 0x1000000},
        {"", 12, "100000c", "NVTalSetDefaultReader failed with 0x0100000C\n", 0x100000C},
        {"-s", 14, "100000C", "Select reader canceled\n", 0x100000C},
        {"-r Svc Lib", 12, "1000006", "OK\n", 0},  // a code of an entry that is not called
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.args + "' with entry " + std::to_string(c.ordinal) + " giving " + c.code);
        ASSERT_TRUE(SetEnvironmentVariableA(Variable(c.ordinal).c_str(), c.code));
        RunResult r = RunProgram(tool_, c.args);
        // The variable is cleared right after the run, so the next case sees only its own code.
        SetEnvironmentVariableA(Variable(c.ordinal).c_str(), nullptr);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, c.exitCode);
    }
}

using RegFn = HRESULT(__stdcall*)();

TEST_F(NvtalregRegistry, InstallHelperCalledDirectly) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kDefaultKey, "Default", REG_SZ, "Keep:ME", 8), ERROR_SUCCESS);
    HMODULE lib = LoadLibraryA(nvtest::BinPath("nvslrhlp.dll").c_str());
    ASSERT_NE(lib, nullptr);
    // Ordinals 97 and 98 must resolve to the same addresses as the two names.
    auto reg = reinterpret_cast<RegFn>(reinterpret_cast<void*>(GetProcAddress(lib, MAKEINTRESOURCEA(97))));
    auto unreg = reinterpret_cast<RegFn>(reinterpret_cast<void*>(GetProcAddress(lib, MAKEINTRESOURCEA(98))));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, "DllRegisterServer")), reinterpret_cast<void*>(reg));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, "DllUnregisterServer")), reinterpret_cast<void*>(unreg));
    {
        // The DLL runs inside the test's own process, so the answerer watches this process's id. A
        // cancel gives S_FALSE and leaves Keep:ME in place.
        DialogAnswerer cancel(GetCurrentProcessId(), nullptr);
        EXPECT_EQ(reg(), S_FALSE);
        EXPECT_EQ(cancel.selectDialogs(), 1);
    }
    EXPECT_EQ(CurrentDefault(), "Keep:ME");
    {
        DialogAnswerer confirm(GetCurrentProcessId(), "Helper:R1");
        EXPECT_EQ(reg(), S_OK);
        EXPECT_EQ(confirm.selectDialogs(), 1);
    }
    EXPECT_EQ(CurrentDefault(), "Helper:R1");
    // Unregistering returns S_OK and leaves the chosen default untouched.
    EXPECT_EQ(unreg(), S_OK);
    EXPECT_EQ(CurrentDefault(), "Helper:R1");
    FreeLibrary(lib);
}

// As an installer runs it. The platform's tool counts the helper's 1 (success with a false
// answer) as success, so only the default reader tells a cancel from a choice.
TEST_F(NvtalregRegistry, InstallHelperThroughRegsvr32) {
    // /s suppresses regsvr32's own message boxes. The unregister row shows no dialog, so its typed
    // name is never used and the default stays Installed:R1.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kDefaultKey, "Default", REG_SZ, "Keep:ME", 8), ERROR_SUCCESS);
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof(system));
    const std::string regsvr32 = std::string(system) + "\\regsvr32.exe";
    const std::string helper = "\"" + nvtest::BinPath("nvslrhlp.dll") + "\"";
    struct Case {
        std::string args;
        const char* typed;
        int dialogs;
        std::string defaultAfter;
    } cases[] = {
        {"/s " + helper, nullptr, 1, "Keep:ME"},
        {"/s " + helper, "Installed:R1", 1, "Installed:R1"},
        {"/u /s " + helper, "Other:R2", 0, "Installed:R1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " typed " + (c.typed ? c.typed : "<cancel>"));
        RunResult r = RunProgram(regsvr32, c.args, c.typed);
        EXPECT_EQ(r.exitCode, 0u) << r.out;
        EXPECT_EQ(r.selectDialogs, c.dialogs);
        EXPECT_EQ(CurrentDefault(), c.defaultAfter);
    }
}

// File and product version 4.30.0.0 in a German (1031) version resource.
TEST(ToolBinaries, VersionResources) {
    struct Case {
        const char* file;
        const char* description;  // null: not prescribed
        const char* internalName;
    } cases[] = {
        {"NVTALREG.exe", "Tal Registry Tool", "NVTALREG"},
        {"nvslrhlp.dll", nullptr, "nvslrhlp"},
    };
    for (const Case& c : cases) {
        // InternalName is always checked, and FileDescription only where a case prescribes one.
        std::vector<std::pair<const char*, const char*>> texts = {{"InternalName", c.internalName}};
        if (c.description != nullptr) texts.push_back({"FileDescription", c.description});
        nvtest::ExpectVersionResource(c.file, 1031, texts);
    }
}

TEST(ToolBinaries, ExportAndImportTables) {
    nvtest::ExpectExportTable("nvslrhlp.dll", {{97, "DllRegisterServer"}, {98, "DllUnregisterServer"}});

    // This keeps only the imports from nvtal.dll, matching the DLL name without regard to case.
    auto nvtalImports = [](const char* file) {
        std::vector<nvtest::PeImport> all, nvtal;
        std::string error;
        EXPECT_TRUE(nvtest::ReadPeImports(nvtest::BinPath(file), &all, &error)) << error;
        for (const auto& i : all)
            if (_stricmp(i.dll.c_str(), "nvtal.dll") == 0) nvtal.push_back(i);
        return nvtal;
    };
    std::vector<nvtest::PeImport> expectTool, expectHelper;
    // Imports are expected by ordinal with empty names. The tool binds 10, 11, 12 and 14
    // (register, deregister, set default and dialog in fake_nvtal); the helper binds only 12 and
    // 14.
    for (uint32_t o : {10u, 11u, 12u, 14u}) expectTool.push_back({"nvtal.dll", o, ""});
    for (uint32_t o : {12u, 14u}) expectHelper.push_back({"nvtal.dll", o, ""});
    // Both lists are sorted by ordinal on copies, so the order in the binary's import table does
    // not matter.
    auto byOrdinal = [](std::vector<nvtest::PeImport> v) {
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.ordinal < b.ordinal; });
        return v;
    };
    EXPECT_EQ(byOrdinal(nvtalImports("NVTALREG.exe")), expectTool);
    EXPECT_EQ(byOrdinal(nvtalImports("nvslrhlp.dll")), expectHelper);
}

}  // namespace
