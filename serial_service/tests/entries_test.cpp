// nvrwser's entries, loaded and bound by ordinal as the reader interface does, on the
// stand-in's emulated readers and scripted cards.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nvplib.h"
#include "nvplib_config.h"
#include "nvrwl.h"
#include "pe_image.h"

namespace {

using serialtest::Configure;
using serialtest::Counters;

// The service library with its entries bound by ordinal. Each test loads it afresh, so that
// it starts with the port table of a newly loaded library.
struct Service {
    // The loaded library; stays null until Load succeeds, and TearDown frees it only when set.
    HMODULE dll = nullptr;
    NVRwlInitFn Init;
    NVRwlTermFn Term;
    NVRwlGetServiceNameFn GetServiceName;
    NVRwlGetServiceVersionFn GetServiceVersion;
    NVRwlGetReaderCountFn GetReaderCount;
    NVRwlGetReaderNameFn GetReaderName;
    NVRwlOpenReaderFn OpenReader;
    NVRwlCloseReaderFn CloseReader;
    NVRwlWaitCardFn WaitCard;
    NVRwlConnectFn Connect;
    NVRwlReconnectFn Reconnect;
    NVRwlDisconnectFn Disconnect;
    NVRwlTransactionFn Transaction;
    NVRwlGetFeaturesFn GetFeatures;
    NVRwlCardInReaderFn CardInReader;
    NVRwlSetOptionsFn SetOptions;
    NVRwlGetOptionsFn GetOptions;

    // Looks each entry up by ordinal rather than by name, the way the reader interface binds the
    // service; the cast goes through void* because GetProcAddress returns a generic procedure
    // pointer.
    template <class F>
    void Bind(F& f, int ordinal) {
        f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
        // ASSERT_NE on failure ends only this helper and marks the test failed; the ordinal is
        // printed to show which entry is absent.
        ASSERT_NE(reinterpret_cast<void*>(f), nullptr) << "ordinal " << ordinal;
    }
    // Ordinals come in groups: 1–2 start and end, 10–13 service and reader listing, 20–22 open,
    // close and wait, 30–33 the card session, 40–43 features and options.
    void Load() {
        dll = LoadLibraryA(nvtest::BinPath("nvrwser.dll").c_str());
        ASSERT_NE(dll, nullptr);
        Bind(Init, 1); Bind(Term, 2);
        Bind(GetServiceName, 10); Bind(GetServiceVersion, 11);
        Bind(GetReaderCount, 12); Bind(GetReaderName, 13);
        Bind(OpenReader, 20); Bind(CloseReader, 21); Bind(WaitCard, 22);
        Bind(Connect, 30); Bind(Reconnect, 31); Bind(Disconnect, 32); Bind(Transaction, 33);
        Bind(GetFeatures, 40); Bind(CardInReader, 41); Bind(SetOptions, 42); Bind(GetOptions, 43);
    }
};

// Each int is cut to its low byte, so tests can write commands and replies inline as small literal
// lists.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

class Entries : public ::testing::Test {
protected:
    // The ports are configured before the load, so the library's first scan sees COM1 with a
    // scripted card and COM2 as a reader without one.
    void SetUp() override {
        serialtest::ResetStandIn();
        Configure("COM1 scripted\nCOM2 empty\n");
        svc_.Load();
    }
    void TearDown() override {
        // Injected failures are cleared first, so the closes below are not failed by one a test
        // left behind, such as a failing ReleasePort.
        NvplibTestClearFaults();
        // Closes every handle the test did not close itself; the results are ignored here, because
        // a leftover port is reported by the check that follows.
        for (int handle : opened_) svc_.CloseReader(handle);
        // A port still open in nvplib would call back into the library after it is gone.
        ReaderManagerInterface* manager = GetManager();
        for (int port = 1; port <= 4; ++port) {
            if (NvplibManagerIsPortOpen(manager, port)) {
                ADD_FAILURE() << "COM" << port << " left open in nvplib";
                // Released after reporting, so the next test does not start with a port nvplib
                // still holds open.
                NvplibManagerReleasePort(manager, port);
            }
        }
        if (svc_.dll != nullptr) FreeLibrary(svc_.dll);
        // Read after FreeLibrary, so these also cover whatever the unload did: every lock taken
        // was left, every error object was freed, and no bad free was counted.
        EXPECT_EQ(Counters().lockDepth, 0);
        EXPECT_EQ(Counters().liveErrorObjects, 0) << "an error object leaked";
        EXPECT_EQ(Counters().badFreeCalls, 0);
        serialtest::RemoveConfig();
    }

