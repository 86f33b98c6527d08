// Card handles: creation, attachment to a reader handle, the connect callback that ends a
// card session, teardown, and ExchangeApdu.
#include "aci_handle.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "aci_exception.h"
#include "nvplib_translate.h"

namespace nvaci {

namespace {

// The guard words fill the record's first and last fields, and LiveLocked accepts a pointer only
// when both still hold these values.
constexpr uint32_t kGuard1 = 0x41434931;  // "ACI1"
constexpr uint32_t kGuard2 = 0x31494341;  // "1ICA"

// Handles that are alive. A pointer that is not in here is never dereferenced, so a freed
// or foreign pointer is refused instead of read.
std::mutex& LiveLock() {
    // Function-local statics are built on first call, so the lock and set exist for any caller
    // whatever the order of static initialization.
    static std::mutex lock;
    return lock;
}
std::unordered_set<const AciHandle*>& LiveSet() {
    static std::unordered_set<const AciHandle*> set;
    return set;
}

// The caller must hold LiveLock. The set lookup comes first and short-circuits, so the guard
// fields of an unknown pointer are never read.
bool LiveLocked(const AciHandle* handle) {
    return handle != nullptr && LiveSet().count(handle) != 0 && handle->guard1 == kGuard1 &&
           handle->guard2 == kGuard2;
}

// The reader calls this with the handle as context. Only a connect event resets the crypt state,
// so each new card session starts from a fresh state. The lock stays held through Reset, and
// DestroyHandle erases under the same lock before freeing, so the handle cannot be freed during
// the reset.
void NVTAL_API CardEventCallback(int event, void* context) {
    if (event != TAL_EVENT_CONNECTED) return;
    try {
        std::lock_guard<std::mutex> guard(LiveLock());
        auto* handle = static_cast<AciHandle*>(context);
        if (!LiveLocked(handle)) return;
        handle->crypt.Reset();
    } catch (...) {
        // A failing reset must not reach the reader interface.
    }
}

AciHandle* NewHandle(TalReader* card) {
    // Nothrow new gives null instead of throwing, which becomes the export's ACI_ERROR_MEM.
    auto* handle = new (std::nothrow) AciHandle{};
    if (handle == nullptr) return nullptr;
    // When nvplib supplied no crypt object the handle is useless, so it is freed rather than
    // issued.
    if (!handle->crypt.Valid()) {
        delete handle;
        return nullptr;
    }
    // The guards are set before the handle enters the set, so any pointer found in the set already
    // carries both guard values.
    handle->card = card;
    handle->guard1 = kGuard1;
    handle->guard2 = kGuard2;
    // Inserting can throw bad_alloc, and the lock can throw. The record is then freed and never
    // issued.
    try {
        std::lock_guard<std::mutex> guard(LiveLock());
        LiveSet().insert(handle);
    } catch (...) {
        delete handle;
        return nullptr;
    }
    return handle;
}

// The pointer leaves the set under the lock first, so IsLiveHandle and the event callback refuse
// it from then on. Zeroing the guards follows.
void DestroyHandle(AciHandle* handle) {
    {
        std::lock_guard<std::mutex> guard(LiveLock());
        LiveSet().erase(handle);
    }
    handle->guard1 = 0;
    handle->guard2 = 0;
    // The buffers hold the last command and the last decrypted reply.
    Wipe(&handle->io, sizeof handle->io);
    delete handle;  // releases the crypt object
}

// Reached through ChannelOf with the handle as context. The expected reply length is read from the
// plain command before Wrap rewrites it. Reader failures are mapped by NVAciException's translate
// form, and a comms failure stores its status so Transaction2 can report it as the status word.
int32_t ExchangeApdu(void* context, ApduBuffers& io) {
    auto* handle = static_cast<AciHandle*>(context);
    try {
        if (handle->card == nullptr) throw NVAciException(ACI_ERROR_PARM, false);
        const uint32_t expected = ExpectedReplyLength(io.command, io.commandLength);

        // The crypt calls take a 16-bit length, which they may change when wrapping.
        uint16_t length = static_cast<uint16_t>(io.commandLength);
        handle->crypt.Wrap(io.command, &length);
        if (length > kBufferSize) throw NVAciException(ACI_ERROR_MISC, false);
        io.commandLength = length;

        // In: the response buffer's capacity. Out: the bytes the reader actually wrote.
        int responseLength = static_cast<int>(kBufferSize);
        int32_t result = NVTalTransaction(handle->card, io.command, static_cast<int>(io.commandLength),
                                          io.response, &responseLength);
        if (result != 0) throw NVAciException(result, true);
        if (responseLength < 0 || responseLength > static_cast<int>(kBufferSize))
            throw NVAciException(ACI_ERROR_MISC, false);

        length = static_cast<uint16_t>(responseLength);
        // The reply is unwrapped in place before FinishReply reads its trailing status bytes.
        handle->crypt.Unwrap(io.response, &length);
        if (length > kBufferSize) throw NVAciException(ACI_ERROR_MISC, false);
        io.responseLength = length;
        // Fewer than two bytes cannot hold a status word.
        if (io.responseLength < 2) throw NVAciException(ACI_ERROR_MISSING_PARM, false);
        return FinishReply(io, expected);
    } catch (const NVAciException& e) {
        return e.Code();
    } catch (const NCommsException& e) {
        io.statusWord = static_cast<uint16_t>(e.GetStatus());
        return ACI_ERROR_TRANS_FAILED;
    } catch (const std::bad_alloc&) {
        return ACI_ERROR_MEM;
    } catch (...) {
        // A general failure of the card-reader library.
        return ACI_ERROR_MISC;
    }
}

// The three key exports' handling of the crypt object's failures.
template <class F>
int32_t KeyCall(AciHandle* handle, F&& body) noexcept {
    // Every failure of the crypt call becomes a result code, and a successful body gives 0. A
    // comms failure's status is offset by ACI_ERROR_BASE_SW through the status-word constructor.
    try {
        body(handle->crypt);
        return 0;
    } catch (const NVAciException& e) {
        return e.Code();
    } catch (const NCommsException& e) {
        return NVAciException(static_cast<uint32_t>(e.GetStatus())).Code();
    } catch (const std::bad_alloc&) {
        return ACI_ERROR_MEM;
    } catch (...) {
        return ACI_ERROR_MISC;
    }
}

}  // namespace

// Taking the lock can throw, and that answers false rather than escaping.
bool IsLiveHandle(const AciHandle* handle) {
    try {
        std::lock_guard<std::mutex> guard(LiveLock());
        return LiveLocked(handle);
    } catch (...) {
        return false;
    }
}

// The engine builds commands into handle->io and passes the handle back to ExchangeApdu as
// context.
Channel ChannelOf(AciHandle* handle) { return Channel{&handle->io, &ExchangeApdu, handle}; }

}  // namespace nvaci

