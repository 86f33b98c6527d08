// The random generator's exports through nvcrypt.dll, bound by ordinal as the crypto
// control binds them, on the Win32 platform layer (BCryptGenRandom, the stirring thread).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "nvcrypt.h"
#include "pe_image.h"

namespace {

using InitFn = NVCRYPTERROR(NVCRYPTAPI*)(void);
using SeedFn = NVCRYPTERROR(NVCRYPTAPI*)(const uint8_t*, uint32_t);
using RandomFn = NVCRYPTERROR(NVCRYPTAPI*)(uint8_t*, uint32_t);

class RandomDll : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(nvtest::BinPath("nvcrypt.dll").c_str());
        ASSERT_NE(module_, nullptr) << "nvcrypt.dll not loaded, error " << GetLastError();
        init_ = Bind<InitFn>(60);
        term_ = Bind<InitFn>(61);
        seed_ = Bind<SeedFn>(62);
        random_ = Bind<RandomFn>(63);
        ASSERT_TRUE(init_ && term_ && seed_ && random_);
    }
    void TearDown() override {
        if (term_) term_();
        if (module_) FreeLibrary(module_);
    }
    template <typename T>
    T Bind(int ordinal) {
        return reinterpret_cast<T>(
            reinterpret_cast<void*>(GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal)))));
    }

    HMODULE module_ = nullptr;
    InitFn init_ = nullptr;
    InitFn term_ = nullptr;
    SeedFn seed_ = nullptr;
    RandomFn random_ = nullptr;
};

TEST_F(RandomDll, ExportsCarryTheirOrdinalsAndNames) {
    std::vector<nvtest::PeExport> exports;
    std::string error;
    ASSERT_TRUE(nvtest::ReadPeExports(nvtest::BinPath("nvcrypt.dll"), &exports, &error)) << error;
    const nvtest::PeExport mine[] = {
        {60, "NVCryptRandomInit"}, {61, "NVCryptRandomTerm"}, {62, "NVCryptRandomSeed"}, {63, "NVCryptRandom"}};
    for (const auto& e : mine) {
        bool found = false;
        for (const auto& x : exports) found = found || x == e;
        EXPECT_TRUE(found) << e.ordinal << " " << e.name;
        // By name too, to the same entry point.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module_, e.name.c_str())),
                  reinterpret_cast<void*>(GetProcAddress(
                      module_, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(e.ordinal)))));
    }
}

TEST_F(RandomDll, LifecycleAndOutput) {
    uint8_t buf[41];
    const uint8_t seed[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(random_(buf, 20), ERRORRNDNOTINIT);
    EXPECT_EQ(seed_(seed, 13), ERRORRNDNOTINIT);
    EXPECT_EQ(term_(), ERRORRNDNOTINIT);

    ASSERT_EQ(init_(), NOERROR);
    EXPECT_EQ(init_(), ERRORRNDALREADYINIT);
    EXPECT_EQ(seed_(seed, 13), NOERROR);
    EXPECT_EQ(seed_(nullptr, 13), ERRORPARM);
    EXPECT_EQ(seed_(seed, 0x80000000u), ERRORPARM);
    EXPECT_EQ(random_(buf, 41), ERRORPARM);
    EXPECT_EQ(random_(nullptr, 0), ERRORPARM);
    EXPECT_EQ(random_(buf, 0), NOERROR);

    // The Win32 thread-context query succeeds here, so output is produced, and differs.
    std::vector<uint8_t> a(40), b(40);
    ASSERT_EQ(random_(a.data(), 40), NOERROR);
    ASSERT_EQ(random_(b.data(), 40), NOERROR);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<uint8_t>(40, 0));

    // The thread stirs every 4 seconds and Term waits 2 seconds for it to end: a thread in its
    // wait that Term did not wake would make Term answer ERRORMISC.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // most likely in its wait by now
    EXPECT_EQ(term_(), NOERROR) << "the stirring thread was not woken";
    EXPECT_EQ(random_(buf, 20), ERRORRNDNOTINIT);

    // Restart: works again, from pools that were reset and refilled.
    ASSERT_EQ(init_(), NOERROR);
    std::vector<uint8_t> c(40);
    ASSERT_EQ(random_(c.data(), 40), NOERROR);
    EXPECT_NE(c, a);
    EXPECT_EQ(term_(), NOERROR);
}

}  // namespace

namespace {

bool Loaded() { return GetModuleHandleA("nvcrypt.dll") != nullptr; }

// A program that frees the library while the generator runs must not pull the stirring
// thread's code away from under it: the library stays loaded until the thread has ended,
// the thread goes on stirring, and Term (through a new load) ends it and lets the library go.
TEST(RandomDllUnload, FreeingTheLibraryWhileTheGeneratorRunsKeepsTheThreadsCode) {
    const std::string path = nvtest::BinPath("nvcrypt.dll");
    ASSERT_FALSE(Loaded());
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    auto init = reinterpret_cast<NVCRYPTERROR(NVCRYPTAPI*)(void)>(
        reinterpret_cast<void*>(GetProcAddress(module, "NVCryptRandomInit")));
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init(), NOERROR);
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(Loaded());

    // Long enough for the thread to wake from its wait and stir once more.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));

    module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    auto bind = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
    auto initAgain = reinterpret_cast<NVCRYPTERROR(NVCRYPTAPI*)(void)>(bind("NVCryptRandomInit"));
    auto term = reinterpret_cast<NVCRYPTERROR(NVCRYPTAPI*)(void)>(bind("NVCryptRandomTerm"));
    auto random = reinterpret_cast<NVCRYPTERROR(NVCRYPTAPI*)(uint8_t*, uint32_t)>(bind("NVCryptRandom"));
    ASSERT_TRUE(initAgain && term && random);
    // Still the same running generator.
    EXPECT_EQ(initAgain(), ERRORRNDALREADYINIT);
    uint8_t buf[20];
    EXPECT_EQ(random(buf, sizeof buf), NOERROR);
    EXPECT_EQ(term(), NOERROR);
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(Loaded()) << "the ended thread still holds the library";
}

// Without a running generator nothing holds the library: a normal start, stop and free
// unloads it.
TEST(RandomDllUnload, StopThenFreeUnloads) {
    HMODULE module = LoadLibraryA(nvtest::BinPath("nvcrypt.dll").c_str());
    ASSERT_NE(module, nullptr);
    auto init = reinterpret_cast<NVCRYPTERROR(NVCRYPTAPI*)(void)>(
        reinterpret_cast<void*>(GetProcAddress(module, "NVCryptRandomInit")));
    auto term = reinterpret_cast<NVCRYPTERROR(NVCRYPTAPI*)(void)>(
        reinterpret_cast<void*>(GetProcAddress(module, "NVCryptRandomTerm")));
    ASSERT_TRUE(init && term);
    ASSERT_EQ(init(), NOERROR);
    ASSERT_EQ(term(), NOERROR);
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(Loaded());
}

}  // namespace
