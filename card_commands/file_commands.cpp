// The file-system exports (ordinals 19 to 53): each validates the handle, then runs the
// platform-free file command over the handle's channel.
#include "aci_handle.h"
#include "file_frame.h"

using nvaci::Channel;
namespace files = nvaci::files;

namespace {

// Every export below runs through this. A handle that fails IsLiveHandle gives ACI_ERROR_PARM and
// the body is not run, so no command is built and sw and fileError are left as they were.
template <class F>
int32_t OnHandle(AciHandle* handle, F&& body) noexcept {
    return nvaci::Guarded([&]() -> int32_t {
        if (!nvaci::IsLiveHandle(handle)) return ACI_ERROR_PARM;
        // The channel is taken only after the liveness check, so the file code and the engine only
        // work through a handle that passed it.
        return body(nvaci::ChannelOf(handle));
    });
}

}  // namespace

extern "C" {

// A null path, or one longer than 254 characters, gives ACI_ERROR_PARM before anything is sent.
// RmDir, ChDir and EraseFile follow the same rule.
int32_t NVACI_API NVAciMkDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::MkDir(ch, sw, fileError, path);
    });
}

int32_t NVACI_API NVAciRmDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::RmDir(ch, sw, fileError, path);
    });
}

int32_t NVACI_API NVAciChDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::ChDir(ch, sw, fileError, path);
    });
}

// buffer must hold at least one byte. A longer directory name is cut to size - 1 characters,
// NUL-terminated, and returns ACI_ERROR_OVERFLOW.
int32_t NVACI_API NVAciCurDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, char* buffer, uint8_t size) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::CurDir(ch, sw, fileError, buffer, size);
    });
}

// The two names together may not exceed 254 characters, since they share one frame with a length
// byte for the old name.
int32_t NVACI_API NVAciRename(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* oldName, const char* newName) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::Rename(ch, sw, fileError, oldName, newName);
    });
}

// spec is limited to 253 characters. count gets the first two reply data bytes, high byte first,
// or 0 when fewer came back.
int32_t NVACI_API NVAciDirCount(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* spec, uint16_t* count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::DirCount(ch, sw, fileError, spec, count);
    });
}

// entry travels as two bytes ahead of spec, so spec is capped at 253 characters to keep the frame
// within 255 bytes.
int32_t NVACI_API NVAciDirFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* spec, uint16_t entry, char* buffer, uint8_t size) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::DirFile(ch, sw, fileError, spec, entry, buffer, size);
    });
}

// attributes gets two reply bytes, high byte first, or 0 for a shorter reply. path may hold up to
// 254 characters.
int32_t NVACI_API NVAciGetAttr(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path, uint16_t* attributes) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::GetAttr(ch, sw, fileError, path, attributes);
    });
}

int32_t NVACI_API NVAciEraseFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::EraseFile(ch, sw, fileError, path);
    });
}

// OpenModeByte translates mode, and a refused combination sets fileError and returns
// ACI_ERROR_PARM without sending. A successful reply without a file number gives 0xFFFF.
int32_t NVACI_API NVAciOpenFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path, uint8_t mode, uint16_t recordLength, uint16_t* fileNumber) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::OpenFile(ch, sw, fileError, path, mode, recordLength, fileNumber);
    });
}

// Every export that takes a file number refuses numbers above 255, since the number travels as one
// P2 byte.
int32_t NVACI_API NVAciCloseFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::CloseFile(ch, sw, fileError, fileNumber);
    });
}

// Takes no file number, so only a null sw is refused before sending.
int32_t NVACI_API NVAciCloseAllFiles(AciHandle* handle, uint16_t* sw, uint8_t* fileError) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::CloseAllFiles(ch, sw, fileError);
    });
}

// length, like position below, gets 0 when the reply carries fewer than four bytes.
int32_t NVACI_API NVAciFileLength(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* length) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileLength(ch, sw, fileError, fileNumber, length);
    });
}

int32_t NVACI_API NVAciGetFilepos(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* position) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::GetFilepos(ch, sw, fileError, fileNumber, position);
    });
}

// position travels as four bytes, high byte first.
int32_t NVACI_API NVAciSetFilepos(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t position) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::SetFilepos(ch, sw, fileError, fileNumber, position);
    });
}

// atEnd is 1 only when the reply data begin FF FF, and 0 otherwise.
int32_t NVACI_API NVAciQueryEof(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* atEnd) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::QueryEof(ch, sw, fileError, fileNumber, atEnd);
    });
}

// Succeeds only when at least count bytes come back. A count of 0 is refused.
int32_t NVACI_API NVAciFileGet(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileGet(ch, sw, fileError, fileNumber, buffer, count);
    });
}

