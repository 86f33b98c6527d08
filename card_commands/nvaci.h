/*
 * nvaci.h - public interface of the card command interface nvaci.dll.
 *
 * A card handle (AciHandle) sits on top of an open reader handle of the reader interface
 * (nvtal.h) and carries the card's own command set: its state and version, EEPROM,
 * application identifier, echo, encrypted sessions, generic typed transactions and (at
 * ordinals 19 to 53) its file system.
 *
 * Every export returns a 32-bit result code: 0 for success, an ACI_ERROR_... code, a reader
 * interface code (TAL_ERROR_..., passed on unchanged except TAL_ERROR_PARM), or
 * ACI_ERROR_BASE_SW plus a card status word. Status words are 16 bits, SW1 in the high byte.
 *
 * Linking: nvaci.def exports all 57 functions by name at fixed ordinals 1 to 57.
 */
#ifndef NVACI_H_INCLUDED
#define NVACI_H_INCLUDED

#include <stdint.h>

#include "nvtal.h"

#if defined(_WIN32)
#define NVACI_API __stdcall
#else
#define NVACI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. The success code is spelt ACI_NOERROR here because the platform headers
 * define a NOERROR macro of their own; its value is 0 either way. */
#define ACI_NOERROR            0
#define ACI_ERROR_PARM         0x2000000 /* null or invalid handle or argument; refused descriptor */
#define ACI_ERROR_MISC         0x2000001 /* general failure of the card-reader library            */
#define ACI_ERROR_MEM          0x2000002 /* out of memory                                         */
#define ACI_ERROR_OVERFLOW     0x2000003 /* caller's buffer too small for the returned text/data  */
#define ACI_ERROR_TRANS_FAILED 0x2000004 /* the card answered with a failure status word          */
#define ACI_ERROR_MISSING_PARM 0x2000005 /* the reply is too short                                */
#define ACI_ERROR_INVALID_FILE 0x2000006 /* (never produced)                                      */
#define ACI_ERROR_BASE_SW      0x4000000 /* plus a card status word                               */

/* Status words the interface itself interprets. */
#define ACI_SW_COMMAND_OK 0x9000 /* CommandOK */
#define ACI_SW_LE_WARNING 0x6100 /* LeWarning: 0x61 followed by the data length */

/* Card states. */
#define ACI_STATE_NEW  0
#define ACI_STATE_LOAD 1
#define ACI_STATE_TEST 2
#define ACI_STATE_RUN  3

/* Session encryption algorithms. */
#define ACI_ENC_SG_LFSR     0x11
#define ACI_ENC_SG_LFSR_CRC 0x12
#define ACI_ENC_DES         0x21
#define ACI_ENC_DES3        0x22

/* Lc and Le arguments of NVAciTransaction2. */
#define ACI_LC_AUTO    0xFFFF /* as many data bytes as the parameters serialise to (at most 255) */
#define ACI_LE_AUTO    0xFFFF /* 0 after a variable-length last parameter, else the total        */
#define ACI_LE_DISABLE 0xFFFE /* no Le byte                                                       */

/* Open mode byte of NVAciOpenFile: one mode, one access and one share value added up. A mode
   or access of 0 is filled in from the other; no share bits lock the file for both. */
#define ACI_FILE_BINARY 0x20
#define ACI_FILE_INPUT  0x30
#define ACI_FILE_OUTPUT 0x40
#define ACI_FILE_RANDOM 0x50
#define ACI_FILE_APPEND 0x60
#define ACI_FILE_ACCESS_READ      4
#define ACI_FILE_ACCESS_WRITE     8
#define ACI_FILE_ACCESS_READWRITE 12
#define ACI_FILE_SHARED        3
#define ACI_FILE_LOCKREAD      2
#define ACI_FILE_LOCKWRITE     1
#define ACI_FILE_LOCKREADWRITE 0

/* Attribute word of NVAciGetAttr. */
#define ACI_ATTR_DIRECTORY      0x10
#define ACI_ATTR_CARDFILE       0x40
#define ACI_ATTR_CARDDIRECTORY  0x50

/* Lock selectors of NVAciSetFileLock, and the lock kinds and custom lock states of
   AciLockInfo. */
#define ACI_LOCK_CUSTOM    0
#define ACI_LOCK_READ      4
#define ACI_LOCK_WRITE     8
#define ACI_LOCK_READWRITE 12
#define ACI_LOCKINFO_ALLOWED   0
#define ACI_LOCKINFO_KEYED1    1
#define ACI_LOCKINFO_KEYED2    2
#define ACI_LOCKINFO_FORBIDDEN 3
#define ACI_CUSTOMLOCK_ALLOWED  0
#define ACI_CUSTOMLOCK_UNLOCKED 1
#define ACI_CUSTOMLOCK_LOCKED   2

