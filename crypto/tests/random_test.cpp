// Random generator: the exports' contract on the real platform, and deterministic checks of
// the construction with fixed facts and the stirring thread off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "nvcrypt.h"
#include "random_testing.h"
#include "sha1.h"
#include "test_util.h"

namespace {

namespace rt = nvrandom::testing;
using nvcrypt_test::Hex;

std::vector<uint8_t> Draw(uint32_t count) {
    std::vector<uint8_t> out(count);
    EXPECT_EQ(NVCryptRandom(out.data(), count), NOERROR);
    return out;
}

bool SamePool(const Sha1Context& a, const Sha1Context& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Leaves the generator stopped and on the platform's facts, whatever a test did.
class RandomTest : public ::testing::Test {
protected:
    void TearDown() override {
        NVCryptRandomTerm();
        rt::Restore();
    }
};

TEST_F(RandomTest, CallsOutsideTheRunningStateAreRefused) {
    uint8_t buf[40] = {};
    const uint8_t seed[4] = {1, 2, 3, 4};
    for (int round = 0; round < 2; ++round) {  // before the first start, and after a stop
        EXPECT_EQ(NVCryptRandom(buf, 20), ERRORRNDNOTINIT);
        EXPECT_EQ(NVCryptRandom(nullptr, 41), ERRORRNDNOTINIT);  // the state is tested first
        EXPECT_EQ(NVCryptRandomSeed(seed, 4), ERRORRNDNOTINIT);
        EXPECT_EQ(NVCryptRandomSeed(nullptr, 4), ERRORRNDNOTINIT);
        EXPECT_EQ(NVCryptRandomTerm(), ERRORRNDNOTINIT);
        ASSERT_EQ(NVCryptRandomInit(), NOERROR);
        EXPECT_EQ(NVCryptRandomInit(), ERRORRNDALREADYINIT);
        EXPECT_EQ(NVCryptRandomTerm(), NOERROR);
    }
}

TEST_F(RandomTest, ArgumentChecks) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    uint8_t buf[41];
    std::memset(buf, 0x5a, sizeof buf);
    EXPECT_EQ(NVCryptRandom(buf, 41), ERRORPARM);
    EXPECT_EQ(NVCryptRandom(buf, 0xFFFFFFFFu), ERRORPARM);
    EXPECT_EQ(NVCryptRandom(nullptr, 0), ERRORPARM);
    EXPECT_EQ(NVCryptRandom(nullptr, 20), ERRORPARM);
    EXPECT_EQ(NVCryptRandom(buf, 0), NOERROR);
    for (uint8_t b : buf) ASSERT_EQ(b, 0x5a) << "a refused or empty request wrote into the buffer";

    const uint8_t seed[8] = {};
    EXPECT_EQ(NVCryptRandomSeed(nullptr, 0), ERRORPARM);
    EXPECT_EQ(NVCryptRandomSeed(seed, 0), NOERROR);
    EXPECT_EQ(NVCryptRandomSeed(seed, 0x80000000u), ERRORPARM);  // -2^31 from a signed caller
    EXPECT_EQ(NVCryptRandomSeed(seed, 0xFFFFFFFFu), ERRORPARM);
    EXPECT_EQ(NVCryptRandomSeed(seed, 8), NOERROR);
}

TEST_F(RandomTest, OutputOnThePlatform) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<uint8_t> a = Draw(40), b = Draw(40);
    EXPECT_NE(a, b);
    EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 20), std::vector<uint8_t>(a.begin() + 20, a.end()));
    // A short request writes exactly its count.
    uint8_t buf[40];
    std::memset(buf, 0xee, sizeof buf);
    ASSERT_EQ(NVCryptRandom(buf, 25), NOERROR);
    for (int i = 25; i < 40; ++i) EXPECT_EQ(buf[i], 0xee) << i;
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);

    // A restart on the platform draws fresh operating-system bytes: different output.
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    EXPECT_NE(Draw(40), a);
}

TEST_F(RandomTest, StopIsPromptWhileTheThreadSleeps) {
    // A stir an hour: a thread that Term did not wake would outlast Term's wait for it, and
    // Term would answer ERRORMISC.
    rt::Configure(nullptr, true, 3600u * 1000u);
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    const uint32_t atStart = 4;  // Init stirs each pool once
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rt::StirCount() <= atStart && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(rt::StirCount(), atStart) << "the thread never stirred";  // it stirred and waits
    EXPECT_EQ(NVCryptRandomTerm(), NOERROR) << "the stirring thread was not woken";
}

// Fixed facts: every query answers the same each time, except where a test changes it.
struct Fixed {
    static inline uint32_t tick = 0;
    static inline bool contextOk = true;
    static inline bool osOk = true;
    static inline uint8_t osPattern = 0x11;

