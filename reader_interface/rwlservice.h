// Binding of one reader service library: its entry table by ordinal, wrapped in RwlService.
#pragma once

#include <cstdint>

#include "NVString.h"
#include "nvrwl.h"

// Carries a TAL result code through the library; the exports turn it back into the code.
class RwlException {
public:
    explicit RwlException(int32_t code_) : code(code_) {}
    RwlException(const RwlException& other) : code(other.code) {}
    virtual ~RwlException() {}

    int32_t code;
};

// One loaded reader service. Every operation but Version, Name and ReaderCount calls exactly
// one entry point and raises RwlException with the entry's result when it is not 0.
class RwlService {
public:
    virtual ~RwlService() {}

    virtual uint16_t Version() const = 0;
    virtual const NVString& Name() const = 0;
    // The reader count, asked of the service once and then kept.
    virtual int ReaderCount() = 0;
    virtual void GetServiceName(char* name) = 0;
    virtual void GetServiceVersion(unsigned short* version) = 0;
    virtual void GetReaderCount(int* count) = 0;
    virtual void GetReaderName(int index, char* name) = 0;
    virtual void Connect(int handle, AtrRecord* atr) = 0;
    virtual void Reconnect(int handle, AtrRecord* atr) = 0;
    virtual void Disconnect(int handle) = 0;
    virtual void Transaction(int handle, const unsigned char* command, int commandLength,
                             unsigned char* response, int* responseLength) = 0;
    virtual void OpenReader(int* handle, char* reader) = 0;
    virtual void CloseReader(int handle) = 0;
    // True when a card is present, false for TAL_ERROR_NO_CARD.
    virtual bool WaitCard(int handle, int timeout) = 0;
    virtual void GetFeatures(const char* reader, int* features) = 0;
    // True when a card is present, false for TAL_ERROR_NO_CARD.
    virtual bool CardInReader(const char* reader, int value) = 0;
    virtual void SetOptions(int handle, int options) = 0;
    virtual void GetOptions(int handle, int* options) = 0;
    virtual void Init() = 0;
    virtual void Term() = 0;
};

// A service library loaded with LoadLibraryA and bound by ordinal.
class RwlServiceDll : public RwlService {
public:
    // Loads and binds the library and starts the service; options not 0 are handed to the
    // service (handle 0) before its Init. Raises RwlException: TAL_CANCEL when a library of
    // that name is loaded already, TAL_ERROR_INITFAILED when it cannot be loaded or lacks an
    // entry, otherwise the failing entry's code. A library that loaded stays loaded when a
    // later step fails.
    RwlServiceDll(const NVString& library, int options);
    // Term (failures ignored), then FreeLibrary.
    ~RwlServiceDll() override;

    RwlServiceDll(const RwlServiceDll&) = delete;
    RwlServiceDll& operator=(const RwlServiceDll&) = delete;

    uint16_t Version() const override { return version; }
    const NVString& Name() const override { return name; }
    int ReaderCount() override;
    void GetServiceName(char* name) override;
    void GetServiceVersion(unsigned short* version) override;
    void GetReaderCount(int* count) override;
    void GetReaderName(int index, char* name) override;
    void Connect(int handle, AtrRecord* atr) override;
    void Reconnect(int handle, AtrRecord* atr) override;
    void Disconnect(int handle) override;
    void Transaction(int handle, const unsigned char* command, int commandLength,
                     unsigned char* response, int* responseLength) override;
    void OpenReader(int* handle, char* reader) override;
    void CloseReader(int handle) override;
    bool WaitCard(int handle, int timeout) override;
    void GetFeatures(const char* reader, int* features) override;
    bool CardInReader(const char* reader, int value) override;
    void SetOptions(int handle, int options) override;
    void GetOptions(int handle, int* options) override;
    void Init() override;
    void Term() override;

    // Slots of the entry table, in binding order.
    enum Entry {
        EntryInit, EntryTerm, EntryGetServiceName, EntryGetServiceVersion, EntryGetReaderCount,
        EntryGetReaderName, EntryConnect, EntryReconnect, EntryDisconnect, EntryTransaction,
        EntryOpenReader, EntryCloseReader, EntryWaitCard,
        EntryGetFeatures, EntryCardInReader, EntrySetOptions, EntryGetOptions,
        EntryCount
    };
    static const uint16_t Ordinals[EntryCount];
    static constexpr int BaseEntryCount = EntryWaitCard + 1;

private:
    template <class Fn>
    Fn Bound(Entry entry) const;

    void* module;
    uint16_t version;
    NVString name;
    int32_t readerCount;
    void* entries[EntryCount];
};
