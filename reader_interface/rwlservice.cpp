/*
 * Binds a reader service library by export ordinal and forwards each service call through a table
 * of entry pointers, turning any non-zero result into RwlException. The constructor loads the
 * library and binds the base entries. It starts the service either before or after SetOptions,
 * depending on options, then reads the version and name. It binds the extended entries only for
 * versions at or above NVRWL_VERSION_EXTENDED. Every wrapper fetches its pointer through Bound, so
 * an unbound slot fails instead of being called.
 */
#include "rwlservice.h"

#include <windows.h>

#include <cstring>

// Kept in the same order as Entry: slot i is bound to the export with ordinal Ordinals[i], the
// first BaseEntryCount (13) always and the last four only for extended versions.
const uint16_t RwlServiceDll::Ordinals[RwlServiceDll::EntryCount] = {
    NVRWL_ORD_INIT,        NVRWL_ORD_TERM,         NVRWL_ORD_GETSERVICENAME,
    NVRWL_ORD_GETSERVICEVERSION, NVRWL_ORD_GETREADERCOUNT, NVRWL_ORD_GETREADERNAME,
    NVRWL_ORD_CONNECT,     NVRWL_ORD_RECONNECT,    NVRWL_ORD_DISCONNECT,
    NVRWL_ORD_TRANSACTION, NVRWL_ORD_OPENREADER,   NVRWL_ORD_CLOSEREADER,
    NVRWL_ORD_WAITCARD,    NVRWL_ORD_GETFEATURES,  NVRWL_ORD_CARDINREADER,
    NVRWL_ORD_SETOPTIONS,  NVRWL_ORD_GETOPTIONS,
};

namespace {

// Every wrapper result passes through here, so a service code other than 0 reaches the caller as
// RwlException carrying that same code.
void Check(int32_t result) {
    if (result != 0) {
        throw RwlException(result);
    }
}

// A card-presence answer: 0 is yes, TAL_ERROR_NO_CARD is no, anything else a failure.
bool CardAnswer(int32_t result) {
    if (result == TAL_ERROR_NO_CARD) {
        return false;
    }
    Check(result);
    return true;
}

}  // namespace

template <class Fn>
Fn RwlServiceDll::Bound(Entry entry) const {
    // Extended slots stay null for an older service, so calling GetFeatures on it, for example,
    // raises TAL_ERROR_NOT_SUPPORTED rather than jumping through a null pointer.
    if (entries[entry] == nullptr) {
        throw RwlException(TAL_ERROR_NOT_SUPPORTED);
    }
    return reinterpret_cast<Fn>(entries[entry]);
}

RwlServiceDll::RwlServiceDll(const NVString& library, int options)
    : module(nullptr), version(0), name(), readerCount(-1), entries{} {
    // A library already mapped into the process is refused here, before LoadLibraryA would just
    // add a reference to that same module.
    if (GetModuleHandleA(library) != nullptr) {
        throw RwlException(TAL_CANCEL);
    }
    HMODULE loaded = LoadLibraryA(library);
    if (loaded == nullptr) {
        throw RwlException(TAL_ERROR_INITFAILED);
    }
    // From here on the library stays in the process whatever happens: a service that failed
    // half-way may hold state that unloading would cut off.
    module = loaded;
    for (int i = 0; i < BaseEntryCount; ++i) {
        entries[i] = reinterpret_cast<void*>(GetProcAddress(loaded, MAKEINTRESOURCEA(Ordinals[i])));
        if (entries[i] == nullptr) {
            throw RwlException(TAL_ERROR_INITFAILED);
        }
    }

    // With no options the service is started before its version and name are asked for; with
    // options it is started only after SetOptions further down.
    if (options == 0) {
        Init();
    }
    // The version is read before the extended entries are bound, because it decides whether they
    // are bound at all.
    unsigned short reported = 0;
    GetServiceVersion(&reported);
    version = reported;
    char serviceName[NVRWL_SERVICE_NAME_BUFFER] = {};
    GetServiceName(serviceName);
    // Whatever the service wrote, only the first 16 characters count.
    name = NVString(serviceName, static_cast<uint32_t>(strnlen(serviceName, TAL_SERVICE_NAME_MAX)));

    if (version >= NVRWL_VERSION_EXTENDED) {
        for (int i = BaseEntryCount; i < EntryCount; ++i) {
            entries[i] = reinterpret_cast<void*>(GetProcAddress(loaded, MAKEINTRESOURCEA(Ordinals[i])));
            if (entries[i] == nullptr) {
                throw RwlException(TAL_ERROR_INITFAILED);
            }
        }
    }

    if (options != 0) {
        try {
            // On a service below the extended version the SetOptions slot is null, so this raises
            // TAL_ERROR_NOT_SUPPORTED, which the catch swallows before Init runs.
            SetOptions(0, options);
        } catch (...) {
            // a service that takes no options still starts
        }
        Init();
    }
}

