#include "random_platform.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace nvrandom {

#ifdef _WIN32

namespace {

static_assert(sizeof(CONTEXT) <= kThreadContextBytes, "thread context record too small");
static_assert(sizeof(STARTUPINFOA) == sizeof(MachineFacts::startupInfo), "start-up record size");
static_assert(sizeof(SYSTEMTIME) == sizeof(LocalTimeRecord), "local time record size");

// Static initialisers: usable before any constructor runs, nothing to delete.
SRWLOCK g_generatorLock = SRWLOCK_INIT;
SRWLOCK g_lifecycleLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_wake = CONDITION_VARIABLE_INIT;
HANDLE g_thread = nullptr;
// The module that holds this code (nvcrypt.dll, or the program it is linked into).
HMODULE g_module = nullptr;

// The body is the same function for every thread; the argument travels in the thread's
// own start parameter, so a new thread never shares start data with an old one.
void (*g_body)(uint32_t) = nullptr;

// The thread owns a reference to the module its code lives in, taken before it is created:
// a program that frees the library while the generator runs leaves the code mapped under the
// thread instead of pulling it away. Dropping that reference and ending the thread is one
// system call, so no instruction of the module runs after the last reference is gone, and
// nothing ever has to wait for the thread under the loader lock.
DWORD WINAPI ThreadProc(LPVOID param) {
    g_body(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param)));
    FreeLibraryAndExitThread(g_module, 0);
}

void Machine(MachineFacts* f) {
    f->processId = GetCurrentProcessId();
    DWORD size = sizeof f->computerName;
    GetComputerNameA(f->computerName, &size);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    GetStartupInfoA(&si);
    std::memcpy(f->startupInfo, &si, sizeof si);
    DWORD serial = 0;
    if (GetVolumeInformationA("c:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) f->volumeSerial = serial;
    DWORD spc = 0, bps = 0, fc = 0, tc = 0;
    if (GetDiskFreeSpaceA("C:\\", &spc, &bps, &fc, &tc)) {
        f->sectorsPerCluster = spc;
        f->bytesPerSector = bps;
        f->freeClusters = fc;
        f->totalClusters = tc;
    }
}

uint32_t TickCount() { return GetTickCount(); }

void LocalTime(LocalTimeRecord* t) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    std::memcpy(t, &st, sizeof st);
}

uint32_t ThreadId() { return GetCurrentThreadId(); }

bool ThreadContext(uint8_t* out, size_t size) {
    alignas(16) CONTEXT ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = 0;
    if (!GetThreadContext(GetCurrentThread(), &ctx)) return false;
    std::memcpy(out, &ctx, sizeof ctx < size ? sizeof ctx : size);
    return true;
}

bool OsRandom(uint8_t* out, size_t size) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace

void LockGenerator() { AcquireSRWLockExclusive(&g_generatorLock); }
void UnlockGenerator() { ReleaseSRWLockExclusive(&g_generatorLock); }
void LockLifecycle() { AcquireSRWLockExclusive(&g_lifecycleLock); }
void UnlockLifecycle() { ReleaseSRWLockExclusive(&g_lifecycleLock); }

uint64_t MonotonicMs() { return GetTickCount64(); }

void WaitWithGeneratorLock(uint32_t ms) { SleepConditionVariableSRW(&g_wake, &g_generatorLock, ms, 0); }
void WakeWaiters() { WakeAllConditionVariable(&g_wake); }

bool StartStirThread(void (*body)(uint32_t), uint32_t arg) {
    g_body = body;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadProc), &module)) {
        return false;
    }
    g_module = module;  // the same handle for every thread: a lingering old one reads it safely
    DWORD id = 0;
    g_thread = CreateThread(nullptr, 32768, ThreadProc, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(arg)),
                            STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (g_thread == nullptr) {
        FreeLibrary(module);
        return false;
    }
    return true;
}

bool JoinStirThread(uint32_t timeoutMs) {
    if (g_thread == nullptr) return true;
    const bool ended = WaitForSingleObject(g_thread, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(g_thread);
    g_thread = nullptr;
    return ended;
}

void LowerCurrentThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

#else  // POSIX

namespace {

static_assert(sizeof(ucontext_t) <= kThreadContextBytes, "thread context record too small");

pthread_mutex_t g_generatorLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_lifecycleLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake = PTHREAD_COND_INITIALIZER;
pthread_t g_thread;
bool g_threadStarted = false;
uint32_t g_threadArg = 0;

// The body is the same function for every thread; the argument travels in the thread's
// own start parameter, so a new thread never shares start data with an old one.
void (*g_body)(uint32_t) = nullptr;

// The thread reports its end here, so that a stop can wait for it with a time limit and
// then join it (or leave it detached) with the standard calls alone.
pthread_mutex_t g_endLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_endCond = PTHREAD_COND_INITIALIZER;
uint32_t g_endedArg = 0;
bool g_ended = false;

void* ThreadProc(void* param) {
    const uint32_t arg = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param));
    g_body(arg);
    pthread_mutex_lock(&g_endLock);
    g_endedArg = arg;
    g_ended = true;
    pthread_cond_broadcast(&g_endCond);
    pthread_mutex_unlock(&g_endLock);
    return nullptr;
}

