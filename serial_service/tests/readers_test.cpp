// nvrwser's reader objects over the stand-in's manager, lock and readers.
#include <gtest/gtest.h>

#include <string>

#include "ReaderObjects.h"
#include "nvplib_config.h"
#include "nvplib_translate.h"

namespace {

using serialtest::Configure;
using serialtest::Counters;

// Each test starts with a scripted reader on COM1 and an empty reader with its own description on
// COM2. COM3 and COM4 have no reader, which the no-reader cases below rely on.
class Readers : public ::testing::Test {
protected:
    void SetUp() override {
        serialtest::ResetStandIn();
        Configure("COM1 scripted\nCOM2 empty description=\"Test reader two\"\n");
    }
    void TearDown() override {
        // Faults are cleared before the ports are released, so that a fault a test left behind
        // cannot make the release itself fail.
        NvplibTestClearFaults();
        for (int port = 1; port <= 4; ++port) {
            // Ports a failed test left open are released first, so the lock and error-object
            // checks below see only what leaked.
            if (manager_.IsPortOpen(port)) manager_.ReleasePort(port);
        }
        EXPECT_EQ(Counters().lockDepth, 0) << "nvplib's lock was left held";
        EXPECT_EQ(Counters().liveErrorObjects, 0) << "an error object leaked";
        EXPECT_EQ(Counters().badFreeCalls, 0);
        serialtest::RemoveConfig();
    }

