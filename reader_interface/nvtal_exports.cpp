// The reader-interface calls: reader count and names, open and close, card wait, connect,
// exchange, registry calls, the reader dialog and the event callback.
#include <cstring>
#include <new>

#include "talinternal.h"
#include "talregistry.h"

namespace {

// The reader behind a handle that must be valid and bound to a loaded service.
RwlService* ServiceOf(TalReader* handle) {
    if (!TalIsUsableReader(handle)) {
        throw RwlException(TAL_ERROR_PARM);
    }
    return handle->service;
}

// Frees a record that is no longer live: guards cleared before the memory goes.
void FreeReader(TalReader* reader) {
    TalRemoveLiveReader(reader);
    TalCloseLog(reader);
    reader->headGuard = 0;
    reader->tailGuard = 0;
    delete reader;
}

}  // namespace

extern "C" int32_t NVTAL_API NVTalGetReaderCount(int* count) {
    return TalGuardedCall([&]() -> int32_t {
        if (count == nullptr) {
            return TAL_ERROR_PARM;
        }
        *count = 0;
        uint32_t services = TalGetServiceCount();
        for (uint32_t i = 0; i < services; ++i) {
            RwlService* service = TalGetService(i);
            if (service != nullptr) {
                *count += service->ReaderCount();
            }
        }
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalGetReaderName(int index, char* name) {
    return TalGuardedCall([&]() -> int32_t {
        if (name == nullptr) {
            return TAL_ERROR_PARM;
        }
        int local = 0;
        RwlService* service = TalServiceOfReader(index, &local);
        char readerName[NVRWL_READER_NAME_BUFFER] = {};
        service->GetReaderName(local, readerName);
        readerName[NVRWL_READER_NAME_BUFFER - 1] = 0;  // whatever the service wrote
        NVString full = service->Name() + NVString(":") + NVString(readerName);
        full.CopyTo(name, TAL_NAME_MAX, true);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalOpenReader(TalReader** handle, const char* name) {
    return TalGuardedCall([&]() -> int32_t {
        if (handle == nullptr) {
            return TAL_ERROR_PARM;
        }
        NVString fullName(name);
        NVString readerPart;
        RwlService* service = TalResolveReader(fullName, &readerPart);
        NVString argument = TalReaderArgument(readerPart);

        TalReader* reader = new (std::nothrow) TalReader{TalHeadGuardValue, service->Name(), service,
                                                         0, nullptr, nullptr, nullptr,
                                                         TalTailGuardValue};
        if (reader == nullptr) {
            return TAL_ERROR_MEM;
        }
        if (!TalAddLiveReader(reader)) {
            delete reader;
            return TAL_ERROR_MEM;
        }
        try {
            service->OpenReader(&reader->serviceHandle, argument.GetBuffer());
        } catch (...) {
            FreeReader(reader);
            throw;
        }
        *handle = reader;
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalCloseReader(TalReader* handle) {
    return TalGuardedCall([&]() -> int32_t {
        if (!TalIsLiveReader(handle)) {
            return TAL_ERROR_PARM;
        }
        if (handle->service != nullptr) {
            // A failed close leaves the handle open: the caller may try again.
            handle->service->CloseReader(handle->serviceHandle);
        }
        FreeReader(handle);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalWaitCard(TalReader* handle, int timeout) {
    return TalGuardedCall([&]() -> int32_t {
        RwlService* service = ServiceOf(handle);
        return service->WaitCard(handle->serviceHandle, timeout) ? 0 : TAL_ERROR_NO_CARD;
    });
}

namespace {

template <class Step>
int32_t ConnectCall(TalReader* handle, Step&& step) {
    return TalGuardedCall([&]() -> int32_t {
        RwlService* service = ServiceOf(handle);
        step(service);
        if (handle->callback != nullptr) {
            // The callback may call back into the library, even close this handle: nothing
            // of the record is read after it.
            handle->callback(TAL_EVENT_CONNECTED, handle->context);
        }
        return 0;
    });
}

}  // namespace

extern "C" int32_t NVTAL_API NVTalConnect(TalReader* handle, AtrRecord* atr) {
    return ConnectCall(handle, [&](RwlService* service) { service->Connect(handle->serviceHandle, atr); });
}

extern "C" int32_t NVTAL_API NVTalReconnect(TalReader* handle, AtrRecord* atr) {
    return ConnectCall(handle,
                       [&](RwlService* service) { service->Reconnect(handle->serviceHandle, atr); });
}

extern "C" int32_t NVTAL_API NVTalDisconnect(TalReader* handle) {
    return TalGuardedCall([&]() -> int32_t {
        ServiceOf(handle)->Disconnect(handle->serviceHandle);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalTransaction(TalReader* handle, const unsigned char* command,
                                              int commandLength, unsigned char* response,
                                              int* responseLength) {
    return TalGuardedCall([&]() -> int32_t {
        ServiceOf(handle)->Transaction(handle->serviceHandle, command, commandLength, response,
                                       responseLength);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalRegisterService(const char* service, const char* library) {
    try {
        const NVString serviceName(service);
        const NVString libraryName(library);
        // Written, a name the service listing cannot read back would hide every service of
        // its hive from every program of the user.
        if (!TalRegistry::CanStore(serviceName, libraryName)) {
            return TAL_ERROR_PARM;
        }
        TalRegisterServiceDll(serviceName, libraryName);
    } catch (...) {
    }
    return 0;
}

extern "C" int32_t NVTAL_API NVTalDeregisterService(const char* service) {
    try {
        TalDeregisterServiceDll(NVString(service));
    } catch (...) {
    }
    return 0;
}

extern "C" int32_t NVTAL_API NVTalSetDefaultReader(const char* name) {
    return TalLockedCall([&]() -> int32_t {
        // A longer name could never be read back whole: every name that leaves the
        // interface is cut to TAL_NAME_MAX, so it is refused and the old default stays.
        if (name == nullptr || strnlen(name, TAL_NAME_MAX + 1) > TAL_NAME_MAX) {
            return TAL_ERROR_PARM;
        }
        TalWriteDefaultReader(NVString(name));
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalGetDefaultReader(char* name) {
    return TalLockedCall([&]() -> int32_t {
        if (name == nullptr) {
            return TAL_ERROR_PARM;
        }
        TalReadDefaultReader().CopyTo(name, TAL_NAME_MAX, true);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalSelectReaderDialog(char* name) {
    return TalGuardedCall([&]() -> int32_t {
        if (name == nullptr) {
            return TAL_ERROR_PARM;  // refused before any dialog: the choice could go nowhere
        }
        NVString selection;
        if (!TalSelectReader(selection)) {
            return TAL_CANCEL;
        }
        selection.CopyTo(name, TAL_NAME_MAX, true);
        return 0;
    });
}

extern "C" int32_t NVTAL_API NVTalSetEventCallback(TalReader* handle, TalEventCallback callback,
                                                   void* context) {
    if (!TalIsUsableReader(handle)) {
        return TAL_ERROR_PARM;
    }
    return TalLockedCall([&]() -> int32_t {
        // The handle may have been closed while this thread waited for the lock.
        if (!TalIsUsableReader(handle)) {
            return TAL_ERROR_PARM;
        }
        handle->callback = callback;
        handle->context = context;
        return 0;
    });
}
