// Exports 60 to 63: the pooled random generator.
//
// Four SHA-1 pools keep absorbing facts about the machine and moments of time; each output
// chunk is the digest of a copy of one pool followed by a fresh event record. The facts
// alone are guessable, so each pool also takes 32 bytes of the operating system's generator
// at start, and so does every event record.
//
// Locking: the generator lock guards the pools, both records, the selector, the running
// flag and the stop request; it is a static lock that exists for the life of the process,
// so a Seed or Random call racing a start or stop always finds it. Start and stop are kept
// apart by a second static lock. The stirring thread is stopped cooperatively: the running
// flag is cleared and the thread woken; it never runs while the state is reset.
#include <cstring>
#include <new>
#include <type_traits>

#include "nvcrypt.h"
#include "random_platform.h"
#include "random_testing.h"
#include "sha1.h"
#include "wipe.h"

namespace {

using nvrandom::kOsRandomBytes;
using nvrandom::kThreadContextBytes;
using nvrandom::LocalTimeRecord;
using nvrandom::MachineFacts;
using nvrandom::RandomFacts;

constexpr int kPools = 4;
constexpr uint32_t kMaxCount = 40;
constexpr uint32_t kChunk = Sha1Context::kDigestSize;
// How long a stop waits for the thread; it normally ends at once, since it is woken.
constexpr uint32_t kJoinTimeoutMs = 2000;
constexpr uint32_t kStirIntervalMs = 4000;

// Appended whole to a pool at every stir. Only its content matters (it is hash input), but
// it has no padding, so that every byte of it is defined.
struct MachineEntropyRecord {
    uint64_t recordAddress;
    MachineFacts facts;
    uint32_t tickCount;
    LocalTimeRecord localTime;
    uint32_t threadId;
    uint8_t threadContext[kThreadContextBytes];
    uint32_t stirCounter;
    uint32_t reserved;
};
static_assert(std::has_unique_object_representations_v<MachineEntropyRecord>, "record has padding");

// Appended to a pool copy for every output chunk.
struct EventEntropyRecord {
    uint32_t tickCount;
    LocalTimeRecord localTime;
    uint32_t threadId;
    uint8_t threadContext[kThreadContextBytes];
    uint32_t eventCounter;
    uint8_t osRandom[kOsRandomBytes];
};
static_assert(std::has_unique_object_representations_v<EventEntropyRecord>, "record has padding");

struct Generator {
    bool running;
    // Counts starts, so that a stirring thread knows whether it still belongs to the
    // generator that started it.
    uint32_t generation;
    uint32_t selector;
    Sha1Context pools[kPools];
    MachineEntropyRecord machine;
    EventEntropyRecord event;
    // Settings of the test layer.
    const RandomFacts* facts;
    bool startThread;
    uint32_t stirIntervalMs;
};

Generator g_gen;

// At load the pools hold the initial SHA-1 state.
struct PoolsAtLoad {
    PoolsAtLoad() {
        for (Sha1Context& pool : g_gen.pools) pool.Init();
        g_gen.startThread = true;
        g_gen.stirIntervalMs = kStirIntervalMs;
    }
} g_poolsAtLoad;

const RandomFacts& Facts() { return g_gen.facts ? *g_gen.facts : nvrandom::PlatformFacts(); }

// The selector: a linear congruential sequence whose two low bits pick the pool.
uint32_t NextSelector() {
    g_gen.selector = (2416u * g_gen.selector + 374441u) % 1771875u;
    return g_gen.selector;
}

int SelectPool() { return static_cast<int>(NextSelector() & 3u); }

// All of the following run with the generator lock held.

bool StirPool(int i) {
    const RandomFacts& f = Facts();
    MachineEntropyRecord& m = g_gen.machine;
    m.tickCount = f.tickCount();
    f.localTime(&m.localTime);
    m.threadId = f.threadId();
    const bool ok = f.threadContext(m.threadContext, sizeof m.threadContext);
    ++m.stirCounter;
    g_gen.pools[i & 3].Append(&m, sizeof m);
    return ok;
}

bool AddEventEntropy(Sha1Context* copy) {
    const RandomFacts& f = Facts();
    EventEntropyRecord& e = g_gen.event;
    e.tickCount = f.tickCount();
    f.localTime(&e.localTime);
    e.threadId = f.threadId();
    bool ok = f.threadContext(e.threadContext, sizeof e.threadContext);
    ++e.eventCounter;
    if (!f.osRandom(e.osRandom, sizeof e.osRandom)) ok = false;
    copy->Append(&e, sizeof e);
    copy->Final();
    return ok;
}

void SeedPool(int i, const uint8_t* data, uint32_t length) { g_gen.pools[i & 3].Append(data, length); }

void CollectMachineFacts() {
    MachineEntropyRecord& m = g_gen.machine;
    m.recordAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&m));
    Facts().machine(&m.facts);
}

