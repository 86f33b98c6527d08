// The few operating-system services the stand-in and the card emulator need: whole-file
// reads, atomic replacement of a file, an inter-process lock, the environment and the
// module's own folder. One implementation per platform; everything else is platform-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nvplat {

enum class ReadResult { Ok, Missing, Error };

// Reads the whole file into *out.
ReadResult ReadWholeFile(const std::string& path, std::string* out);

// Replaces the file's content as one step: the data goes to a temporary file in the same
// folder, is flushed to the disk and then renamed over the file, so a reader (or a process
// that dies half way) sees either the old or the new content.
bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error);

bool RemoveFile(const std::string& path);

// Tests only: the next n calls of AtomicWriteFile fail as a full disk would, leaving the
// file untouched.
void FailNextWritesForTesting(int n);
bool ConsumeInjectedWriteFailure();

// An exclusive lock between processes (and between threads: each object holds its own
// handle), held on a lock file beside the protected file.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Blocks until the lock is held. False when the lock file cannot be opened.
    bool Acquire(const std::string& lockPath, std::string* error);
    void Release();
    bool Held() const { return handle_ != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
};

std::optional<std::string> GetEnv(const char* name);

// Folder of the module (the DLL on Windows, the executable elsewhere) holding this code.
std::string ModuleDirectory();

// A path as given by a user turned into one the platform's file calls accept (under Wine a
// Unix path such as /tmp/x becomes Z:\tmp\x).
std::string NativePath(const std::string& path);
bool IsAbsolutePath(const std::string& path);
std::string DirectoryOf(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

int32_t ProcessId();

}  // namespace nvplat
