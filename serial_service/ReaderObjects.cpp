/*
 * Wraps the nvplib reader manager and its readers, routing each nvplib call through NvplibCall.
 * The manager looks up a reader by port and returns the NProcessorCardReader kept in that reader's
 * attachment, creating it on first use. The wrapper registers itself as the attachment's user data
 * with a destroy callback, so destroying the reader deletes it. ProbePort reads a port's
 * description and closes the port again if the probe opened it.
 */
#include "ReaderObjects.h"

#include <new>

#include "nvplib_translate.h"

namespace {
// Statuses for which ProbePort answers 0 instead of rethrowing.
constexpr int32_t kStatusPortNotSupported = 0x6790;
constexpr int32_t kStatusPortUnavailable = 0x67A2;
}  // namespace

// ---- NAutoLock ----------------------------------------------------------------------------

NAutoLock::NAutoLock(ReaderLockInterface* lock) : lock_(lock) {
    NvplibCall([&] { NvplibLock(lock_); });
}

NAutoLock::~NAutoLock() {
    try {
        NvplibCall([&] { NvplibUnlock(lock_); });
    } catch (...) {
        // A destructor must not throw; nvplib's unlock does not fail in practice.
    }
}

// ---- NProcessorCardReaderManager ------------------------------------------------------------

NProcessorCardReaderManager::NProcessorCardReaderManager()
    : manager_(GetManager()), lock_(NvplibManagerGetLock(manager_)) {}

NProcessorCardReader* NProcessorCardReaderManager::GetReader(int32_t port) {
    return NvplibCall([&]() -> NProcessorCardReader* {
        NAutoLock hold(lock_);
        CardReaderInterface* reader = NvplibManagerGetReader(manager_, port);
        if (reader == nullptr) return nullptr;
        auto* wrapper = static_cast<NProcessorCardReader*>(
            NvplibAttachmentGetUserData(NvplibReaderGetAttachment(reader)));
        // Made once per reader. Its constructor stores it in the attachment, so later lookups find
        // it there. A failed allocation gives null, which ProbePort answers as 0.
        if (wrapper == nullptr) wrapper = new (std::nothrow) NProcessorCardReader(reader);
        return wrapper;
    });
}

uint8_t NProcessorCardReaderManager::IsPortOpen(int32_t port) {
    return NvplibCall([&] { return NvplibManagerIsPortOpen(manager_, port); });
}

void NProcessorCardReaderManager::ReleasePort(int32_t port) {
    NvplibCall([&] { NvplibManagerReleasePort(manager_, port); });
}

uint8_t NProcessorCardReaderManager::ProbePort(int32_t port, NVString& description) {
    NAutoLock hold(lock_);
    bool known = false;     // whether the port's earlier state was read
    bool wasOpen = false;
    try {
        // Read first, to tell whether this probe opens the port. known marks that the read
        // succeeded; if it failed, the earlier state is unknown and nothing is released.
        wasOpen = IsPortOpen(port) != 0;
        known = true;
        NProcessorCardReader* reader = GetReader(port);
        if (reader == nullptr) return 0;
        // Length first: the text pointer is only good until the reader's next call.
        int32_t length = reader->GetDescriptionLength();
        const uint8_t* text = reader->GetDescription();
        if (text == nullptr || length < 0) length = 0;
        description = NVString(reinterpret_cast<const char*>(text), static_cast<uint32_t>(length));
        // Releases only a port that was closed before the probe; a port that was already open
        // stays open.
        if (!wasOpen) ReleasePort(port);
        return 1;
    } catch (...) {
        // A port that this probe opened goes back to closed before the failure is judged,
        // so that a failed probe leaves nvplib as it found it.
        if (known && !wasOpen) {
            try {
                // Checks again because the failure may have come before the port opened. Errors
                // here are dropped, so the exception that gets judged is the first one.
                if (IsPortOpen(port)) ReleasePort(port);
            } catch (...) {
            }
        }
        try {
            // Rethrows to sort by type. Only an NCommsException with one of the two statuses
            // becomes 0; anything else propagates.
            throw;
        } catch (const NCommsException& e) {
            int32_t status = e.GetStatus();
            if (status == kStatusPortNotSupported || status == kStatusPortUnavailable) return 0;
            throw;
        }
    }
}

// ---- NProcessorCardReader ----------------------------------------------------------------

NProcessorCardReader::NProcessorCardReader(CardReaderInterface* reader) : reader_(reader) {
    // A null reader gets no attachment, so no callback will ever delete this wrapper.
    if (reader_ != nullptr) {
        NvplibAttachmentSetUserData(NvplibReaderGetAttachment(reader_), this);
        NvplibAttachmentSetDestroyCallback(NvplibReaderGetAttachment(reader_), &OnReaderDestroyed);
    }
}

void NProcessorCardReader::Connect() {
    NvplibCall([&] { NvplibReaderConnect(reader_); });
}

void NProcessorCardReader::Disconnect() {
    NvplibCall([&] { NvplibReaderDisconnect(reader_); });
}

void NProcessorCardReader::Transaction(uint8_t* buffer, uint16_t* length, int32_t capacity) {
    NvplibCall([&] { NvplibReaderTransaction(reader_, buffer, length, capacity); });
}

void NProcessorCardReader::PollCard() {
    NvplibCall([&] { NvplibReaderPollCard(reader_); });
}

const uint8_t* NProcessorCardReader::GetDescription() {
    return NvplibCall([&] { return NvplibReaderGetDescription(reader_); });
}

int32_t NProcessorCardReader::GetDescriptionLength() {
    return NvplibCall([&] { return NvplibReaderGetDescriptionLength(reader_); });
}

const uint8_t* NProcessorCardReader::GetAtr() {
    return NvplibCall([&] { return NvplibReaderGetAtr(reader_); });
}

uint8_t NProcessorCardReader::GetAtrLength() {
    return NvplibCall([&] { return NvplibReaderGetAtrLength(reader_); });
}

void OnReaderDestroyed(ReaderAttachmentInterface* attachment) {
    if (attachment == nullptr) return;
    // Deletes the wrapper the constructor stored as user data; if that is null, the delete does
    // nothing.
    delete static_cast<NProcessorCardReader*>(NvplibAttachmentGetUserData(attachment));
}