// Forgets everything the generator absorbed.
void Reset() {
    for (Sha1Context& pool : g_gen.pools) {
        nvcrypt::SecureWipe(&pool, sizeof pool);
        pool.Init();
    }
    nvcrypt::SecureWipe(&g_gen.machine, sizeof g_gen.machine);
    nvcrypt::SecureWipe(&g_gen.event, sizeof g_gen.event);
    g_gen.selector = 0;
    g_gen.running = false;
}

void StirThread(uint32_t generation) {
    nvrandom::LowerCurrentThreadPriority();
    nvrandom::LockGenerator();
    while (g_gen.running && g_gen.generation == generation) {
        StirPool(SelectPool());
        const uint64_t due = nvrandom::MonotonicMs() + g_gen.stirIntervalMs;
        while (g_gen.running && g_gen.generation == generation) {
            const uint64_t now = nvrandom::MonotonicMs();
            if (now >= due) break;
            nvrandom::WaitWithGeneratorLock(static_cast<uint32_t>(due - now));
        }
    }
    nvrandom::UnlockGenerator();
}

// Scoped holders of the two static locks.
struct GeneratorGuard {
    GeneratorGuard() { nvrandom::LockGenerator(); }
    ~GeneratorGuard() { nvrandom::UnlockGenerator(); }
};
struct LifecycleGuard {
    LifecycleGuard() { nvrandom::LockLifecycle(); }
    ~LifecycleGuard() { nvrandom::UnlockLifecycle(); }
};

NVCRYPTERROR RandomInit() {
    LifecycleGuard lifecycle;
    GeneratorGuard lock;
    if (g_gen.running) return ERRORRNDALREADYINIT;
    CollectMachineFacts();
    const RandomFacts& f = Facts();
    uint8_t os[kOsRandomBytes];
    bool osOk = true;
    for (int i = 0; i < kPools; ++i) {
        g_gen.pools[i].Init();
        StirPool(i);
        if (!f.osRandom(os, sizeof os)) osOk = false;
        g_gen.pools[i].Append(os, sizeof os);
    }
    nvcrypt::SecureWipe(os, sizeof os);
    if (!osOk) {
        // Without the operating system's bytes the pools would rest on guessable facts.
        Reset();
        return ERRORMISC;
    }
    g_gen.selector = f.tickCount();
    g_gen.running = true;
    ++g_gen.generation;
    if (g_gen.startThread && !nvrandom::StartStirThread(StirThread, g_gen.generation)) {
        Reset();
        return ERRORMISC;
    }
    return NOERROR;
}

NVCRYPTERROR RandomTerm() {
    LifecycleGuard lifecycle;
    {
        GeneratorGuard lock;
        if (!g_gen.running) return ERRORRNDNOTINIT;
        g_gen.running = false;
        nvrandom::WakeWaiters();
    }
    // The thread can only be between two steps that each hold the lock; woken, it sees the
    // cleared flag and ends. A thread that still has not ended is left to end by itself: it
    // holds a generation number that no longer matches and touches nothing.
    const bool ended = nvrandom::JoinStirThread(kJoinTimeoutMs);
    GeneratorGuard lock;
    Reset();
    return ended ? NOERROR : ERRORMISC;
}

