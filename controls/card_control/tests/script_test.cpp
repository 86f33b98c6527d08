// The card object from VBScript through the script host, against the whole reader stack:
// nvrwser registered with regsvr32, an emulated card on COM1 as the default reader. Each
// script prints one line per failed check and ends with exit code 1 when any failed. Wine's
// script host ends a script that stops on a run-time error quietly with exit code 0, so a
// script also has to reach its last line ("all checks passed") to pass.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ambrel_harness.h"

namespace {

using namespace ambreltest;

// Presses Cancel in every reader select dialog that shows while a script runs.
class SelectCanceller {
public:
    SelectCanceller()
        : thread_([this] {
              while (!stop_) {
                  HWND dialog = FindWindowA(nullptr, "Select card reader");
                  if (dialog != nullptr) {
                      ++cancelled_;
                      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                      // Counted once: the next one is looked for after this one has gone.
                      nvtest::WaitUntil([dialog] { return !IsWindow(dialog); });
                  }
                  Sleep(20);
              }
          }) {}
    ~SelectCanceller() {
        stop_ = true;
        thread_.join();
    }
    int Cancelled() const { return cancelled_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> cancelled_{0};
    std::thread thread_;
};

class CardScript : public ::testing::Test {
protected:
    void SetUp() override {
        WriteCards();
        for (const char* dll : {"nvrwser.dll", "NVAmbrel1.dll", "nvtest_describe.dll"}) {
            ASSERT_EQ(Regsvr32(dll, false), 0) << dll;
            registered_.push_back(dll);
        }
    }
    void TearDown() override {
        for (const std::string& dll : registered_) EXPECT_EQ(Regsvr32(dll, true), 0) << dll;
        RemoveCards();
    }

    static void SetDefaultReader(const char* name) {
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            serialtest::SetValue(hive, serialtest::kDefaultKey, "Default", name);
    }

    // Runs common.vbs followed by the named script.
    void RunScript(const char* name) {
        const std::string dir = std::string(NVAMBREL_SCRIPTS) + "/";
        std::string text = ReadFileText(dir + "common.vbs") + "\r\n" + ReadFileText(dir + name);
        ASSERT_GT(text.size(), 100u);
        std::string path = InFolder(name);
        WriteFile(path, text);
        std::string output;
        int rc = ambreltest::Run("cscript //nologo \"" + path + "\"", &output);
        DeleteFileA(path.c_str());
        EXPECT_EQ(rc, 0) << name << ":\n" << output;
        EXPECT_NE(output.find("all checks passed"), std::string::npos) << "[" << output << "]";
    }

    serialtest::RegistryState registry_;
    std::vector<std::string> registered_;
};

TEST_F(CardScript, ErrorPropertiesAndConnectionState) {
    SetDefaultReader("Serial:COM1");
    RunScript("connection.vbs");
}

TEST_F(CardScript, NoDefaultReader) { RunScript("no_default.vbs"); }

TEST_F(CardScript, ReaderMembers) {
    SetDefaultReader("Serial:COM1");
    SelectCanceller canceller;
    RunScript("reader.vbs");
    EXPECT_EQ(canceller.Cancelled(), 1);
}

TEST_F(CardScript, CardCommandMembers) {
    SetDefaultReader("Serial:COM1");
    RunScript("card.vbs");
}

TEST_F(CardScript, FileMembers) {
    SetDefaultReader("Serial:COM1");
    RunScript("files.vbs");
}

TEST_F(CardScript, LockMembers) {
    SetDefaultReader("Serial:COM1");
    RunScript("locks.vbs");
}

TEST_F(CardScript, ConversionMembers) {
    SetDefaultReader("Serial:COM1");
    RunScript("conversion.vbs");
}

TEST_F(CardScript, Transactions) {
    SetDefaultReader("Serial:COM1");
    RunScript("transaction.vbs");
}

}  // namespace