/* File error bytes (0: no error). The interface itself sets two of them: ACI_FILEERR_COMMS_ERROR
   for a reply without data and ACI_FILEERR_INVALID_ACCESS for an open mode that it refuses
   before sending; the card sends the others. */
typedef enum AciFileError {
    ACI_FILEERR_OK = 0,
    ACI_FILEERR_INVALID_DRIVE = 1,
    ACI_FILEERR_BAD_FILENAME = 2,
    ACI_FILEERR_BAD_FILENUM = 3,
    ACI_FILEERR_FILE_NOT_FOUND = 4,
    ACI_FILEERR_FILE_NOT_OPEN = 5,
    ACI_FILEERR_OPEN_ERROR = 6,
    ACI_FILEERR_SEEK_ERROR = 7,
    ACI_FILEERR_READ_ERROR = 8,
    ACI_FILEERR_WRITE_ERROR = 9,
    ACI_FILEERR_CLOSE_ERROR = 10,
    ACI_FILEERR_INVALID_MODE = 11,
    ACI_FILEERR_INVALID_ACCESS = 12,
    ACI_FILEERR_RENAME_ERROR = 13,
    ACI_FILEERR_ACCESS_DENIED = 14,
    ACI_FILEERR_SHARING_VIOLATION = 15,
    ACI_FILEERR_FILE_ALREADY_EXISTS = 16,
    ACI_FILEERR_NOT_DATA_FILE = 17,
    ACI_FILEERR_NOT_DIRECTORY = 18,
    ACI_FILEERR_DIR_NOT_EMPTY = 19,
    ACI_FILEERR_BAD_FILE_CHAIN = 20,
    ACI_FILEERR_FILE_OPEN = 21,
    ACI_FILEERR_NAME_TOO_LONG = 22,
    ACI_FILEERR_RECORD_TOO_LONG = 23,
    ACI_FILEERR_TOO_MANY_OPEN_FILES = 24,
    ACI_FILEERR_TOO_MANY_CARD_FILES = 25,
    ACI_FILEERR_COMMS_ERROR = 26,
    ACI_FILEERR_REMOTE_FILE = 27,
    ACI_FILEERR_NOT_REMOTE_FILE = 28,
    ACI_FILEERR_RECURSIVE_RENAME = 29,
    ACI_FILEERR_INVALID_FROM_KEYBOARD = 30,
    ACI_FILEERR_BAD_PARAMETER = 31,
    ACI_FILEERR_OUT_OF_MEMORY = 32,
    ACI_FILEERR_NO_FILE_SYSTEM = 33,
    ACI_FILEERR_UNEXPECTED_ERROR = 34,
    ACI_FILEERR_NOT_IMPLEMENTED = 35,
    ACI_FILEERR_TOO_MANY_CUSTOM_LOCKS = 36
} AciFileError;

/* Opaque card handle. */
typedef struct AciHandle AciHandle;

/* Parameter descriptor types. */
typedef enum AciParamType {
    ACI_BYTE = 0,           /* value form: 1 byte                                            */
    ACI_INTEGER = 1,        /* value form: 2 bytes big-endian, received zero-extended          */
    ACI_LONG = 2,           /* value form: 4 bytes big-endian                                */
    ACI_STRING = 3,         /* sized form, last only: text without NUL; receives size-1 + NUL */
    ACI_FIXED_STRING = 4,   /* sized form: size bytes, text padded with zeros                 */
    ACI_BYTES = 5,          /* sized form: exactly size bytes both ways                      */
    ACI_BUFFER = 6,         /* counted form, only parameter: count bytes; receives up to max  */
    ACI_BLOCK = 7,          /* sized form; as the last parameter it receives the rest of the
                               reply, up to 255 bytes, so its buffer must hold 255 bytes      */
    ACI_NONE = 8,           /* nothing                                                       */
    ACI_SINGLE = 9,         /* value form: the float's 32 bits, big-endian                   */
    ACI_COUNTED_STRING = 10,/* counted form, last only: count bytes; receives up to max       */
    ACI_FIXED_BYTES = 11    /* sized form: as ACI_FIXED_STRING                               */
} AciParamType;

