/*
 * Each file command is framed into one counted ACI_BUFFER descriptor and sent with class C0, the
 * file instruction, a sub-command in P1 and a file number, mode byte or lock code in P2. The
 * card's first reply byte is a file error, and the bytes after it are decoded into the caller's
 * outputs. A Reply buffer holds both the outgoing frame and the reply, so each command checks its
 * arguments, builds the frame, calls Send and decodes only on a zero result. Numbers travel high
 * byte first, and the write forms prefix their data with a tag byte.
 */
#include "file_frame.h"

#include <cstring>

namespace nvaci::files {

namespace {

// The class byte of every file command. The instruction byte is kFileIns and the sub-command goes
// in P1.
constexpr uint8_t kCla = 0xC0;
// The descriptor's count is one byte, so a frame carries at most 255 bytes each way. The
// per-command limits of 254, 253 and 251 keep any header fields plus the data within it.
constexpr uint32_t kFrameMax = 255;  // the one ACI_BUFFER descriptor both ways

// Length of a caller's text, counted no further than `limit` + 1 characters: enough to tell
// whether it exceeds the limit without reading an unterminated text to its end.
uint32_t TextLength(const char* text, uint32_t limit) {
    // Example: with limit 254, a 300-character text returns 255 and is refused, while a text of
    // exactly 254 returns 254. strnlen never reads past the 255th byte.
    return static_cast<uint32_t>(strnlen(text, limit + 1));
}

// A negative value keeps its two's-complement bits, so -1 gives FF FF FF FF.
void PutBE32(uint8_t* out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    out[0] = static_cast<uint8_t>(u >> 24);
    out[1] = static_cast<uint8_t>(u >> 16);
    out[2] = static_cast<uint8_t>(u >> 8);
    out[3] = static_cast<uint8_t>(u);
}

// Reverses PutBE32: 00 00 01 00 gives 256 and FF FF FF FE gives -2.
int32_t GetBE32(const uint8_t* in) {
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
                                static_cast<uint32_t>(in[2]) << 8 | in[3]);
}

// The reply of a file command after its file error byte.
struct Reply {
    uint8_t bytes[kFrameMax];  // also carries the data to send
    uint8_t count = 0;         // reply bytes, the file error byte included

