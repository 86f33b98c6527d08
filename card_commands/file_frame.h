// The card's file commands (instruction 0x18, the sub-command in P1): argument checks, the
// encoding of each sub-command's data, the file error byte and the decoding of the replies.
// Free of platform calls, so the native build tests them; the DLL's exports validate the
// handle and call these with the handle's channel.
#pragma once

#include <cstdint>

#include "aci_engine.h"

namespace nvaci::files {

constexpr uint8_t kFileIns = 0x18;

// File error bytes the interface sets itself.
constexpr uint8_t kInvalidAccess = ACI_FILEERR_INVALID_ACCESS;
constexpr uint8_t kCommsError = ACI_FILEERR_COMMS_ERROR;

// Sub-commands (P1).
enum SubCommand : uint8_t {
    kMkDir = 0x80, kRmDir = 0x81, kChDir = 0x82, kCurDir = 0x83, kDirCount = 0x84,
    kDirFile = 0x85, kEraseFile = 0x86, kRename = 0x87, kOpenFile = 0x89, kCloseFile = 0x8A,
    kCloseAllFiles = 0x8B, kFileLength = 0x8D, kGetFilepos = 0x8E, kSetFilepos = 0x8F,
    kQueryEof = 0x90, kFileGet = 0x91, kFileGetPos = 0x92, kFilePut = 0x93, kFilePutPos = 0x94,
    kFileRead = 0x97, kFileReadLong = 0x98, kFileReadSingle = 0x99, kFileReadUser = 0x9A,
    kFileReadUser2 = 0x9B, kFileReadLine = 0x9C, kFileWrite = 0xA2, kSetFileLock = 0xA7,
    kGetLockInfo = 0xA8, kGetAttr = 0xA9,
};

// The mode byte an open sends as P2, from the caller's mode byte: share bits inverted, mode
// and access filled in. False when the combination is refused before anything is sent.
bool OpenModeByte(uint8_t callerMode, uint8_t* p2);

// The lock code (P2 of 0xA7) of a lock change, or false when the arguments are refused. A
// lock with one key becomes a two-key lock whose second key is FF.
bool LockCode(int32_t selector, bool lock, uint8_t keyCount, uint8_t* key2, uint8_t* code);

// The tagged form of a 32-bit integer (tag 1, 2 or 3 and the value); returns its length.
uint32_t EncodeLong(int32_t value, uint8_t out[5]);

int32_t MkDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path);
int32_t RmDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path);
int32_t ChDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path);
int32_t CurDir(const Channel& ch, uint16_t* sw, uint8_t* fileError, char* buffer, uint8_t size);
int32_t Rename(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* oldName,
               const char* newName);
int32_t DirCount(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* spec,
                 uint16_t* count);
int32_t DirFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* spec,
                uint16_t entry, char* buffer, uint8_t size);
int32_t GetAttr(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path,
                uint16_t* attributes);
int32_t EraseFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path);
int32_t OpenFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path,
                 uint8_t mode, uint16_t recordLength, uint16_t* fileNumber);
int32_t CloseFile(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber);
int32_t CloseAllFiles(const Channel& ch, uint16_t* sw, uint8_t* fileError);

int32_t FileLength(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                   int32_t* length);
int32_t GetFilepos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                   int32_t* position);
int32_t SetFilepos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                   int32_t position);
int32_t QueryEof(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                 int32_t* atEnd);
int32_t FileGet(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                uint8_t* buffer, uint8_t count);
int32_t FileGetPos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                   int32_t position, uint8_t* buffer, uint8_t count);
int32_t FilePut(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                const uint8_t* data, uint8_t count);
int32_t FilePutPos(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                   int32_t position, const uint8_t* data, uint8_t count);
int32_t GetLockInfo(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path,
                    AciLockInfo* info);
int32_t SetFileLock(const Channel& ch, uint16_t* sw, uint8_t* fileError, const char* path,
                    int32_t selector, int32_t lock, uint8_t keyCount, uint8_t key1, uint8_t key2);
int32_t FileRead(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                 uint8_t* buffer, uint8_t count);
int32_t FileReadLong(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                     int32_t* value);
int32_t FileReadSingle(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                       float* value);
int32_t FileReadString(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                       char* buffer, uint8_t size);
int32_t FileReadUser(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                     uint8_t* buffer, uint8_t* length);
int32_t FileReadUser2(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                      uint8_t* buffer, uint8_t count);
int32_t FileReadLine(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                     char* buffer, uint8_t size);
int32_t FileWriteLong(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                      int32_t value);
int32_t FileWriteSingle(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                        float value);
int32_t FileWriteUser(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                      const uint8_t* data, uint8_t count);
int32_t FileWriteString(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                        const char* text);
int32_t FileWrite(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                  const uint8_t* data, uint8_t count);
int32_t FilePrint(const Channel& ch, uint16_t* sw, uint8_t* fileError, uint16_t fileNumber,
                  const char* text);

}  // namespace nvaci::files