/* The 16-byte parameter descriptor; a binary interface between libraries, packed. */
#pragma pack(push, 1)
typedef struct AciParamSized {
    uint8_t size;
    void* data;
} AciParamSized;
typedef struct AciParamCounted {
    uint8_t max;
    uint8_t count;
    void* data;
} AciParamCounted;
typedef struct AciParam {
    int32_t type;
    union {
        int32_t value;       /* ACI_BYTE, ACI_INTEGER, ACI_LONG */
        float single;        /* ACI_SINGLE                      */
        AciParamSized sized;
        AciParamCounted counted;
        uint8_t raw[12];
    } u;
} AciParam;
/* Lock record of a card file (filled by NVAciGetLockInfo). */
typedef struct AciLockInfo {
    uint8_t readLock;
    uint8_t writeLock;
    uint8_t customLock;
    uint8_t readKey1;
    uint8_t readKey2;
    uint8_t writeKey1;
    uint8_t writeKey2;
} AciLockInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(AciParam) == 16, "AciParam is 16 bytes");
static_assert(sizeof(AciLockInfo) == 7, "AciLockInfo is 7 bytes");
#endif

/* ---- handles ---------------------------------------------------------------------------- */
/* 1 */  int32_t NVACI_API NVAciAttach(TalReader* reader, AciHandle** handle);
/* 2 */  int32_t NVACI_API NVAciDetach(AciHandle* handle);
/* 56 */ int32_t NVACI_API NVAciCreateHandle(AciHandle** handle);
/* 57 */ int32_t NVACI_API NVAciAttachHandle(TalReader* reader, AciHandle* handle);

/* ---- session keys ----------------------------------------------------------------------- */
/* 3 */  int32_t NVACI_API NVAciSetKey(AciHandle* handle, int32_t keyNumber, const uint8_t* key,
                                       uint8_t length);
/* 4 */  int32_t NVACI_API NVAciSetPoly(AciHandle* handle, uint32_t polyA, uint32_t polyS);
/* 5 */  int32_t NVACI_API NVAciReadKeyFile(AciHandle* handle, const char* path);

/* ---- generic transactions --------------------------------------------------------------- */
/* 6 */  int32_t NVACI_API NVAciTransaction(AciHandle* handle, uint8_t cla, uint8_t ins,
                                            AciParam* params, uint8_t count, uint16_t* sw);
/* 7 */  int32_t NVACI_API NVAciTransaction2(AciHandle* handle, uint8_t cla, uint8_t ins,
                                             uint8_t p1, uint8_t p2, uint16_t lc, uint16_t le,
                                             AciParam* params, uint8_t count, uint16_t* sw);

/* ---- built-in commands ------------------------------------------------------------------ */
/* 8 */  int32_t NVACI_API NVAciGetState(AciHandle* handle, uint16_t* sw, uint8_t* state,
                                         uint16_t* version);
/* 9 */  int32_t NVACI_API NVAciEepromSize(AciHandle* handle, uint16_t* sw, uint16_t* start,
                                           uint16_t* size);
/* 10 */ int32_t NVACI_API NVAciClearEeprom(AciHandle* handle, uint16_t* sw, uint16_t address,
                                            uint16_t length);
/* 11 */ int32_t NVACI_API NVAciWriteEeprom(AciHandle* handle, uint16_t* sw, uint16_t address,
                                            const uint8_t* data, uint8_t length);
/* 12 */ int32_t NVACI_API NVAciReadEeprom(AciHandle* handle, uint16_t* sw, uint16_t address,
                                           uint8_t* buffer, uint8_t length);
/* 13 */ int32_t NVACI_API NVAciEepromCRC(AciHandle* handle, uint16_t* sw, uint16_t address,
                                          uint16_t length, uint16_t* crc);
/* 14 */ int32_t NVACI_API NVAciSetState(AciHandle* handle, uint16_t* sw, uint8_t state);
/* 15 */ int32_t NVACI_API NVAciGetApplicationID(AciHandle* handle, uint16_t* sw, char* buffer,
                                                 uint8_t size);
/* 16 */ int32_t NVACI_API NVAciStartEncryption(AciHandle* handle, uint16_t* sw, uint8_t algorithm,
                                                uint8_t keyNumber, uint32_t random);
/* 17 */ int32_t NVACI_API NVAciEndEncryption(AciHandle* handle, uint16_t* sw);
/* 18 */ int32_t NVACI_API NVAciEcho(AciHandle* handle, uint16_t* sw, uint8_t increment,
                                     char* string);
/* 54 */ int32_t NVACI_API NVAciGetStateVersion(AciHandle* handle, uint16_t* sw, uint8_t* state,
                                                uint16_t* version, char* text,
                                                uint32_t* capacity);
/* 55 */ int32_t NVACI_API NVAciStartProEncryption(AciHandle* handle, uint16_t* sw,
                                                   uint8_t* algorithm, uint8_t keyNumber,
                                                   uint32_t random1, uint32_t random2);

