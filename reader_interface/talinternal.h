// Module state and internal interfaces of nvtal shared by its source files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "NVLock.h"
#include "NVString.h"
#include "NVVector.h"
#include "nvrwl.h"
#include "nvtal.h"
#include "rwlservice.h"

// The record behind a reader handle.
struct TalReader {
    uint32_t headGuard;
    NVString serviceName;
    RwlService* service;  // null once the services were unloaded under the open handle
    int32_t serviceHandle;
    TalEventCallback callback;
    void* context;
    FILE* log;
    uint32_t tailGuard;
};

constexpr uint32_t TalHeadGuardValue = 0x4C415452;  // "RTAL"
constexpr uint32_t TalTailGuardValue = 0x52444E45;  // "ENDR"

// --- module state -------------------------------------------------------------------------

// Serialises every export; re-entrant. Always taken before TalServiceListLock.
extern NVCriticalSection TalInterfaceLock;

// The module instance handle recorded by the entry point (the dialogs load resources by it).
void* TalModuleInstance();

// --- live reader handles ---------------------------------------------------------------------
// A handle is valid only while its record is registered here and both guard words are set,
// so a foreign or freed pointer is refused without any of its memory being read. The set has
// a lock of its own (innermost of all), so the tests made before the interface lock is taken
// are safe too.

// Registers a new record; false when memory ran out.
bool TalAddLiveReader(TalReader* reader);
void TalRemoveLiveReader(TalReader* reader);
// Registered and both guard words right.
bool TalIsLiveReader(const TalReader* reader);
// Valid and still bound to a loaded service (not orphaned by an unload).
bool TalIsUsableReader(const TalReader* reader);
// Detaches every open handle from its service; the services are about to go.
void TalOrphanLiveReaders();
// Ends a handle's log file with the end line and closes it.
void TalCloseLog(TalReader* reader);

// --- service manager -------------------------------------------------------------------------

extern NVVectorCopy<RwlService*> TalServiceList;
extern NVCriticalSection TalServiceListLock;
extern bool TalStarted;
extern int32_t TalPendingOptions;

// Loads the services on the first call; later calls do nothing until an unload.
int32_t TalEnsureStarted();
void TalLoadServices();
// Terminates and frees every service; the list is empty afterwards.
void TalDeleteServices();
uint32_t TalGetServiceCount();
RwlService* TalGetService(uint32_t index);
// The loaded service of that name (compared in upper case); RwlException otherwise.
RwlService* TalFindService(const NVString& name);
// Splits "<service>:<reader>" (an empty name stands for the default reader, which is written
// back to fullName) and finds the service; RwlException(TAL_ERROR_UNKOWN_READER) otherwise.
RwlService* TalResolveReader(NVString& fullName, NVString* readerPart);
// The service of a reader by its global number, and the service's own number for it.
RwlService* TalServiceOfReader(int index, int* localIndex);
// The reader part as the services receive it: 257 characters, zero-filled, NUL at 257.
NVString TalReaderArgument(const NVString& readerPart);

// The warning box of a service that failed to start (modal, no owner).
void TalShowLoadWarning(const NVString& text);

// --- reader dialogs --------------------------------------------------------------------------

// Lets the user choose a reader, starting with selection; true with the chosen name in
// selection when confirmed, false when cancelled or closed. Called under the interface lock.
bool TalSelectReader(NVString& selection);

// --- guarded call frame ----------------------------------------------------------------------

// Holds the interface lock for the whole call and turns exceptions into result codes.
template <class Work>
int32_t TalLockedCall(Work&& work) noexcept {
    try {
        NVLockGuard guard(TalInterfaceLock);
        try {
            return work();
        } catch (const RwlException& e) {
            return e.code;
        }
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

// The same frame for the calls that use readers: the services are started first (a failed
// start is not reported; the call then sees fewer services or none).
template <class Work>
int32_t TalGuardedCall(Work&& work) noexcept {
    return TalLockedCall([&]() -> int32_t {
        TalEnsureStarted();
        return work();
    });
}
