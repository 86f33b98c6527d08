// Registry key access and the exception it raises.
//
// Whether a failure raises NVRegistryException or is reported through a result is chosen by
// the module-wide switch NVRegKey::ThrowOnError (false when the module is loaded).
#pragma once

#include <atomic>
#include <cstdint>

#include "NVString.h"
#include "NVVector.h"

// Plain values, thrown and caught by value; nothing to release.
class NVExceptionBase : public NVBase {
public:
    NVExceptionBase(int32_t error_, int32_t line_, const char* file_) : error(error_), line(line_), file(file_) {}

    int32_t error;     // the platform's error code of the failed call, or -1
    int32_t line;      // where it was raised (NVRegKey::Line... below)
    const char* file;  // the raising source, NVRegKey::SourceFile
};

class NVRegistryException : public NVExceptionBase {
public:
    using NVExceptionBase::NVExceptionBase;
};

class NVRegKey {
public:
    // Hive selectors.
    static constexpr int LocalMachine = 0;  // HKEY_LOCAL_MACHINE
    static constexpr int CurrentUser = 1;   // HKEY_CURRENT_USER

    // Set once (by the reader interface's registry code) and never cleared.
    static inline std::atomic<bool> ThrowOnError{false};

    // What a raised NVRegistryException carries in line and file.
    static constexpr int32_t LineBadHive = 107;      // selector not 0 or 1 (error -1)
    static constexpr int32_t LineNotString = 223;    // ReadValue: value is not REG_SZ (error -1)
    static constexpr int32_t LineQueryFailed = 234;  // ReadValue: the query failed
    static constexpr int32_t LineOpenFailed = 299;   // opening: a path component failed
    static constexpr int32_t LineDeleteFailed = 358; // DeleteValue failed
    static constexpr int32_t LineWriteFailed = 384;  // WriteValue failed
    static constexpr const char* SourceFile = "H:\\sources\\lib\\NVClass\\NVReg";

    // The buffers ReadValue and EnumValueNames read into. The platform counts a terminator
    // in both, so a value's text can be at most ValueBufferBytes - 1 bytes long and a value
    // name at most NameBufferChars - 1 characters to be read; writers of values that are to
    // be read back check against these.
    static constexpr uint32_t ValueBufferBytes = 1024;
    static constexpr uint32_t NameBufferChars = 256;

    // Opens (with create: creates missing keys of) path under the hive, with read access and,
    // with write, write access. A key that could not be opened leaves IsOpen() false, or the
    // constructor raises (LineOpenFailed, LineBadHive) when ThrowOnError is set.
    NVRegKey(int hive, const char* path, bool write, bool create);
    NVRegKey(int hive, const NVString& path, bool write, bool create);
    // Flushes and closes the key when one is open.
    virtual ~NVRegKey();

    NVRegKey(const NVRegKey&) = delete;
    NVRegKey& operator=(const NVRegKey&) = delete;

    bool IsOpen() const { return key_ != nullptr; }

    // The value's text (REG_SZ, at most ValueBufferBytes with its terminator). Failures
    // raise LineQueryFailed or LineNotString, or without ThrowOnError give the text "0".
    NVString ReadValue(const char* name);
    NVString ReadValue(const NVString& name) { return ReadValue(static_cast<const char*>(name)); }

    // The names of all values, in the platform's order. Names of NameBufferChars or more
    // characters do not fit the name buffer and are left out; the listing goes on after
    // them. Never raises.
    NVVectorCopy<NVString> EnumValueNames();

    // True when deleted; otherwise raises LineDeleteFailed or gives false.
    bool DeleteValue(const char* name);
    bool DeleteValue(const NVString& name) { return DeleteValue(static_cast<const char*>(name)); }

    // Stores text as REG_SZ without a terminator (byte count = length). True on success;
    // otherwise raises LineWriteFailed or gives false.
    bool WriteValue(const char* name, const char* text);
    bool WriteValue(const NVString& name, const NVString& text);

private:
    void Open(int hive, const char* path);

    void* key_ = nullptr;  // the open key (HKEY), or null
    bool create_;
    bool write_;
    uint32_t walkOffset_ = 0;
};