/* ---- file system (each takes the handle, the status word and the file error byte) -------- */
/* 19 */ int32_t NVACI_API NVAciMkDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path);
/* 20 */ int32_t NVACI_API NVAciRmDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path);
/* 21 */ int32_t NVACI_API NVAciChDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path);
/* 22 */ int32_t NVACI_API NVAciCurDir(AciHandle* handle, uint16_t* sw, uint8_t* fileError, char* buffer,
                                       uint8_t size);
/* 23 */ int32_t NVACI_API NVAciRename(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                       const char* oldName, const char* newName);
/* 24 */ int32_t NVACI_API NVAciDirCount(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                         const char* spec, uint16_t* count);
/* 25 */ int32_t NVACI_API NVAciDirFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                        const char* spec, uint16_t entry, char* buffer, uint8_t size);
/* 26 */ int32_t NVACI_API NVAciGetAttr(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                        const char* path, uint16_t* attributes);
/* 27 */ int32_t NVACI_API NVAciEraseFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError, const char* path);
/* 28 */ int32_t NVACI_API NVAciOpenFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                         const char* path, uint8_t mode, uint16_t recordLength,
                                         uint16_t* fileNumber);
/* 29 */ int32_t NVACI_API NVAciCloseFile(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                          uint16_t fileNumber);
/* 30 */ int32_t NVACI_API NVAciCloseAllFiles(AciHandle* handle, uint16_t* sw, uint8_t* fileError);
/* 31 */ int32_t NVACI_API NVAciFileLength(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                           uint16_t fileNumber, int32_t* length);
/* 32 */ int32_t NVACI_API NVAciGetFilepos(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                           uint16_t fileNumber, int32_t* position);
/* 33 */ int32_t NVACI_API NVAciSetFilepos(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                           uint16_t fileNumber, int32_t position);
/* 34 */ int32_t NVACI_API NVAciQueryEof(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                         uint16_t fileNumber, int32_t* atEnd);
/* 35 */ int32_t NVACI_API NVAciFileGet(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                        uint16_t fileNumber, uint8_t* buffer, uint8_t count);
/* 36 */ int32_t NVACI_API NVAciFileGetPos(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                           uint16_t fileNumber, int32_t position, uint8_t* buffer,
                                           uint8_t count);
/* 37 */ int32_t NVACI_API NVAciFilePut(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                        uint16_t fileNumber, const uint8_t* data, uint8_t count);
/* 38 */ int32_t NVACI_API NVAciFilePutPos(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                           uint16_t fileNumber, int32_t position,
                                           const uint8_t* data, uint8_t count);
/* 39 */ int32_t NVACI_API NVAciGetLockInfo(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                            const char* path, AciLockInfo* info);
/* 40 */ int32_t NVACI_API NVAciSetFileLock(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                            const char* path, int32_t selector, int32_t lock,
                                            uint8_t keyCount, uint8_t key1, uint8_t key2);
/* 41 */ int32_t NVACI_API NVAciFileRead(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                         uint16_t fileNumber, uint8_t* buffer, uint8_t count);
/* 42 */ int32_t NVACI_API NVAciFileReadLong(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                             uint16_t fileNumber, int32_t* value);
/* 43 */ int32_t NVACI_API NVAciFileReadSingle(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                               uint16_t fileNumber, float* value);
/* 44 */ int32_t NVACI_API NVAciFileReadString(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                               uint16_t fileNumber, char* buffer, uint8_t size);
/* 45 */ int32_t NVACI_API NVAciFileReadUser(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                             uint16_t fileNumber, uint8_t* buffer, uint8_t* length);
/* 46 */ int32_t NVACI_API NVAciFileReadUser2(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                              uint16_t fileNumber, uint8_t* buffer, uint8_t count);
/* 47 */ int32_t NVACI_API NVAciFileReadLine(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                             uint16_t fileNumber, char* buffer, uint8_t size);
/* 48 */ int32_t NVACI_API NVAciFileWriteLong(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                              uint16_t fileNumber, int32_t value);
/* 49 */ int32_t NVACI_API NVAciFileWriteSingle(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                                uint16_t fileNumber, float value);
/* 50 */ int32_t NVACI_API NVAciFileWriteUser(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                              uint16_t fileNumber, const uint8_t* data, uint8_t count);
/* 51 */ int32_t NVACI_API NVAciFileWriteString(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                                uint16_t fileNumber, const char* text);
/* 52 */ int32_t NVACI_API NVAciFileWrite(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                          uint16_t fileNumber, const uint8_t* data, uint8_t count);
/* 53 */ int32_t NVACI_API NVAciFilePrint(AciHandle* handle, uint16_t* sw, uint8_t* fileError,
                                          uint16_t fileNumber, const char* text);

#ifdef __cplusplus
}
#endif

#endif /* NVACI_H_INCLUDED */