    // The data begin after the file error byte at bytes[0].
    const uint8_t* Data() const { return bytes + 1; }
    // Both an empty reply and a reply holding only the error byte give 0, so the size never wraps
    // below zero.
    uint32_t Size() const { return count > 0 ? count - 1u : 0u; }
};

// Sends C0 18 p1 p2 with the data and the Le byte through one ACI_BUFFER descriptor and
// applies the reply rule: an engine failure is returned as it is; a reply without data is
// CommsError; a non-zero file error byte fails the command. The file error byte is written
// only through a non-null address.
int32_t Send(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint8_t p1, uint8_t p2,
             const uint8_t* data, uint32_t length, uint16_t le, Reply* reply) {
    // sw is checked here rather than in each command, so every command refuses a null sw before
    // anything is sent. A length above 255 could not fit the one-byte descriptor count.
    if (sw == nullptr || length > kFrameMax) return ACI_ERROR_PARM;
    // One descriptor serves both directions. The engine serialises the data from reply->bytes and
    // parses the reply back into the same bytes, replacing what was sent.
    if (length > 0) std::memcpy(reply->bytes, data, length);
    AciParam param{};
    param.type = ACI_BUFFER;
    param.u.counted.max = kFrameMax;
    param.u.counted.count = static_cast<uint8_t>(length);
    param.u.counted.data = reply->bytes;
    // le is 0 for commands with no fixed reply length and the wanted byte count for exact reads.
    // The engine stores the status word through sw.
    int32_t result = Transaction2(ch, kCla, kFileIns, p1, p2, ACI_LC_AUTO, le, &param, 1, sw);
    // An engine failure, such as a refused parameter, a failed exchange or a bad status word, is
    // returned unchanged, and fileError is left as it was.
    if (result != 0) return result;
    // The engine's parse leaves the reply length in the descriptor's count.
    reply->count = param.u.counted.count;
    // A successful exchange with no bytes at all has no file error byte, so fileError gets
    // kCommsError and the command fails.
    if (reply->count == 0) {
        if (fileError != nullptr) *fileError = kCommsError;
        return ACI_ERROR_TRANS_FAILED;
    }
    // A file error of 0 means success. Any other value fails the command with
    // ACI_ERROR_TRANS_FAILED after being reported through fileError.
    if (fileError != nullptr) *fileError = reply->bytes[0];
    return reply->bytes[0] != 0 ? ACI_ERROR_TRANS_FAILED : 0;
}

int32_t SendNothing(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint8_t p1, uint8_t p2,
                    Reply* reply) {
    // Sends no data and no Le byte. p2 carries a file number or 0.
    return Send(ch, sw, fileError, p1, p2, nullptr, 0, 0, reply);
}

// The directory commands that send a path of at most 254 characters and take nothing back.
int32_t PathCommand(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint8_t p1, const char* path) {
    // The path goes out without its NUL, with P2 0 and no Le. MkDir, RmDir, ChDir and EraseFile
    // differ only in the sub-command byte.
    if (path == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(path, 254);
    if (n > 254) return ACI_ERROR_PARM;
    Reply reply;
    return Send(ch, sw, fileError, p1, 0, reinterpret_cast<const uint8_t*>(path), n, 0, &reply);
}

// A name after the error byte into a buffer of `size` bytes (size at least 1): cut to
// size - 1 characters with ACI_ERROR_OVERFLOW, always terminated.
int32_t StoreName(const Reply& reply, char* buffer, uint8_t size) {
    // Example: with size 8, a 12-character name stores 7 characters, a NUL at buffer[7] and
    // returns ACI_ERROR_OVERFLOW. A 5-character name stores 5 characters and a NUL at buffer[5].
    uint32_t n = reply.Size();
    int32_t result = 0;
    if (n > size - 1u) {
        n = size - 1u;
        result = ACI_ERROR_OVERFLOW;
    }
    std::memcpy(buffer, reply.Data(), n);
    // A NUL is always written after the copied characters, whatever the reply holds.
    buffer[n] = '\0';
    return result;
}

// Reads the first two data bytes high byte first, so 01 2C gives 300. Fewer than two data bytes
// give shortValue: 0 for counts and attributes, FFFF for a file number.
uint16_t Word(const Reply& reply, uint16_t shortValue) {
    if (reply.Size() < 2) return shortValue;
    return static_cast<uint16_t>(reply.Data()[0] << 8 | reply.Data()[1]);
}

// Fewer than four data bytes give 0 rather than an error.
int32_t Long(const Reply& reply) { return reply.Size() < 4 ? 0 : GetBE32(reply.Data()); }

// The reads that must bring back exactly `count` bytes.
int32_t ExactRead(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint8_t p1, uint16_t fileNumber,
                  const uint8_t* data, uint32_t length, uint8_t* buffer, uint8_t count) {
    Reply reply;
    // count doubles as the Le byte, so the card is asked for exactly that many bytes. data may
    // carry a position ahead of the read.
    int32_t result = Send(ch, sw, fileError, p1, static_cast<uint8_t>(fileNumber), data, length, count, &reply);
    if (result != 0) return result;
    // A shorter reply fails and buffer is not written. Bytes beyond count are ignored.
    if (reply.Size() < count) return ACI_ERROR_MISSING_PARM;
    // A count of 0, which FileRead and FileReadUser2 accept, copies nothing and leaves buffer
    // untouched.
    if (count > 0) std::memcpy(buffer, reply.Data(), count);
    return 0;
}

int32_t ReadFour(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint8_t p1, uint16_t fileNumber,
                 uint8_t out[4]) {
    Reply reply;
    // No Le is sent, so the four-byte length is checked only after the reply arrives. Any extra
    // bytes are ignored.
    int32_t result = SendNothing(ch, sw, fileError, p1, static_cast<uint8_t>(fileNumber), &reply);
    if (result != 0) return result;
    if (reply.Size() < 4) return ACI_ERROR_MISSING_PARM;
    std::memcpy(out, reply.Data(), 4);
    return 0;
}

int32_t WriteBytes(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                   const uint8_t* data, uint32_t length) {
    Reply reply;
    // Every write form, raw or tagged, goes out under kFileWrite with the file number in P2. The
    // tag byte, when there is one, is part of data.
    return Send(ch, sw, fileError, kFileWrite, static_cast<uint8_t>(fileNumber), data, length, 0, &reply);
}

// The file number travels in the one-byte P2, so once a number passes this check, every later cast
// to uint8_t keeps its whole value.
bool BadFileNumber(uint16_t fileNumber) { return fileNumber > 255; }

}  // namespace

bool OpenModeByte(uint8_t callerMode, uint8_t* p2) {
    // The caller's two share bits are inverted first, and a mode or access field left at 0 is then
    // filled from the other. Example: caller 0x00 gives m 0x03, both fields empty, so 0x37. Caller
    // 0x08 gives 0x0B, and access 8 fills mode 0x40, giving 0x4B. Caller 0x20 gives 0x23, and mode
    // 0x20 fills access 0x0C, giving 0x2F.
    uint8_t m = static_cast<uint8_t>(callerMode ^ 3);
    const uint8_t mode = m & 0xF0, access = m & 0x0C, share = m & 0x03;
    if (mode == 0 && access == 0) {
        m = static_cast<uint8_t>(0x34 | share);
    } else if (mode == 0) {
        const uint8_t filled = access == 4 ? 0x30 : access == 8 ? 0x40 : 0x60;
        m = static_cast<uint8_t>(filled | access | share);
    } else if (access == 0) {
        uint8_t filled = 0;
        if (mode == 0x20 || mode == 0x50) filled = 12;
        else if (mode == 0x30) filled = 4;
        else if (mode == 0x40 || mode == 0x60) filled = 8;
        // A mode with no listed fill, such as 0x10, keeps access 0. When both fields were already
        // set, m is used unchanged.
        m = static_cast<uint8_t>(mode | filled | share);
    }
    // With the share bits masked off, five mode-and-access pairs are refused and *p2 is left
    // alone. Example: caller 0x67 gives m 0x64, which is refused.
    switch (m & 0xFC) {
    case 0x64: case 0x38: case 0x3C: case 0x44: case 0x4C: return false;
    default: *p2 = m; return true;
    }
}

bool LockCode(int32_t selector, bool lock, uint8_t keyCount, uint8_t* key2, uint8_t* code) {
    // Three cases are refused: more than two keys, an unlock that names keys, and an unlock of
    // selector 0.
    if (keyCount > 2) return false;
    if (!lock && keyCount != 0) return false;
    if (selector == 0 && !lock) return false;
    // A one-key lock is sent as two keys with key2 FF. GetLockInfo turns that form back into one
    // key.
    if (lock && keyCount == 1) {
        keyCount = 2;
        *key2 = 0xFF;
    }
    // Only the low eight bits of the sum reach the code byte. Example: selector 0x20 locking with
    // one key gives 0x22, since the count was raised to 2. Unlocking selector 0x20 gives 0x30.
    const auto base = static_cast<uint32_t>(selector);
    *code = static_cast<uint8_t>(lock ? base + keyCount : base + 0x10);
    return true;
}

// Picks the shortest of three tagged forms, and out needs room for five bytes. Examples: 200 gives
// 01 C8, 300 gives 02 01 2C, -1 gives 02 FF FF and 70000 gives 03 00 01 11 70.
uint32_t EncodeLong(int32_t value, uint8_t out[5]) {
    if (value >= 0 && value <= 255) {
        out[0] = 1;
        out[1] = static_cast<uint8_t>(value);
        return 2;
    }
    // Negative values down to -32768, and values from 256 to 32767, take the two-byte
    // two's-complement form.
    if (value >= -32768 && value <= 32767) {
        const auto u = static_cast<uint16_t>(value);
        out[0] = 2;
        out[1] = static_cast<uint8_t>(u >> 8);
        out[2] = static_cast<uint8_t>(u);
        return 3;
    }
    out[0] = 3;
    PutBE32(out + 1, value);
    return 5;
}

int32_t MkDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path) {
    return PathCommand(ch, sw, fileError, kMkDir, path);
}

