// The stand-in's reader manager, readers, lock, error objects, status texts, crypt object,
// configuration and scripted card, through the exported interface. Under Windows this
// runs against nvplib.dll, so every raised failure crosses the module boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "nvplib.h"
#include "nvplib_testing.h"
#include "catch_raised.h"
#include "emulated_card.h"
#include "setup_files.h"
#include "test_util.h"

using namespace nvplibtest;

namespace {

// Shorthand so each call reads M(). Tests that open a port and later query or release it through
// M() rely on these calls reaching the same manager state.
ReaderManagerInterface* M() { return GetManager(); }

// Takes a fresh snapshot on each call. The value-initialized struct is filled by
// NvplibTestGetCounters, so comparing two calls shows what happened between them.
NvplibCounters Counters() {
    NvplibCounters c{};
    NvplibTestGetCounters(&c);
    return c;
}

// Each test starts with no injected faults, zeroed counters and empty scripts on ports 1 to 4, and
// ends with every port released. The live error-object count is recorded at start rather than
// assumed zero, so objects that already exist do not fail the TearDown check.
class NvplibApi : public ::testing::Test {
protected:
    void SetUp() override {
        NvplibTestClearFaults();
        NvplibTestResetCounters();
        // Ports 1 to 4 are the ones the tests configure. Emptying each script queue and command
        // log keeps one test's pushed replies from answering another test's commands.
        for (int p = 1; p <= 4; ++p) NvplibScriptReset(p);
        liveErrorsAtStart_ = Counters().liveErrorObjects;
    }
    void TearDown() override {
        NvplibTestClearFaults();
        // Release comes before the counter checks, so readers and their attachments are destroyed
        // inside this test. Releasing a port that is not open returns 0 and does nothing, as the
        // first test shows.
        for (int p = 1; p <= 4; ++p) NvplibManagerReleasePort(M(), p);
        // Every raised error object was given back by the test's Catch.
        EXPECT_EQ(Counters().liveErrorObjects, liveErrorsAtStart_);
        // A FreeException on an unknown or already freed pointer is counted here. The test that
        // makes such calls on purpose resets the counters before it ends.
        EXPECT_EQ(Counters().badFreeCalls, 0);
        // NoConfigurationFileMeansNoReaders sets this variable directly; unsetting it keeps that
        // path from governing later tests.
        UnsetEnv("NVPLIB_CONFIG");
    }

    // One command through an opened, connected reader; returns the reply bytes.
    std::vector<uint8_t> Exchange(CardReaderInterface* r, std::vector<uint8_t> command) {
        // The buffer is 500 bytes whatever the command's size, matching the maximum passed below,
        // so the reader has room for a reply longer than the command.
        std::vector<uint8_t> buf(500);
        std::copy(command.begin(), command.end(), buf.begin());
        uint16_t len = static_cast<uint16_t>(command.size());
        // len goes in as the command length and comes back as the reply length, status bytes
        // included: 'ABC' plus 90 00 gives 5. A raised failure leaves Exchange and reaches the
        // caller's Catch.
        NvplibReaderTransaction(r, buf.data(), &len, 500);
        buf.resize(len);
        return buf;
    }

