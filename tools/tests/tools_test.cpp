// NVTALREG and nvslrhlp, run the way administrators and installers run them: the tool as a
// process of its own under Wine, its output and full 32-bit exit code read back, and the
// registry checked afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "export_check.h"
#include "nvtal.h"
#include "pe_image.h"

namespace {

const char kDefaultKey[] = "Software\\Norvane\\NVTAL\\Default";
const char kServiceKey[] = "Software\\Norvane\\NVTAL\\DLL";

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
    SavedDefault() {
        had_[0] = ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &value_[0]);
        had_[1] = ReadString(HKEY_LOCAL_MACHINE, kDefaultKey, "Default", &value_[1]);
    }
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

// Closes any dialog that the given process shows, as a user pressing Cancel would.
class DialogCanceller {
public:
    explicit DialogCanceller(DWORD pid) : pid_(pid), thread_([this] { Run(); }) {}
    ~DialogCanceller() {
        stop_ = true;
        thread_.join();
    }
    int seen() const { return seen_; }

private:
    void Run() {
        while (!stop_) {
            EnumWindows(
                [](HWND w, LPARAM p) -> BOOL {
                    auto* self = reinterpret_cast<DialogCanceller*>(p);
                    DWORD pid = 0;
                    GetWindowThreadProcessId(w, &pid);
                    if (pid == self->pid_ && IsWindowVisible(w)) {
                        ++self->seen_;
                        PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            Sleep(50);
        }
    }
    DWORD pid_;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::thread thread_;
};

struct RunResult {
    std::string out;
    DWORD exitCode = 0xFFFFFFFF;
};

RunResult RunTool(const std::string& args) {
    RunResult r;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::string exe = nvtest::BinPath("NVTALREG.exe");
    std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    BOOL ok = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        return r;
    }
    {
        DialogCanceller canceller(pi.dwProcessId);
        char buf[512];
        DWORD n;
        while (ReadFile(readEnd, buf, sizeof(buf), &n, nullptr) && n > 0) r.out.append(buf, n);
        WaitForSingleObject(pi.hProcess, 60000);
    }
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    return r;
}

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
    for (const char* args : {"/r PCSC NVRWPCSC", "-r PCSC", "-d", "-x", "-", "-?", "r PCSC X", "--"}) {
        RunResult r = RunTool(args);
        EXPECT_EQ(r.out, kUsageText) << args;
        EXPECT_EQ(r.exitCode, 1u) << args;
    }
}

class NvtalregRegistry : public ::testing::Test {
protected:
    SavedDefault saved_;
    void TearDown() override {
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteKeyValueA(hive, kServiceKey, "TOOLTESTSVC");
    }
};

TEST_F(NvtalregRegistry, SetDefaultStoresNameUnchanged) {
    for (const char* args : {"-S MyService:COM1", "-s MyService:COM1 extra words", "-set MyService:COM1"}) {
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kDefaultKey, "Default");
        RunResult r = RunTool(args);
        EXPECT_EQ(r.out, "OK\n") << args;
        EXPECT_EQ(r.exitCode, 0u) << args;
        std::string value;
        ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &value)) << args;
        EXPECT_EQ(value, "MyService:COM1") << args;
    }
}

TEST_F(NvtalregRegistry, RegisterThenDeregisterService) {
    RunResult r = RunTool("-register tooltestsvc tooltestlib");
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0u);
    std::string library;
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, kServiceKey, "TOOLTESTSVC", &library));
    EXPECT_EQ(library, "TOOLTESTLIB");

    r = RunTool("-D tooltestsvc extra words");
    EXPECT_EQ(r.out, "OK\n");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, kServiceKey, "TOOLTESTSVC", &library));
}

TEST_F(NvtalregRegistry, CancelledDialogReportsTheCancelCode) {
    std::string before;
    bool had = ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &before);
    for (const char* args : {"", "-s"}) {
        RunResult r = RunTool(args);
        EXPECT_EQ(r.out, "Select reader canceled\n") << "'" << args << "'";
        EXPECT_EQ(r.exitCode, static_cast<DWORD>(TAL_CANCEL)) << "'" << args << "'";
    }
    std::string after;
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &after), had);
    EXPECT_EQ(after, before);
}

using RegFn = HRESULT(__stdcall*)();

TEST_F(NvtalregRegistry, InstallHelperCancelKeepsDefaultAndUnregisterDoesNothing) {
    RegSetKeyValueA(HKEY_CURRENT_USER, kDefaultKey, "Default", REG_SZ, "Keep:ME", 8);
    HMODULE lib = LoadLibraryA(nvtest::BinPath("nvslrhlp.dll").c_str());
    ASSERT_NE(lib, nullptr);
    auto reg = reinterpret_cast<RegFn>(reinterpret_cast<void*>(GetProcAddress(lib, MAKEINTRESOURCEA(97))));
    auto unreg = reinterpret_cast<RegFn>(reinterpret_cast<void*>(GetProcAddress(lib, MAKEINTRESOURCEA(98))));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, "DllRegisterServer")), reinterpret_cast<void*>(reg));
    {
        DialogCanceller canceller(GetCurrentProcessId());
        EXPECT_EQ(reg(), S_FALSE);
    }
    EXPECT_EQ(unreg(), S_OK);
    std::string value;
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, kDefaultKey, "Default", &value));
    EXPECT_EQ(value, "Keep:ME");
    FreeLibrary(lib);
}

TEST(ToolBinaries, ExportAndImportTables) {
    nvtest::ExpectExportTable("nvslrhlp.dll", {{97, "DllRegisterServer"}, {98, "DllUnregisterServer"}});

    auto nvtalImports = [](const char* file) {
        std::vector<nvtest::PeImport> all, nvtal;
        std::string error;
        EXPECT_TRUE(nvtest::ReadPeImports(nvtest::BinPath(file), &all, &error)) << error;
        for (const auto& i : all)
            if (_stricmp(i.dll.c_str(), "nvtal.dll") == 0) nvtal.push_back(i);
        return nvtal;
    };
    std::vector<nvtest::PeImport> expectTool, expectHelper;
    for (uint32_t o : {10u, 11u, 12u, 14u}) expectTool.push_back({"nvtal.dll", o, ""});
    for (uint32_t o : {12u, 14u}) expectHelper.push_back({"nvtal.dll", o, ""});
    auto byOrdinal = [](std::vector<nvtest::PeImport> v) {
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.ordinal < b.ordinal; });
        return v;
    };
    EXPECT_EQ(byOrdinal(nvtalImports("NVTALREG.exe")), expectTool);
    EXPECT_EQ(byOrdinal(nvtalImports("nvslrhlp.dll")), expectHelper);
}

}  // namespace
