// The module object of nvcryptx: the framework's module plus the process-wide count of
// nvRandom users, which starts nvcrypt's random generator for the first and stops it after
// the last.
#pragma once

#include <windows.h>

#include <cstdint>

#include "nvfw/nvfw.h"

namespace nvcryptx {

class CNvcryptxApp : public nvfw::Module {
public:
    CNvcryptxApp();

    bool OnStart() override;
    void OnExit(bool processTerminating) override;

    // One more user of the generator; the result of starting it for the first user, else 0.
    long AddRandomUser();
    // One user fewer; the last stops the generator.
    void ReleaseRandomUser();

private:
    CRITICAL_SECTION randomLock_;
    uint32_t randomUsers_ = 0;
};

CNvcryptxApp& App();

// Keeps the generator running for its own lifetime (a key-pair generation).
class RandomUse {
public:
    RandomUse() { App().AddRandomUser(); }
    ~RandomUse() { App().ReleaseRandomUser(); }
    RandomUse(const RandomUse&) = delete;
    RandomUse& operator=(const RandomUse&) = delete;
};

}  // namespace nvcryptx