int32_t RmDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path) {
    return PathCommand(ch, sw, fileError, kRmDir, path);
}

int32_t ChDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path) {
    return PathCommand(ch, sw, fileError, kChDir, path);
}

int32_t EraseFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path) {
    return PathCommand(ch, sw, fileError, kEraseFile, path);
}

int32_t CurDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, char* buffer, uint8_t size) {
    // A size of 0 leaves no room even for the NUL.
    if (buffer == nullptr || size == 0) return ACI_ERROR_PARM;
    Reply reply;
    // The directory name comes back after the file error byte, with no Le sent.
    int32_t result = SendNothing(ch, sw, fileError, kCurDir, 0, &reply);
    return result != 0 ? result : StoreName(reply, buffer, size);
}

int32_t Rename(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* oldName, const char* newName) {
    if (oldName == nullptr || newName == nullptr) return ACI_ERROR_PARM;
    const uint32_t oldLength = TextLength(oldName, 254), newLength = TextLength(newName, 254);
    // Each name is counted only up to 255 characters, so the sum cannot overflow. The names plus
    // the length byte fit the 255-byte frame. Example: names of 100 and 154 characters give a
    // 255-byte frame, while 100 and 155 are refused.
    if (oldLength + newLength > 254) return ACI_ERROR_PARM;
    uint8_t data[kFrameMax];
    // The frame holds the old name's length byte, then the old name, then the new name, none with
    // a NUL.
    data[0] = static_cast<uint8_t>(oldLength);
    std::memcpy(data + 1, oldName, oldLength);
    std::memcpy(data + 1 + oldLength, newName, newLength);
    Reply reply;
    return Send(ch, sw, fileError, kRename, 0, data, 1 + oldLength + newLength, 0, &reply);
}