    // Opens a port that must open; remembered for the close at the end.
    int Open(const char* name) {
        // OpenReader takes a writable char*, so the name is copied into a zeroed buffer of the
        // argument size; the names used here are short enough for strcpy.
        char buffer[NVRWL_READER_ARG_BUFFER] = {};
        std::strcpy(buffer, name);
        int handle = 0;
        // EXPECT rather than ASSERT, so the handle is remembered even after a failed open; closing
        // a 0 handle in TearDown only returns TAL_ERROR_PARM.
        EXPECT_EQ(svc_.OpenReader(&handle, buffer), 0) << name;
        EXPECT_NE(handle, 0);
        opened_.push_back(handle);
        return handle;
    }
    // The handle is not reset here, so callers can check whether a failed open wrote it; only
    // successful opens are remembered for TearDown.
    int OpenResult(const char* name, int* handle) {
        char buffer[NVRWL_READER_ARG_BUFFER] = {};
        std::strcpy(buffer, name);
        int32_t result = svc_.OpenReader(handle, buffer);
        if (result == 0) opened_.push_back(*handle);
        return result;
    }
    // Used after a test closes a handle itself, so TearDown does not close it a second time.
    void Forget(int handle) { std::erase(opened_, handle); }
    int Count() {
        // Starts at -1, so an entry that returned 0 without writing the count would show up.
        int count = -1;
        EXPECT_EQ(svc_.GetReaderCount(&count), 0);
        return count;
    }
    std::string Name(int index, int32_t* result = nullptr) {
        char name[NVRWL_READER_NAME_BUFFER];
        // The buffer is filled with 'z' and terminated, so a failure can be told apart as
        // "<untouched>" or "<written>"; for example index 2 with two readers gives
        // TAL_ERROR_UNKOWN_READER and "<untouched>".
        std::memset(name, 'z', sizeof name);
        name[sizeof name - 1] = 0;
        int32_t r = svc_.GetReaderName(index, name);
        if (result) *result = r;
        return r == 0 ? std::string(name) : std::string("<") + (name[0] == 'z' ? "untouched" : "written") + ">";
    }
    // Transaction with a response buffer of the given capacity.
    int32_t Exchange(int handle, const std::vector<uint8_t>& command, int capacity, std::vector<uint8_t>* reply) {
        // At least one byte, so data() is usable even for capacity 0; 0xEE marks bytes the entry
        // never wrote.
        std::vector<uint8_t> response(capacity > 0 ? capacity : 1, 0xEE);
        int length = capacity;
        int32_t result = svc_.Transaction(handle, command.data(), static_cast<int>(command.size()), response.data(), &length);
        // Keeps the first length bytes only when 0 < length <= capacity; a failure that leaves
        // length at the capacity keeps that many 0xEE bytes, e.g. 100 for a rejected call with
        // capacity 100.
        reply->assign(response.begin(), response.begin() + (length > 0 && length <= capacity ? length : 0));
        return result;
    }
    std::vector<uint8_t> Logged(int port, int index) {
        // 2048 bytes is more than the 500-byte exchange buffer, so any command the service can
        // send fits; a negative count becomes an empty vector.
        std::vector<uint8_t> buffer(2048);
        int32_t n = NvplibScriptLogGet(port, index, buffer.data(), static_cast<int32_t>(buffer.size()));
        buffer.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return buffer;
    }

