// EC-161 exports under failing allocations: every export answers ERRORMEM (or succeeds) and
// no exception leaves it. The program replaces the global allocation functions so that the
// k-th allocation from now on fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nvcrypt.h"

// The replacements below pair malloc with free; the compiler, which knows operator new and
// free as built-ins, would take that for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> failAfter{-1};

bool ShouldFail() {
    long v = failAfter.load();
    while (v >= 0) {
        if (v == 0) return true;
        if (failAfter.compare_exchange_weak(v, v - 1)) return false;
    }
    return false;
}
}  // namespace

void* operator new(size_t n) {
    if (ShouldFail()) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    if (ShouldFail()) return nullptr;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Runs call with the k-th allocation failing, for k = 0, 1, ... until it gets through.
// Returns how many runs ended in ERRORMEM.
template <class Call>
int CountMemoryFailures(Call&& call) {
    int failures = 0;
    for (long k = 0; k < 10000; ++k) {
        failAfter = k;
        const NVCRYPTERROR rc = call();
        failAfter = -1;
        if (rc == NOERROR) return failures;
        EXPECT_EQ(rc, ERRORMEM) << "allocation " << k;
        if (rc != ERRORMEM) return failures;
        ++failures;
    }
    ADD_FAILURE() << "never got through";
    return failures;
}

}  // namespace

TEST(Ec161Allocation, FailedAllocationsGiveErrorMem) {
    int created = 0;
    const int createFailures = CountMemoryFailures([&] {
        EC161Context* ctx = nullptr;
        const NVCRYPTERROR rc = NVCryptEC161CreateContext(&ctx, 1);
        if (rc == NOERROR) {
            ++created;
            NVCryptEC161DestroyContext(&ctx);
        } else {
            EXPECT_EQ(ctx, nullptr);
        }
        return rc;
    });
    EXPECT_GT(createFailures, 0);
    EXPECT_EQ(created, 1);

    EC161Context* ctx = nullptr;
    ASSERT_EQ(NVCryptEC161CreateContext(&ctx, 2), NOERROR);
    const uint8_t number[25] = {7, 6, 5, 4, 3, 2, 1};
    uint8_t privA[21], privB[21], pubA[22], pubB[22], secret[21], key[20], point[42];
    ASSERT_EQ(NVCryptEC161SetupPrivateKey(ctx, privB, number, 25), NOERROR);
    ASSERT_EQ(NVCryptEC161GetPublicKey(ctx, privB, pubB), NOERROR);

    // The private-key calls work on fixed-size values on the stack: they allocate nothing, so
    // no secret reaches the heap and no failed allocation can stop them.
    EXPECT_EQ(CountMemoryFailures([&] { return NVCryptEC161SetupPrivateKey(ctx, privA, number, 20); }), 0);
    EXPECT_EQ(CountMemoryFailures([&] { return NVCryptEC161GetPublicKey(ctx, privA, pubA); }), 0);
    EXPECT_EQ(CountMemoryFailures([&] { return NVCryptEC161SharedSecret(ctx, privA, pubB, secret); }), 0);
    EXPECT_EQ(CountMemoryFailures([&] { return NVCryptEC161SessionKey(ctx, privA, pubB, number, 3, key); }), 0);
    EXPECT_EQ(CountMemoryFailures([&] { return NVCryptEC161MultiplyG(ctx, number, 25, point); }), 0);
    // a signature that fails still passes through every allocation first
    uint8_t sig[42] = {1}, hash[20] = {};
    int verifyFailures = 0;
    for (long k = 0; k < 1000; ++k) {
        failAfter = k;
        const NVCRYPTERROR rc = NVCryptEC161Verify(ctx, sig, pubA, hash);
        failAfter = -1;
        if (rc == ERRORECBADSIGNATURE) break;
        ASSERT_EQ(rc, ERRORMEM) << k;
        ++verifyFailures;
    }
    EXPECT_GT(verifyFailures, 0);
    ASSERT_EQ(NVCryptEC161DestroyContext(&ctx), NOERROR);
}
