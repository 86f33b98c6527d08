// Control interface of the test reader services.
//
// The test services (tsvca.dll, tsvcb.dll, ... built from tsvc_service.cpp) are real reader
// service libraries that nvtal loads through the registry and LoadLibraryA. They keep no state
// of their own: each entry asks tsvcctl.dll for the configuration of its library (by the
// library's upper-case base name) and records the call there. Tests link tsvcctl.dll and
// never load a service library themselves, so nvtal's "already loaded" rule is not disturbed.
#pragma once

#include <cstdint>

#ifdef TSVC_CONTROL_BUILD
#define TSVC_API extern "C" __declspec(dllexport)
#else
#define TSVC_API extern "C" __declspec(dllimport)
#endif

constexpr int TsvcMaxReaders = 8;
constexpr int TsvcMaxOrdinal = 44;  // entry ordinals are below this
constexpr int TsvcReplyMax = 600;

struct TsvcConfig {
    uint16_t version = 0x101;
    // Bytes written by NVRwlGetServiceName (at most 17: a name of 17 characters has no NUL).
    char serviceName[18] = "Test";
    int serviceNameBytes = -1;  // -1: strlen(serviceName) + 1
    int readerCount = 2;        // written by NVRwlGetReaderCount
    // Written by NVRwlGetReaderName; at most 260 bytes are written, without NUL when 260 long.
    char readerNames[TsvcMaxReaders][300] = {"R0", "R1"};
    int fail[TsvcMaxOrdinal] = {};     // non-zero: the entry returns this code at once
    int throwAt[TsvcMaxOrdinal] = {};  // non-zero: the entry throws an int
    int cardPresent = 1;               // answers of entries 22 and 41
    int blockWait = 0;                 // entry 22 waits until TsvcReleaseWait
    uint8_t atr[36] = {3, 0x3B, 0x02, 0x14};
    uint8_t reply[TsvcReplyMax] = {0x90, 0x00};
    int replyLength = 2;
    int reportLength = -1;             // written to *responseLength; -1: the bytes written
    int features = 0x55;
};

// Everything an entry received; fields that an entry does not take stay 0.
struct TsvcCall {
    char library[16];
    int ordinal;
    int a;            // first integer argument: handle or index
    int b;            // second integer argument: timeout, options, value, command length
    int capacity;     // *responseLength on entry to 33
    char text[260];   // the reader argument of 20, 40, 41 (258 bytes copied raw)
    uint8_t data[300];
    int dataLength;   // command bytes of 33
    const void* pointer;  // the AtrRecord or out pointer received
    unsigned threadId;
};

// Forgets every configuration, call, open handle and option.
TSVC_API void TsvcReset();
// Sets the configuration of one library (base name, any case).
TSVC_API void TsvcConfigure(const char* library, const TsvcConfig* config);
TSVC_API int TsvcCallCount();
TSVC_API int TsvcGetCall(int index, TsvcCall* call);
// Options stored by entry 42 for a library and handle (0: service-wide); -1 when never set.
TSVC_API int TsvcStoredOptions(const char* library, int handle);
// Entry 22 with blockWait: waits until a wait has started (true), or the timeout ran out.
TSVC_API int TsvcWaitEntered(int timeoutMs);
TSVC_API void TsvcReleaseWait();

// For the service libraries.
TSVC_API int TsvcGetConfig(const char* library, TsvcConfig* config);
TSVC_API void TsvcRecord(const TsvcCall* call);
TSVC_API int TsvcNewHandle();
TSVC_API void TsvcStoreOptions(const char* library, int handle, int options);
TSVC_API void TsvcBlockInWait();
