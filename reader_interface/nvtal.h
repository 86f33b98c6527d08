/*
 * nvtal.h - public interface of the reader interface library nvtal.dll.
 *
 * One flat interface over every card reader of the machine: reader services (libraries
 * registered under Software\Norvane\NVTAL\DLL) are loaded on the first reader call, their
 * readers are numbered in one sequence and named "<service>:<reader>".
 *
 * Every export returns a 32-bit TAL result code, 0 for success. Buffers that receive a
 * reader name must hold at least TAL_NAME_BUFFER_SIZE (258) bytes; the library always
 * writes the byte at offset 257.
 *
 * Linking: nvtal.def exports ordinals 1 to 22 by name and 98, 99 without a name; the import
 * library libnvtal.dll.a binds all of them by ordinal.
 */
#ifndef NVTAL_H_INCLUDED
#define NVTAL_H_INCLUDED

#include <stdint.h>

#if defined(_WIN32)
#define NVTAL_API __stdcall
#else
#define NVTAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (shared with every reader service). */
#ifndef NOERROR
#define NOERROR 0
#endif
#define TAL_ERROR_PARM          0x1000000 /* null pointer, or not a live reader handle      */
#define TAL_ERROR_UNKOWN_READER 0x1000001 /* no reader of that name or index                */
#define TAL_ERROR_READER_BUSY   0x1000002 /* the reader is already open                     */
#define TAL_ERROR_PROTOCOL      0x1000003 /* status does not fit into the response buffer   */
#define TAL_ERROR_MEM           0x1000004 /* memory allocation failed                       */
#define TAL_ERROR_INITFAILED    0x1000005 /* service library not loadable / entry missing   */
#define TAL_ERROR_MISC          0x1000006 /* any other failure                              */
#define TAL_ERROR_NO_CARD       0x1000007 /* no card in the reader                          */
#define TAL_ERROR_NO_DEFAULT    0x1000008 /* no default reader (never produced)             */
#define TAL_CANCEL              0x1000009 /* the user cancelled the reader dialog           */
#define TAL_ERROR_OVERFLOW      0x100000A /* reply longer than the response buffer, cut     */
#define TAL_ERROR_NOT_SUPPORTED 0x100000B /* the service does not offer the operation       */
#define TAL_ERROR_EXCEPTION     0x100000C /* an unexpected exception reached an export      */

/* Reader names: "<service>:<reader>", copied out cut to 257 characters and a NUL. */
#define TAL_NAME_MAX         257
#define TAL_NAME_BUFFER_SIZE 258
#define TAL_SERVICE_NAME_MAX 16

/* Status word that NVTalTransaction2 reports for a reply without status bytes. */
#define TAL_SW_T1ERROR 0x6786

/* Events of a reader handle's callback. */
#define TAL_EVENT_CONNECTED 1

/* Opaque reader handle, issued by NVTalOpenReader and freed by NVTalCloseReader. */
typedef struct TalReader TalReader;

/* Answer-to-reset record; layout in nvrwl.h. */
typedef struct AtrRecord AtrRecord;

/* Called after every successful connect or reconnect through the handle, on the calling
 * thread, inside the interface lock; it may call back into the library. */
typedef void(NVTAL_API* TalEventCallback)(int event, void* context);

/* 1 */  int32_t NVTAL_API NVTalGetReaderCount(int* count);
/* 2 */  int32_t NVTAL_API NVTalGetReaderName(int index, char* name);
/* 3 */  int32_t NVTAL_API NVTalOpenReader(TalReader** handle, const char* name);
/* 4 */  int32_t NVTAL_API NVTalCloseReader(TalReader* handle);
/* 5 */  int32_t NVTAL_API NVTalWaitCard(TalReader* handle, int timeout);
/* 6 */  int32_t NVTAL_API NVTalConnect(TalReader* handle, AtrRecord* atr);
/* 7 */  int32_t NVTAL_API NVTalReconnect(TalReader* handle, AtrRecord* atr);
/* 8 */  int32_t NVTAL_API NVTalDisconnect(TalReader* handle);
/* 9 */  int32_t NVTAL_API NVTalTransaction(TalReader* handle, const unsigned char* command,
                                           int commandLength, unsigned char* response,
                                           int* responseLength);
/* Stores SERVICE = LIBRARY (upper case) in both hives. A service name of more than 255
 * characters or a library name of more than 1023, which the listing of services could not
 * read back, is refused with TAL_ERROR_PARM and nothing is written. */
/* 10 */ int32_t NVTAL_API NVTalRegisterService(const char* service, const char* library);
/* 11 */ int32_t NVTAL_API NVTalDeregisterService(const char* service);
/* 12 */ int32_t NVTAL_API NVTalSetDefaultReader(const char* name);
/* 13 */ int32_t NVTAL_API NVTalGetDefaultReader(char* name);
/* 14 */ int32_t NVTAL_API NVTalSelectReaderDialog(char* name);
/* 15 */ int32_t NVTAL_API NVTalTransaction2(TalReader* handle, unsigned char cla,
                                            unsigned char ins, unsigned char p1,
                                            unsigned char p2, unsigned char lc,
                                            const unsigned char* data, short le,
                                            unsigned char* response, short* responseLength,
                                            unsigned short* statusWord);
/* 16 */ int32_t NVTAL_API NVTalSetLogFile(TalReader* handle, const char* path);
/* 17 */ int32_t NVTAL_API NVTalGetFeatures(const char* name, int* features);
/* 18 */ int32_t NVTAL_API NVTalCardInReader(const char* name, int value);
/* 19 */ int32_t NVTAL_API NVTalSetOptions(TalReader* handle, int options);
/* 20 */ int32_t NVTAL_API NVTalGetOptions(TalReader* handle, int* options);
/* 21 */ int32_t NVTAL_API NVTalSetOptions2(const char* name, int options);
/* 22 */ int32_t NVTAL_API NVTalGetOptions2(const char* name, int* options);
/* 98, no name */ int32_t NVTAL_API NVTalUnloadServices(void);
/* 99, no name */ int32_t NVTAL_API NVTalSetEventCallback(TalReader* handle,
                                                          TalEventCallback callback,
                                                          void* context);

#ifdef __cplusplus
}
#endif

#endif /* NVTAL_H_INCLUDED */
