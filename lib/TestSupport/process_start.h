// Starting a program from a test. Under Wine, CreateProcess now and then fails for a moment
// while the machine is busy starting other programs (seen: ERROR_INTERNAL_ERROR from a
// regsvr32 start in the middle of a parallel test run); such a start is tried again a few
// times before the test gives up on it.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace nvtest {

// start() makes one CreateProcess call (with a fresh copy of its command line: CreateProcess
// may write to it) and returns whether it succeeded. Returns true once a call succeeds;
// otherwise false, with GetLastError() and *error (if given) set to the last call's error.
template <class Start>
bool StartWithRetries(Start&& start, DWORD* error = nullptr) {
    constexpr int kTries = 5;
    DWORD last = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (attempt > 0) Sleep(200 * attempt);
        if (start()) return true;
        last = GetLastError();
        // A program that is not there, or is not a program, will not start on a later try.
        if (last == ERROR_FILE_NOT_FOUND || last == ERROR_PATH_NOT_FOUND || last == ERROR_BAD_EXE_FORMAT) break;
    }
    if (error != nullptr) *error = last;
    SetLastError(last);
    return false;
}

}  // namespace nvtest

#endif