    TempDir dir_;
    int32_t liveErrorsAtStart_ = 0;
};

// ---- the manager and reader lifetimes ----------------------------------------------------

void* g_seenUserData = nullptr;
// These globals outlive each test, so the test resets them just before the release it checks.
int g_callbacks = 0;
void OnDestroyed(ReaderAttachmentInterface* a) {
    g_seenUserData = NvplibAttachmentGetUserData(a);
    g_callbacks++;
}

TEST_F(NvplibApi, GetReaderKeepsOneObjectPerOpenPortAndReleaseDestroysIt) {
    UseConfig(dir_, "COM1 empty\n");
    EXPECT_EQ(NvplibManagerIsPortOpen(M(), 1), 0);
    CardReaderInterface* r = NvplibManagerGetReader(M(), 1);
    ASSERT_NE(r, nullptr);
    // A second GetReader on an open port returns the same object, and liveReaders stays 1.
    EXPECT_EQ(NvplibManagerGetReader(M(), 1), r);
    EXPECT_EQ(NvplibManagerIsPortOpen(M(), 1), 1);
    EXPECT_EQ(Counters().liveReaders, 1);

    ReaderAttachmentInterface* a = NvplibReaderGetAttachment(r);
    EXPECT_EQ(NvplibReaderGetAttachment(r), a);
    EXPECT_EQ(NvplibAttachmentGetUserData(a), nullptr);
    int marker = 0;
    NvplibAttachmentSetUserData(a, &marker);
    NvplibAttachmentSetDestroyCallback(a, OnDestroyed);
    g_seenUserData = nullptr;
    g_callbacks = 0;

    // The destroy callback runs during release while the user data is still set, so g_seenUserData
    // ends up equal to &marker.
    EXPECT_EQ(NvplibManagerReleasePort(M(), 1), 0);
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_EQ(g_seenUserData, &marker);  // still readable inside the callback
    EXPECT_EQ(NvplibManagerIsPortOpen(M(), 1), 0);
    EXPECT_EQ(Counters().liveReaders, 0);
    EXPECT_EQ(Counters().destroyCallbacks, 1);

    // Releasing a closed port does nothing; a new reader starts without user data.
    EXPECT_EQ(NvplibManagerReleasePort(M(), 1), 0);
    EXPECT_EQ(g_callbacks, 1);
    // Reopening after release builds a fresh reader, so user data set on the old attachment does
    // not carry over.
    CardReaderInterface* again = NvplibManagerGetReader(M(), 1);
    EXPECT_EQ(NvplibAttachmentGetUserData(NvplibReaderGetAttachment(again)), nullptr);
}

TEST_F(NvplibApi, PortKindsFromTheConfiguration) {
    // Each line names a port and its kind, and lines starting with '#' are skipped. COM3's image
    // file does not exist yet.
    UseConfig(dir_, "# four ports\nCOM1 none\nCOM2 empty\nCOM3 card image=c3.img\nCOM4 scripted\n");
    // GetReader on a port configured as none raises instead of returning null, and the port stays
    // closed.
    Raised none = Catch([] { NvplibManagerGetReader(M(), 1); });
    EXPECT_TRUE(none.raised);
    EXPECT_EQ(none.code, ErrorRaiseCode);
    EXPECT_EQ(none.kind, NvplibKindComms);
    EXPECT_EQ(none.status, 0x6790);
    EXPECT_EQ(NvplibManagerIsPortOpen(M(), 1), 0);

    CardReaderInterface* empty = NvplibManagerGetReader(M(), 2);
    Raised poll = Catch([&] { NvplibReaderPollCard(empty); });
    EXPECT_EQ(poll.kind, NvplibKindComms);
    EXPECT_EQ(poll.status, 0x6792);
    EXPECT_EQ(Catch([&] { NvplibReaderConnect(empty); }).status, 0x6792);

    CardReaderInterface* card = NvplibManagerGetReader(M(), 3);
    EXPECT_FALSE(Catch([&] { NvplibReaderPollCard(card); }).raised);
    EXPECT_FALSE(Catch([&] { NvplibReaderConnect(card); }).raised);
    EXPECT_TRUE(FileExists(dir_.File("c3.img")));  // a new card's image appears at power-up
    EXPECT_EQ(HexOf(NvplibReaderGetAtr(card), NvplibReaderGetAtrLength(card)),
              "3B 07 4E 56 43 41 52 44 01");

    CardReaderInterface* scripted = NvplibManagerGetReader(M(), 4);
    EXPECT_FALSE(Catch([&] { NvplibReaderPollCard(scripted); }).raised);

    // Ports outside 1 to 4, zero and negative ones included, raise 0x678F and are never reported
    // open.
    for (int port : {0, 5, -1}) {
        Raised bad = Catch([&] { NvplibManagerGetReader(M(), port); });
        EXPECT_EQ(bad.status, 0x678F) << port;
        EXPECT_EQ(NvplibManagerIsPortOpen(M(), port), 0);
    }
}

TEST_F(NvplibApi, NoConfigurationFileMeansNoReaders) {
    // The variable points at a path that does not exist, so every port raises 0x6790, the same
    // code as a port configured none.
    SetEnv("NVPLIB_CONFIG", dir_.File("missing.cfg"));
    for (int port = 1; port <= 4; ++port)
        EXPECT_EQ(Catch([&] { NvplibManagerGetReader(M(), port); }).status, 0x6790) << port;
}

TEST_F(NvplibApi, AConfigurationThatDoesNotParseLeavesTheLastGoodOneInForce) {
    std::string cfg = UseConfig(dir_, "COM2 empty\n");
    EXPECT_NE(NvplibManagerGetReader(M(), 2), nullptr);
    NvplibManagerReleasePort(M(), 2);
    // A file that does not parse is ignored and COM2 still opens as empty. The change to none
    // afterwards shows the file is read again on a later GetReader.
    WriteFile(cfg, "COM2 emp");  // a half-written file
    EXPECT_NE(NvplibManagerGetReader(M(), 2), nullptr);
    NvplibManagerReleasePort(M(), 2);
    WriteFile(cfg, "COM2 none\n");
    EXPECT_EQ(Catch([&] { NvplibManagerGetReader(M(), 2); }).status, 0x6790);
}

TEST_F(NvplibApi, CardPulledAndInsertedWhileTheProgramRuns) {
    std::string cfg = UseConfig(dir_, "COM1 card image=card.img\n");
    CardReaderInterface* r = NvplibManagerGetReader(M(), 1);
    NvplibReaderConnect(r);
    // Command 0x14 with 'ABC' returns each byte plus one (41 42 43 becomes 42 43 44), followed by
    // 90 00.
    EXPECT_EQ(HexOf(Exchange(r, Bytes({0xC0, 0x14, 0x01, 0x00, 0x03, 'A', 'B', 'C', 0x03}))),
              "42 43 44 90 00");

    // Changing the file while the reader is open acts as pulling the card: poll and exchange both
    // raise 0x6792.
    WriteFile(cfg, "COM1 empty\n");
    EXPECT_EQ(Catch([&] { NvplibReaderPollCard(r); }).status, 0x6792);
    EXPECT_EQ(Catch([&] { Exchange(r, Bytes({0xC0, 0x14, 0, 0})); }).status, 0x6792);
    // Powering down works without a card.
    EXPECT_FALSE(Catch([&] { NvplibReaderDisconnect(r); }).raised);

    WriteFile(cfg, "COM1 card image=card.img\n");
    // The next poll picks up the reinserted card, but the card starts unpowered, so commands raise
    // 0x6788 until Connect resets it.
    EXPECT_FALSE(Catch([&] { NvplibReaderPollCard(r); }).raised);
    // The card came back unpowered: it has to be reset before it answers.
    EXPECT_EQ(Catch([&] { Exchange(r, Bytes({0xC0, 0x14, 0, 0})); }).status, 0x6788);
    NvplibReaderConnect(r);
    EXPECT_EQ(HexOf(Exchange(r, Bytes({0xC0, 0x14, 0, 0}))), "90 00");

    // Another card in the same reader also needs a reset.
    WriteFile(cfg, "COM1 card image=other.img\n");
    // No poll is made before this exchange; the exchange itself sees the new image.
    EXPECT_EQ(Catch([&] { Exchange(r, Bytes({0xC0, 0x14, 0, 0})); }).status, 0x6788);

    // The reader itself unplugged while the port is open.
    WriteFile(cfg, "COM1 none\n");
    // A port switched to none while open raises 0x6782 on poll, unlike the 0x6790 that GetReader
    // raises. The reader object stays open.
    EXPECT_EQ(Catch([&] { NvplibReaderPollCard(r); }).status, 0x6782);
    EXPECT_EQ(NvplibManagerGetReader(M(), 1), r);  // still open: the same object
}

// A script replaces the configuration (write aside, rename over) at any moment while a
// program polls its reader: every replacement goes through, and the poll sees each new
// file, in order. Each file is larger than one read, so a read of a file while it changes
// would show.
TEST_F(NvplibApi, AConfigurationReplacedWhileAnotherThreadPollsIsSeenEachTime) {
    // Each version is padded past 20000 bytes with '#' lines. Only the description carries the
    // number: version 7 gives description v7.
    auto version = [](int n) {
        return "# version " + std::to_string(n) + "\n" + std::string(20000, '#') + "\nCOM2 empty description=\"v" +
               std::to_string(n) + "\"\n";
    };
    const std::string cfg = UseConfig(dir_, version(0));
    CardReaderInterface* r = NvplibManagerGetReader(M(), 2);
    ASSERT_NE(r, nullptr);

    std::atomic<int> seen{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{-1};  // a description that is no version, or an older one
    std::thread poller([&] {
        while (!stop) {
            const std::string d(reinterpret_cast<const char*>(NvplibReaderGetDescription(r)));
            const int n = d.size() > 1 && d[0] == 'v' ? std::atoi(d.c_str() + 1) : -1;
            // A description older than the last one seen is stored in wrong; a newer or equal one
            // advances seen.
            if (n < seen) wrong = n;
            else seen = n;
        }
    });
    // Stops and joins the poller on every exit path, including an ASSERT that returns early, so
    // the thread never outlives r or the atomics it references.
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& poller;
        ~Stop() {
            stop = true;
            poller.join();
        }
    } stopAtEnd{stop, poller};

    const int kVersions = 300;
    for (int n = 1; n <= kVersions; ++n) {
        // The next version is written only after the poller has seen this one, or has recorded an
        // out-of-order one, so seen rises one step at a time.
        nvtest::ReplaceFileOrThrow(cfg, version(n));
        ASSERT_TRUE(nvtest::WaitUntil([&] { return seen == n || wrong != -1; })) << "version " << n << " never seen";
        ASSERT_EQ(wrong, -1) << "after version " << n;
    }
}

TEST_F(NvplibApi, BuiltinCommandsThroughTheReaderAndOneImageOnTwoPorts) {
    // The image is saved before any port uses it, with state 1 and key 1 set to sixteen 0x11
    // bytes. Both ports name this file, so a write through one reader is read back through the
    // other.
    nvcard::CardImage img = nvcard::DefaultImage();
    img.state = 1;
    img.keys[1].key = std::vector<uint8_t>(16, 0x11);
    ASSERT_TRUE(nvcard::SaveImageFile(dir_.File("shared.img"), img, nullptr));
    UseConfig(dir_, "COM1 card image=shared.img\nCOM2 card image=shared.img\n");
    CardReaderInterface* a = NvplibManagerGetReader(M(), 1);
    CardReaderInterface* b = NvplibManagerGetReader(M(), 2);
    NvplibReaderConnect(a);
    NvplibReaderConnect(b);
    // The first byte of the 0x00 reply follows the state: 01 as saved, and 02 after command 0x0C
    // with P1 = 2.
    EXPECT_EQ(HexOf(Exchange(a, Bytes({0xC0, 0x00, 0, 0, 0}))), "01 01 02 90 00");
    // Writes two bytes at EEPROM address 0x0100 through reader a; reader b then reads them back
    // from the shared image.
    EXPECT_EQ(HexOf(Exchange(a, Bytes({0xC0, 0x06, 0x01, 0x00, 2, 0xAB, 0xCD}))), "90 00");
    EXPECT_EQ(HexOf(Exchange(b, Bytes({0xC0, 0x08, 0x01, 0x00, 2}))), "AB CD 90 00");
    EXPECT_EQ(HexOf(Exchange(b, Bytes({0xC0, 0x0C, 0x02, 0x00}))), "90 00");
    EXPECT_EQ(HexOf(Exchange(a, Bytes({0xC0, 0x00, 0, 0, 0}))), "02 01 02 90 00");

    // The session belongs to the card in one reader; the other reader's card has its own.
    std::vector<uint8_t> start = Exchange(a, Bytes({0xC0, 0x10, 0x21, 0x01, 4, 1, 2, 3, 4, 0}));
    // The session-start reply is 7 bytes, and its first byte echoes P1 0x21. Command 0x12 gives 66
    // C1 on b, whose card never started a session, and 90 00 on a.
    EXPECT_EQ(start.size(), 7u);
    EXPECT_EQ(start[0], 0x21);
    EXPECT_EQ(HexOf(Exchange(b, Bytes({0xC0, 0x12, 0, 0}))), "66 C1");
    EXPECT_EQ(HexOf(Exchange(a, Bytes({0xC0, 0x12, 0, 0}))), "90 00");
    // A reset ends a session.
    Exchange(a, Bytes({0xC0, 0x10, 0x21, 0x01, 4, 1, 2, 3, 4, 0}));
    // Connect resets the card, so the session started just before is gone and 0x12 gives 66 C1
    // again.
    NvplibReaderConnect(a);
    EXPECT_EQ(HexOf(Exchange(a, Bytes({0xC0, 0x12, 0, 0}))), "66 C1");
}

TEST_F(NvplibApi, ADamagedImageMakesTheCardFailAndStaysAsItIs) {
    WriteFile(dir_.File("bad.img"), "NVCARD-IMAGE 1\nstate 9\nend\n");
    UseConfig(dir_, "COM3 card image=bad.img\n");
    CardReaderInterface* r = NvplibManagerGetReader(M(), 3);
    Raised failed = Catch([&] { NvplibReaderConnect(r); });
    EXPECT_EQ(failed.kind, NvplibKindComms);
    EXPECT_EQ(failed.status, 0x6787);
    EXPECT_NE(failed.text.find("line 2"), std::string::npos) << failed.text;
    // A failed connect leaves an ATR length of 0.
    EXPECT_EQ(NvplibReaderGetAtrLength(r), 0);
    EXPECT_EQ(ReadFile(dir_.File("bad.img")), "NVCARD-IMAGE 1\nstate 9\nend\n");
}

TEST_F(NvplibApi, DescriptionDefaultAndConfigured) {
    UseConfig(dir_, "COM1 empty\nCOM2 empty description=\"Desk reader 2\"\n");
    CardReaderInterface* r1 = NvplibManagerGetReader(M(), 1);
    CardReaderInterface* r2 = NvplibManagerGetReader(M(), 2);
    // The text is built from the pointer and the separately asked length, not read up to a
    // terminator.
    auto text = [](CardReaderInterface* r) {
        int32_t n = NvplibReaderGetDescriptionLength(r);
        return std::string(reinterpret_cast<const char*>(NvplibReaderGetDescription(r)), n);
    };
    EXPECT_EQ(text(r1), "Emulated card reader on COM1");
    EXPECT_EQ(text(r2), "Desk reader 2");

    // The text read first stays valid while its length is asked for (the order the serial
    // service used to read them in).
    const char* early = reinterpret_cast<const char*>(NvplibReaderGetDescription(r1));
    int32_t n = NvplibReaderGetDescriptionLength(r1);
    EXPECT_EQ(std::string(early, n), "Emulated card reader on COM1");
}

TEST_F(NvplibApi, TransactionRefusesBadArguments) {
    UseConfig(dir_, "COM4 scripted\n");
    CardReaderInterface* r = NvplibManagerGetReader(M(), 4);
    NvplibReaderConnect(r);
    // Each of the three bad calls raises a general failure before any byte reaches the scripted
    // card. len 9 exceeds the 8-byte maximum.
    uint8_t buf[8] = {0xC0, 0, 0, 0};
    uint16_t len = 4;
    Raised nullBuffer = Catch([&] { NvplibReaderTransaction(r, nullptr, &len, 8); });
    EXPECT_EQ(nullBuffer.kind, NvplibKindGeneral);
    Raised nullLength = Catch([&] { NvplibReaderTransaction(r, buf, nullptr, 8); });
    EXPECT_EQ(nullLength.kind, NvplibKindGeneral);
    len = 9;
    Raised longer = Catch([&] { NvplibReaderTransaction(r, buf, &len, 8); });
    EXPECT_EQ(longer.kind, NvplibKindGeneral);
    EXPECT_EQ(NvplibScriptLogCount(4), 0);  // nothing reached the card
}

// ---- the lock ------------------------------------------------------------------------------

TEST_F(NvplibApi, LockIsReentrantAndExcludesOtherThreads) {
    // The manager hands out one lock object. Locking it twice from this thread does not block, and
    // lockDepth counts both locks.
    ReaderLockInterface* lock = NvplibManagerGetLock(M());
    EXPECT_EQ(NvplibManagerGetLock(M()), lock);
    NvplibLock(lock);
    NvplibLock(lock);
    EXPECT_EQ(Counters().lockDepth, 2);

    std::atomic<bool> got{false};
    std::thread other([&] {
        NvplibLock(lock);
        got = true;
        NvplibUnlock(lock);
    });
    // The sleeps give the other thread time to try the lock. It is still waiting after the first
    // unlock, because this thread holds the lock to depth 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    NvplibUnlock(lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);  // still held once
    NvplibUnlock(lock);
    other.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(Counters().lockDepth, 0);
    EXPECT_EQ(Counters().maxLockDepth, 2);

    // An unlock at depth 0 raises a general failure and leaves the depth at 0.
    Raised stray = Catch([&] { NvplibUnlock(lock); });
    EXPECT_EQ(stray.kind, NvplibKindGeneral);
    EXPECT_EQ(Counters().lockDepth, 0);
}

// ---- error objects and status texts -------------------------------------------------------

TEST_F(NvplibApi, ErrorObjectsAreCountedAndFreedOnce) {
    UseConfig(dir_, "COM2 empty\n");
    CardReaderInterface* r = NvplibManagerGetReader(M(), 2);
    ErrorObject* kept = nullptr;
    // Catching NvplibException directly keeps its error object alive; unlike Catch, nothing frees
    // it. The live count therefore stays one higher until FreeException below.
    try {
        NvplibReaderPollCard(r);
    } catch (const NvplibException& e) {
        kept = e.error;
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Counters().liveErrorObjects, liveErrorsAtStart_ + 1);
    EXPECT_EQ(NvplibErrorKind(kept), NvplibKindComms);
    EXPECT_EQ(NvplibErrorStatus(kept), 0x6792);
    // The error's text matches the status text GetSW1SW2Text gives for its code.
    EXPECT_STREQ(NvplibErrorText(kept), GetSW1SW2Text(0x6792));
    FreeException(kept);
    EXPECT_EQ(Counters().liveErrorObjects, liveErrorsAtStart_);
    EXPECT_EQ(Counters().freeExceptionCalls, 1);

    // A second free and a foreign pointer are counted, not acted on.
    FreeException(kept);
    int foreign = 0;
    // A null pointer is not counted at all. After the first free, the second free of kept and the
    // foreign pointer bring calls to 3 and bad frees to 2.
    FreeException(reinterpret_cast<ErrorObject*>(&foreign));
    FreeException(nullptr);
    EXPECT_EQ(Counters().freeExceptionCalls, 3);
    EXPECT_EQ(Counters().badFreeCalls, 2);
    // Resets the counters so TearDown's badFreeCalls check passes after the deliberate bad frees.
    NvplibTestResetCounters();
}

TEST_F(NvplibApi, EveryStatusWordHasAStableText) {
    // Every one of the 65536 words has a non-empty text. The loop variable is 32 bits so it can
    // pass 0xFFFF and end.
    for (uint32_t s = 0; s <= 0xFFFF; ++s) {
        const char* t = GetSW1SW2Text(static_cast<uint16_t>(s));
        ASSERT_NE(t, nullptr) << s;
        ASSERT_NE(t[0], 0) << s;
    }
    // EXPECT_EQ on pointers: repeated calls with one word return the same string, not only equal
    // text.
    EXPECT_EQ(GetSW1SW2Text(0x1234), GetSW1SW2Text(0x1234));
    EXPECT_STREQ(GetSW1SW2Text(0x9000), "Command completed");
    EXPECT_STREQ(GetSW1SW2Text(0x6790), "COM port not supported");
    // Some texts are built from the word itself: in 0x6115, SW2 0x15 is 21 bytes.
    EXPECT_STREQ(GetSW1SW2Text(0x6115), "Command completed, 21 bytes of data");
}

// ---- injected faults -----------------------------------------------------------------------

TEST_F(NvplibApi, InjectedFaultsFollowSkipAndTimes) {
    UseConfig(dir_, "COM3 scripted\n");
    CardReaderInterface* r = NvplibManagerGetReader(M(), 3);
    // Skip 1 and times 2 on port 3: the first poll passes, the next two raise 0x6786, and the
    // fourth passes. All four calls are counted; port 0 reports the same 4 here, and port 2 none.
    ASSERT_EQ(NvplibTestSetFault("PollCard", 3, NvplibKindComms, 0x6786, 1, 2), 0);
    EXPECT_FALSE(Catch([&] { NvplibReaderPollCard(r); }).raised);
    EXPECT_EQ(Catch([&] { NvplibReaderPollCard(r); }).status, 0x6786);
    EXPECT_EQ(Catch([&] { NvplibReaderPollCard(r); }).status, 0x6786);
    EXPECT_FALSE(Catch([&] { NvplibReaderPollCard(r); }).raised);
    EXPECT_EQ(NvplibTestCallCount("PollCard", 3), 4);
    EXPECT_EQ(NvplibTestCallCount("PollCard", 0), 4);
    EXPECT_EQ(NvplibTestCallCount("PollCard", 2), 0);
    // An unknown operation name is refused with -1.
    EXPECT_EQ(NvplibTestSetFault("NoSuchOperation", 0, 0, 0, 0, 1), -1);
}

TEST_F(NvplibApi, FaultKindsShapeTheRaisedException) {
    UseConfig(dir_, "COM1 scripted\n");
    // Kinds 0, 1 and 2 raise with an error object carrying that kind and status. The two fault
    // values raise with no object, and one of them uses a different exception code.
    struct Case {
        int32_t kind;
        uint32_t code;
        bool hasObject;
    } cases[] = {
        {NvplibKindGeneral, ErrorRaiseCode, true},
        {NvplibKindComms, ErrorRaiseCode, true},
        {2, ErrorRaiseCode, true},
        {NvplibFaultNullObject, ErrorRaiseCode, false},
        {NvplibFaultOtherCode, 0xE06D7363u, false},
    };
    for (const Case& c : cases) {
        NvplibTestClearFaults();
        NvplibTestSetFault("GetReader", 1, c.kind, 0x6F01, 0, 1);
        Raised r = Catch([] { NvplibManagerGetReader(M(), 1); });
        EXPECT_TRUE(r.raised) << c.kind;
        EXPECT_EQ(r.code, c.code) << c.kind;
        EXPECT_EQ(r.hasObject, c.hasObject) << c.kind;
        if (c.hasObject) {
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_EQ(r.status, 0x6F01);
        }
        EXPECT_EQ(NvplibManagerIsPortOpen(M(), 1), 0) << "a failed GetReader opens nothing";
    }
    // NoResult makes the call return null without raising, for GetReader and CreateAmbrelCrypt
    // alike.
    NvplibTestSetFault("GetReader", 1, NvplibFaultNoResult, 0, 0, 1);
    EXPECT_EQ(NvplibManagerGetReader(M(), 1), nullptr);
    NvplibTestSetFault("CreateAmbrelCrypt", 0, NvplibFaultNoResult, 0, 0, 1);
    EXPECT_EQ(CreateAmbrelCrypt(), nullptr);
}

// ---- the scripted card ---------------------------------------------------------------------

TEST_F(NvplibApi, ScriptedCardAnswersFromItsQueueAndLogsEveryCommand) {
    // The atr value is hex: 82 digits make the 41 bytes checked below.
    UseConfig(dir_, "COM2 scripted atr=3B0201020304050607080910111213141516171819202122232425262728"
                    "2930313233343536373839\n");
    const uint8_t first[] = {0x12, 0x34, 0x90, 0x00};
    // Three entries are queued: a reply, a raise, and a reply whose reported length will be 612
    // though only 5 bytes are given. Each command takes the next entry in order.
    NvplibScriptPushReply(2, first, 4);
    NvplibScriptPushRaise(2, NvplibKindComms, 0x6786);
    const uint8_t longReply[] = {1, 2, 3, 0x90, 0x00};
    NvplibScriptPushReplyLength(2, longReply, 5, 612);
    EXPECT_EQ(NvplibScriptPending(2), 3);

    CardReaderInterface* r = NvplibManagerGetReader(M(), 2);
    NvplibReaderConnect(r);
    EXPECT_EQ(NvplibReaderGetAtrLength(r), 41);

    EXPECT_EQ(HexOf(Exchange(r, Bytes({0xC0, 0x08, 0x01, 0x00, 0x02}))), "12 34 90 00");
    Raised raised = Catch([&] { Exchange(r, Bytes({0xC0, 0x0A})); });
    EXPECT_EQ(raised.kind, NvplibKindComms);
    EXPECT_EQ(raised.status, 0x6786);
    uint8_t buf[500] = {0xC0, 0x02, 0, 0};
    uint16_t len = 4;
    NvplibReaderTransaction(r, buf, &len, 500);
    EXPECT_EQ(len, 612);  // as the script told it to misreport
    // With the queue empty the card answers 6F 00.
    EXPECT_EQ(HexOf(Exchange(r, Bytes({0xC0, 0x00, 0, 0, 0}))), "6F 00");  // queue empty

    // All four commands were logged, including the one answered by a raise. Index 1 is that
    // command, and index 4 is past the end, so it returns -1.
    ASSERT_EQ(NvplibScriptLogCount(2), 4);
    uint8_t cmd[16];
    EXPECT_EQ(NvplibScriptLogGet(2, 0, cmd, sizeof cmd), 5);
    EXPECT_EQ(HexOf(cmd, 5), "C0 08 01 00 02");
    EXPECT_EQ(NvplibScriptLogGet(2, 1, cmd, sizeof cmd), 2);
    EXPECT_EQ(HexOf(cmd, 2), "C0 0A");
    EXPECT_EQ(NvplibScriptLogGet(2, 4, cmd, sizeof cmd), -1);
    EXPECT_EQ(NvplibScriptLogCount(3), 0);
    // Reset clears port 2's log; port 3 had none to begin with.
    NvplibScriptReset(2);
    EXPECT_EQ(NvplibScriptLogCount(2), 0);
}

// ---- the session crypt object --------------------------------------------------------------

TEST_F(NvplibApi, CryptObjectPassesDataThroughAndKeepsKeys) {
    AmbrelCryptInterface* c = CreateAmbrelCrypt();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Counters().liveCrypts, 1);
    // Wrap and unwrap return the bytes unchanged and keep the length. A length of 351 raises a
    // general failure, and so does a null buffer.
    uint8_t buf[350] = {0xC0, 0x08, 0x00, 0x10, 0x04};
    uint16_t len = 5;
    NvplibCryptWrap(c, buf, &len);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(HexOf(buf, 5), "C0 08 00 10 04");
    uint8_t reply[350] = {1, 2, 3, 4, 0x90, 0x00};
    len = 6;
    NvplibCryptUnwrap(c, reply, &len);
    EXPECT_EQ(HexOf(reply, len), "01 02 03 04 90 00");
    len = 351;
    EXPECT_EQ(Catch([&] { NvplibCryptWrap(c, buf, &len); }).kind, NvplibKindGeneral);
    EXPECT_EQ(Catch([&] { NvplibCryptUnwrap(c, nullptr, &len); }).kind, NvplibKindGeneral);

    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_FALSE(Catch([&] { NvplibCryptSetKey(c, 1, key, 16); }).raised);
    // A 12-byte key is refused with 0x6613, while a 16-byte key is accepted.
    EXPECT_EQ(Catch([&] { NvplibCryptSetKey(c, 1, key, 12); }).status, 0x6613);
    EXPECT_FALSE(Catch([&] { NvplibCryptSetPolyA(c, 0x8000000B); }).raised);
    EXPECT_FALSE(Catch([&] { NvplibCryptSetPolyS(c, 0x80000057); }).raised);
    EXPECT_FALSE(Catch([&] { NvplibCryptReset(c); }).raised);

    // A missing key file and a key line with too few hex digits both raise 0x6789. The accepted
    // file has a '#' comment, a key line with an index and 32 hex digits, and a poly line with two
    // values.
    EXPECT_EQ(Catch([&] { NvplibCryptReadKeyFile(c, dir_.File("none.keys").c_str(), 1); }).status, 0x6789);
    WriteFile(dir_.File("k.keys"), "# session keys\nkey 01 00112233445566778899AABBCCDDEEFF\npoly 8000000B 80000057\n");
    EXPECT_FALSE(Catch([&] { NvplibCryptReadKeyFile(c, dir_.File("k.keys").c_str(), 1); }).raised);
    WriteFile(dir_.File("bad.keys"), "key 01 0011\n");
    EXPECT_EQ(Catch([&] { NvplibCryptReadKeyFile(c, dir_.File("bad.keys").c_str(), 1); }).status, 0x6789);

    // Two Wrap calls are counted: the one that succeeded and the one refused for its length.
    EXPECT_EQ(NvplibTestCallCount("Wrap", 0), 2);
    // Freeing the crypt object brings liveCrypts back to 0.
    FreeAmbrelCrypt(c);
    EXPECT_EQ(Counters().liveCrypts, 0);
}

}  // namespace
