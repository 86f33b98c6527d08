// The serial service through the reader interface: registered in the registry, loaded by
// nvtal, on the stand-in's emulated readers and cards.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nvplib_config.h"
#include "nvrwl.h"
#include "nvtal.h"
#include "registry_state.h"

namespace {

using serialtest::Configure;

// The process id in the file name gives each running test process its own card image, so two
// processes running this suite at once never write the same file.
std::string ImagePath() { return nvtest::BinPath("serial_stack_" + std::to_string(GetCurrentProcessId()) + ".img"); }

class Stack : public ::testing::Test {
protected:
    // Order matters here: the old image is removed before the configuration names it, so COM1
    // never starts from an image left by an earlier test. The SERIAL value registers the service
    // for the current user only.
    void SetUp() override {
        serialtest::ResetStandIn();
        nvtest::RemoveFileOrThrow(ImagePath());
        Configure("COM1 card image=" + ImagePath() + "\nCOM3 scripted\n");
        serialtest::SetValue(HKEY_CURRENT_USER, serialtest::kDllKey, "SERIAL", "NVRWSER");
    }
    // Every handle the test kept is closed before the services it was opened through are unloaded.
    // Only then are the configuration and the image removed.
    void TearDown() override {
        for (TalReader* reader : open_) NVTalCloseReader(reader);
        NVTalUnloadServices();
        serialtest::RemoveConfig();
        DeleteFileA(ImagePath().c_str());
    }

    // A failed open counts as a test failure but still returns, with null. Only non-null handles
    // are recorded, so TearDown closes each opened reader once.
    TalReader* Open(const char* name) {
        TalReader* reader = nullptr;
        EXPECT_EQ(NVTalOpenReader(&reader, name), 0) << name;
        if (reader != nullptr) open_.push_back(reader);
        return reader;
    }

    serialtest::RegistryState registry_;
    std::vector<TalReader*> open_;
};

// Readers are taken in index order, and only names starting with the seven characters "Serial:"
// are kept. Readers of any other registered service are ignored, so the result depends only on the
// configured ports.
std::vector<std::string> SerialReaders() {
    std::vector<std::string> names;
    int count = 0;
    EXPECT_EQ(NVTalGetReaderCount(&count), 0);
    for (int i = 0; i < count; ++i) {
        char name[260] = {};
        EXPECT_EQ(NVTalGetReaderName(i, name), 0);
        if (std::strncmp(name, "Serial:", 7) == 0) names.push_back(name);
    }
    return names;
}

TEST_F(Stack, ListsOpensWaitsConnectsAndEchoes) {
    // Only the configured ports, COM1 and COM3, appear. COM2 has no line in the configuration,
    // which is why its open below reports an unknown reader.
    EXPECT_EQ(SerialReaders(), (std::vector<std::string>{"Serial:COM1", "Serial:COM3"}));
    TalReader* reader = Open("Serial:COM1");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(NVTalWaitCard(reader, 1000), 0);
    AtrRecord atr{};
    ASSERT_EQ(NVTalConnect(reader, &atr), 0);
    // The answer to reset must be non-empty and no longer than 35 bytes, the cut-off that
    // ALongAnswerToResetIsCutTo35Bytes checks.
    EXPECT_GT(atr.length, 0);
    EXPECT_LE(atr.length, 35);

    const unsigned char echo[] = {0xC0, 0x14, 0x01, 0x00, 0x03, 0x10, 0x20, 0x30};
    unsigned char response[64];
    int length = sizeof response;
    ASSERT_EQ(NVTalTransaction(reader, echo, sizeof echo, response, &length), 0);
    ASSERT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(response, "\x11\x21\x31\x90\x00", 5), 0);

    TalReader* busy = nullptr;
    // The second open of a reader this test already holds is refused as busy rather than handing
    // out a second handle.
    EXPECT_EQ(NVTalOpenReader(&busy, "Serial:COM1"), TAL_ERROR_READER_BUSY);
    EXPECT_EQ(NVTalOpenReader(&busy, "Serial:COM2"), TAL_ERROR_UNKOWN_READER);
}

TEST_F(Stack, ACardInsertedDuringTheWait) {
    Configure("COM1 empty\n");
    TalReader* reader = Open("Serial:COM1");
    ASSERT_NE(reader, nullptr);
    // The short wait on an empty reader must fail first, proving that no card is present before
    // the insertion below.
    EXPECT_EQ(NVTalWaitCard(reader, 150), TAL_ERROR_NO_CARD);
    // The card goes in once the long wait has polled the empty reader; the wait's limit only
    // bounds a failure, a card ends it at once.
    const int32_t polledBefore = NvplibTestCallCount("PollCard", 1);
    // The new configuration is written only once the poll count rises past the count taken before
    // the wait, so the card always appears during the long wait and not before it. Join returns an
    // empty text when the insertion went through.
    serialtest::LaterConfigure inserter([&] { return NvplibTestCallCount("PollCard", 1) > polledBefore; },
                                        "COM1 scripted atr=3B0211\n");
    const int32_t waited = NVTalWaitCard(reader, 120000);
    ASSERT_EQ(inserter.Join(), "");
    EXPECT_EQ(waited, 0);
    AtrRecord atr{};
    ASSERT_EQ(NVTalConnect(reader, &atr), 0);
    // The ATR written as six hex characters in the configuration arrives as three bytes.
    EXPECT_EQ(atr.length, 3);
    EXPECT_EQ(std::memcmp(atr.bytes, "\x3B\x02\x11", 3), 0);
}

