// Windows side of the platform layer.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform.h"

namespace nvplat {

namespace {
std::string LastErrorText(const char* what, const std::string& path) {
    return std::string(what) + " " + path + " (error " + std::to_string(GetLastError()) + ")";
}
}  // namespace

std::string NativePath(const std::string& path) {
    // Wine maps the Unix root to drive Z:; scripts and tests give Unix paths.
    if (!path.empty() && path[0] == '/' && !(path.size() > 1 && path[1] == '/')) {
        std::string p = "Z:" + path;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
    return path;
}

PathKind KindOf(const std::string& path) {
    // The attributes are asked for by name, so nothing is opened here: opening a named pipe
    // would take one of its server's instances. Under Wine the names that stand for a
    // device (COM1, NUL, \\.\COM1, \\.\pipe\x, a Unix FIFO or device) have no attributes
    // and fail; what a platform answers for anyway is caught on the handle (IsDiskFile).
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(NativePath(path).c_str(), GetFileExInfoStandard, &data)) {
        return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0
                   ? PathKind::Other
                   : PathKind::RegularFile;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return PathKind::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return PathKind::Unreachable;
    default: return PathKind::Other;
    }
}

namespace {

// Checked on the open handle before any read or lock: the name may have been replaced
// since KindOf looked at it (under Wine a Unix FIFO opens without blocking and shows here).
bool IsDiskFile(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// A script or another program may replace the configuration or an image by rename at any
// moment. The handle shares read, write and delete, and is held only while the file is
// read: Windows (and Wine) refuse a rename over a file that anyone has open, whatever the
// sharing, so the replacing side has to retry for as long as a read lasts. What is read
// through the handle is the file it opened, old or new, whole.
ReadResult ReadWholeFile(const std::string& path, std::string* out, uint64_t maxBytes) {
    switch (KindOf(path)) {
    case PathKind::Missing: return ReadResult::Missing;
    case PathKind::Other: return ReadResult::NotRegularFile;
    case PathKind::Unreachable: return ReadResult::Error;
    case PathKind::RegularFile: break;
    }
    HANDLE h = CreateFileA(NativePath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? ReadResult::Missing
                                                                       : ReadResult::Error;
    }
    if (!IsDiskFile(h)) {
        CloseHandle(h);
        return ReadResult::NotRegularFile;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return ReadResult::Error;
    }
    if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        CloseHandle(h);
        return ReadResult::TooLarge;
    }
    out->clear();
    char chunk[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
            CloseHandle(h);
            return ReadResult::Error;
        }
        if (n == 0) break;
        if (out->size() + n > maxBytes) {
            CloseHandle(h);
            out->clear();
            return ReadResult::TooLarge;
        }
        out->append(chunk, n);
    }
    CloseHandle(h);
    return ReadResult::Ok;
}

namespace {

// A security descriptor whose protected DACL lets only the process's user in: the content
// is the card's memory with its keys, and a copy that a killed writer leaves behind must
// not be readable by others either. (Wine maps it to the Unix owner's and group's bits.)
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD n = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &n);
        user_.resize(n);
        bool got = n != 0 && GetTokenInformation(token, TokenUser, user_.data(), n, &n);
        CloseHandle(token);
        if (!got) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        ACL* acl = reinterpret_cast<ACL*>(acl_.data());
        ok_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
              AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, sid) &&
              InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &sd_, FALSE};
    }
    // Null when the descriptor could not be built: the file is then not created at all.
    SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

private:
    std::vector<char> user_, acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

}  // namespace

bool AtomicWriteFile(const std::string& path, const std::string& data, std::string* error) {
    static std::atomic<unsigned> serial{0};
    if (ConsumeInjectedWriteFailure()) {
        if (error) *error = "cannot write " + path + ": no space left (injected)";
        return false;
    }
    // A device's temporary name would be the device again (COM1.tmp.1.0 is COM1).
    if (KindOf(path) == PathKind::Other) {
        if (error) *error = "cannot write " + path + ": not a regular file";
        return false;
    }
    std::string target = NativePath(path);
    std::string temp = target + ".tmp." + std::to_string(GetCurrentProcessId()) + "." +
                       std::to_string(serial++);
    OwnerOnly security;
    if (security.attributes() == nullptr) {
        if (error) *error = LastErrorText("cannot make an owner-only file for", temp);
        return false;
    }
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = LastErrorText("cannot create", temp);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
        if (!WriteFile(h, data.data() + done, want, &n, nullptr) || n == 0) {
            if (error) *error = LastErrorText("cannot write", temp);
            CloseHandle(h);
            DeleteFileA(temp.c_str());
            return false;
        }
        done += n;
    }
    if (!FlushFileBuffers(h)) {
        if (error) *error = LastErrorText("cannot flush", temp);
        CloseHandle(h);
        DeleteFileA(temp.c_str());
        return false;
    }
    CloseHandle(h);
    if (ConsumeInjectedAbandon()) {
        if (error) *error = "writer of " + temp + " stopped before the rename (injected)";
        return false;
    }
    if (!MoveFileExA(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (error) *error = LastErrorText("cannot rename", temp);
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

void RemoveStaleTemporaries(const std::string& path) {
    std::string target = NativePath(path);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((target + ".tmp.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::string dir = DirectoryOf(target);
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryOf(target, found.cFileName))
            DeleteFileA(JoinPath(dir, found.cFileName).c_str());
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

bool RemoveFile(const std::string& path) { return DeleteFileA(NativePath(path).c_str()) != 0; }

FileLock::~FileLock() { Release(); }

bool FileLock::Acquire(const std::string& lockPath, std::string* error) {
    Release();
    if (KindOf(lockPath) == PathKind::Other) {
        if (error) *error = "lock file " + lockPath + " is not a regular file";
        return false;
    }
    HANDLE h = CreateFileA(NativePath(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = LastErrorText("cannot open lock file", lockPath);
        return false;
    }
    if (!IsDiskFile(h)) {
        CloseHandle(h);
        if (error) *error = "lock file " + lockPath + " is not a regular file";
        return false;
    }
    OVERLAPPED ov{};
    // Byte-range locks belong to the handle, so two handles in one process exclude each other.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        if (error) *error = LastErrorText("cannot lock", lockPath);
        CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

void FileLock::Release() {
    if (handle_ == kNone) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED ov{};
    UnlockFileEx(h, 0, 1, 0, &ov);
    CloseHandle(h);
    handle_ = kNone;
}

std::optional<std::string> GetEnv(const char* name) {
    DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::vector<char> buf(n + 1);
    DWORD got = GetEnvironmentVariableA(name, buf.data(), n + 1);
    if (got == 0 || got > n) return std::nullopt;
    return std::string(buf.data(), got);
}

std::string ModuleDirectory() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ModuleDirectory), &self))
        return ".";
    char buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(self, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return ".";
    return DirectoryOf(std::string(buf, n));
}

int32_t ProcessId() { return static_cast<int32_t>(GetCurrentProcessId()); }

}  // namespace nvplat
