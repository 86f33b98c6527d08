// Registry key access over the Windows registry.
#include "NVRegKey.h"

#include <windows.h>

#include <cstring>

namespace {

// DWORD copies of the header's buffer sizes, so they can be passed straight to the registry calls
// as in/out sizes.
constexpr DWORD kValueBufferBytes = NVRegKey::ValueBufferBytes;
constexpr DWORD kNameBufferChars = NVRegKey::NameBufferChars;

// Every failure raised from this file carries the platform error (or -1), one of the header's Line
// constants and SourceFile.
[[noreturn]] void Raise(int32_t error, int32_t line) {
    throw NVRegistryException(error, line, NVRegKey::SourceFile);
}

// Only LocalMachine maps to its own hive; CurrentUser, and with ThrowOnError off any other
// selector such as 7, opens under HKEY_CURRENT_USER.
HKEY RootKey(int hive) {
    if (hive == NVRegKey::LocalMachine) {
        return HKEY_LOCAL_MACHINE;
    }
    if (hive != NVRegKey::CurrentUser && NVRegKey::ThrowOnError) {
        Raise(-1, NVRegKey::LineBadHive);
    }
    return HKEY_CURRENT_USER;
}

// With create, an existing key is opened and a missing one is made, with an empty class string and
// the non-volatile option.
LONG OpenOrCreate(HKEY parent, const char* path, bool create, REGSAM access, HKEY* out) {
    if (create) {
        char emptyClass[1] = {0};
        return RegCreateKeyExA(parent, path, 0, emptyClass, REG_OPTION_NON_VOLATILE, access, nullptr, out,
                               nullptr);
    }
    return RegOpenKeyExA(parent, path, 0, access, out);
}

}  // namespace

NVRegKey::NVRegKey(int hive, const char* path, bool write, bool create) : create_(create), write_(write) {
    Open(hive, path);
}

NVRegKey::NVRegKey(int hive, const NVString& path, bool write, bool create) : create_(create), write_(write) {
    Open(hive, path);
}

void NVRegKey::Open(int hive, const char* path) {
    // A null path becomes "", which opens the hive root itself.
    if (path == nullptr) {
        path = "";
    }
    const HKEY root = RootKey(hive);
    const REGSAM access = write_ ? (KEY_READ | KEY_WRITE) : KEY_READ;

    HKEY opened = nullptr;
    if (OpenOrCreate(root, path, create_, access, &opened) == ERROR_SUCCESS) {
        key_ = opened;
        return;
    }

    // The whole path failed: walk it one component at a time, so that each missing key is
    // created (or the failing component is found) on its own.
    const NVString whole(path);
    const uint32_t length = whole.GetLength();
    HKEY current = root;
    for (;;) {
        // walkOffset_ marks where the next component starts; for "A\\B" the first pass takes "A"
        // (end 1, offset then 2) and the second takes "B" (end 3), after which end >= length ends
        // the walk with that key.
        uint32_t end = walkOffset_;
        while (end < length && path[end] != '\\') {
            ++end;
        }
        const NVString component = whole.Mid(walkOffset_, end - walkOffset_);
        HKEY next = nullptr;
        const LONG rc = OpenOrCreate(current, component, create_, access, &next);
        // Each intermediate key is closed as soon as its child has been tried, and the predefined
        // root never is; only the last opened key is kept.
        if (current != root) {
            RegCloseKey(current);
        }
        walkOffset_ = end + 1;
        // A failing component leaves no key open, because the previous one was closed just above.
        if (rc != ERROR_SUCCESS) {
            key_ = nullptr;
            if (ThrowOnError) {
                Raise(rc, LineOpenFailed);
            }
            return;
        }
        current = next;
        if (end >= length) {
            key_ = current;
            return;
        }
    }
}

// Flushing before closing writes the key's changes out before the handle goes.
NVRegKey::~NVRegKey() {
    if (key_ != nullptr) {
        HKEY key = static_cast<HKEY>(key_);
        RegFlushKey(key);
        RegCloseKey(key);
    }
}

