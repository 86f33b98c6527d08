// The library's lock, a re-entrant critical section, and its scoped guard.
#pragma once

struct _RTL_CRITICAL_SECTION;

class NVCriticalSection {
public:
    // Allocates and initialises the critical section. When it cannot be allocated the
    // constructor throws std::bad_alloc: a lock that does not lock is never handed out.
    NVCriticalSection();
    ~NVCriticalSection();

    // Waits until the lock is free or already held by this thread; re-entrant.
    void Enter();
    // Leaves once; the lock is free after as many leaves as enters.
    void Leave();

    NVCriticalSection(const NVCriticalSection&) = delete;
    NVCriticalSection& operator=(const NVCriticalSection&) = delete;

private:
    _RTL_CRITICAL_SECTION* section_;
};

// Holds a lock for one scope, also when the scope is left by an exception.
class NVLockGuard {
public:
    explicit NVLockGuard(NVCriticalSection& lock) : lock_(&lock) { lock_->Enter(); }
    ~NVLockGuard() { lock_->Leave(); }

    NVLockGuard(const NVLockGuard&) = delete;
    NVLockGuard& operator=(const NVLockGuard&) = delete;

private:
    NVCriticalSection* lock_;
};
