// A process that dies in the middle of its writes leaves the card image whole: the old or
// the new content, never a mix. The writer (nvcard_writer) is killed at random moments.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "emulated_card.h"
#include "pe_image.h"
#include "process_start.h"
#include "platform.h"
#include "test_util.h"

namespace {

#ifdef _WIN32
const char kWriter[] = "nvcard_writer.exe";
#else
const char kWriter[] = "nvcard_writer";
extern "C" char** environ;
#endif

// Starts the writer, waits until its first write is acknowledged (the file `started`
// appears; the bound is generous, a loaded machine may be slow to start a process), lets it
// write for `ms` more and kills it. False if it could not be started or ended by itself (a
// failure of its own).
bool RunAndKill(const std::string& image, const std::string& started, int ms) {
    std::string exe = nvtest::BinPath(kWriter);
    auto waitForStart = [&](auto running) {
        for (int i = 0; i < 12000 && running(); ++i) {
            if (std::filesystem::exists(started)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
#ifdef _WIN32
    std::string cmdline = "\"" + exe + "\" \"" + image + "\" \"" + started + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!nvtest::StartWithRetries([&] {
            std::string line = cmdline;
            return CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) !=
                   FALSE;
        }))
        return false;
    bool stillRunning = waitForStart([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }) &&
                        WaitForSingleObject(pi.hProcess, static_cast<DWORD>(ms)) == WAIT_TIMEOUT;
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return stillRunning;
#else
    pid_t pid = 0;
    char* argv[] = {exe.data(), const_cast<char*>(image.c_str()), const_cast<char*>(started.c_str()), nullptr};
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    bool stillRunning = waitForStart([&] { return waitpid(pid, &status, WNOHANG) == 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stillRunning = stillRunning && waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return stillRunning;
#endif
}

TEST(NvplibCrash, AKilledWriterLeavesTheOldOrTheNewImage) {
    nvplibtest::TempDir dir;
    std::string image = dir.File("card.img");
    {
        nvcard::EmulatedCard card(image);  // the image exists before the first writer starts
        std::vector<uint8_t> atr;
        ASSERT_EQ(card.PowerUp(&atr, nullptr), nvcard::EmulatedCard::Outcome::Ok);
    }
    std::mt19937 rng(42);
    uint32_t last = 0;
    const int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        int ms = static_cast<int>(rng() % 150);  // after the first write
        ASSERT_TRUE(RunAndKill(image, dir.File("started." + std::to_string(round)), ms))
            << "writer did not run until killed";
        nvcard::CardImage img;
        std::string error;
        ASSERT_TRUE(nvcard::LoadImageFile(image, &img, &error)) << "round " << round << ": " << error;
        uint32_t counter = 0;
        for (int copy = 0; copy < 63; ++copy) {
            const uint8_t* p = img.eeprom.data() + 4 * copy;
            uint32_t v = static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            if (copy == 0) counter = v;
            ASSERT_EQ(v, counter) << "round " << round << ": copy " << copy << " differs";
        }
        if (counter == 0xFFFFFFFFu) counter = 0;  // nothing written yet
        EXPECT_GE(counter, last) << "round " << round;
        last = counter;
    }
    EXPECT_GT(last, 0u) << "the writer never wrote";

    // Each writer's first save removed what the killed one before it left behind, and so
    // does the next save now.
    auto temporaries = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            n += nvplat::IsTemporaryOf(image, entry.path().filename().string());
        return n;
    };
    EXPECT_LE(temporaries(), 1);
    nvcard::EmulatedCard card(image);
    std::vector<uint8_t> reply;
    const uint8_t write[] = {0xC0, 0x06, 0x02, 0x00, 0x01, 0x5A};
    ASSERT_EQ(card.Transmit(write, sizeof write, &reply, nullptr), nvcard::EmulatedCard::Outcome::Ok);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x90, 0x00}));
    EXPECT_EQ(temporaries(), 0);
}

}  // namespace
