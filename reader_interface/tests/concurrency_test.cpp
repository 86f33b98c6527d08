// nvtal.dll under several threads: one interface lock for every reader call, re-entry from
// an event callback, and handles closed while other threads use them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "setup_files.h"
#include "tal_fixture.h"

namespace tal_test {
namespace {

using ConcurrencyTest = TalTest;

// A service that blocks in its card wait keeps the interface lock for the whole of NVTalWaitCard.
// The count and default-reader calls on other threads must stay blocked until TsvcReleaseWait.
TEST_F(ConcurrencyTest, BlockedCardWaitHoldsEveryOtherReaderCall) {
    TsvcConfig blocking = Service("Svc");
    blocking.blockWait = 1;
    Register("Svc", "tsvca", blocking);
    TalReader* handle = nullptr;
    ASSERT_EQ(NVTalOpenReader(&handle, "Svc:R0"), 0);

    std::atomic<int32_t> waitResult{-1};
    std::thread waiter([&] { waitResult = NVTalWaitCard(handle, -1); });
    // Once the service is inside the wait, the lock is surely held before the other threads start.
    ASSERT_TRUE(TsvcWaitEntered(60000)) << "the wait never reached the service";

    std::atomic<bool> countDone{false};
    std::atomic<bool> defaultDone{false};
    std::thread counter([&] {
        int count = 0;
        NVTalGetReaderCount(&count);
        countDone = true;
    });
    std::thread defaults([&] {
        char name[260];
        NVTalGetDefaultReader(name);
        defaultDone = true;
    });
    // Registration takes no lock: it goes through while the wait holds the interface.
    EXPECT_EQ(NVTalRegisterService("Other", "otherlib"), 0);
    // This gives the blocked threads time to finish if the lock did not hold them; the test passes
    // because they have not.
    Sleep(300);
    EXPECT_FALSE(countDone) << "a reader call ran while a card wait held the interface";
    EXPECT_FALSE(defaultDone);
    EXPECT_EQ(waitResult, -1);

    // After the release the wait returns 0 and the lock is freed, so all three threads can end.
    TsvcReleaseWait();
    waiter.join();
    counter.join();
    defaults.join();
    EXPECT_EQ(waitResult, 0);
    EXPECT_TRUE(countDone);
    EXPECT_EQ(NVTalCloseReader(handle), 0);
}

// The load warning is shown from inside the first reader call, with the interface lock held. A
// second thread's call must wait until the box is dismissed.
TEST_F(ConcurrencyTest, WarningBoxIsShownWhileTheInterfaceIsHeld) {
    TsvcConfig failing = Service("Svc");
    failing.fail[1] = TAL_ERROR_MISC;
    Register("Svc", "tsvca", failing);
    std::atomic<bool> countDone{false};
    std::thread starter([&] {
        int count = 0;
        NVTalGetReaderCount(&count);
        countDone = true;
    });
    HWND box = nullptr;
    nvtest::WaitUntil([&] { return (box = FindWindowA("#32770", "Card Reader Services")) != nullptr; });
    // The starter is joined before failing, so no thread outlives the test.
    if (box == nullptr) {
        starter.join();
        FAIL() << "no warning box appeared (the tests that show windows need a display: xvfb-run)";
    }
    std::atomic<bool> otherDone{false};
    std::thread other([&] {
        char name[260];
        NVTalGetDefaultReader(name);
        otherDone = true;
    });
    Sleep(300);
    EXPECT_FALSE(otherDone) << "a reader call ran while the box was up";
    EXPECT_FALSE(countDone);
    // Pressing OK ends the box, so the starter returns and frees the lock and the other thread's
    // call goes through.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    starter.join();
    other.join();
    EXPECT_TRUE(otherDone);
}

// The callback calls back into the library on the same handle: a reader count, a transaction and,
// when closeInside is set, a close of that handle. It also records the thread it ran on.
struct Reentry {
    TalReader* handle = nullptr;
    int32_t countResult = -1;
    int count = -1;
    int32_t exchangeResult = -1;
    int32_t closeResult = -1;
    DWORD thread = 0;
    bool closeInside = false;
    static void NVTAL_API Callback(int, void* context) {
        Reentry* self = static_cast<Reentry*>(context);
        self->thread = GetCurrentThreadId();
        self->countResult = NVTalGetReaderCount(&self->count);
        unsigned char command[4] = {0, 0xB0, 0, 0};
        unsigned char response[8];
        int length = sizeof(response);
        self->exchangeResult = NVTalTransaction(self->handle, command, 4, response, &length);
        if (self->closeInside) self->closeResult = NVTalCloseReader(self->handle);
    }
};

// The test expects the callback to run during NVTalConnect on the connecting thread, and the
// reader count inside it to be 2.
TEST_F(ConcurrencyTest, EventCallbackMayCallBackIntoTheLibrary) {
    Register("Svc", "tsvca", Service("Svc"));
    Reentry reentry;
    ASSERT_EQ(NVTalOpenReader(&reentry.handle, "Svc:R0"), 0);
    ASSERT_EQ(NVTalSetEventCallback(reentry.handle, &Reentry::Callback, &reentry), 0);

    // From another thread, so that a lock that is not re-entrant would show as a hang.
    std::atomic<int32_t> connectResult{-1};
    std::atomic<DWORD> connectorId{0};
    std::thread connector([&] {
        connectorId = GetCurrentThreadId();
        AtrRecord atr{};
        connectResult = NVTalConnect(reentry.handle, &atr);
    });
    connector.join();
    EXPECT_EQ(connectResult, 0);
    EXPECT_EQ(reentry.thread, connectorId) << "the callback runs on the connecting thread";
    EXPECT_EQ(reentry.countResult, 0);
    EXPECT_EQ(reentry.count, 2);
    EXPECT_EQ(reentry.exchangeResult, 0);

    // The callback may even close the handle it was called for.
    reentry.closeInside = true;
    AtrRecord atr{};
    // The handle is closed inside the callback during NVTalReconnect, yet the reconnect still
    // returns 0. Later calls on that handle are refused with TAL_ERROR_PARM.
    EXPECT_EQ(NVTalReconnect(reentry.handle, &atr), 0);
    EXPECT_EQ(reentry.closeResult, 0);
    EXPECT_EQ(NVTalDisconnect(reentry.handle), TAL_ERROR_PARM);
}

// In each of 20 rounds, six threads race one close. Each thread stops at its first TAL_ERROR_PARM,
// and any other nonzero result counts as unexpected, so refused must equal exactly 6. Sleep(round
// % 3) moves the close by 0, 1 or 2.
TEST_F(ConcurrencyTest, ClosingAHandleWhileOthersUseItGivesParmNeverACrash) {
    Register("Svc", "tsvca", Service("Svc"));
    for (int round = 0; round < 20; ++round) {
        TalReader* handle = nullptr;
        ASSERT_EQ(NVTalOpenReader(&handle, "Svc:R0"), 0);
        std::atomic<bool> go{false};
        std::atomic<int> unexpected{0};
        std::atomic<int> refused{0};
        std::atomic<bool> giveUp{false};  // should the close fail, nobody would ever see it
        std::vector<std::thread> users;
        for (int t = 0; t < 6; ++t) {
            users.emplace_back([&, t] {
                int refusedHere = 0;
                while (!go) std::this_thread::yield();
                // Until this thread has seen the close: every call before it works, every
                // call after it is refused.
                for (int i = 0; refusedHere == 0 && !giveUp; ++i) {
                    int32_t r = 0;
                    unsigned char buffer[16] = {0, 0xB0, 0, 0};
                    // Offsetting by t starts each thread on a different call, so all six kinds of
                    // call meet the close.
                    switch ((t + i) % 6) {
                        case 0: {
                            short length = 8;
                            unsigned short sw = 0;
                            r = NVTalTransaction2(handle, 0, 0xB0, 0, 0, 0, nullptr, 8, buffer, &length, &sw);
                            break;
                        }
                        case 1: {
                            int length = 16;
                            r = NVTalTransaction(handle, buffer, 4, buffer, &length);
                            break;
                        }
                        case 2: r = NVTalSetEventCallback(handle, nullptr, nullptr); break;
                        case 3: r = NVTalSetLogFile(handle, nullptr); break;
                        case 4: {
                            int options = 0;
                            r = NVTalGetOptions(handle, &options);
                            break;
                        }
                        default: r = NVTalWaitCard(handle, 0); break;
                    }
                    if (r == TAL_ERROR_PARM) {
                        ++refused;
                        ++refusedHere;
                    } else if (r != 0) {
                        ++unexpected;
                    }
                }
            });
        }
        go = true;
        Sleep(round % 3);
        int32_t closed = NVTalCloseReader(handle);
        EXPECT_EQ(closed, 0) << "round " << round;
        // Without giveUp, the threads would never see a refusal and would loop forever.
        if (closed != 0) giveUp = true;
        for (std::thread& user : users) user.join();
        EXPECT_EQ(unexpected, 0) << "round " << round;
        EXPECT_EQ(refused, 6) << "round " << round;
        // Closing the same pointer again is refused rather than acted on.
        EXPECT_EQ(NVTalCloseReader(handle), TAL_ERROR_PARM);
    }
}

}  // namespace
}  // namespace tal_test
