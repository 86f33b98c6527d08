// The stand-in's reader configuration for one test program: a file of its own, named through
// NVPLIB_CONFIG in this process, rewritten whenever a test plugs a reader or moves a card.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "nvplib_testing.h"
#include "pe_image.h"
#include "setup_files.h"

namespace serialtest {

inline std::string ConfigPath() {
    return nvtest::BinPath("serial_test_" + std::to_string(GetCurrentProcessId()) + ".cfg");
}

// One line per port, e.g. "COM1 scripted atr=3B00" or "COM2 empty"; ports not named have
// no reader. The stand-in reads the file again before each operation, so the file is
// replaced in one step, and a replacement that fails stops the test with its reason
// (nvtest::SetupFailure).
inline void Configure(const std::string& text) {
    const std::string path = ConfigPath();
    nvtest::ReplaceFileOrThrow(path, text);
    if (!SetEnvironmentVariableA("NVPLIB_CONFIG", path.c_str()))
        throw nvtest::SetupFailure("cannot set NVPLIB_CONFIG (error " + std::to_string(GetLastError()) + ")");
}

inline void RemoveConfig() { nvtest::RemoveFileOrThrow(ConfigPath()); }

// Runs a configuration change on a thread of its own once `ready` holds, while the test's
// thread is inside a call that waits for it. Should `ready` not hold within
// nvtest::kEventLimit, the change is made all the same, so that the waiting call ends.
// Join() returns what went wrong, empty when nothing did.
class LaterConfigure {
public:
    LaterConfigure(std::function<bool()> ready, std::string text)
        : thread_([this, ready = std::move(ready), text = std::move(text)] {
              try {
                  if (!nvtest::WaitUntil(ready)) error_ = "the awaited event did not come; ";
                  Configure(text);
              } catch (const std::exception& e) {
                  error_ += e.what();
              }
          }) {}
    ~LaterConfigure() {
        if (thread_.joinable()) thread_.join();
    }
    std::string Join() {
        thread_.join();
        return error_;
    }

private:
    std::string error_;
    std::thread thread_;
};

inline NvplibCounters Counters() {
    NvplibCounters c{};
    NvplibTestGetCounters(&c);
    return c;
}

// Puts the stand-in's test state back: no faults, fresh counters, empty scripts.
inline void ResetStandIn() {
    NvplibTestClearFaults();
    NvplibTestResetCounters();
    for (int port = 1; port <= 4; ++port) NvplibScriptReset(port);
}

}  // namespace serialtest