    Service svc_;
    std::vector<int> opened_;
};

TEST_F(Entries, ServiceNameVersionFeaturesAndArgumentChecks) {
    EXPECT_EQ(svc_.Init(), 0);
    char name[20];
    std::memset(name, 0x5A, sizeof name);
    ASSERT_EQ(svc_.GetServiceName(name), 0);
    // Seventeen bytes: the six letters followed by eleven zeros, the whole of the name array that
    // the entry copies.
    EXPECT_EQ(std::memcmp(name, "Serial\0\0\0\0\0\0\0\0\0\0\0", 17), 0);
    EXPECT_EQ(name[17], 0x5A) << "exactly 17 bytes are written";
    unsigned short version = 0;
    ASSERT_EQ(svc_.GetServiceVersion(&version), 0);
    EXPECT_EQ(version, 0x0200);
    int features = 99;
    EXPECT_EQ(svc_.GetFeatures("COM1", &features), 0);
    EXPECT_EQ(features, 0);
    EXPECT_EQ(svc_.CardInReader("COM1", 0), TAL_ERROR_NOT_SUPPORTED);

    EXPECT_EQ(svc_.GetServiceName(nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(svc_.GetServiceVersion(nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(svc_.GetReaderCount(nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(svc_.GetReaderName(0, nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(svc_.GetFeatures("COM1", nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(svc_.GetOptions(0, nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(svc_.Term(), 0);
}

TEST_F(Entries, ReadersAreCountedAndNamedInPortOrderAndStayListed) {
    Configure("COM2 empty\nCOM4 scripted\n");
    // The scan numbers listed ports in port order, so COM2 gets index 0 and COM4 index 1.
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Name(0), "COM2");
    EXPECT_EQ(Name(1), "COM4");
    int32_t result = 0;
    EXPECT_EQ(Name(2, &result), "<untouched>");
    EXPECT_EQ(result, TAL_ERROR_UNKOWN_READER);
    EXPECT_EQ(Name(-1, &result), "<untouched>");
    for (int port = 1; port <= 4; ++port) {
        EXPECT_FALSE(NvplibManagerIsPortOpen(GetManager(), port)) << "the scan left COM" << port << " open";
    }

    // Unplugged readers stay listed; a newly plugged one is found by the next count.
    Configure("COM1 empty\n");
    // A scan probes only ports no earlier scan found: COM2 and COM4 are not probed again and stay
    // listed, and COM1 is found; numbering restarts at 0, giving COM1 0, COM2 1, COM4 2.
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Name(0), "COM1");
    EXPECT_EQ(Name(1), "COM2");
    EXPECT_EQ(Name(2), "COM4");
}

TEST_F(Entries, WithoutReadersTheCountIsZeroAndNoNameExists) {
    Configure("");
    EXPECT_EQ(Count(), 0);
    int32_t result = 0;
    EXPECT_EQ(Name(0, &result), "<untouched>");
    EXPECT_EQ(result, TAL_ERROR_UNKOWN_READER);
}

TEST_F(Entries, AProbeThatFailsIsRetriedByTheNextScan) {
    NvplibTestSetFault("GetReader", 1, 0, 0, 0, 1);  // a general failure, once
    // The failed probe leaves COM1 unfound and is swallowed by the scan, so only COM2 is listed,
    // at index 0; the next count probes COM1 again and it takes index 0.
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Name(0), "COM2");
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Name(0), "COM1");
}

TEST_F(Entries, NamesScanOnlyUntilAScanHasRun) {
    EXPECT_EQ(Name(0), "COM1");  // the first name scans
    Configure("COM1 scripted\nCOM2 empty\nCOM3 empty\n");
    // GetReaderName scans only while no scan has run, so COM3 stays unknown until Count scans
    // again.
    EXPECT_EQ(Name(2), "<untouched>") << "names alone do not scan again";
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Name(2), "COM3");
}

TEST_F(Entries, OpenResults) {
    struct Case {
        const char* name;
        const char* faultOperation;
        int32_t kind;
        int32_t status;
        int32_t result;
        bool handleNulled;  // false: a failed open leaves the handle as it was
    };
    const Case cases[] = {
        {"COM5", nullptr, 0, 0, TAL_ERROR_UNKOWN_READER, true},
        {"COM0", nullptr, 0, 0, TAL_ERROR_UNKOWN_READER, true},
        {"LPT1", nullptr, 0, 0, TAL_ERROR_UNKOWN_READER, true},
        {"com1", nullptr, 0, 0, TAL_ERROR_UNKOWN_READER, true},
        {"COM4294967297", nullptr, 0, 0, TAL_ERROR_UNKOWN_READER, true},
        {"COM3", nullptr, 0, 0, TAL_ERROR_UNKOWN_READER, true},  // no reader: nvplib's 0x6790
        {"COM1", "GetReader", 1, 0x6F00, TAL_ERROR_MISC, true},
        {"COM1", "GetReader", 1, 0x6792, TAL_ERROR_MISC, true},
        {"COM1", "GetReader", 0, 0, TAL_ERROR_MISC, true},
        {"COM1", "GetReader", NvplibFaultNullObject, 0, TAL_ERROR_MISC, true},
        {"COM1", "GetReader", NvplibFaultNoResult, 0, TAL_ERROR_UNKOWN_READER, true},
    };
    for (const Case& c : cases) {
        NvplibTestClearFaults();
        if (c.faultOperation) NvplibTestSetFault(c.faultOperation, 0, c.kind, c.status, 0, 1);
        // Every case starts from 12345 to show whether the failed open wrote the handle; each
        // listed case expects 0.
        int handle = 12345;
        EXPECT_EQ(OpenResult(c.name, &handle), c.result) << c.name << " fault " << (c.faultOperation ? c.kind : 99);
        EXPECT_EQ(handle, c.handleNulled ? 0 : 12345) << c.name;
    }
    NvplibTestClearFaults();
    // Failed opens left no port open, so each port still opens.
    int h1 = Open("COM2x");
    int h2 = Open("COM1");
    EXPECT_NE(h1, h2);

    int handle = 777;
    // The busy check returns before the handle is written, so 777 stays.
    EXPECT_EQ(OpenResult("COM2", &handle), TAL_ERROR_READER_BUSY);
    EXPECT_EQ(handle, 777);
    char name[] = "COM1";
    // A null argument is rejected before anything is parsed or written.
    EXPECT_EQ(svc_.OpenReader(nullptr, name), TAL_ERROR_PARM);
    EXPECT_EQ(svc_.OpenReader(&handle, nullptr), TAL_ERROR_PARM);
    EXPECT_EQ(handle, 777);
    // An opened port that no scan had found is listed from then on.
    EXPECT_EQ(Count(), 2);
}

TEST_F(Entries, ClosedAndForeignHandlesAreRejectedEverywhere) {
    int closed = Open("COM1");
    ASSERT_EQ(svc_.CloseReader(closed), 0);
    Forget(closed);
    // The table slot is chosen by FreeSlot, and the sequence number in the handle's upper bits
    // changes with each open, so the new handle differs from the closed one even in the same slot.
    int reopened = Open("COM1");  // likely the same table slot, with a new handle
    EXPECT_NE(reopened, closed);

    // 0 and 8 name slot 0, which is never used; 1, 2 and 7 carry sequence 0, which no open
    // produces; reopened + 8 is the same slot with the next sequence; reopened ^ 0x100 flips one
    // sequence bit. Each fails the record's handle comparison.
    for (int bad : {closed, 0, -1, 1, 2, 7, 8, 0x7FFFFFFF, reopened + 8, reopened ^ 0x100}) {
        AtrRecord atr{};
        int length = 10, options = 0;
        unsigned char response[10];
        EXPECT_EQ(svc_.WaitCard(bad, 0), TAL_ERROR_PARM) << bad;
        EXPECT_EQ(svc_.Connect(bad, &atr), TAL_ERROR_PARM) << bad;
        EXPECT_EQ(svc_.Reconnect(bad, &atr), TAL_ERROR_PARM) << bad;
        EXPECT_EQ(svc_.Disconnect(bad), TAL_ERROR_PARM) << bad;
        EXPECT_EQ(svc_.Transaction(bad, response, 1, response, &length), TAL_ERROR_PARM) << bad;
        // Handle 0 is the service-wide value for the options entries, so it is skipped for them.
        if (bad != 0) {
            EXPECT_EQ(svc_.SetOptions(bad, 1), TAL_ERROR_PARM) << bad;
            EXPECT_EQ(svc_.GetOptions(bad, &options), TAL_ERROR_PARM) << bad;
        }
        EXPECT_EQ(svc_.CloseReader(bad), TAL_ERROR_PARM) << bad;
    }
    // The live handle was not touched by any of that.
    EXPECT_EQ(svc_.Connect(reopened, nullptr), 0);
}

TEST_F(Entries, AHandleWhoseCloseReportedTheDisconnectFailureIsGone) {
    int handle = Open("COM1");
    ASSERT_EQ(svc_.Connect(handle, nullptr), 0);
    Configure("COM2 empty\nCOM1 empty\n");  // the card is pulled
    // Close calls Disconnect first: the power-down succeeds and clears the connected flag, the
    // poll after it fails, and the close still releases the port and frees the record while
    // returning that failure.
    EXPECT_EQ(svc_.CloseReader(handle), TAL_ERROR_MISC) << "the poll after the power-down finds no card";
    Forget(handle);
    EXPECT_EQ(svc_.CloseReader(handle), TAL_ERROR_PARM);
    int other = Open("COM1");
    // COM1 reopens with a new sequence number, so the stale handle cannot match the new record
    // even if it lands in the same slot.
    EXPECT_EQ(svc_.CloseReader(handle), TAL_ERROR_PARM) << "a stale handle must not close a later one";
    int options = 0;
    EXPECT_EQ(svc_.GetOptions(other, &options), 0);
}

TEST_F(Entries, AFailedReleaseKeepsTheHandleForASecondClose) {
    int handle = Open("COM2");
    NvplibTestSetFault("ReleasePort", 2, 0, 0, 0, 1);
    // The close returns before the port state, guards and table slot change, so the record stays
    // live and COM2 stays busy.
    EXPECT_EQ(svc_.CloseReader(handle), TAL_ERROR_MISC);
    int options = -1;
    EXPECT_EQ(svc_.GetOptions(handle, &options), 0) << "still a valid handle";
    int busy = 0;
    EXPECT_EQ(OpenResult("COM2", &busy), TAL_ERROR_READER_BUSY);
    EXPECT_EQ(svc_.CloseReader(handle), 0);
    Forget(handle);
}

TEST_F(Entries, WaitCardPollsEvery100MillisecondsUpToTheTimeout) {
    int handle = Open("COM2");  // a reader without a card
    struct Case {
        int timeout;
        int polls;
    };
    // With 250 ms: poll at 0, sleep 100, poll, sleep 100, poll, sleep 50, poll, then 250 >= 250
    // ends it: four polls. Only -1 waits without limit, so -5 polls once like 0; 1 polls, sleeps 1
    // ms and polls again.
    for (Case c : {Case{250, 4}, Case{0, 1}, Case{-5, 1}, Case{100, 2}, Case{1, 2}}) {
        NvplibTestResetCounters();
        DWORD start = GetTickCount();
        EXPECT_EQ(svc_.WaitCard(handle, c.timeout), TAL_ERROR_NO_CARD) << c.timeout;
        DWORD elapsed = GetTickCount() - start;
        EXPECT_EQ(NvplibTestCallCount("PollCard", 2), c.polls) << c.timeout;
        // The wait sleeps out its limit between the polls (the tick counts in steps of up to
        // 16 ms), and no more than that: a busy machine may stretch it, never by seconds.
        EXPECT_GE(elapsed + 16, static_cast<DWORD>(c.timeout > 0 ? c.timeout : 0)) << c.timeout;
        EXPECT_LT(elapsed, static_cast<DWORD>((c.timeout > 0 ? c.timeout : 0) + 10000)) << c.timeout;
    }
    int card = Open("COM1");
    NvplibTestResetCounters();
    // The wait polls the reader whether or not the handle is connected; the card is found on the
    // first poll, so it returns at once.
    EXPECT_EQ(svc_.WaitCard(card, 1000), 0) << "the handle need not be connected";
    EXPECT_EQ(NvplibTestCallCount("PollCard", 1), 1);
}

TEST_F(Entries, WaitCardWithoutLimitEndsWhenACardIsInserted) {
    int handle = Open("COM2");
    serialtest::LaterConfigure inserter([] { return NvplibTestCallCount("PollCard", 2) >= 3; },
                                        "COM1 scripted\nCOM2 scripted\n");
    // With -1 the loop sleeps 100 ms between polls with no limit and returns 0 on the first poll
    // that finds the card configured after the third poll.
    const int32_t waited = svc_.WaitCard(handle, -1);
    ASSERT_EQ(inserter.Join(), "");
    EXPECT_EQ(waited, 0);
    EXPECT_GE(NvplibTestCallCount("PollCard", 2), 3);
}

TEST_F(Entries, AWaitingCardWaitHoldsNoLockOfTheService) {
    int handle = Open("COM2");
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{-1};
    std::thread waiter([&] {
        result = svc_.WaitCard(handle, -1);
        done = true;
    });
    // If the wait never polls, a card is inserted so the waiting thread can end before the join,
    // and only then does the test fail.
    if (!nvtest::WaitUntil([] { return NvplibTestCallCount("PollCard", 2) > 0; })) {
        Configure("COM1 scripted\nCOM2 scripted\n");  // lets the waiter end
        waiter.join();
        FAIL() << "the wait never polled";
    }
    // The scan and the open take the port-table lock and nvplib's lock; both are free.
    EXPECT_EQ(Count(), 2);
    int other = Open("COM1");
    EXPECT_FALSE(done) << "the wait ended before the card came";
    Configure("COM1 scripted\nCOM2 scripted\n");
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_NE(other, 0);
}

TEST_F(Entries, AWaitFailureIsRememberedEvenWhenACardComes) {
    int handle = Open("COM1");
    NvplibTestSetFault("PollCard", 1, 0, 0, 0, 1);  // the first poll fails, the second finds the card
    // The first poll's failure sets the result to TAL_ERROR_MISC and nothing resets it, so the
    // later poll that finds the card returns that failure.
    EXPECT_EQ(svc_.WaitCard(handle, 1000), TAL_ERROR_MISC);
    NvplibTestSetFault("PollCard", 1, 1, 0x6786, 0, 2);
    // 0x6786 is not one of the two no-card statuses, so both polls within the 50 ms set
    // TAL_ERROR_MISC, and the timeout returns it instead of TAL_ERROR_NO_CARD.
    EXPECT_EQ(svc_.WaitCard(handle, 50), TAL_ERROR_MISC) << "the timeout ends a failed wait with the failure";
    NvplibTestClearFaults();
    NvplibTestSetFault("PollCard", 1, NvplibFaultNullObject, 0, 0, 1);
    EXPECT_EQ(svc_.WaitCard(handle, 1000), TAL_ERROR_MISC);
}

TEST_F(Entries, ConnectWritesTheAnswerToResetCutTo35Bytes) {
    std::string atrHex;
    // Forty bytes 3B, 3C, … 62 as hex pairs; i = 0 gives "3B".
    for (int i = 0; i < 40; ++i) {
        char two[3];
        wsprintfA(two, "%02X", 0x3B + i);
        atrHex += two;
    }
    Configure("COM1 scripted atr=" + atrHex + "\n");
    int handle = Open("COM1");
    AtrRecord atr;
    std::memset(&atr, 0xEE, sizeof atr);
    ASSERT_EQ(svc_.Connect(handle, &atr), 0);
    // The length is cut to NVRWL_ATR_MAX, which this test expects to be 35, and only those bytes
    // are copied.
    EXPECT_EQ(atr.length, 35);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(atr.bytes[i], 0x3B + i) << i;
    EXPECT_EQ(svc_.Connect(handle, &atr), TAL_ERROR_PARM) << "already connected";

    std::memset(&atr, 0xEE, sizeof atr);
    ASSERT_EQ(svc_.Reconnect(handle, &atr), 0);
    EXPECT_EQ(atr.length, 35);
    // A null record skips the answer to reset; the reconnect still powers up and resets the card.
    EXPECT_EQ(svc_.Reconnect(handle, nullptr), 0);
    ASSERT_EQ(svc_.Disconnect(handle), 0);
    EXPECT_EQ(svc_.Disconnect(handle), TAL_ERROR_PARM) << "not connected";
    EXPECT_EQ(svc_.Reconnect(handle, &atr), TAL_ERROR_PARM) << "not connected";

    Configure("COM1 scripted atr=3B02AABB\n");
    std::memset(&atr, 0xEE, sizeof atr);
    ASSERT_EQ(svc_.Connect(handle, &atr), 0);
    EXPECT_EQ(atr.length, 4);
    EXPECT_EQ(std::memcmp(atr.bytes, "\x3B\x02\xAA\xBB", 4), 0);
    // The copy writes only the answer's length, so byte 4 keeps its 0xEE.
    EXPECT_EQ(atr.bytes[4], 0xEE) << "only the answer's bytes are written";
}

TEST_F(Entries, ConnectFailures) {
    struct Case {
        const char* name;
        const char* config;
        const char* faultOperation;
        int32_t kind;
        int32_t status;
        int32_t result;
    };
    const Case cases[] = {
        {"no card", "COM1 empty\n", nullptr, 0, 0, TAL_ERROR_NO_CARD},
        {"no card answer", "COM1 scripted\n", "Connect", 1, 0x6793, TAL_ERROR_NO_CARD},
        {"card error", "COM1 scripted\n", "Connect", 1, 0x6787, TAL_ERROR_MISC},
        {"port not supported", "COM1 scripted\n", "Connect", 1, 0x6790, TAL_ERROR_MISC},
        {"general failure", "COM1 scripted\n", "Connect", 0, 0, TAL_ERROR_MISC},
        {"failure without error object", "COM1 scripted\n", "Connect", NvplibFaultNullObject, 0, TAL_ERROR_MISC},
        // Failures while the answer to reset is read are caught inside the service.
        {"ATR length fails", "COM1 scripted\n", "GetAtrLength", 1, 0x6787, TAL_ERROR_EXCEPTION},
        {"ATR bytes fail", "COM1 scripted\n", "GetAtr", 0, 0, TAL_ERROR_EXCEPTION},
        {"ATR fails without error object", "COM1 scripted\n", "GetAtr", NvplibFaultOtherCode, 0, TAL_ERROR_EXCEPTION},
    };
    for (const Case& c : cases) {
        Configure(std::string(c.config) + "COM2 empty\n");
        NvplibTestClearFaults();
        int handle = Open("COM1");
        if (c.faultOperation) NvplibTestSetFault(c.faultOperation, 1, c.kind, c.status, 0, 1);
        AtrRecord atr;
        std::memset(&atr, 0xEE, sizeof atr);
        EXPECT_EQ(svc_.Connect(handle, &atr), c.result) << c.name;
        // The record's length is written only after both the length and the bytes have been read,
        // so no failing case writes it.
        EXPECT_EQ(atr.length, 0xEE) << c.name << ": the record must not be written";
        // The connected flag is set only when ConnectCard returns 0.
        EXPECT_EQ(svc_.Disconnect(handle), TAL_ERROR_PARM) << c.name << ": the handle stays unconnected";
        EXPECT_EQ(svc_.CloseReader(handle), 0) << c.name;
        Forget(handle);
    }
}

TEST_F(Entries, AFailedReconnectLeavesTheHandleConnected) {
    int handle = Open("COM1");
    ASSERT_EQ(svc_.Connect(handle, nullptr), 0);
    NvplibTestSetFault("Connect", 1, 1, 0x6792, 0, 1);
    // A reconnect never clears the connected flag, whichever way it fails.
    EXPECT_EQ(svc_.Reconnect(handle, nullptr), TAL_ERROR_NO_CARD);
    NvplibTestSetFault("GetAtr", 1, 0, 0, 0, 1);
    AtrRecord atr{};
    EXPECT_EQ(svc_.Reconnect(handle, &atr), TAL_ERROR_EXCEPTION);
    EXPECT_EQ(svc_.Connect(handle, nullptr), TAL_ERROR_PARM) << "still connected";
}

TEST_F(Entries, TransactionsOnTheScriptedCard) {
    int handle = Open("COM1");
    std::vector<uint8_t> reply;
    EXPECT_EQ(Exchange(handle, Bytes({0xC0, 0x1E, 0, 0}), 100, &reply), TAL_ERROR_PARM) << "not connected";
    ASSERT_EQ(svc_.Connect(handle, nullptr), 0);

    // A 600-byte command: its first 500 bytes are sent.
    std::vector<uint8_t> big(600);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    NvplibScriptPushReply(1, Bytes({0x90, 0x00}).data(), 2);
    EXPECT_EQ(Exchange(handle, big, 100, &reply), 0);
    EXPECT_EQ(reply, Bytes({0x90, 0x00}));
    // The command is cut to the 500-byte exchange buffer before it is copied, so the card receives
    // its first 500 bytes.
    EXPECT_EQ(Logged(1, 0), std::vector<uint8_t>(big.begin(), big.begin() + 500));

    // A 20-byte reply into 16 bytes: cut, with the overflow code.
    std::vector<uint8_t> twenty(20);
    for (int i = 0; i < 20; ++i) twenty[i] = static_cast<uint8_t>(0xA0 + i);
    NvplibScriptPushReply(1, twenty.data(), 20);
    // The reply is 20 bytes against a capacity of 16: the first 16 are copied, the length becomes
    // 16, and the result is TAL_ERROR_OVERFLOW.
    EXPECT_EQ(Exchange(handle, Bytes({0xC0, 0x08, 0, 0, 18}), 16, &reply), TAL_ERROR_OVERFLOW);
    EXPECT_EQ(reply, std::vector<uint8_t>(twenty.begin(), twenty.begin() + 16));

    // A library that reports more than the exchange buffer holds is held to the buffer.
    std::vector<uint8_t> full(500, 0x55);
    NvplibScriptPushReplyLength(1, full.data(), 500, 600);
    // A reported length of 600 is held to the 500 bytes of the exchange buffer; the capacity of
    // 1000 fits them, so the result is 0.
    EXPECT_EQ(Exchange(handle, Bytes({0xC0, 0x08, 0, 0, 0}), 1000, &reply), 0);
    EXPECT_EQ(reply.size(), 500u);

    // A null command of length 0 goes out as an empty command.
    NvplibScriptPushReply(1, Bytes({0x6D, 0x00}).data(), 2);
    unsigned char response[8];
    int length = sizeof response;
    // Length 0 skips the copy, so the null command is never read.
    EXPECT_EQ(svc_.Transaction(handle, nullptr, 0, response, &length), 0);
    EXPECT_EQ(length, 2);
    // Four commands reached the card: the 600-byte one, the two 5-byte ones and this empty one;
    // the rejected unconnected call sent nothing.
    EXPECT_EQ(NvplibScriptLogCount(1), 4);
    EXPECT_TRUE(Logged(1, 3).empty());
}

TEST_F(Entries, TransactionFailuresBecomeCodesOrStatusReplies) {
    int handle = Open("COM1");
    ASSERT_EQ(svc_.Connect(handle, nullptr), 0);
    struct Case {
        const char* name;
        int32_t kind;
        int32_t status;
        int capacity;
        int32_t result;
        std::vector<uint8_t> reply;
    };
    const std::vector<Case> cases = {
        {"T=1 error", 1, 0x6786, 16, 0, Bytes({0x67, 0x86})},
        {"status reply needs two bytes", 1, 0x6786, 1, TAL_ERROR_PROTOCOL, {}},
        {"port not supported is a status too", 1, 0x6790, 2, 0, Bytes({0x67, 0x90})},
        {"no card", 1, 0x6792, 16, TAL_ERROR_NO_CARD, {}},
        {"no card answer", 1, 0x6793, 16, TAL_ERROR_NO_CARD, {}},
        {"general failure", 0, 0, 16, TAL_ERROR_MISC, {}},
        {"kind 2", 2, 0x6786, 16, TAL_ERROR_MISC, {}},
        {"no error object", NvplibFaultNullObject, 0, 16, TAL_ERROR_MISC, {}},
        {"another code", NvplibFaultOtherCode, 0, 16, TAL_ERROR_MISC, {}},
    };
    for (const Case& c : cases) {
        NvplibScriptPushRaise(1, c.kind, c.status);
        std::vector<uint8_t> response(16, 0xEE);
        int length = c.capacity;
        std::vector<uint8_t> command = Bytes({0xC0, 0x1E, 0, 0});
        EXPECT_EQ(svc_.Transaction(handle, command.data(), 4, response.data(), &length), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(length, 2) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(response.begin(), response.begin() + 2), c.reply) << c.name;
        } else {
            // Failure paths return before the response or its length is written.
            EXPECT_EQ(length, c.capacity) << c.name << ": nothing written";
            EXPECT_EQ(response[0], 0xEE) << c.name << ": nothing written";
        }
    }
    EXPECT_EQ(Counters().liveErrorObjects, 0);
}

TEST_F(Entries, TransactionArgumentChecksSendNothing) {
    int handle = Open("COM1");
    ASSERT_EQ(svc_.Connect(handle, nullptr), 0);
    unsigned char command[4] = {0xC0, 0x1E, 0, 0};
    unsigned char response[16];
    struct Case {
        const char* name;
        const unsigned char* command;
        int commandLength;
        unsigned char* response;
        int capacity;
        bool nullLength;
    };
    const Case cases[] = {
        {"negative command length", command, -1, response, 16, false},
        {"very negative command length", command, -0x7FFFFFFF, response, 16, false},
        {"negative response capacity", command, 4, response, -2, false},
        {"null command with a length", nullptr, 4, response, 16, false},
        {"null response with a capacity", command, 4, nullptr, 16, false},
        {"null response length", command, 4, response, 16, true},
    };
    for (const Case& c : cases) {
        int length = c.capacity;
        // Each check returns before the command is copied or the reader is called, and the length
        // is left as it was.
        EXPECT_EQ(svc_.Transaction(handle, c.command, c.commandLength, c.response, c.nullLength ? nullptr : &length),
                  TAL_ERROR_PARM)
            << c.name;
        EXPECT_EQ(length, c.capacity) << c.name;
    }
    EXPECT_EQ(NvplibScriptLogCount(1), 0) << "nothing was sent";
    EXPECT_EQ(NvplibTestCallCount("Transaction", 1), 0);
}

TEST_F(Entries, ACardPulledBeforeATransaction) {
    int handle = Open("COM1");
    ASSERT_EQ(svc_.Connect(handle, nullptr), 0);
    Configure("COM1 empty\nCOM2 empty\n");
    std::vector<uint8_t> reply;
    // The no-card status during a transaction gives TAL_ERROR_NO_CARD, not a status reply.
    EXPECT_EQ(Exchange(handle, Bytes({0xC0, 0x1E, 0, 0}), 16, &reply), TAL_ERROR_NO_CARD);
    // The power-down goes through; the poll after it finds no card.
    EXPECT_EQ(svc_.Disconnect(handle), TAL_ERROR_MISC);
    EXPECT_EQ(svc_.Disconnect(handle), TAL_ERROR_PARM) << "unconnected after the power-down";
}

TEST_F(Entries, CloseOfAConnectedHandleDisconnectsFirst) {
    int handle = Open("COM1");
    ASSERT_EQ(svc_.Connect(handle, nullptr), 0);
    NvplibTestResetCounters();
    EXPECT_EQ(svc_.CloseReader(handle), 0);
    Forget(handle);
    // The close ran one power-down and one release, and the destroy-callback counter shows the
    // wrapper was destroyed once.
    EXPECT_EQ(NvplibTestCallCount("Disconnect", 1), 1);
    EXPECT_EQ(NvplibTestCallCount("ReleasePort", 1), 1);
    EXPECT_EQ(Counters().destroyCallbacks, 1);
}

TEST_F(Entries, OptionsAreStoredPerHandleAndServiceWide) {
    EXPECT_EQ(svc_.SetOptions(0, 7), 0);
    int handle = Open("COM1");
    int options = -1;
    EXPECT_EQ(svc_.GetOptions(handle, &options), 0);
    // A new record starts with options 0, whatever the service-wide value is.
    EXPECT_EQ(options, 0) << "a new handle starts at 0";
    EXPECT_EQ(svc_.GetOptions(0, &options), 0);
    EXPECT_EQ(options, 7);
    EXPECT_EQ(svc_.SetOptions(handle, -3), 0);
    EXPECT_EQ(svc_.GetOptions(handle, &options), 0);
    EXPECT_EQ(options, -3);
    // Changing one handle's options leaves the service-wide value set through handle 0 as it was.
    EXPECT_EQ(svc_.GetOptions(0, &options), 0);
    EXPECT_EQ(options, 7);
}

}  // namespace
