// The few operating-system services the stand-in and the card emulator need: whole-file
// reads, atomic replacement of a file, an inter-process lock, the environment and the
// module's own folder. One implementation per platform; everything else is platform-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nvplat {

// What a path names, found from its attributes without opening it. Every file the stand-in
// takes from outside (key files, card images and their lock files, the configuration) is
// used only when it is a regular file: opening or reading a serial port, a pipe or another
// device can block for good (a pipe whose server never writes, a FIFO without a writer) or
// disturb whoever owns it (opening a named pipe takes one of its server's instances).
enum class PathKind {
    Missing,      // nothing of that name
    RegularFile,
    Other,        // a directory, a device, a pipe, a name the platform reserves for a device
    Unreachable,  // there, but its attributes cannot be read now (access denied, ...)
};
PathKind KindOf(const std::string& path);

enum class ReadResult { Ok, Missing, NotRegularFile, TooLarge, Error };

// Reads the whole file into *out. A file of more than maxBytes is refused by its size
// before anything is read (TooLarge; also when it grows beyond maxBytes while it is read).
// A path that is not a regular file is refused (NotRegularFile) before it is opened, and
// again right after the open, before any read, should it have been replaced in between.
ReadResult ReadWholeFile(const std::string& path, std::string* out, uint64_t maxBytes = UINT64_MAX);

// Replaces the file's content as one step: the data goes to a temporary file in the same
// folder (PATH.tmp.PID.N, readable by its owner only), is flushed to the disk and then
// renamed over the file, so a reader (or a process that dies half way) sees either the old
// or the new content. The file therefore ends up readable by its owner only. A path that
// names something other than a regular file is left alone and the call fails.
bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error);

// Removes the temporary files that writers of `path` killed half way left behind. Only
// for a caller that holds the lock every writer of the file takes, so no live writer's
// temporary file can be among them.
void RemoveStaleTemporaries(const std::string& path);
// Whether a name in the folder is one of AtomicWriteFile's temporary files for `path`.
bool IsTemporaryOf(const std::string& path, const std::string& name);

bool RemoveFile(const std::string& path);

// Tests only: the next n calls of AtomicWriteFile fail as a full disk would, leaving the
// file untouched.
void FailNextWritesForTesting(int n);
bool ConsumeInjectedWriteFailure();
// Tests only: the next n calls of AtomicWriteFile write and flush their temporary file and
// then stop as a writer killed at that moment would: the file stays as it was, the
// temporary file stays behind, and the call fails.
void AbandonNextWritesForTesting(int n);
bool ConsumeInjectedAbandon();

// An exclusive lock between processes (and between threads: each object holds its own
// handle), held on byte 0 of a lock file beside the protected file. The Windows build
// locks that byte with LockFileEx; Wine turns that into a POSIX record lock on the Unix
// file, so the native build takes an open-file-description record lock on the same byte,
// and native programs and Windows programs under Wine exclude each other.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Blocks until the lock is held. False when the lock file cannot be opened or is not
    // a regular file.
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
