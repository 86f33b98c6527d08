// nvrwser's wrappers of nvplib's reader manager, lock and card-reader objects. Every nvplib
// call runs inside the translation, so failures leave as NBaseException or NCommsException.
#pragma once

#include <cstdint>

#include "NVString.h"
#include "nvplib.h"

class NProcessorCardReader;

// Scope lock on nvplib's re-entrant lock.
class NAutoLock {
public:
    explicit NAutoLock(ReaderLockInterface* lock);
    virtual ~NAutoLock();
    NAutoLock(const NAutoLock&) = delete;
    NAutoLock& operator=(const NAutoLock&) = delete;

private:
    ReaderLockInterface* lock_;
};

// The one wrapper of nvplib's reader manager; nvplib's manager and lock live to the end
// of the process, so nothing is released here.
class NProcessorCardReaderManager {
public:
    NProcessorCardReaderManager();
    virtual ~NProcessorCardReaderManager() = default;
    NProcessorCardReaderManager(const NProcessorCardReaderManager&) = delete;
    NProcessorCardReaderManager& operator=(const NProcessorCardReaderManager&) = delete;

    // The port's wrapper (created on first use and then the same), or null without a reader.
    NProcessorCardReader* GetReader(int32_t port);
    uint8_t IsPortOpen(int32_t port);
    // True when a reader is on the port; its description goes to *description. Leaves the
    // port as open or closed as it found it.
    uint8_t ProbePort(int32_t port, NVString& description);
    void ReleasePort(int32_t port);

    ReaderLockInterface* Lock() const { return lock_; }

private:
    ReaderManagerInterface* manager_;
    ReaderLockInterface* lock_;
};

// One wrapper per nvplib card-reader object, stored as the user data of the reader's
// attachment; nvplib decides its lifetime through OnReaderDestroyed.
class NProcessorCardReader {
public:
    explicit NProcessorCardReader(CardReaderInterface* reader);
    NProcessorCardReader(const NProcessorCardReader&) = delete;
    NProcessorCardReader& operator=(const NProcessorCardReader&) = delete;

    virtual void Connect();
    virtual void Disconnect();
    virtual void Transaction(uint8_t* buffer, uint16_t* length, int32_t capacity);
    virtual ~NProcessorCardReader() = default;

    void PollCard();
    const uint8_t* GetDescription();
    int32_t GetDescriptionLength();
    const uint8_t* GetAtr();
    uint8_t GetAtrLength();

    CardReaderInterface* Reader() const { return reader_; }

private:
    CardReaderInterface* reader_;
};

// Given to nvplib as the attachment's destroy callback: deletes the attached wrapper.
void OnReaderDestroyed(ReaderAttachmentInterface* attachment);