int32_t DirCount(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* spec, uint16_t* count) {
    if (spec == nullptr || count == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(spec, 253);
    if (n > 253) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = Send(ch, sw, fileError, kDirCount, 0, reinterpret_cast<const uint8_t*>(spec), n, 0, &reply);
    // count is written only on success, and a reply without two data bytes gives 0.
    if (result == 0) *count = Word(reply, 0);
    return result;
}

int32_t DirFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* spec, uint16_t entry,
                char* buffer, uint8_t size) {
    if (spec == nullptr || buffer == nullptr || size == 0) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(spec, 253);
    if (n > 253) return ACI_ERROR_PARM;
    uint8_t data[kFrameMax];
    // entry goes high byte first. With spec capped at 253, the frame is at most 255 bytes.
    data[0] = static_cast<uint8_t>(entry >> 8);
    data[1] = static_cast<uint8_t>(entry);
    std::memcpy(data + 2, spec, n);
    Reply reply;
    int32_t result = Send(ch, sw, fileError, kDirFile, 0, data, 2 + n, 0, &reply);
    return result != 0 ? result : StoreName(reply, buffer, size);
}

int32_t GetAttr(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path, uint16_t* attributes) {
    if (path == nullptr || attributes == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(path, 254);
    if (n > 254) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = Send(ch, sw, fileError, kGetAttr, 0, reinterpret_cast<const uint8_t*>(path), n, 0, &reply);
    if (result == 0) *attributes = Word(reply, 0);
    return result;
}

int32_t OpenFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path, uint8_t mode,
                 uint16_t recordLength, uint16_t* fileNumber) {
    // sw is checked before OpenModeByte, so a null sw is refused before fileError can be set.
    if (path == nullptr || fileNumber == nullptr || sw == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(path, 253);
    if (n > 253) return ACI_ERROR_PARM;
    uint8_t p2 = 0;
    if (!OpenModeByte(mode, &p2)) {
        // A refused mode is reported through fileError as well as by ACI_ERROR_PARM, and nothing
        // is sent.
        if (fileError != nullptr) *fileError = kInvalidAccess;
        return ACI_ERROR_PARM;
    }
    uint8_t data[kFrameMax];
    // recordLength goes high byte first, then the path, so 2 + 253 bytes stay within 255. The mode
    // byte goes in P2.
    data[0] = static_cast<uint8_t>(recordLength >> 8);
    data[1] = static_cast<uint8_t>(recordLength);
    std::memcpy(data + 2, path, n);
    Reply reply;
    int32_t result = Send(ch, sw, fileError, kOpenFile, p2, data, 2 + n, 0, &reply);
    // A reply without a file number still counts as an open; the caller sees 0xFFFF.
    if (result == 0) *fileNumber = Word(reply, 0xFFFF);
    return result;
}

int32_t CloseFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber) {
    if (BadFileNumber(fileNumber)) return ACI_ERROR_PARM;
    Reply reply;
    return SendNothing(ch, sw, fileError, kCloseFile, static_cast<uint8_t>(fileNumber), &reply);
}

