// The operating-system side of the random generator: the facts that feed its entropy
// records, its locks, and its stirring thread. Win32 in the Windows build, POSIX in the
// native one; the generator itself (random.cpp) makes no platform call of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvrandom {

// Room for the processor-context record of either platform (the x64 Windows CONTEXT is
// the larger one).
constexpr size_t kThreadContextBytes = 1232;
// Bytes of the operating system's own generator mixed into each pool at start and into
// every output chunk.
constexpr size_t kOsRandomBytes = 32;

// Local time as year, month, day of week, day, hour, minute, second, millisecond.
struct LocalTimeRecord {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, millisecond;
};

// The facts gathered once per start.
struct MachineFacts {
    uint32_t processId;
    char computerName[16];
    uint8_t startupInfo[104];
    uint32_t volumeSerial;
    uint32_t sectorsPerCluster;
    uint32_t bytesPerSector;
    uint32_t freeClusters;
    uint32_t totalClusters;
};

// The queries, as a table so that tests can put fixed facts in their place. A query that
// fails leaves its output as it was, except where it reports its success.
struct RandomFacts {
    void (*machine)(MachineFacts* facts);
    uint32_t (*tickCount)();
    void (*localTime)(LocalTimeRecord* time);
    uint32_t (*threadId)();
    bool (*threadContext)(uint8_t* out, size_t size);
    bool (*osRandom)(uint8_t* out, size_t size);
};

// The real queries of this platform.
const RandomFacts& PlatformFacts();

// Two process-wide locks, usable from the first instruction and never destroyed: the
// generator lock (pools, records, selector, running state) and the lifecycle lock, which
// keeps start and stop calls apart.
void LockGenerator();
void UnlockGenerator();
void LockLifecycle();
void UnlockLifecycle();

// Milliseconds of a clock that never goes back.
uint64_t MonotonicMs();
// With the generator lock held: releases it, waits until WakeWaiters() or up to ms
// milliseconds (or a spurious wake-up), and holds it again on return.
void WaitWithGeneratorLock(uint32_t ms);
// Wakes every waiter of WaitWithGeneratorLock.
void WakeWaiters();

// The stirring thread: started with one argument; Join waits up to timeoutMs for it to end
// and releases it either way. Only one such thread is tracked at a time. On Windows the
// thread keeps the module that holds its code loaded until it has ended, so that freeing
// the library while the generator runs cannot unmap code under it.
bool StartStirThread(void (*body)(uint32_t), uint32_t arg);
bool JoinStirThread(uint32_t timeoutMs);
void LowerCurrentThreadPriority();

}  // namespace nvrandom
