/*
 * Checks NVCriticalSection and NVLockGuard using test threads. The thread that holds the lock can
 * enter it again. Another thread stays out until every enter has been matched by a leave. A guard
 * releases the lock when an exception leaves its scope. Guarded read-yield-write rounds on a plain
 * counter lose no increment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "NVLock.h"

namespace {

using namespace std::chrono_literals;

// True when another thread could take the lock within the wait (it leaves again at once).
bool OtherThreadCanEnter(NVCriticalSection& lock, std::chrono::milliseconds wait) {
    // The promise is shared-owned because the detached thread can outlive this call when the wait
    // times out; a promise on the stack would then be destroyed while that thread still uses it.
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> done = entered->get_future();
    std::thread([&lock, entered] {
        lock.Enter();
        lock.Leave();
        entered->set_value();
    }).detach();
    return done.wait_for(wait) == std::future_status::ready;
}

TEST(NVCriticalSection, ReentrantForTheHolderOnly) {
    NVCriticalSection lock;
    lock.Enter();
    lock.Enter();  // the holder enters again without blocking

    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    // The sleeps give the other thread time to reach Enter and block there; entered must stay
    // false while either of the two enters is still held.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(entered);
    lock.Leave();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(entered) << "free after one leave of two enters";
    lock.Leave();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(NVLockGuard, ExceptionLeavesTheLockFree) {
    NVCriticalSection lock;
    try {
        NVLockGuard guard(lock);
        NVLockGuard again(lock);
        throw std::runtime_error("inside the guarded scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(OtherThreadCanEnter(lock, 5s));
}

TEST(NVLockGuard, ExcludesOtherThreads) {
    NVCriticalSection lock;
    long counter = 0;  // deliberately plain: only the lock protects it
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                NVLockGuard guard(lock);
                long seen = counter;
                // The yield widens the gap between the read and the write, so any lapse in
                // exclusion would show as a final count below 4 × 5000 = 20000.
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