    static void Machine(nvrandom::MachineFacts* f) {
        f->processId = 4242;
        std::memcpy(f->computerName, "TESTBOX", 8);
        f->volumeSerial = 0x1234abcd;
    }
    static uint32_t Tick() { return tick; }
    static void Time(nvrandom::LocalTimeRecord* t) { *t = {2026, 12, 4, 17, 3, 4, 5, 678}; }
    static uint32_t ThreadId() { return 77; }
    static bool Context(uint8_t* out, size_t size) {
        std::memset(out, 0xc7, size);
        return contextOk;
    }
    static bool Os(uint8_t* out, size_t size) {
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(osPattern + i);
        return osOk;
    }
    static const nvrandom::RandomFacts facts;
};
const nvrandom::RandomFacts Fixed::facts = {Fixed::Machine, Fixed::Tick, Fixed::Time, Fixed::ThreadId, Fixed::Context,
                                            Fixed::Os};

class RandomFixedTest : public RandomTest {
protected:
    void SetUp() override {
        Fixed::tick = 0;
        Fixed::contextOk = true;
        Fixed::osOk = true;
        Fixed::osPattern = 0x11;
        rt::Configure(&Fixed::facts, false, 4000);
    }

    static std::vector<Sha1Context> Pools() {
        std::vector<Sha1Context> p;
        for (int i = 0; i < 4; ++i) p.push_back(rt::Pool(i));
        return p;
    }

    // The one pool whose state changed between two snapshots; -1 when none or several did.
    static int ChangedPool(const std::vector<Sha1Context>& before, const std::vector<Sha1Context>& after) {
        int changed = -1;
        for (int i = 0; i < 4; ++i) {
            if (SamePool(before[i], after[i])) continue;
            if (changed != -1) return -1;
            changed = i;
        }
        return changed;
    }

    // The chunk the last output step made from pool p: its digest after the event record.
    static std::vector<uint8_t> LastChunkFrom(int p) {
        std::vector<uint8_t> record(rt::EventRecordSize());
        rt::CopyEventRecord(record.data());
        Sha1Context copy = rt::Pool(p);
        copy.Append(record.data(), record.size());
        copy.Final();
        return std::vector<uint8_t>(copy.Digest(), copy.Digest() + 20);
    }
};

TEST_F(RandomFixedTest, SelectorFromSeedZeroPicksPoolsOneThreeTwo) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    EXPECT_EQ(rt::SelectorState(), 0u);  // seeded with the tick count
    const int expected[3] = {1, 3, 2};
    for (int step = 0; step < 3; ++step) {
        std::vector<Sha1Context> before = Pools();
        Draw(20);
        EXPECT_EQ(ChangedPool(before, Pools()), expected[step]) << "step " << step;
        if (step == 0) {
            EXPECT_EQ(rt::SelectorState(), 374441u);
        }
    }
}

TEST_F(RandomFixedTest, SeedSplitsAcrossThePools) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<uint8_t> data(37);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xa0 + i);
    // length -> bytes for pools 0, 1, 2, 3 (at most 4 bytes: the whole input to 0, 1 and 2)
    struct Case {
        uint32_t length;
        uint32_t parts[4];
    };
    const Case cases[] = {{1, {1, 1, 1, 0}}, {4, {4, 4, 4, 0}}, {5, {1, 1, 1, 2}},
                          {13, {3, 3, 3, 4}}, {16, {4, 4, 4, 4}}, {37, {9, 9, 9, 10}}};
    for (const Case& c : cases) {
        std::vector<Sha1Context> expect = Pools();
        uint32_t offset = 0;
        for (int i = 0; i < 4; ++i) {
            expect[i].Append(data.data() + offset, c.parts[i]);
            if (c.length > 4) offset += c.parts[i];
        }
        ASSERT_EQ(NVCryptRandomSeed(data.data(), c.length), NOERROR);
        std::vector<Sha1Context> got = Pools();
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(SamePool(got[i], expect[i])) << "length " << c.length << " pool " << i;
    }
    // Length 0 changes nothing.
    std::vector<Sha1Context> before = Pools();
    ASSERT_EQ(NVCryptRandomSeed(data.data(), 0), NOERROR);
    EXPECT_EQ(ChangedPool(before, Pools()), -1);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SamePool(before[i], rt::Pool(i)));
}

TEST_F(RandomFixedTest, ChunksAreDigestsOfAPoolCopyAndTheEventRecord) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<uint8_t> forty = Draw(40);  // pools 1 then 3
    EXPECT_EQ(Hex(std::vector<uint8_t>(forty.begin() + 20, forty.end())), Hex(LastChunkFrom(3)));
    std::vector<uint8_t> twenty = Draw(20);  // pool 2
    EXPECT_EQ(Hex(twenty), Hex(LastChunkFrom(2)));
    // Output never changes a pool except through its stir: the same step again on an
    // unchanged copy gives the same digest.
    EXPECT_EQ(Hex(LastChunkFrom(2)), Hex(twenty));

    // The same start with a request of 25 bytes: 20 bytes of the first chunk, 5 of the second.
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<uint8_t> buf(40, 0xee);
    ASSERT_EQ(NVCryptRandom(buf.data(), 25), NOERROR);
    EXPECT_EQ(Hex(buf.data(), 25), Hex(forty.data(), 25));
    for (int i = 25; i < 40; ++i) EXPECT_EQ(buf[i], 0xee);
}

