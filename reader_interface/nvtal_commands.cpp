// Command builder, log file, features, card presence and options.
#include <new>

#include "talcommand.h"
#include "talinternal.h"

// Extended exports of the reader interface: a command builder layered on NVTalTransaction, a
// per-handle log file, and calls that resolve a reader name or handle to its service to query
// features, card presence and options. Handle calls are checked with TalIsUsableReader. Calls that
// change the handle record check again inside TalLockedCall, because the handle can be closed
// while the thread waits for the lock. Failures from ServiceOf and from the services are thrown as
// RwlException inside the TalGuardedCall or TalLockedCall wrappers.
extern "C" int32_t NVTAL_API NVTalTransaction2(TalReader* handle, unsigned char cla,
                                               unsigned char ins, unsigned char p1,
                                               unsigned char p2, unsigned char lc,
                                               const unsigned char* data, short le,
                                               unsigned char* response, short* responseLength,
                                               unsigned short* statusWord) {
    // This check runs outside any lock; NVTalTransaction checks the handle again through its own
    // wrapper.
    if (!TalIsUsableReader(handle)) {
        return TAL_ERROR_PARM;
    }
    // *responseLength is the capacity of response on entry. data is required only when lc is
    // nonzero.
    if (responseLength == nullptr || *responseLength < 0 || response == nullptr ||
        statusWord == nullptr || (lc != 0 && data == nullptr)) {
        return TAL_ERROR_PARM;
    }
    const int capacity = *responseLength;
    const int commandLength = TalCommandLength(lc, le);
    unsigned char* command = new (std::nothrow) unsigned char[commandLength];
    // The service is told capacity + 2 bytes: room for the data and the two status bytes. With a
    // capacity of 256, the buffer holds 770 bytes and the service is told 258.
    unsigned char* reply = new (std::nothrow) unsigned char[capacity + 2 + 512];
    // If either allocation fails, both are freed (deleting null does nothing).
    if (command == nullptr || reply == nullptr) {
        delete[] command;
        delete[] reply;
        return TAL_ERROR_MEM;
    }
    TalBuildCommand(cla, ins, p1, p2, lc, data, le, command);

    int replyLength = capacity + 2;
    int32_t result = NVTalTransaction(handle, command, commandLength, reply, &replyLength);
    // On failure, response, *responseLength and *statusWord keep their values.
    if (result == 0) {
        int dataLength = 0;
        uint16_t sw = 0;
        // Fills response, dataLength and sw from the reply, with capacity as the limit for
        // response.
        TalSplitReply(reply, replyLength, capacity, response, &dataLength, &sw);
        *responseLength = static_cast<short>(dataLength);
        *statusWord = sw;
    }
    // Both buffers are freed on success and on failure.
    delete[] command;
    delete[] reply;
    return result;
}

// The first check rejects a bad handle without waiting for the lock.
extern "C" int32_t NVTAL_API NVTalSetLogFile(TalReader* handle, const char* path) {
    if (!TalIsUsableReader(handle)) {
        return TAL_ERROR_PARM;
    }
    return TalLockedCall([&]() -> int32_t {
        if (!TalIsUsableReader(handle)) {
            return TAL_ERROR_PARM;  // closed while this thread waited for the lock
        }
        // A log that is replaced ends like one that is closed, so no file is left open.
        TalCloseLog(handle);
        // A null path only closes the current log.
        if (path == nullptr) {
            return 0;
        }
        // Mode "a+" appends to an existing log instead of truncating it, and each opening adds a
        // "Start log:" marker.
        FILE* log = fopen(path, "a+");
        if (log == nullptr) {
            return TAL_ERROR_MISC;
        }
        fputs("Start log:\n", log);
        handle->log = log;
        return 0;
    });
}

namespace {

// The service and the reader argument for a reader name (null or empty: the default reader).
RwlService* ResolveForService(const char* name, NVString* argument) {
    NVString fullName(name);
    NVString readerPart;
    RwlService* service = TalResolveReader(fullName, &readerPart);
    *argument = TalReaderArgument(readerPart);
    return service;
}

// Throws instead of returning a code, so a caller inside a wrapper can chain the call directly.
RwlService* ServiceOf(TalReader* handle) {
    if (!TalIsUsableReader(handle)) {
        throw RwlException(TAL_ERROR_PARM);
    }
    return handle->service;
}

}  // namespace

extern "C" int32_t NVTAL_API NVTalGetFeatures(const char* name, int* features) {
    return TalGuardedCall([&]() -> int32_t {
        if (features == nullptr) {
            return TAL_ERROR_PARM;
        }
        NVString argument;
        RwlService* service = ResolveForService(name, &argument);
        *features = 0;
        try {
            service->GetFeatures(argument, features);
        } catch (const RwlException& e) {
            // Any other error is rethrown to the wrapper.
            if (e.code != TAL_ERROR_NOT_SUPPORTED) {
                throw;
            }
            *features = 0;  // a service without features has none
        }
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalCardInReader(const char* name, int value) {
    return TalGuardedCall([&]() -> int32_t {
        NVString argument;
        RwlService* service = ResolveForService(name, &argument);
        // A false answer from the service becomes TAL_ERROR_NO_CARD; value is passed through
        // unchanged.
        return service->CardInReader(argument, value) ? 0 : TAL_ERROR_NO_CARD;
    });
}

extern "C" int32_t NVTAL_API NVTalSetOptions(TalReader* handle, int options) {
    return TalGuardedCall([&]() -> int32_t {
        ServiceOf(handle)->SetOptions(handle->serviceHandle, options);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalGetOptions(TalReader* handle, int* options) {
    return TalGuardedCall([&]() -> int32_t {
        RwlService* service = ServiceOf(handle);
        if (options == nullptr) {
            return TAL_ERROR_PARM;
        }
        service->GetOptions(handle->serviceHandle, options);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalSetOptions2(const char* name, int options) {
    // Holds the interface lock for the whole call, so services cannot be started or listed
    // concurrently while options are handed out.
    return TalLockedCall([&]() -> int32_t {
        if (name == nullptr) {
            if (!TalStarted) {
                // Handed to every service as it is loaded, before its Init.
                TalPendingOptions = options;
                TalEnsureStarted();
                return 0;
            }
            // Once started, each loaded service gets the options with handle 0; null entries are
            // skipped.
            uint32_t services = TalGetServiceCount();
            for (uint32_t i = 0; i < services; ++i) {
                RwlService* service = TalGetService(i);
                try {
                    if (service != nullptr) {
                        service->SetOptions(0, options);
                    }
                } catch (...) {
                    // one service's refusal does not keep the others from their options
                }
            }
            return 0;
        }
        // A named reader needs the services loaded before its name can be resolved; the service
        // again gets handle 0.
        TalEnsureStarted();
        NVString fullName(name);
        NVString readerPart;
        TalResolveReader(fullName, &readerPart)->SetOptions(0, options);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalGetOptions2(const char* name, int* options) {
    return TalGuardedCall([&]() -> int32_t {
        // Unlike NVTalSetOptions2, a null name is refused here rather than meaning every service.
        if (name == nullptr) {
            return TAL_ERROR_PARM;
        }
        NVString fullName(name);
        NVString readerPart;
        TalResolveReader(fullName, &readerPart)->GetOptions(0, options);
        return 0;
    });
}