int32_t CloseAllFiles(const Channel& ch, uint16_t* sw, uint8_t* fileError) {
    Reply reply;
    return SendNothing(ch, sw, fileError, kCloseAllFiles, 0, &reply);
}

int32_t FileLength(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* length) {
    if (BadFileNumber(fileNumber) || length == nullptr) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = SendNothing(ch, sw, fileError, kFileLength, static_cast<uint8_t>(fileNumber), &reply);
    // Long gives 0 for a reply shorter than four bytes, so such a reply still succeeds.
    if (result == 0) *length = Long(reply);
    return result;
}

int32_t GetFilepos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* position) {
    if (BadFileNumber(fileNumber) || position == nullptr) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = SendNothing(ch, sw, fileError, kGetFilepos, static_cast<uint8_t>(fileNumber), &reply);
    if (result == 0) *position = Long(reply);
    return result;
}

int32_t SetFilepos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t position) {
    if (BadFileNumber(fileNumber)) return ACI_ERROR_PARM;
    uint8_t data[4];
    // The position goes as four bytes, high byte first, and any reply data are ignored.
    PutBE32(data, position);
    Reply reply;
    return Send(ch, sw, fileError, kSetFilepos, static_cast<uint8_t>(fileNumber), data, 4, 0, &reply);
}

int32_t QueryEof(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* atEnd) {
    if (BadFileNumber(fileNumber) || atEnd == nullptr) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = SendNothing(ch, sw, fileError, kQueryEof, static_cast<uint8_t>(fileNumber), &reply);
    // Only FF FF in the first two data bytes means end of file. A shorter reply or any other value
    // gives 0.
    if (result == 0) *atEnd = reply.Size() >= 2 && reply.Data()[0] == 0xFF && reply.Data()[1] == 0xFF ? 1 : 0;
    return result;
}

int32_t FileGet(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer,
                uint8_t count) {
    // 255 bytes pass the checks but cannot come back beside the file error byte: the reply
    // is then short.
    if (BadFileNumber(fileNumber) || buffer == nullptr || count == 0) return ACI_ERROR_PARM;
    return ExactRead(ch, sw, fileError, kFileGet, fileNumber, nullptr, 0, buffer, count);
}

int32_t FileGetPos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t position,
                   uint8_t* buffer, uint8_t count) {
    if (BadFileNumber(fileNumber) || buffer == nullptr || count == 0) return ACI_ERROR_PARM;
    uint8_t data[4];
    PutBE32(data, position);
    // The position goes ahead of the read as four bytes, high byte first, and count is the Le.
    return ExactRead(ch, sw, fileError, kFileGetPos, fileNumber, data, 4, buffer, count);
}

int32_t FilePut(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const uint8_t* data,
                uint8_t count) {
    if (BadFileNumber(fileNumber) || data == nullptr) return ACI_ERROR_PARM;
    Reply reply;
    // count may be 0 to 255 and is sent raw, with the file number in P2.
    return Send(ch, sw, fileError, kFilePut, static_cast<uint8_t>(fileNumber), data, count, 0, &reply);
}

int32_t FilePutPos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t position,
                   const uint8_t* data, uint8_t count) {
    // 251 is the most data that fits after the four position bytes in a 255-byte frame.
    if (BadFileNumber(fileNumber) || data == nullptr || count > 251) return ACI_ERROR_PARM;
    uint8_t frame[kFrameMax];
    PutBE32(frame, position);
    std::memcpy(frame + 4, data, count);
    Reply reply;
    return Send(ch, sw, fileError, kFilePutPos, static_cast<uint8_t>(fileNumber), frame, 4u + count, 0, &reply);
}