RwlServiceDll::~RwlServiceDll() {
    try {
        Term();
    } catch (...) {
        // the service goes whatever its Term says
    }
    // Reached even when Term failed, so the module reference taken in the constructor is released
    // in every case.
    FreeLibrary(static_cast<HMODULE>(module));
}

int RwlServiceDll::ReaderCount() {
    // A negative count means the service has not been asked yet. GetReaderCount fills readerCount
    // as a side effect; if it throws, the cache stays -1 and the next call asks again.
    if (readerCount < 0) {
        int count = 0;
        GetReaderCount(&count);
    }
    return readerCount;
}

void RwlServiceDll::GetServiceName(char* serviceName) {
    Check(Bound<NVRwlGetServiceNameFn>(EntryGetServiceName)(serviceName));
}

void RwlServiceDll::GetServiceVersion(unsigned short* serviceVersion) {
    Check(Bound<NVRwlGetServiceVersionFn>(EntryGetServiceVersion)(serviceVersion));
}

void RwlServiceDll::GetReaderCount(int* count) {
    Check(Bound<NVRwlGetReaderCountFn>(EntryGetReaderCount)(count));
    readerCount = *count;
}

void RwlServiceDll::GetReaderName(int index, char* readerName) {
    Check(Bound<NVRwlGetReaderNameFn>(EntryGetReaderName)(index, readerName));
}

void RwlServiceDll::Connect(int handle, AtrRecord* atr) {
    Check(Bound<NVRwlConnectFn>(EntryConnect)(handle, atr));
}

void RwlServiceDll::Reconnect(int handle, AtrRecord* atr) {
    Check(Bound<NVRwlReconnectFn>(EntryReconnect)(handle, atr));
}

void RwlServiceDll::Disconnect(int handle) {
    Check(Bound<NVRwlDisconnectFn>(EntryDisconnect)(handle));
}

void RwlServiceDll::Transaction(int handle, const unsigned char* command, int commandLength,
                                unsigned char* response, int* responseLength) {
    Check(Bound<NVRwlTransactionFn>(EntryTransaction)(handle, command, commandLength, response,
                                                      responseLength));
}

void RwlServiceDll::OpenReader(int* handle, char* reader) {
    Check(Bound<NVRwlOpenReaderFn>(EntryOpenReader)(handle, reader));
}

void RwlServiceDll::CloseReader(int handle) {
    Check(Bound<NVRwlCloseReaderFn>(EntryCloseReader)(handle));
}

bool RwlServiceDll::WaitCard(int handle, int timeout) {
    return CardAnswer(Bound<NVRwlWaitCardFn>(EntryWaitCard)(handle, timeout));
}

void RwlServiceDll::GetFeatures(const char* reader, int* features) {
    Check(Bound<NVRwlGetFeaturesFn>(EntryGetFeatures)(reader, features));
}

bool RwlServiceDll::CardInReader(const char* reader, int value) {
    return CardAnswer(Bound<NVRwlCardInReaderFn>(EntryCardInReader)(reader, value));
}

void RwlServiceDll::SetOptions(int handle, int options) {
    Check(Bound<NVRwlSetOptionsFn>(EntrySetOptions)(handle, options));
}

void RwlServiceDll::GetOptions(int handle, int* options) {
    Check(Bound<NVRwlGetOptionsFn>(EntryGetOptions)(handle, options));
}

void RwlServiceDll::Init() {
    Check(Bound<NVRwlInitFn>(EntryInit)());
}

void RwlServiceDll::Term() {
    Check(Bound<NVRwlTermFn>(EntryTerm)());
}