NVString NVRegKey::ReadValue(const char* name) {
    NVString buffer;
    // The fresh array is zero-filled (capacity 1040 for 1024), so bytes after the value's data
    // read as terminators.
    buffer.SetLength(kValueBufferBytes);
    char* data = buffer.GetBuffer();
    DWORD type = 0;
    // size goes in as the buffer's byte count and comes back as the value's byte count.
    DWORD size = kValueBufferBytes;
    LONG rc = ERROR_NOT_ENOUGH_MEMORY;
    // A failed allocation leaves the string empty, so this length check catches it and the query
    // is skipped with ERROR_NOT_ENOUGH_MEMORY.
    if (data != nullptr && buffer.GetLength() == kValueBufferBytes) {
        rc = RegQueryValueExA(static_cast<HKEY>(key_), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    }
    if (rc != ERROR_SUCCESS) {
        if (ThrowOnError) {
            Raise(rc, LineQueryFailed);
        }
        // Without ThrowOnError a failed query and a non-string value both give "0", which cannot
        // be told apart from a stored "0".
        return NVString("0");
    }
    if (type != REG_SZ) {
        if (ThrowOnError) {
            Raise(-1, LineNotString);
        }
        return NVString("0");
    }
    buffer.SetLength(size < kValueBufferBytes ? size : kValueBufferBytes);
    // The text up to the first terminator; the buffer is zero beyond the data.
    return NVString(static_cast<const char*>(buffer));
}

NVVectorCopy<NVString> NVRegKey::EnumValueNames() {
    NVVectorCopy<NVString> names;
    NVString buffer;
    buffer.SetLength(kNameBufferChars);
    char* data = buffer.GetBuffer();
    if (data == nullptr || buffer.GetLength() != kNameBufferChars) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        // Reset on every pass: the call takes the buffer size in and returns the name's length
        // without its terminator.
        DWORD nameLength = kNameBufferChars;
        const LONG rc = RegEnumValueA(static_cast<HKEY>(key_), index, data, &nameLength, nullptr, nullptr, nullptr,
                                      nullptr);
        if (rc == ERROR_MORE_DATA) {
            // A name too long for the buffer: leave it out and go on with the next value, so
            // that it cannot hide the values listed after it.
            continue;
        }
        // Any other result, including the end of the list, stops the listing.
        if (rc != ERROR_SUCCESS) {
            break;
        }
        names.Add(NVString(data, nameLength < kNameBufferChars ? nameLength : kNameBufferChars));
    }
    return names;
}

bool NVRegKey::DeleteValue(const char* name) {
    // The result goes through the same ThrowOnError switch as the other operations.
    const LONG rc = RegDeleteValueA(static_cast<HKEY>(key_), name);
    if (rc == ERROR_SUCCESS) {
        return true;
    }
    if (ThrowOnError) {
        Raise(rc, LineDeleteFailed);
    }
    return false;
}

namespace {

// The one REG_SZ writer for both WriteValue overloads; text must hold at least length bytes.
LONG SetString(HKEY key, const char* name, const char* text, uint32_t length) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), length);
}

}  // namespace

bool NVRegKey::WriteValue(const char* name, const char* text) {
    if (text == nullptr) {
        text = "";
    }
    // strlen counts up to the first terminator, so a null text stores an empty value.
    const LONG rc = SetString(static_cast<HKEY>(key_), name, text, static_cast<uint32_t>(std::strlen(text)));
    if (rc == ERROR_SUCCESS) {
        return true;
    }
    if (ThrowOnError) {
        Raise(rc, LineWriteFailed);
    }
    return false;
}

bool NVRegKey::WriteValue(const NVString& name, const NVString& text) {
    // GetLength counts every character, embedded terminators included, unlike the strlen of the
    // pointer overload; the name converts to its terminated text.
    const LONG rc = SetString(static_cast<HKEY>(key_), name, text, text.GetLength());
    if (rc == ERROR_SUCCESS) {
        return true;
    }
    if (ThrowOnError) {
        Raise(rc, LineWriteFailed);
    }
    return false;
}
