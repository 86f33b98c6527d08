// POSIX side of the platform layer (native build).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace nvplat {

PathKind KindOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unreachable;
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

ReadResult ReadWholeFile(const std::string& path, std::string* out, uint64_t maxBytes) {
    switch (KindOf(path)) {
    case PathKind::Missing: return ReadResult::Missing;
    case PathKind::Other: return ReadResult::NotRegularFile;
    case PathKind::Unreachable: return ReadResult::Error;
    case PathKind::RegularFile: break;
    }
    // Should a FIFO have taken the file's place since, O_NONBLOCK keeps the open from
    // waiting for a writer; on a regular file it changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Error;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::Error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::NotRegularFile;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    out->clear();
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadResult::Error;
        }
        if (n == 0) break;
        if (out->size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            out->clear();
            return ReadResult::TooLarge;
        }
        out->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error) {
    static std::atomic<unsigned> serial{0};
    if (ConsumeInjectedWriteFailure()) {
        if (error) *error = "cannot write " + path + ": no space left (injected)";
        return false;
    }
    // rename() would put the image in the place of a FIFO or a device node.
    if (KindOf(path) == PathKind::Other) {
        if (error) *error = "cannot write " + path + ": not a regular file";
        return false;
    }
    std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    // The content is the card's memory with its keys: nobody but the owner reads it, not
    // even a copy that a killed writer leaves behind.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = "cannot write " + temp + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        if (error) *error = "cannot flush " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (ConsumeInjectedAbandon()) {
        if (error) *error = "writer of " + temp + " stopped before the rename (injected)";
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot rename " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void RemoveStaleTemporaries(const std::string& path) {
    DIR* dir = ::opendir(DirectoryOf(path).c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (IsTemporaryOf(path, name)) ::unlink(JoinPath(DirectoryOf(path), name).c_str());
    }
    ::closedir(dir);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

FileLock::~FileLock() { Release(); }

namespace {
// Byte 0 of the lock file, the byte the Windows build locks.
int LockByte(int fd, short type, int command) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return ::fcntl(fd, command, &range);
}
}  // namespace

bool FileLock::Acquire(const std::string& lockPath, std::string* error) {
    Release();
    if (KindOf(lockPath) == PathKind::Other) {
        if (error) *error = "lock file " + lockPath + " is not a regular file";
        return false;
    }
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        if (error) *error = "cannot open lock file " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "lock file " + lockPath + " is not a regular file";
        ::close(fd);
        return false;
    }
    // Open-file-description locks belong to the open file, not to the process, so two
    // handles in one process exclude each other; they conflict with the POSIX record locks
    // that Wine takes for LockFileEx.
    while (LockByte(fd, F_WRLCK, F_OFD_SETLKW) != 0) {
        if (errno != EINTR) {
            if (error) *error = "cannot lock " + lockPath + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
    }
    handle_ = fd;
    return true;
}

void FileLock::Release() {
    if (handle_ == kNone) return;
    int fd = static_cast<int>(handle_);
    LockByte(fd, F_UNLCK, F_OFD_SETLK);
    ::close(fd);
    handle_ = kNone;
}

std::optional<std::string> GetEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::string ModuleDirectory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return DirectoryOf(buf);
}

std::string NativePath(const std::string& path) { return path; }

int32_t ProcessId() { return static_cast<int32_t>(::getpid()); }

}  // namespace nvplat