int32_t GetLockInfo(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path, AciLockInfo* info) {
    if (path == nullptr || info == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(path, 254);
    if (n > 254) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = Send(ch, sw, fileError, kGetLockInfo, 0, reinterpret_cast<const uint8_t*>(path), n, 0, &reply);
    if (result != 0) return result;
    // Seven data bytes are copied straight into the record. A shorter reply fails and leaves info
    // as it was.
    if (reply.Size() < 7) return ACI_ERROR_MISSING_PARM;
    AciLockInfo record;
    std::memcpy(&record, reply.Data(), 7);
    // A one-key lock travels as a two-key lock whose second key is FF.
    if (record.readLock == 2 && record.readKey2 == 0xFF) {
        record.readLock = 1;
        record.readKey2 = 0;
    }
    if (record.writeLock == 2 && record.writeKey2 == 0xFF) {
        record.writeLock = 1;
        record.writeKey2 = 0;
    }
    *info = record;
    return 0;
}

int32_t SetFileLock(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path, int32_t selector,
                    int32_t lock, uint8_t keyCount, uint8_t key1, uint8_t key2) {
    if (path == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(path, 253);
    uint8_t code = 0;
    // The length is checked first, so LockCode, which may rewrite key2, runs only for an accepted
    // path.
    if (n > 253 || !LockCode(selector, lock != 0, keyCount, &key2, &code)) return ACI_ERROR_PARM;
    uint8_t data[kFrameMax];
    // The frame holds key1, then key2 (FF after a one-key lock), then the path. The lock code goes
    // in P2.
    data[0] = key1;
    data[1] = key2;
    std::memcpy(data + 2, path, n);
    Reply reply;
    return Send(ch, sw, fileError, kSetFileLock, code, data, 2 + n, 0, &reply);
}

int32_t FileRead(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer,
                 uint8_t count) {
    // 254 is the most data a 255-byte reply can hold beside its file error byte.
    if (BadFileNumber(fileNumber) || buffer == nullptr || count > 254) return ACI_ERROR_PARM;
    return ExactRead(ch, sw, fileError, kFileRead, fileNumber, nullptr, 0, buffer, count);
}

int32_t FileReadUser2(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer,
                      uint8_t count) {
    if (BadFileNumber(fileNumber) || buffer == nullptr || count > 254) return ACI_ERROR_PARM;
    return ExactRead(ch, sw, fileError, kFileReadUser2, fileNumber, nullptr, 0, buffer, count);
}

int32_t FileReadLong(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t* value) {
    if (BadFileNumber(fileNumber) || value == nullptr) return ACI_ERROR_PARM;
    uint8_t bytes[4];
    int32_t result = ReadFour(ch, sw, fileError, kFileReadLong, fileNumber, bytes);
    if (result == 0) *value = GetBE32(bytes);
    return result;
}

int32_t FileReadSingle(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, float* value) {
    if (BadFileNumber(fileNumber) || value == nullptr) return ACI_ERROR_PARM;
    uint8_t bytes[4];
    int32_t result = ReadFour(ch, sw, fileError, kFileReadSingle, fileNumber, bytes);
    if (result == 0) {
        // The four bytes are a float's bit pattern, high byte first. memcpy moves the bits without
        // conversion, so 3F 80 00 00 gives 1.0 with IEEE-754 single-precision floats.
        const auto bits = static_cast<uint32_t>(GetBE32(bytes));
        std::memcpy(value, &bits, 4);
    }
    return result;
}

int32_t FileReadUser(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, uint8_t* buffer,
                     uint8_t* length) {
    if (BadFileNumber(fileNumber) || buffer == nullptr || length == nullptr) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = SendNothing(ch, sw, fileError, kFileReadUser, static_cast<uint8_t>(fileNumber), &reply);
    if (result != 0) return result;
    uint32_t n = reply.Size();
    // *length is the room in buffer on entry. A longer record is cut to that many bytes with
    // ACI_ERROR_OVERFLOW; for example, room 10 and a 15-byte record store 10.
    if (n > *length) {
        n = *length;
        result = ACI_ERROR_OVERFLOW;
    }
    std::memcpy(buffer, reply.Data(), n);
    *length = static_cast<uint8_t>(n);
    return result;
}

int32_t FileReadString(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, char* buffer,
                       uint8_t size) {
    // A size of 0 leaves no room even for the NUL.
    if (BadFileNumber(fileNumber) || buffer == nullptr || size == 0) return ACI_ERROR_PARM;
    // One byte is held back for the NUL: size 20 lets FileReadUser store at most 19.
    uint8_t stored = static_cast<uint8_t>(size - 1);
    int32_t result = FileReadUser(ch, sw, fileError, fileNumber, reinterpret_cast<uint8_t*>(buffer), &stored);
    // The NUL goes after the stored bytes on success and after a cut. On any other failure, buffer
    // is not terminated.
    if (result == 0 || result == ACI_ERROR_OVERFLOW) buffer[stored] = '\0';
    return result;
}

int32_t FileReadLine(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, char* buffer,
                     uint8_t size) {
    if (BadFileNumber(fileNumber) || buffer == nullptr) return ACI_ERROR_PARM;
    Reply reply;
    int32_t result = SendNothing(ch, sw, fileError, kFileReadLine, static_cast<uint8_t>(fileNumber), &reply);
    if (result != 0) return result;
    // A line is never cut: one that does not fit beside its NUL is not stored at all.
    if (reply.Size() >= size) return ACI_ERROR_OVERFLOW;
    // Example: size 10 takes a line of at most 9 characters, followed by the NUL at buffer[9]. A
    // size of 0 makes every reply overflow.
    std::memcpy(buffer, reply.Data(), reply.Size());
    buffer[reply.Size()] = '\0';
    return 0;
}

int32_t FileWriteLong(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, int32_t value) {
    if (BadFileNumber(fileNumber)) return ACI_ERROR_PARM;
    uint8_t data[5];
    // EncodeLong chooses the form, so n is 2, 3 or 5.
    const uint32_t n = EncodeLong(value, data);
    return WriteBytes(ch, sw, fileError, fileNumber, data, n);
}

int32_t FileWriteSingle(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, float value) {
    if (BadFileNumber(fileNumber)) return ACI_ERROR_PARM;
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    // Tag 4 followed by the float's bit pattern, high byte first, makes five bytes in all.
    uint8_t data[5] = {4};
    PutBE32(data + 1, static_cast<int32_t>(bits));
    return WriteBytes(ch, sw, fileError, fileNumber, data, 5);
}

int32_t FileWriteUser(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const uint8_t* data,
                      uint8_t count) {
    // The limit of 253 keeps the tag, count and data within the 255-byte frame.
    if (BadFileNumber(fileNumber) || data == nullptr || count > 253) return ACI_ERROR_PARM;
    uint8_t frame[kFrameMax];
    frame[0] = 5;
    frame[1] = count;
    std::memcpy(frame + 2, data, count);
    return WriteBytes(ch, sw, fileError, fileNumber, frame, 2u + count);
}

int32_t FileWriteString(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const char* text) {
    if (BadFileNumber(fileNumber) || text == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(text, 254);
    if (n > 254) return ACI_ERROR_PARM;
    // The text goes out without its NUL as a tag-5 record with its length in the count byte.
    return FileWriteUser(ch, sw, fileError, fileNumber, reinterpret_cast<const uint8_t*>(text), static_cast<uint8_t>(n));
}

int32_t FileWrite(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const uint8_t* data,
                  uint8_t count) {
    if (BadFileNumber(fileNumber) || data == nullptr) return ACI_ERROR_PARM;
    // The data go out raw with no tag byte, from 0 to 255 bytes.
    return WriteBytes(ch, sw, fileError, fileNumber, data, count);
}

int32_t FilePrint(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber, const char* text) {
    if (BadFileNumber(fileNumber) || text == nullptr) return ACI_ERROR_PARM;
    const uint32_t n = TextLength(text, 254);
    if (n > 254) return ACI_ERROR_PARM;
    // The text goes out raw, with no tag byte and no NUL.
    return WriteBytes(ch, sw, fileError, fileNumber, reinterpret_cast<const uint8_t*>(text), n);
}

}  // namespace nvaci::files
