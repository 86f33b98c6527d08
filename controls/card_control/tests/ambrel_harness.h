// What the card control's tests share: a folder of the test's own with card images, a key
// file and the stand-in's reader configuration; programs run under the test (regsvr32,
// cscript) with their output; the reader interface's registry keys saved and restored.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pe_image.h"
#include "process_start.h"
#include "registry_state.h"
#include "setup_files.h"

namespace ambreltest {

// The session key 01 and the polynomials of the test cards (test values only).
inline constexpr const char* kKeyHex = "00112233445566778899AABBCCDDEEFF";
inline constexpr const char* kPolyA = "8000002D";
inline constexpr const char* kPolyS = "800000C5";

inline std::string Folder() {
    return nvtest::BinPath("nvambrel_" + std::to_string(GetCurrentProcessId()));
}
inline std::string InFolder(const std::string& file) { return Folder() + "\\" + file; }

// Replaced in one step; a failure stops the test with its reason (nvtest::SetupFailure).
inline void WriteFile(const std::string& path, const std::string& text) { nvtest::ReplaceFileOrThrow(path, text); }

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh emulated card on COM1, a card with an over-long ATR on COM2, the scripted card on
// COM3; the key file "session.keys" holds the COM1 card's key and polynomials.
inline void WriteCards() {
    if (!CreateDirectoryA(Folder().c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw nvtest::SetupFailure("cannot create " + Folder() + " (error " + std::to_string(GetLastError()) + ")");
    nvtest::RemoveFileOrThrow(InFolder("card.img"));
    WriteFile(InFolder("card.img"), std::string("NVCARD-IMAGE 1\n"
                                                "state 3\n"
                                                "version bytes 0102\n"
                                                "application-id TEST-CARD\n"
                                                "key 01 ") + kKeyHex + "\n"
                                                "poly " + kPolyA + " " + kPolyS + "\nend\n");
    // 3B, then 39 more bytes: longer than the 35 an ATR record holds.
    std::string atr = "3B";
    for (int i = 0; i < 39; ++i) atr += "11";
    WriteFile(InFolder("longatr.img"), "NVCARD-IMAGE 1\natr " + atr + "\nstate 3\nend\n");
    WriteFile(InFolder("session.keys"), std::string("key 01 ") + kKeyHex + "\npoly " + kPolyA + " " + kPolyS + "\n");
    WriteFile(InFolder("nvplib.cfg"), "COM1 card image=card.img\nCOM2 card image=longatr.img\nCOM3 scripted\n");
    SetEnvironmentVariableA("NVPLIB_CONFIG", InFolder("nvplib.cfg").c_str());
    SetEnvironmentVariableA("NVAMBREL_DIR", Folder().c_str());
}

inline void RemoveCards() {
    for (const char* f : {"card.img", "longatr.img", "session.keys", "nvplib.cfg", "card.img.lock",
                          "longatr.img.lock", "reader.log"})
        DeleteFileA(InFolder(f).c_str());
    RemoveDirectoryA(Folder().c_str());
}

// Runs a program of the Wine prefix (regsvr32, cscript) with its output in *output and
// returns its exit code. A program that cannot start or does not end in time stops the test
// with the reason (nvtest::SetupFailure).
inline int Run(const std::string& commandLine, std::string* output, DWORD timeoutMs = 180000) {
    static int counter = 0;
    std::string outPath = Folder() + "\\out" + std::to_string(++counter) + ".txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        throw nvtest::SetupFailure("cannot create " + outPath + " (error " + std::to_string(GetLastError()) + ")");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    DWORD startError = 0;
    const bool started = nvtest::StartWithRetries(
        [&] {
            std::string line = commandLine;
            return CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nvtest::BinDir().c_str(),
                                  &si, &pi) != FALSE;
        },
        &startError);
    CloseHandle(out);
    if (!started) {
        DeleteFileA(outPath.c_str());
        throw nvtest::SetupFailure("cannot start " + commandLine + " (error " + std::to_string(startError) + ")");
    }
    int rc = -1;
    const bool ended = WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0;
    if (ended) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        rc = static_cast<int>(code);
    } else {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const std::string text = ReadFileText(outPath);
    if (output != nullptr) *output = text;
    DeleteFileA(outPath.c_str());
    if (!ended)
        throw nvtest::SetupFailure(commandLine + " did not end within " + std::to_string(timeoutMs / 1000) +
                                   " s; its output: " + text);
    return rc;
}

inline int Regsvr32(const std::string& dll, bool remove) {
    std::string out;
    return Run(std::string("regsvr32 /s ") + (remove ? "/u " : "") + "\"" + nvtest::BinPath(dll) + "\"", &out);
}

// HKEY_CLASSES_ROOT\<path> exists.
inline bool ClassKeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The default value (or `name`) of HKEY_CLASSES_ROOT\<path>, "<missing>" when absent.
inline std::string ClassValue(const std::string& path, const char* name = nullptr) {
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    if (RegGetValueA(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return "<missing>";
    return data;
}

}  // namespace ambreltest