timespec AfterMs(clockid_t clock, uint32_t ms) {
    timespec t;
    clock_gettime(clock, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void Machine(MachineFacts* f) {
    f->processId = static_cast<uint32_t>(getpid());
    char name[256];
    if (gethostname(name, sizeof name) == 0) {
        name[sizeof name - 1] = 0;
        // Up to 15 characters and a terminating zero, as the Windows query gives them.
        std::memset(f->computerName, 0, sizeof f->computerName);
        const size_t n = std::strlen(name);
        std::memcpy(f->computerName, name, n < sizeof f->computerName ? n : sizeof f->computerName - 1);
    }
    // The nearest counterpart of the start-up record: who started the process and how.
    const uint32_t startup[] = {
        static_cast<uint32_t>(getppid()), static_cast<uint32_t>(getuid()),  static_cast<uint32_t>(getgid()),
        static_cast<uint32_t>(getsid(0)), static_cast<uint32_t>(getpgrp()), static_cast<uint32_t>(isatty(0)),
        static_cast<uint32_t>(isatty(1)), static_cast<uint32_t>(isatty(2)),
    };
    std::memcpy(f->startupInfo, startup, sizeof startup);
    struct stat st;
    if (stat("/", &st) == 0) f->volumeSerial = static_cast<uint32_t>(st.st_dev);
    struct statvfs vfs;
    if (statvfs("/", &vfs) == 0) {
        f->sectorsPerCluster = static_cast<uint32_t>(vfs.f_frsize / 512);
        f->bytesPerSector = static_cast<uint32_t>(vfs.f_bsize);
        f->freeClusters = static_cast<uint32_t>(vfs.f_bfree);
        f->totalClusters = static_cast<uint32_t>(vfs.f_blocks);
    }
}

uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMs()); }

void LocalTime(LocalTimeRecord* t) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    if (localtime_r(&now.tv_sec, &tm) == nullptr) return;
    t->year = static_cast<uint16_t>(tm.tm_year + 1900);
    t->month = static_cast<uint16_t>(tm.tm_mon + 1);
    t->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    t->day = static_cast<uint16_t>(tm.tm_mday);
    t->hour = static_cast<uint16_t>(tm.tm_hour);
    t->minute = static_cast<uint16_t>(tm.tm_min);
    t->second = static_cast<uint16_t>(tm.tm_sec);
    t->millisecond = static_cast<uint16_t>(now.tv_nsec / 1000000L);
}

uint32_t ThreadId() { return static_cast<uint32_t>(gettid()); }

bool ThreadContext(uint8_t* out, size_t size) {
    ucontext_t ctx;
    std::memset(&ctx, 0, sizeof ctx);
    if (getcontext(&ctx) != 0) return false;
    std::memcpy(out, &ctx, sizeof ctx < size ? sizeof ctx : size);
    return true;
}

bool OsRandom(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

void LockGenerator() { pthread_mutex_lock(&g_generatorLock); }
void UnlockGenerator() { pthread_mutex_unlock(&g_generatorLock); }
void LockLifecycle() { pthread_mutex_lock(&g_lifecycleLock); }
void UnlockLifecycle() { pthread_mutex_unlock(&g_lifecycleLock); }

uint64_t MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

void WaitWithGeneratorLock(uint32_t ms) {
    timespec until = AfterMs(CLOCK_MONOTONIC, ms);
    pthread_cond_clockwait(&g_wake, &g_generatorLock, CLOCK_MONOTONIC, &until);
}

void WakeWaiters() { pthread_cond_broadcast(&g_wake); }

bool StartStirThread(void (*body)(uint32_t), uint32_t arg) {
    g_body = body;
    pthread_mutex_lock(&g_endLock);
    g_ended = false;
    g_threadArg = arg;
    pthread_mutex_unlock(&g_endLock);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // The thread only hashes; a small stack is plenty, but leave room for the sanitizers.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    g_threadStarted = pthread_create(&g_thread, &attr, ThreadProc,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(arg))) == 0;
    pthread_attr_destroy(&attr);
    return g_threadStarted;
}

bool JoinStirThread(uint32_t timeoutMs) {
    if (!g_threadStarted) return true;
    g_threadStarted = false;
    const timespec until = AfterMs(CLOCK_MONOTONIC, timeoutMs);
    pthread_mutex_lock(&g_endLock);
    int rc = 0;
    while (!(g_ended && g_endedArg == g_threadArg) && rc == 0) {
        rc = pthread_cond_clockwait(&g_endCond, &g_endLock, CLOCK_MONOTONIC, &until);
    }
    const bool ended = g_ended && g_endedArg == g_threadArg;
    pthread_mutex_unlock(&g_endLock);
    if (ended) {
        pthread_join(g_thread, nullptr);  // it has left its body: this returns at once
    } else {
        pthread_detach(g_thread);
    }
    return ended;
}

void LowerCurrentThreadPriority() {
    // A per-thread nice value; lowering needs no privilege.
    const id_t tid = static_cast<id_t>(gettid());
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, current + 2);
}

#endif

const RandomFacts& PlatformFacts() {
    static const RandomFacts facts = {Machine, TickCount, LocalTime, ThreadId, ThreadContext, OsRandom};
    return facts;
}

}  // namespace nvrandom
