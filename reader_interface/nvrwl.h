/*
 * nvrwl.h - the entry table that every reader service library implements.
 *
 * nvtal loads a registered service with LoadLibraryA and binds its entries with
 * GetProcAddress by ordinal only (the names below are those a service should export).
 * Every entry returns 0 or a TAL result code of nvtal.h.
 *
 * Base entries (must all be exported): 1, 2, 10 to 13, 20 to 22, 30 to 33.
 * Entries 40 to 43 are bound only when NVRwlGetServiceVersion reports 0x101 or more, and
 * must then all be exported.
 */
#ifndef NVRWL_H_INCLUDED
#define NVRWL_H_INCLUDED

#include "nvtal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Answer to reset, 36 bytes: a length byte and up to 35 bytes. */
struct AtrRecord {
    unsigned char length;
    unsigned char bytes[35];
};

#define NVRWL_ATR_MAX 35

/* Ordinals of the entry table. */
#define NVRWL_ORD_INIT              1
#define NVRWL_ORD_TERM              2
#define NVRWL_ORD_GETSERVICENAME    10
#define NVRWL_ORD_GETSERVICEVERSION 11
#define NVRWL_ORD_GETREADERCOUNT    12
#define NVRWL_ORD_GETREADERNAME     13
#define NVRWL_ORD_OPENREADER        20
#define NVRWL_ORD_CLOSEREADER       21
#define NVRWL_ORD_WAITCARD          22
#define NVRWL_ORD_CONNECT           30
#define NVRWL_ORD_RECONNECT         31
#define NVRWL_ORD_DISCONNECT        32
#define NVRWL_ORD_TRANSACTION       33
#define NVRWL_ORD_GETFEATURES       40
#define NVRWL_ORD_CARDINREADER      41
#define NVRWL_ORD_SETOPTIONS        42
#define NVRWL_ORD_GETOPTIONS        43

/* A service of this version or above offers entries 40 to 43. */
#define NVRWL_VERSION_EXTENDED 0x101

/* Buffer sizes that nvtal passes (all zero-filled before the call). */
#define NVRWL_SERVICE_NAME_BUFFER 17  /* name of at most 16 characters and its NUL     */
#define NVRWL_READER_NAME_BUFFER  260 /* NVRwlGetReaderName                            */
#define NVRWL_READER_ARG_BUFFER   258 /* reader argument of entries 20, 40 and 41      */

/* Entry points as a service exports them. */
int32_t NVTAL_API NVRwlInit(void);
int32_t NVTAL_API NVRwlTerm(void);
int32_t NVTAL_API NVRwlGetServiceName(char* name);
int32_t NVTAL_API NVRwlGetServiceVersion(unsigned short* version);
int32_t NVTAL_API NVRwlGetReaderCount(int* count);
int32_t NVTAL_API NVRwlGetReaderName(int index, char* name);
int32_t NVTAL_API NVRwlOpenReader(int* handle, char* reader);
int32_t NVTAL_API NVRwlCloseReader(int handle);
int32_t NVTAL_API NVRwlWaitCard(int handle, int timeout);
int32_t NVTAL_API NVRwlConnect(int handle, AtrRecord* atr);
int32_t NVTAL_API NVRwlReconnect(int handle, AtrRecord* atr);
int32_t NVTAL_API NVRwlDisconnect(int handle);
int32_t NVTAL_API NVRwlTransaction(int handle, const unsigned char* command, int commandLength,
                                   unsigned char* response, int* responseLength);
int32_t NVTAL_API NVRwlGetFeatures(const char* reader, int* features);
int32_t NVTAL_API NVRwlCardInReader(const char* reader, int value);
int32_t NVTAL_API NVRwlSetOptions(int handle, int options);
int32_t NVTAL_API NVRwlGetOptions(int handle, int* options);

/* The same entries as pointer types, for binding by ordinal. */
typedef int32_t(NVTAL_API* NVRwlInitFn)(void);
typedef int32_t(NVTAL_API* NVRwlTermFn)(void);
typedef int32_t(NVTAL_API* NVRwlGetServiceNameFn)(char*);
typedef int32_t(NVTAL_API* NVRwlGetServiceVersionFn)(unsigned short*);
typedef int32_t(NVTAL_API* NVRwlGetReaderCountFn)(int*);
typedef int32_t(NVTAL_API* NVRwlGetReaderNameFn)(int, char*);
typedef int32_t(NVTAL_API* NVRwlOpenReaderFn)(int*, char*);
typedef int32_t(NVTAL_API* NVRwlCloseReaderFn)(int);
typedef int32_t(NVTAL_API* NVRwlWaitCardFn)(int, int);
typedef int32_t(NVTAL_API* NVRwlConnectFn)(int, AtrRecord*);
typedef int32_t(NVTAL_API* NVRwlReconnectFn)(int, AtrRecord*);
typedef int32_t(NVTAL_API* NVRwlDisconnectFn)(int);
typedef int32_t(NVTAL_API* NVRwlTransactionFn)(int, const unsigned char*, int, unsigned char*, int*);
typedef int32_t(NVTAL_API* NVRwlGetFeaturesFn)(const char*, int*);
typedef int32_t(NVTAL_API* NVRwlCardInReaderFn)(const char*, int);
typedef int32_t(NVTAL_API* NVRwlSetOptionsFn)(int, int);
typedef int32_t(NVTAL_API* NVRwlGetOptionsFn)(int, int*);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(AtrRecord) == 36, "AtrRecord is 36 bytes");
#endif

#endif /* NVRWL_H_INCLUDED */
