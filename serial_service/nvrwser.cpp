// nvrwser: the serial reader service. Readers on COM1 to COM4, reached through nvplib's
// reader objects; the reader interface binds the entries below by ordinal.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "ComPortName.h"
#include "NVLock.h"
#include "NVString.h"
#include "ReaderObjects.h"
#include "nvplib_translate.h"
#include "nvrwl.h"

namespace {

enum PortState : int32_t { PortNotFound = 0, PortOpen = 1, PortFound = 2 };

struct PortEntry {
    int32_t state = PortNotFound;
    int32_t readerIndex = 0;
    NVString description;
};

constexpr int kPortCount = 4;
constexpr int32_t kExchangeSize = 500;
constexpr uint32_t kGuard1 = 0x5357524E;  // "NRWS"
constexpr uint32_t kGuard2 = 0x4C524553;  // "SERL"

constexpr int32_t kStatusPortNotSupported = 0x6790;
constexpr int32_t kStatusNoCard = 0x6792;
constexpr int32_t kStatusNoCardResponse = 0x6793;

struct ReaderRecord {
    uint32_t guard1;
    int32_t connected;
    int32_t options;
    int32_t portIndex;
    int32_t portNumber;
    NProcessorCardReader* reader;
    uint8_t exchange[kExchangeSize];
    uint32_t guard2;
    int32_t handle;  // the value that names this record in the handle table
};

// Static objects, in the order the library builds them.
PortEntry g_ports[kPortCount];
NVCriticalSection g_portLock;
bool g_scanned = false;
int32_t g_defaultOptions = 0;
NProcessorCardReaderManager g_manager;

// Handles are small integers, not pointers (a pointer does not fit the 32-bit handle on x64).
// The low bits pick a slot of this table; the bits above carry a sequence number, so that a
// closed handle stays invalid even after its slot is given to a later open. Slot 0 is never
// used: handle 0 means "the whole service" to the options entries. Guarded by g_portLock.
constexpr int kSlotBits = 3;
constexpr int kSlots = 1 << kSlotBits;  // at most 4 live records: one per port
ReaderRecord* g_records[kSlots] = {};
uint32_t g_sequence = 0;

bool IsNoCard(int32_t status) { return status == kStatusNoCard || status == kStatusNoCardResponse; }

// The live record behind a handle, or null.
ReaderRecord* Lookup(int handle) {
    NVLockGuard guard(g_portLock);
    int slot = handle & (kSlots - 1);
    if (slot == 0) return nullptr;
    ReaderRecord* record = g_records[slot];
    if (record == nullptr || record->handle != handle) return nullptr;
    if (record->guard1 != kGuard1 || record->guard2 != kGuard2) return nullptr;
    return record;
}

// A free slot of the handle table, or 0 when none is free.
int FreeSlot() {
    for (int slot = 1; slot < kSlots; ++slot) {
        if (g_records[slot] == nullptr) return slot;
    }
    return 0;
}

// Files a new record in the slot and gives it its handle.
void FileRecord(ReaderRecord* record, int slot) {
    g_sequence = (g_sequence + 1) & 0x0FFFFFFF;
    if (g_sequence == 0) g_sequence = 1;
    record->handle = static_cast<int32_t>((g_sequence << kSlotBits) | static_cast<uint32_t>(slot));
    g_records[slot] = record;
}

void UnfileRecord(ReaderRecord* record) {
    int slot = record->handle & (kSlots - 1);
    if (g_records[slot] == record) g_records[slot] = nullptr;
}

bool IsListed(const PortEntry& entry) { return entry.state == PortOpen || entry.state == PortFound; }

// Probes the ports no scan has found yet and numbers the listed ones. Under g_portLock.
void ScanPorts() {
    NVLockGuard guard(g_portLock);
    int32_t next = 0;
    for (int i = 0; i < kPortCount; ++i) {
        PortEntry& entry = g_ports[i];
        if (entry.state == PortNotFound) {
            try {
                if (g_manager.ProbePort(i + 1, entry.description)) entry.state = PortFound;
            } catch (...) {
                // Probed again by the next scan.
            }
        }
        if (IsListed(entry)) entry.readerIndex = next++;
    }
    g_scanned = true;
}

// The result code of a failure caught during a connect or reconnect.
int32_t MapConnectFailure() {
    try {
        throw;
    } catch (const NCommsException& e) {
        return IsNoCard(e.GetStatus()) ? TAL_ERROR_NO_CARD : TAL_ERROR_MISC;
    } catch (...) {
        return TAL_ERROR_MISC;
    }
}

// Power up and reset; on success the answer to reset goes into *atr when there is one.
int32_t ConnectCard(ReaderRecord* record, AtrRecord* atr) {
    try {
        record->reader->Connect();
    } catch (...) {
        return MapConnectFailure();
    }
    if (atr != nullptr) {
        // A failure while reading the answer to reset must not leave the entry as an
        // exception: it is reported like any other unexpected exception.
        try {
            uint8_t n = record->reader->GetAtrLength();
            const uint8_t* bytes = record->reader->GetAtr();
            if (n > NVRWL_ATR_MAX) n = NVRWL_ATR_MAX;
            if (bytes == nullptr) n = 0;
            atr->length = n;
            if (n > 0) std::memcpy(atr->bytes, bytes, n);
        } catch (...) {
            return TAL_ERROR_EXCEPTION;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t NVTAL_API NVRwlInit(void) { return 0; }

int32_t NVTAL_API NVRwlTerm(void) { return 0; }

int32_t NVTAL_API NVRwlGetServiceName(char* name) {
    if (name == nullptr) return TAL_ERROR_PARM;
    static const char kName[NVRWL_SERVICE_NAME_BUFFER] = "Serial";
    std::memcpy(name, kName, sizeof kName);
    return 0;
}

int32_t NVTAL_API NVRwlGetServiceVersion(unsigned short* version) {
    if (version == nullptr) return TAL_ERROR_PARM;
    *version = 0x0200;
    return 0;
}

int32_t NVTAL_API NVRwlGetReaderCount(int* count) {
    if (count == nullptr) return TAL_ERROR_PARM;
    try {
        NVLockGuard guard(g_portLock);
        ScanPorts();
        int listed = 0;
        for (const PortEntry& entry : g_ports) {
            if (IsListed(entry)) ++listed;
        }
        *count = listed;
        return 0;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlGetReaderName(int index, char* name) {
    if (name == nullptr) return TAL_ERROR_PARM;
    try {
        NVLockGuard guard(g_portLock);
        if (!g_scanned) ScanPorts();
        int32_t result = TAL_ERROR_UNKOWN_READER;
        for (int i = 0; i < kPortCount; ++i) {
            if (IsListed(g_ports[i]) && g_ports[i].readerIndex == index) {
                std::snprintf(name, 5, "COM%d", i + 1);
                result = 0;
            }
        }
        return result;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlOpenReader(int* handle, char* reader) {
    if (handle == nullptr || reader == nullptr) return TAL_ERROR_PARM;
    int port = 0;
    if (!nvrwser::ParseComPortName(reader, &port)) {
        *handle = 0;
        return TAL_ERROR_UNKOWN_READER;
    }
    try {
        NVLockGuard guard(g_portLock);
        PortEntry& entry = g_ports[port - 1];
        if (entry.state == PortOpen) return TAL_ERROR_READER_BUSY;

        int slot = FreeSlot();
        ReaderRecord* record = slot != 0 ? new (std::nothrow) ReaderRecord : nullptr;
        if (record == nullptr) return TAL_ERROR_MEM;
        record->guard1 = kGuard1;
        record->connected = 0;
        record->options = 0;
        record->portIndex = port - 1;
        record->portNumber = port;
        record->reader = nullptr;
        record->guard2 = kGuard2;
        record->handle = 0;

        int32_t result = 0;
        try {
            record->reader = g_manager.GetReader(port);
            if (record->reader == nullptr) result = TAL_ERROR_UNKOWN_READER;
        } catch (const NCommsException& e) {
            result = e.GetStatus() == kStatusPortNotSupported ? TAL_ERROR_UNKOWN_READER : TAL_ERROR_MISC;
        } catch (...) {
            result = TAL_ERROR_MISC;
        }
        if (result != 0) {
            *handle = 0;
            delete record;
            return result;
        }
        FileRecord(record, slot);
        entry.state = PortOpen;
        *handle = record->handle;
        return 0;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlDisconnect(int handle);

int32_t NVTAL_API NVRwlCloseReader(int handle) {
    try {
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr) return TAL_ERROR_PARM;
        int32_t result = 0;
        if (record->connected) result = NVRwlDisconnect(handle);

        NVLockGuard guard(g_portLock);
        try {
            g_manager.ReleasePort(record->portNumber);
        } catch (...) {
            // The handle stays valid, so that the close can be called again.
            return TAL_ERROR_MISC;
        }
        g_ports[record->portIndex].state = PortFound;
        record->guard1 = 0;
        record->guard2 = 0;
        UnfileRecord(record);
        delete record;
        return result;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlWaitCard(int handle, int timeout) {
    try {
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr) return TAL_ERROR_PARM;
        int32_t result = 0;
        int32_t waited = 0;
        for (;;) {
            bool card = false;
            try {
                record->reader->PollCard();
                card = true;
            } catch (const NCommsException& e) {
                if (!IsNoCard(e.GetStatus())) result = TAL_ERROR_MISC;
            } catch (...) {
                result = TAL_ERROR_MISC;
            }
            if (card) return result;
            if (timeout == -1) {
                Sleep(100);
                continue;
            }
            if (waited >= timeout) return result != 0 ? result : TAL_ERROR_NO_CARD;
            int32_t step = timeout - waited < 100 ? timeout - waited : 100;
            Sleep(static_cast<DWORD>(step));
            waited += step;
        }
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlConnect(int handle, AtrRecord* atr) {
    try {
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr || record->connected) return TAL_ERROR_PARM;
        int32_t result = ConnectCard(record, atr);
        if (result == 0) record->connected = 1;
        return result;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlReconnect(int handle, AtrRecord* atr) {
    try {
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr || !record->connected) return TAL_ERROR_PARM;
        return ConnectCard(record, atr);
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlDisconnect(int handle) {
    try {
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr || !record->connected) return TAL_ERROR_PARM;
        try {
            record->reader->Disconnect();
            record->connected = 0;
            record->reader->PollCard();
        } catch (...) {
            return TAL_ERROR_MISC;
        }
        return 0;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlTransaction(int handle, const unsigned char* command, int commandLength,
                                   unsigned char* response, int* responseLength) {
    try {
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr || !record->connected || responseLength == nullptr) return TAL_ERROR_PARM;
        int capacity = *responseLength;
        if (command == nullptr && commandLength != 0) return TAL_ERROR_PARM;
        if (response == nullptr && capacity != 0) return TAL_ERROR_PARM;
        // A negative length would otherwise reach the copies below as a huge count.
        if (commandLength < 0 || capacity < 0) return TAL_ERROR_PARM;

        int32_t n = commandLength < kExchangeSize ? commandLength : kExchangeSize;
        if (n > 0) std::memcpy(record->exchange, command, static_cast<size_t>(n));
        uint16_t length = static_cast<uint16_t>(n);
        try {
            record->reader->Transaction(record->exchange, &length, kExchangeSize);
        } catch (const NCommsException& e) {
            int32_t status = e.GetStatus();
            if (IsNoCard(status)) return TAL_ERROR_NO_CARD;
            if (capacity < 2) return TAL_ERROR_PROTOCOL;
            response[0] = static_cast<unsigned char>((status >> 8) & 0xFF);
            response[1] = static_cast<unsigned char>(status & 0xFF);
            *responseLength = 2;
            return 0;
        } catch (...) {
            return TAL_ERROR_MISC;
        }
        // The reply cannot be longer than the exchange buffer it was written into.
        int32_t m = length < kExchangeSize ? length : kExchangeSize;
        int32_t result = 0;
        if (m > capacity) {
            m = capacity;
            result = TAL_ERROR_OVERFLOW;
        }
        if (m > 0) std::memcpy(response, record->exchange, static_cast<size_t>(m));
        *responseLength = m;
        return result;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlGetFeatures(const char* /*reader*/, int* features) {
    if (features == nullptr) return TAL_ERROR_PARM;
    *features = 0;
    return 0;
}

int32_t NVTAL_API NVRwlCardInReader(const char* /*reader*/, int /*value*/) { return TAL_ERROR_NOT_SUPPORTED; }

int32_t NVTAL_API NVRwlSetOptions(int handle, int options) {
    try {
        if (handle == 0) {
            g_defaultOptions = options;
            return 0;
        }
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr) return TAL_ERROR_PARM;
        record->options = options;
        return 0;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

int32_t NVTAL_API NVRwlGetOptions(int handle, int* options) {
    if (options == nullptr) return TAL_ERROR_PARM;
    try {
        if (handle == 0) {
            *options = g_defaultOptions;
            return 0;
        }
        ReaderRecord* record = Lookup(handle);
        if (record == nullptr) return TAL_ERROR_PARM;
        *options = record->options;
        return 0;
    } catch (...) {
        return TAL_ERROR_EXCEPTION;
    }
}

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        for (PortEntry& entry : g_ports) {
            entry.state = PortNotFound;
            entry.readerIndex = 0;
        }
    }
    return TRUE;
}

}  // extern "C"
