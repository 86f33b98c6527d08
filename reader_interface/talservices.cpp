// The service manager: loads the registered reader services, numbers their readers and
// resolves reader names.
#include "talinternal.h"
#include "talregistry.h"

// Loads the services once, under the interface lock that every reader call shares. An exception
// out of TalLoadServices returns before TalStarted is set: an RwlException gives its own code and
// anything else gives TAL_ERROR_EXCEPTION. The next call therefore tries the whole load again.
int32_t TalEnsureStarted() {
    NVLockGuard guard(TalInterfaceLock);
    if (TalStarted) {
        return 0;
    }
    try {
        TalLoadServices();
    } catch (const RwlException& e) {
        return e.code;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
    // Started even when some or all services failed: no retry until the next unload.
    TalStarted = true;
    return 0;
}

// Each library has its own try block, so one failing DLL does not stop the ones after it. Every
// service is built with the same TalPendingOptions.
void TalLoadServices() {
    NVLockGuard guard(TalServiceListLock);
    NVVectorCopy<NVString> libraries = TalReadServiceDlls();
    for (uint32_t i = 0; i < libraries.GetCount(); ++i) {
        const NVString& library = libraries.GetAt(i);
        try {
            RwlService* service = new RwlServiceDll(library, TalPendingOptions);
            // The count before Add is the index the new entry should take; the check below
            // compares that entry with the pointer just added.
            uint32_t slot = TalServiceList.GetCount();
            TalServiceList.Add(service);
            if (TalServiceList.GetAt(slot) != service) {
                // The list could not hold it: a service nobody can reach must not stay loaded.
                TalServiceList.RemoveAt(slot);
                delete service;
            }
        } catch (const RwlException& e) {
            if (e.code == TAL_CANCEL || e.code == TAL_ERROR_INITFAILED) {
                continue;  // already loaded, or not a loadable service: skipped silently
            }
            // The warning box is modal and is shown while the list lock is held. When called from
            // TalEnsureStarted, the interface lock is held too, so other threads' reader calls
            // wait until the box is dismissed.
            TalShowLoadWarning(NVString("Failed to load card reader DLL ") + library +
                               NVString("! Error code(0x") +
                               NVString(static_cast<unsigned>(e.code), true));
        } catch (...) {
            TalShowLoadWarning(NVString("Failed to load card reader DLL for unknown reasons!"));
        }
    }
}

// Each entry is taken out of the list before it is deleted. A destructor that throws can therefore
// leave no stale pointer behind, and the loop still ends.
void TalDeleteServices() {
    NVLockGuard guard(TalServiceListLock);
    while (TalServiceList.GetCount() > 0) {
        RwlService* service = TalServiceList.GetAt(0);
        TalServiceList.RemoveAt(0);
        try {
            delete service;
        } catch (...) {
            // the entry is out of the list already; the next one follows
        }
    }
}

// The lock covers only this single read, so the count can change before the caller uses it.
uint32_t TalGetServiceCount() {
    NVLockGuard guard(TalServiceListLock);
    return TalServiceList.GetCount();
}

RwlService* TalGetService(uint32_t index) {
    NVLockGuard guard(TalServiceListLock);
    return TalServiceList.GetAt(index);
}

// Both names are upper-cased, so the match ignores case. Null entries are skipped and the first
// match in list order wins. A miss throws instead of returning null.
RwlService* TalFindService(const NVString& name) {
    NVLockGuard guard(TalServiceListLock);
    NVString wanted = name.ToUpper();
    for (uint32_t i = 0; i < TalServiceList.GetCount(); ++i) {
        RwlService* service = TalServiceList.GetAt(i);
        if (service != nullptr && service->Name().ToUpper() == wanted) {
            return service;
        }
    }
    throw RwlException(TAL_ERROR_UNKOWN_READER);
}

// An empty fullName is replaced in place by the default reader, so the caller sees that name. For
// example, "Serial:COM2" gives service "Serial" and reader part "COM2", while "Serial" alone gives
// an empty reader part. Tokens after the second are ignored, and readerPart must not be null.
RwlService* TalResolveReader(NVString& fullName, NVString* readerPart) {
    if (fullName.GetLength() == 0) {
        fullName = TalReadDefaultReader();
    }
    NVVectorCopy<NVString> tokens = fullName.Split(":");
    if (tokens.GetCount() == 0) {
        throw RwlException(TAL_ERROR_UNKOWN_READER);
    }
    *readerPart = tokens.GetCount() >= 2 ? tokens.GetAt(1) : NVString();
    return TalFindService(tokens.GetAt(0));
}

// Readers are numbered across services in list order, each service taking the next block of
// indexes. With counts 3 and 2, index 4 gives remaining 4-3=1, which is below 2, so the result is
// the second service with local index 1. Null services add no readers.
RwlService* TalServiceOfReader(int index, int* localIndex) {
    uint32_t remaining = static_cast<uint32_t>(index);
    uint32_t services = TalGetServiceCount();
    for (uint32_t i = 0; i < services; ++i) {
        RwlService* service = TalGetService(i);
        if (service == nullptr) {
            continue;
        }
        uint32_t count = static_cast<uint32_t>(service->ReaderCount());
        if (remaining < count) {
            *localIndex = static_cast<int>(remaining);
            return service;
        }
        remaining -= count;
    }
    throw RwlException(TAL_ERROR_UNKOWN_READER);
}

// The result has exactly TAL_NAME_MAX characters and is zeroed first, including the terminator
// position. readerPart is then copied in with a limit of TAL_NAME_MAX.
NVString TalReaderArgument(const NVString& readerPart) {
    NVString argument;
    argument.SetLength(TAL_NAME_MAX);
    char* buffer = argument.GetBuffer();
    if (buffer == nullptr || argument.GetLength() != TAL_NAME_MAX) {
        throw RwlException(TAL_ERROR_MEM);
    }
    for (uint32_t i = 0; i <= TAL_NAME_MAX; ++i) {
        buffer[i] = 0;
    }
    readerPart.CopyTo(buffer, TAL_NAME_MAX, true);
    return argument;
}

// Live readers are orphaned before the services are deleted, so open handles have a null service
// and TalIsUsableReader refuses them. Clearing TalStarted lets the next TalEnsureStarted load the
// services again. When the services are not started, this returns 0 and does nothing.
extern "C" int32_t NVTAL_API NVTalUnloadServices(void) {
    return TalLockedCall([]() -> int32_t {
        if (TalStarted) {
            TalOrphanLiveReaders();
            TalDeleteServices();
            TalStarted = false;
        }
        return 0;
    });
}