NVCRYPTERROR RandomSeed(const uint8_t* data, uint32_t length) {
    GeneratorGuard lock;
    if (!g_gen.running) return ERRORRNDNOTINIT;
    if (data == nullptr) return ERRORPARM;
    if (length > 0x7FFFFFFFu) return ERRORPARM;  // a negative length from a signed caller
    if (length <= 4) {
        for (int i = 0; i < 3; ++i) SeedPool(i, data, length);
    } else {
        const uint32_t q = length / 4;
        SeedPool(0, data, q);
        SeedPool(1, data + q, q);
        SeedPool(2, data + 2 * q, q);
        SeedPool(3, data + 3 * q, length - 3 * q);
    }
    return NOERROR;
}

NVCRYPTERROR RandomBytes(uint8_t* buffer, uint32_t count) {
    // The lock is held for the whole call, so that a stop racing this call cannot reset the
    // pools between its chunks.
    GeneratorGuard lock;
    if (!g_gen.running) return ERRORRNDNOTINIT;
    if (count > kMaxCount || buffer == nullptr) return ERRORPARM;
    bool ok = true;
    for (uint32_t offset = 0; offset < count && ok; offset += kChunk) {
        const int p = SelectPool();
        ok = StirPool(p);
        Sha1Context copy = g_gen.pools[p];
        if (!AddEventEntropy(&copy)) ok = false;
        const uint32_t n = count - offset < kChunk ? count - offset : kChunk;
        std::memcpy(buffer + offset, copy.Digest(), n);
        nvcrypt::SecureWipe(&copy, sizeof copy);
    }
    if (!ok) {
        // Whatever was written may hold unfinished pool state: nothing of it is handed out.
        nvcrypt::SecureWipe(buffer, count);
        return ERRORMISC;
    }
    return NOERROR;
}

// No exception leaves an export. Nothing above allocates, but the platform layer is free to.
template <typename F>
NVCRYPTERROR Guarded(F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ERRORMEM;
    } catch (...) {
        return ERRORMISC;
    }
}

}  // namespace

NVCRYPTERROR NVCRYPTAPI NVCryptRandomInit(void) { return Guarded([] { return RandomInit(); }); }

NVCRYPTERROR NVCRYPTAPI NVCryptRandomTerm(void) { return Guarded([] { return RandomTerm(); }); }

NVCRYPTERROR NVCRYPTAPI NVCryptRandomSeed(const uint8_t* data, uint32_t length) {
    return Guarded([&] { return RandomSeed(data, length); });
}

NVCRYPTERROR NVCRYPTAPI NVCryptRandom(uint8_t* buffer, uint32_t count) {
    return Guarded([&] { return RandomBytes(buffer, count); });
}

namespace nvrandom::testing {

void Configure(const RandomFacts* facts, bool startThread, uint32_t stirIntervalMs) {
    LifecycleGuard lifecycle;
    GeneratorGuard lock;
    g_gen.facts = facts;
    g_gen.startThread = startThread;
    g_gen.stirIntervalMs = stirIntervalMs;
}

void Restore() { Configure(nullptr, true, kStirIntervalMs); }

Sha1Context Pool(int i) {
    GeneratorGuard lock;
    return g_gen.pools[i & 3];
}

uint32_t SelectorState() {
    GeneratorGuard lock;
    return g_gen.selector;
}

size_t EventRecordSize() { return sizeof(EventEntropyRecord); }

void CopyEventRecord(uint8_t* out) {
    GeneratorGuard lock;
    std::memcpy(out, &g_gen.event, sizeof g_gen.event);
}

uint32_t StirCount() {
    GeneratorGuard lock;
    return g_gen.machine.stirCounter;
}

}  // namespace nvrandom::testing
