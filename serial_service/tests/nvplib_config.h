// The stand-in's reader configuration for one test program: a file of its own, named through
// NVPLIB_CONFIG in this process, rewritten whenever a test plugs a reader or moves a card.
#pragma once

#include <windows.h>

#include <fstream>
#include <string>

#include "nvplib_testing.h"
#include "pe_image.h"

namespace serialtest {

inline std::string ConfigPath() {
    return nvtest::BinPath("serial_test_" + std::to_string(GetCurrentProcessId()) + ".cfg");
}

// One line per port, e.g. "COM1 scripted atr=3B00" or "COM2 empty"; ports not named have
// no reader. The stand-in reads the file again before each operation.
inline void Configure(const std::string& text) {
    std::string path = ConfigPath();
    {
        std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
        out << text;
    }
    MoveFileExA((path + ".new").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    SetEnvironmentVariableA("NVPLIB_CONFIG", path.c_str());
}

inline void RemoveConfig() { DeleteFileA(ConfigPath().c_str()); }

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