using nvaci::IsLiveHandle;

extern "C" {

// If registering the callback fails, the new handle is destroyed and the reader's code is
// returned. *handle is written only on success.
int32_t NVACI_API NVAciAttach(TalReader* reader, AciHandle** handle) {
    return nvaci::Guarded([&]() -> int32_t {
        if (handle == nullptr) return ACI_ERROR_PARM;
        AciHandle* created = nvaci::NewHandle(reader);
        if (created == nullptr) return ACI_ERROR_MEM;
        int32_t result = NVTalSetEventCallback(reader, &nvaci::CardEventCallback, created);
        if (result != 0) {
            nvaci::DestroyHandle(created);
            return result;
        }
        *handle = created;
        return 0;
    });
}

// The handle has no reader, so ExchangeApdu answers ACI_ERROR_PARM until NVAciAttachHandle gives
// it one.
int32_t NVACI_API NVAciCreateHandle(AciHandle** handle) {
    return nvaci::Guarded([&]() -> int32_t {
        if (handle == nullptr) return ACI_ERROR_PARM;
        AciHandle* created = nvaci::NewHandle(nullptr);
        if (created == nullptr) return ACI_ERROR_MEM;
        *handle = created;
        return 0;
    });
}

int32_t NVACI_API NVAciAttachHandle(TalReader* reader, AciHandle* handle) {
    return nvaci::Guarded([&]() -> int32_t {
        if (!IsLiveHandle(handle)) return ACI_ERROR_PARM;
        // The old reader's callback is cleared before the switch, so it stops reporting events for
        // this handle. The result of clearing is ignored.
        if (handle->card != nullptr) NVTalSetEventCallback(handle->card, nullptr, nullptr);
        handle->card = reader;
        // A null reader just detaches the handle.
        if (reader == nullptr) return 0;
        return NVTalSetEventCallback(reader, &nvaci::CardEventCallback, handle);
    });
}

int32_t NVACI_API NVAciDetach(AciHandle* handle) {
    return nvaci::Guarded([&]() -> int32_t {
        if (!IsLiveHandle(handle)) return ACI_ERROR_PARM;
        // Clearing the callback first stops the reader from passing this pointer once the record
        // is gone.
        if (handle->card != nullptr) NVTalSetEventCallback(handle->card, nullptr, nullptr);
        nvaci::DestroyHandle(handle);
        return 0;
    });
}

int32_t NVACI_API NVAciSetKey(AciHandle* handle, int32_t keyNumber, const uint8_t* key,
                              uint8_t length) {
    // Keys must be 8 or 16 bytes long.
    if (!IsLiveHandle(handle) || key == nullptr || (length != 8 && length != 16)) return ACI_ERROR_PARM;
    return nvaci::KeyCall(handle, [&](NAmbrelCrypt& c) { c.SetKey(keyNumber, key, length); });
}

int32_t NVACI_API NVAciSetPoly(AciHandle* handle, uint32_t polyA, uint32_t polyS) {
    if (!IsLiveHandle(handle)) return ACI_ERROR_PARM;
    // If SetPolyA throws, SetPolyS does not run.
    return nvaci::KeyCall(handle, [&](NAmbrelCrypt& c) {
        c.SetPolyA(polyA);
        c.SetPolyS(polyS);
    });
}

int32_t NVACI_API NVAciReadKeyFile(AciHandle* handle, const char* path) {
    if (!IsLiveHandle(handle) || path == nullptr) return ACI_ERROR_PARM;
    return nvaci::KeyCall(handle, [&](NAmbrelCrypt& c) { c.ReadKeyFile(path); });
}

}  // extern "C"
