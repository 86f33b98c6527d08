// Names of things that are not regular files given to the stand-in as a key file, as its
// configuration or as a card image: serial ports and other devices, a pipe whose server
// never writes, a FIFO without a writer, a folder. Each is refused at once, as a missing
// file is, without being read. Reading most of them would wait for good, so a hang fails
// this test through its CTest timeout.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "catch_raised.h"
#include "nvplib.h"
#include "nvplib_testing.h"
#include "test_util.h"

using namespace nvplibtest;

namespace {

ReaderManagerInterface* M() { return GetManager(); }

using Named = std::pair<std::string, std::string>;  // what it is, its path

class SpecialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        NvplibTestClearFaults();
#ifdef _WIN32
        pipeName_ = "\\\\.\\pipe\\nvplib-special-" + std::to_string(GetCurrentProcessId());
        // One instance, and the server never writes nor reads: a client that reads waits.
        pipe_ = CreateNamedPipeA(pipeName_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0,
                                 nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE) << GetLastError();
#else
        fifo_ = dir_.File("fifo");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
#endif
    }
    void TearDown() override {
        for (int p = 1; p <= 4; ++p) NvplibManagerReleasePort(M(), p);
        UnsetEnv("NVPLIB_CONFIG");
#ifdef _WIN32
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
#endif
    }

    std::vector<Named> Names() const {
#ifdef _WIN32
        return {{"serial port", "COM1"},
                {"serial port in the device namespace", "\\\\.\\COM1"},
                {"named pipe", pipeName_},
                {"null device", "NUL"},
                {"folder", dir_.path()}};
#else
        return {{"FIFO", fifo_}, {"null device", "/dev/null"}, {"folder", dir_.path()}};
#endif
    }

    // The pipe's only instance is still free: the stand-in never even connected to it.
    void ExpectPipeUntouched() const {
#ifdef _WIN32
        HANDLE client = CreateFileA(pipeName_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(client, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        if (client != INVALID_HANDLE_VALUE) {
            CloseHandle(client);
            DisconnectNamedPipe(pipe_);
        }
#else
        struct stat st {};
        ASSERT_EQ(stat(fifo_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
#endif
    }

    TempDir dir_;
#ifdef _WIN32
    std::string pipeName_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
    std::string fifo_;
#endif
};

TEST_F(SpecialFiles, KeyFileIsRefusedAsAMissingOne) {
    AmbrelCryptInterface* crypt = CreateAmbrelCrypt();
    ASSERT_NE(crypt, nullptr);
    const Raised missing = Catch([&] { NvplibCryptReadKeyFile(crypt, dir_.File("none.keys").c_str(), 1); });
    ASSERT_TRUE(missing.raised);
    for (const auto& [what, path] : Names()) {
        const Raised r = Catch([&] { NvplibCryptReadKeyFile(crypt, path.c_str(), 1); });
        EXPECT_TRUE(r.raised) << what;
        EXPECT_EQ(r.code, missing.code) << what;
        EXPECT_EQ(r.kind, missing.kind) << what;
        EXPECT_EQ(r.status, missing.status) << what;
    }
    FreeAmbrelCrypt(crypt);
    ExpectPipeUntouched();
}

// A configuration that is there but cannot be read keeps the last good one in force; one
// that is not a regular file is no configuration, as a missing one: no reader at all.
TEST_F(SpecialFiles, ConfigurationIsTakenAsAMissingOne) {
    for (const auto& [what, path] : Names()) {
        UseConfig(dir_, "COM2 empty\n");
        ASSERT_NE(NvplibManagerGetReader(M(), 2), nullptr) << what;
        NvplibManagerReleasePort(M(), 2);
        SetEnv("NVPLIB_CONFIG", path);
        EXPECT_EQ(Catch([] { NvplibManagerGetReader(M(), 2); }).status, 0x6790) << what;
    }
    ExpectPipeUntouched();
}

// A missing image is a new card whose image the first command writes; a device or a pipe
// is not, and nothing is written to it: the card fails as a damaged image does.
TEST_F(SpecialFiles, CardImageFailsTheCard) {
    for (const auto& [what, path] : Names()) {
        UseConfig(dir_, "COM1 card image=\"" + path + "\"\n");
        CardReaderInterface* r = NvplibManagerGetReader(M(), 1);
        ASSERT_NE(r, nullptr) << what;
        const Raised failed = Catch([&] { NvplibReaderConnect(r); });
        EXPECT_EQ(failed.kind, NvplibKindComms) << what;
        EXPECT_EQ(failed.status, 0x6787) << what;
        EXPECT_EQ(NvplibReaderGetAtrLength(r), 0) << what;
        NvplibManagerReleasePort(M(), 1);
    }
    ExpectPipeUntouched();
}

}  // namespace