TEST_F(RandomFixedTest, RestartEqualsFreshStart) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<Sha1Context> fresh = Pools();
    std::vector<uint8_t> first = Draw(40);
    const uint8_t seed[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(NVCryptRandomSeed(seed, sizeof seed), NOERROR);
    Draw(33);
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);

    // Stopped: pools back to the initial state, records wiped.
    Sha1Context initial;
    std::memset(&initial, 0, sizeof initial);
    initial.Init();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SamePool(rt::Pool(i), initial)) << i;
    std::vector<uint8_t> record(rt::EventRecordSize(), 0xff);
    rt::CopyEventRecord(record.data());
    EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
    EXPECT_EQ(rt::StirCount(), 0u);
    EXPECT_EQ(rt::SelectorState(), 0u);

    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<Sha1Context> again = Pools();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SamePool(again[i], fresh[i])) << i;
    EXPECT_EQ(Hex(Draw(40)), Hex(first));
}

TEST_F(RandomFixedTest, OperatingSystemBytesReachPoolsAndChunks) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<Sha1Context> poolsA = Pools();
    std::vector<uint8_t> a = Draw(20);
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);

    Fixed::osPattern = 0x99;
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    std::vector<Sha1Context> poolsB = Pools();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(SamePool(poolsA[i], poolsB[i])) << "pool " << i;
    EXPECT_NE(Draw(20), a);

    // The same pools with other bytes in the event record give another chunk.
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);
    Fixed::osPattern = 0x11;
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    Fixed::osPattern = 0x99;
    EXPECT_NE(Draw(20), a);
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);
    Fixed::osPattern = 0x11;
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    EXPECT_EQ(Draw(20), a);
}

TEST_F(RandomFixedTest, FailedQueriesGiveZerosAndMisc) {
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    uint8_t buf[40];
    const uint32_t counts[] = {1, 20, 25, 40};
    for (uint32_t count : counts) {
        std::memset(buf, 0xaa, sizeof buf);
        Fixed::contextOk = false;
        EXPECT_EQ(NVCryptRandom(buf, count), ERRORMISC) << count;
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(buf[i], 0) << "count " << count << " byte " << i;
        for (uint32_t i = count; i < 40; ++i) ASSERT_EQ(buf[i], 0xaa);
        Fixed::contextOk = true;

        std::memset(buf, 0xaa, sizeof buf);
        Fixed::osOk = false;
        EXPECT_EQ(NVCryptRandom(buf, count), ERRORMISC) << count;
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(buf[i], 0) << "count " << count << " byte " << i;
        Fixed::osOk = true;
    }
    EXPECT_EQ(NVCryptRandom(buf, 40), NOERROR);
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);

    // Without the operating system's generator the generator does not start.
    Fixed::osOk = false;
    EXPECT_EQ(NVCryptRandomInit(), ERRORMISC);
    EXPECT_EQ(NVCryptRandom(buf, 20), ERRORRNDNOTINIT);
    EXPECT_EQ(NVCryptRandomTerm(), ERRORRNDNOTINIT);
    Fixed::osOk = true;
    EXPECT_EQ(NVCryptRandomInit(), NOERROR);
}

TEST_F(RandomFixedTest, TheThreadStirsUntilStopped) {
    rt::Configure(&Fixed::facts, true, 5);
    ASSERT_EQ(NVCryptRandomInit(), NOERROR);
    const uint32_t atStart = 4;  // Init stirs each pool once
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rt::StirCount() < atStart + 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(rt::StirCount(), atStart + 5);
    ASSERT_EQ(NVCryptRandomTerm(), NOERROR);
    // Stopped means stopped: nothing stirs any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rt::StirCount(), 0u);
}

// Start and stop racing Seed and Random calls on other threads, with a fast stirring thread.
TEST_F(RandomTest, StartAndStopRaceSeedAndRandom) {
    rt::Configure(nullptr, true, 1);
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0}, produced{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&, t] {
            uint8_t buf[40];
            while (!done) {
                NVCRYPTERROR rc = (t % 2) ? NVCryptRandomSeed(buf, 13) : NVCryptRandom(buf, 1 + (produced % 40));
                if (rc == NOERROR) {
                    ++produced;
                } else if (rc != ERRORRNDNOTINIT) {
                    ++unexpected;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        NVCRYPTERROR rc = NVCryptRandomInit();
        if (rc != NOERROR) ++unexpected;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        rc = NVCryptRandomTerm();
        if (rc != NOERROR) ++unexpected;
    }
    done = true;
    for (auto& u : users) u.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(produced, 0);
}

}  // namespace