// The position goes ahead of the read, and the reply must carry at least count bytes.
int32_t NVACI_API NVAciFileGetPos(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t position, uint8_t* buffer, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileGetPos(ch, sw, fileError, fileNumber, position, buffer, count);
    });
}

// Up to 255 bytes are sent raw. data must be non-null even when count is 0.
int32_t NVACI_API NVAciFilePut(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const uint8_t* data, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FilePut(ch, sw, fileError, fileNumber, data, count);
    });
}

// count is limited to 251, so the four position bytes and the data fit in 255.
int32_t NVACI_API NVAciFilePutPos(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t position, const uint8_t* data, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FilePutPos(ch, sw, fileError, fileNumber, position, data, count);
    });
}

// info is written only when the reply carries at least seven bytes. A one-key lock comes back as
// lock 1 with key2 0.
int32_t NVACI_API NVAciGetLockInfo(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path, AciLockInfo* info) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::GetLockInfo(ch, sw, fileError, path, info);
    });
}

// More than two keys, an unlock with keys, or an unlock of selector 0 is refused. A one-key lock
// is sent with key2 FF instead of the key2 given.
int32_t NVACI_API NVAciSetFileLock(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path, int32_t selector, int32_t lock, uint8_t keyCount, uint8_t key1, uint8_t key2) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::SetFileLock(ch, sw, fileError, path, selector, lock, keyCount, key1, key2);
    });
}

// count may be at most 254, since the reply holds the file error byte beside the data.
// FileReadUser2 has the same rule.
int32_t NVACI_API NVAciFileRead(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileRead(ch, sw, fileError, fileNumber, buffer, count);
    });
}

// The reply must carry four bytes, otherwise ACI_ERROR_MISSING_PARM is returned. FileReadSingle
// has the same rule.
int32_t NVACI_API NVAciFileReadLong(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* value) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileReadLong(ch, sw, fileError, fileNumber, value);
    });
}

int32_t NVACI_API NVAciFileReadSingle(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, float* value) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileReadSingle(ch, sw, fileError, fileNumber, value);
    });
}

// At most size - 1 bytes are stored, followed by a NUL. A size of 0 is refused.
int32_t NVACI_API NVAciFileReadString(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, char* buffer, uint8_t size) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileReadString(ch, sw, fileError, fileNumber, buffer, size);
    });
}

// length is the room in buffer on entry and the bytes stored on return. A longer record is cut
// with ACI_ERROR_OVERFLOW.
int32_t NVACI_API NVAciFileReadUser(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer, uint8_t* length) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileReadUser(ch, sw, fileError, fileNumber, buffer, length);
    });
}

int32_t NVACI_API NVAciFileReadUser2(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileReadUser2(ch, sw, fileError, fileNumber, buffer, count);
    });
}

// A line that does not fit beside its NUL returns ACI_ERROR_OVERFLOW and leaves buffer unwritten.
int32_t NVACI_API NVAciFileReadLine(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, char* buffer, uint8_t size) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileReadLine(ch, sw, fileError, fileNumber, buffer, size);
    });
}

// Written as a tag byte plus one, two or four value bytes, chosen by the value's range.
int32_t NVACI_API NVAciFileWriteLong(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t value) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileWriteLong(ch, sw, fileError, fileNumber, value);
    });
}

// Written as tag 4 plus the float's four bytes, high byte first.
int32_t NVACI_API NVAciFileWriteSingle(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, float value) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileWriteSingle(ch, sw, fileError, fileNumber, value);
    });
}

// Written as tag 5, the count, then the data, with count limited to 253.
int32_t NVACI_API NVAciFileWriteUser(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const uint8_t* data, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileWriteUser(ch, sw, fileError, fileNumber, data, count);
    });
}

// The text goes out without its NUL as a tag-5 user record.
int32_t NVACI_API NVAciFileWriteString(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const char* text) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileWriteString(ch, sw, fileError, fileNumber, text);
    });
}

// Raw bytes with no tag, up to 255 of them.
int32_t NVACI_API NVAciFileWrite(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const uint8_t* data, uint8_t count) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FileWrite(ch, sw, fileError, fileNumber, data, count);
    });
}

// The text goes out raw, with no tag and no NUL, up to 254 characters.
int32_t NVACI_API NVAciFilePrint(AciHandle* handle, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const char* text) {
    return OnHandle(handle, [&](const Channel& ch) {
        return files::FilePrint(ch, sw, fileError, fileNumber, text);
    });
}

}  // extern "C"
