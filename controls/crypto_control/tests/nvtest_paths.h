// Where the tests find the built files.
#pragma once

#include <windows.h>

#include <string>

namespace nvtest {

// The folder of the test program (the build's bin folder), with a trailing backslash.
inline std::wstring BinDirW() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

}  // namespace nvtest