TEST_F(Stack, ACardPulledBeforeATransaction) {
    TalReader* reader = Open("Serial:COM3");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(NVTalConnect(reader, nullptr), 0);
    // COM3 is emptied after the connect, so the card disappears between the connect and the
    // transaction.
    Configure("COM1 card image=" + ImagePath() + "\nCOM3 empty\n");
    const unsigned char command[] = {0xC0, 0x14, 0x00, 0x00, 0x01, 0x55};
    unsigned char response[16];
    int length = sizeof response;
    EXPECT_EQ(NVTalTransaction(reader, command, sizeof command, response, &length), TAL_ERROR_NO_CARD);
    EXPECT_EQ(NVTalDisconnect(reader), TAL_ERROR_MISC) << "no card left for the poll after the power-down";
}

TEST_F(Stack, ALongAnswerToResetIsCutTo35Bytes) {
    Configure("COM3 scripted atr=" + std::string(80, 'A') + "\n");  // 40 bytes of 0xAA
    TalReader* reader = Open("Serial:COM3");
    ASSERT_NE(reader, nullptr);
    AtrRecord atr;
    std::memset(&atr, 0, sizeof atr);
    ASSERT_EQ(NVTalConnect(reader, &atr), 0);
    // The 40 scripted bytes are cut to the first 35, and every byte that is kept is unchanged.
    EXPECT_EQ(atr.length, 35);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(atr.bytes[i], 0xAA) << i;
}

TEST_F(Stack, A600ByteCommandSendsItsFirst500Bytes) {
    TalReader* reader = Open("Serial:COM3");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(NVTalConnect(reader, nullptr), 0);
    std::vector<unsigned char> command(600);
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<unsigned char>(i);
    const uint8_t ok[] = {0x90, 0x00};
    // A two-byte reply is queued on port 3 before the transaction, so the oversized command still
    // gets an answer.
    NvplibScriptPushReply(3, ok, 2);
    unsigned char response[16];
    int length = sizeof response;
    EXPECT_EQ(NVTalTransaction(reader, command.data(), 600, response, &length), 0);
    EXPECT_EQ(length, 2);
    std::vector<uint8_t> sent(1000);
    // The log of port 3 holds exactly 500 bytes even though the buffer allows 1000. Those bytes
    // are compared with the start of the command, so only its first 500 bytes were written, in
    // order.
    ASSERT_EQ(NvplibScriptLogGet(3, 0, sent.data(), 1000), 500);
    EXPECT_EQ(std::memcmp(sent.data(), command.data(), 500), 0);
}

TEST_F(Stack, ACardCommunicationErrorComesBackAsAStatusReply) {
    TalReader* reader = Open("Serial:COM3");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(NVTalConnect(reader, nullptr), 0);
    // The queued raise makes the card fail with the code 0x6786. The transaction still succeeds,
    // and the code comes back as a two-byte reply, high byte first.
    NvplibScriptPushRaise(3, 1, 0x6786);
    const unsigned char command[] = {0xC0, 0x14, 0x00, 0x00, 0x01, 0x55};
    unsigned char response[16];
    int length = sizeof response;
    EXPECT_EQ(NVTalTransaction(reader, command, sizeof command, response, &length), 0);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(response[0], 0x67);
    EXPECT_EQ(response[1], 0x86);

    NvplibScriptPushRaise(3, 1, 0x6786);
    // With room for only one byte, the same two-byte status reply does not fit, and the call fails
    // with a protocol error instead of truncating it.
    length = 1;
    EXPECT_EQ(NVTalTransaction(reader, command, sizeof command, response, &length), TAL_ERROR_PROTOCOL);
}

TEST_F(Stack, AStaleServiceHandleAfterAFailedCloseIsRejected) {
    TalReader* reader = Open("Serial:COM3");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(NVTalConnect(reader, nullptr), 0);
    Configure("COM1 card image=" + ImagePath() + "\nCOM3 empty\n");
    // The close reports the failed disconnect; nvtal keeps its handle and invites a second
    // close, which the service must refuse rather than act on another reader.
    int32_t first = NVTalCloseReader(reader);
    EXPECT_EQ(first, TAL_ERROR_MISC);
    // The card is restored on COM3 so that the new open and its connect can succeed.
    Configure("COM1 card image=" + ImagePath() + "\nCOM3 scripted\n");
    TalReader* again = Open("Serial:COM3");
    ASSERT_NE(again, nullptr);
    // The stale close is tried only when the first close actually failed. Its handle was the first
    // one opened, so erasing the front of open_ keeps TearDown from closing it a third time.
    if (first != 0) {
        EXPECT_EQ(NVTalCloseReader(reader), TAL_ERROR_PARM);
        open_.erase(open_.begin());
    }
    EXPECT_EQ(NVTalConnect(again, nullptr), 0) << "the later handle is untouched";
}

}  // namespace