    NProcessorCardReaderManager manager_;
};

TEST_F(Readers, OneWrapperPerReaderObjectUntilNvplibDestroysIt) {
    NProcessorCardReader* first = manager_.GetReader(1);
    ASSERT_NE(first, nullptr);
    // A second call returns the same pointer, and the next line shows it is the one stored as the
    // attachment's user data.
    EXPECT_EQ(manager_.GetReader(1), first);
    EXPECT_EQ(NvplibAttachmentGetUserData(NvplibReaderGetAttachment(first->Reader())), first);

    int32_t callbacks = Counters().destroyCallbacks;
    // Releasing the port must make nvplib destroy its reader object, which fires exactly one
    // destroy callback.
    manager_.ReleasePort(1);
    EXPECT_EQ(Counters().destroyCallbacks, callbacks + 1);
    EXPECT_FALSE(manager_.IsPortOpen(1));

    // The next open gets a wrapper of the new reader object, which works.
    NProcessorCardReader* second = manager_.GetReader(1);
    ASSERT_NE(second, nullptr);
    // Connect and a nonzero ATR length show that the new wrapper is bound to the live reader
    // object and not to the destroyed one.
    second->Connect();
    EXPECT_GT(second->GetAtrLength(), 0);
}

TEST_F(Readers, GetReaderReleasesTheLockWhenItFails) {
    NvplibTestSetFault("GetReader", 1, 1, 0x6F00, 0, 1);
    EXPECT_THROW(manager_.GetReader(1), NCommsException);
    EXPECT_EQ(Counters().lockDepth, 0);
    // No reader is configured on COM3, a second failure path that must also drop the lock.
    EXPECT_THROW(manager_.GetReader(3), NCommsException) << "no reader configured on COM3";
    EXPECT_EQ(Counters().lockDepth, 0);
}

TEST_F(Readers, ProbeOutcomes) {
    struct Case {
        const char* name;
        int32_t port;
        const char* faultOperation;  // null: none
        int32_t kind;
        int32_t status;
        // With kind 1 a fault carries the given status. Kind 0 is the general failure that
        // surfaces as NBaseException.
        enum { False, True, ThrowsComms, ThrowsBase } outcome;
    };
    const Case cases[] = {
        {"reader with a card", 1, nullptr, 0, 0, Case::True},
        {"reader without a card", 2, nullptr, 0, 0, Case::True},
        {"no reader on the port (0x6790)", 3, nullptr, 0, 0, Case::False},
        {"port unavailable (0x67A2)", 1, "GetReader", 1, 0x67A2, Case::False},
        {"no reader object", 1, "GetReader", NvplibFaultNoResult, 0, Case::False},
        {"no card (0x6792) is thrown on", 1, "GetReader", 1, 0x6792, Case::ThrowsComms},
        {"general failure passes", 1, "GetReader", 0, 0, Case::ThrowsBase},
        // Failures after the probe opened the port: the port must be closed again.
        {"0x6790 after the port was opened", 1, "GetDescription", 1, 0x6790, Case::False},
        {"card error after the port was opened", 1, "GetDescriptionLength", 1, 0x6787, Case::ThrowsComms},
        {"general failure after the port was opened", 2, "GetDescription", 0, 0, Case::ThrowsBase},
    };
    for (const Case& c : cases) {
        NvplibTestClearFaults();
        // Faults and counters are reset for each case, so lockDepth, maxLockDepth and
        // liveErrorObjects describe that case alone.
        NvplibTestResetCounters();
        if (c.faultOperation != nullptr) NvplibTestSetFault(c.faultOperation, c.port, c.kind, c.status, 0, 1);
        // The description starts as "unchanged" so that failing cases can show the probe never
        // wrote to it.
        NVString description("unchanged");
        bool result = false;
        int outcome = -1;
        try {
            result = manager_.ProbePort(c.port, description) != 0;
            outcome = result ? Case::True : Case::False;
        } catch (const NCommsException&) {
            outcome = Case::ThrowsComms;
        } catch (const NBaseException&) {
            outcome = Case::ThrowsBase;
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        if (outcome == Case::True) {
            EXPECT_STREQ(description, c.port == 2 ? "Test reader two" : "Emulated card reader on COM1") << c.name;
        } else {
            EXPECT_STREQ(description, "unchanged") << c.name;
        }
        // Every case, success included, must leave the port closed, because the port was closed
        // before the probe.
        EXPECT_FALSE(manager_.IsPortOpen(c.port)) << c.name << ": the probe left the port open";
        EXPECT_EQ(Counters().lockDepth, 0) << c.name;
        // A depth of at least 1 shows the lock was taken even in cases where the probe returned
        // false early.
        EXPECT_EQ(Counters().maxLockDepth >= 1, true) << c.name << ": the probe must hold nvplib's lock";
        EXPECT_EQ(Counters().liveErrorObjects, 0) << c.name;
    }
}

TEST_F(Readers, ProbeTakesTheLockTwiceAndLeavesAnOpenPortOpen) {
    ASSERT_NE(manager_.GetReader(2), nullptr);
    NvplibTestResetCounters();
    NVString description;
    EXPECT_TRUE(manager_.ProbePort(2, description));
    EXPECT_EQ(Counters().maxLockDepth, 2) << "the probe holds the lock around GetReader, which takes it again";
    EXPECT_TRUE(manager_.IsPortOpen(2));
    // The port was already open before the probe, so the probe must not release it.
    EXPECT_EQ(NvplibTestCallCount("ReleasePort", 2), 0);
}

TEST_F(Readers, WrapperMethodsPassNvplibResultsAndTranslateFailures) {
    NProcessorCardReader* reader = manager_.GetReader(1);
    ASSERT_NE(reader, nullptr);
    reader->PollCard();
    reader->Connect();
    const uint8_t reply[] = {0x01, 0x02, 0x90, 0x00};
    NvplibScriptPushReply(1, reply, 4);
    uint8_t buffer[500] = {0xC0, 0x1E, 0x00, 0x00};
    uint16_t length = 4;
    // The command length 4 goes in and the scripted reply's length comes back, with 500 as the
    // buffer's capacity.
    reader->Transaction(buffer, &length, 500);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string(reinterpret_cast<const char*>(reply), 4));

    // A scripted raise must reach the caller as NCommsException with the same status.
    NvplibScriptPushRaise(1, 1, 0x6786);
    try {
        reader->Transaction(buffer, &length, 500);
        ADD_FAILURE() << "no exception";
    } catch (const NCommsException& e) {
        EXPECT_EQ(e.GetStatus(), 0x6786);
    }
    reader->Disconnect();

    Configure("COM1 empty\n");
    try {
        reader->PollCard();
        ADD_FAILURE() << "no exception";
    } catch (const NCommsException& e) {
        EXPECT_EQ(e.GetStatus(), 0x6792);
    }
}

// A wrapper that tells when it is deleted, attached to a stand-in attachment.
bool g_deleted = false;
class WatchedReader : public NProcessorCardReader {
public:
    // It is built over a null reader so it can be created and deleted without nvplib.
    WatchedReader() : NProcessorCardReader(nullptr) {}
    ~WatchedReader() override { g_deleted = true; }
};

struct FakeAttachment : ReaderAttachmentInterface {
    void* userData = nullptr;
};
void* FakeGetUserData(ReaderAttachmentInterface* a) { return static_cast<FakeAttachment*>(a)->userData; }
void FakeSetUserData(ReaderAttachmentInterface* a, void* d) { static_cast<FakeAttachment*>(a)->userData = d; }
void FakeSetCallback(ReaderAttachmentInterface*, ReaderDestroyCallback) {}
// The initializers follow the vtable's member order: callback setter, user-data setter, user-data
// getter.
const ReaderAttachmentVtbl kFakeVtbl = {FakeSetCallback, FakeSetUserData, FakeGetUserData};

TEST(ReaderDestroyed, DeletesTheAttachedWrapperAndIgnoresNullUserData) {
    FakeAttachment attachment;
    attachment.vtbl = &kFakeVtbl;
    g_deleted = false;
    // With null user data, nothing must be deleted.
    OnReaderDestroyed(&attachment);
    EXPECT_FALSE(g_deleted);

    // Casting to the base pointer first makes the stored void* the NProcessorCardReader* that
    // OnReaderDestroyed casts back, whatever offset the base has within WatchedReader.
    attachment.userData = static_cast<NProcessorCardReader*>(new WatchedReader);
    OnReaderDestroyed(&attachment);
    EXPECT_TRUE(g_deleted);
}

}  // namespace
