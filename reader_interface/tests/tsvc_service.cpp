// A reader service for the tests: behaves as tsvcctl.dll's configuration for this library
// says, and records every call there. See tsvc_control.h.
#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "nvrwl.h"
#include "tsvc_control.h"

namespace {

// Set at process attach. Call uses it to find this library's file name, and that name selects the
// configuration.
HMODULE g_self = nullptr;

// One entry call. Each entry builds it first to load its library's configuration from tsvcctl.dll.
// Entries fill record with their arguments before Start, so the log keeps them even when the entry
// then fails or throws.
struct Call {
    TsvcConfig config;
    TsvcCall record{};

    explicit Call(int ordinal) {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(g_self, path, MAX_PATH);
        const char* base = std::strrchr(path, '\\');
        base = base != nullptr ? base + 1 : path;
        size_t n = 0;
        // Copies the base name up to the first dot, at most 15 characters, so the zeroed
        // record.library keeps a NUL. For example, C:\x\tsvca.dll gives "tsvca", which Key matches
        // as TSVCA.
        while (base[n] != 0 && base[n] != '.' && n + 1 < sizeof(record.library)) {
            record.library[n] = base[n];
            ++n;
        }
        record.ordinal = ordinal;
        record.threadId = GetCurrentThreadId();
        // A library with no configuration runs with a default TsvcConfig.
        TsvcGetConfig(record.library, &config);
    }

    // Records the call; then fails, throws or lets the entry do its work (0).
    int Start() {
        // Recorded before any failure or throw, so every call shows up in the log.
        TsvcRecord(&record);
        if (config.throwAt[record.ordinal] != 0) {
            throw std::runtime_error("test service entry throws");
        }
        return config.fail[record.ordinal];
    }

    void Text(const char* text) {
        // Always copies NVRWL_READER_ARG_BUFFER bytes, whatever the string's length, so bytes
        // after the NUL are logged as well.
        if (text != nullptr) std::memcpy(record.text, text, NVRWL_READER_ARG_BUFFER);
    }
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

extern "C" int32_t NVTAL_API NVRwlInit(void) { return Call(NVRWL_ORD_INIT).Start(); }

extern "C" int32_t NVTAL_API NVRwlTerm(void) { return Call(NVRWL_ORD_TERM).Start(); }

extern "C" int32_t NVTAL_API NVRwlGetServiceName(char* name) {
    Call call(NVRWL_ORD_GETSERVICENAME);
    call.record.pointer = name;
    if (int r = call.Start()) return r;
    int bytes = call.config.serviceNameBytes >= 0
                    ? call.config.serviceNameBytes
                    : static_cast<int>(std::strlen(call.config.serviceName)) + 1;
    // At most 17 bytes are written. The default "Test" writes 5, and serviceNameBytes 17 with a
    // 17-character name writes no NUL.
    std::memcpy(name, call.config.serviceName, static_cast<size_t>(bytes > 17 ? 17 : bytes));
    return 0;
}

extern "C" int32_t NVTAL_API NVRwlGetServiceVersion(unsigned short* version) {
    Call call(NVRWL_ORD_GETSERVICEVERSION);
    if (int r = call.Start()) return r;
    *version = call.config.version;
    return 0;
}

extern "C" int32_t NVTAL_API NVRwlGetReaderCount(int* count) {
    Call call(NVRWL_ORD_GETREADERCOUNT);
    if (int r = call.Start()) return r;
    *count = call.config.readerCount;
    return 0;
}

extern "C" int32_t NVTAL_API NVRwlGetReaderName(int index, char* name) {
    Call call(NVRWL_ORD_GETREADERNAME);
    call.record.a = index;
    if (int r = call.Start()) return r;
    // The fail code is checked before the index, so a configured failure wins even for a bad
    // index.
    if (index < 0 || index >= TsvcMaxReaders) return TAL_ERROR_UNKOWN_READER;
    const char* text = call.config.readerNames[index];
    size_t n = std::strlen(text);
    // A name of NVRWL_READER_NAME_BUFFER characters or more is cut to that many bytes with no NUL.
    // A shorter name is copied with its NUL.
    std::memcpy(name, text, n >= NVRWL_READER_NAME_BUFFER ? NVRWL_READER_NAME_BUFFER : n + 1);
    return 0;
}

extern "C" int32_t NVTAL_API NVRwlOpenReader(int* handle, char* reader) {
    Call call(NVRWL_ORD_OPENREADER);
    call.Text(reader);
    if (int r = call.Start()) return r;
    *handle = TsvcNewHandle();
    return 0;
}

extern "C" int32_t NVTAL_API NVRwlCloseReader(int handle) {
    Call call(NVRWL_ORD_CLOSEREADER);
    call.record.a = handle;
    return call.Start();
}

extern "C" int32_t NVTAL_API NVRwlWaitCard(int handle, int timeout) {
    Call call(NVRWL_ORD_WAITCARD);
    call.record.a = handle;
    call.record.b = timeout;
    if (int r = call.Start()) return r;
    // Blocks only after the call is logged, so a test can see the call while the wait is still
    // running.
    if (call.config.blockWait) TsvcBlockInWait();
    return call.config.cardPresent ? 0 : TAL_ERROR_NO_CARD;
}

namespace {

int32_t ConnectEntry(int ordinal, int handle, AtrRecord* atr) {
    Call call(ordinal);
    call.record.a = handle;
    call.record.pointer = atr;
    if (int r = call.Start()) return r;
    if (atr != nullptr) std::memcpy(atr, call.config.atr, sizeof(*atr));
    return 0;
}

}  // namespace

extern "C" int32_t NVTAL_API NVRwlConnect(int handle, AtrRecord* atr) {
    return ConnectEntry(NVRWL_ORD_CONNECT, handle, atr);
}

extern "C" int32_t NVTAL_API NVRwlReconnect(int handle, AtrRecord* atr) {
    return ConnectEntry(NVRWL_ORD_RECONNECT, handle, atr);
}

extern "C" int32_t NVTAL_API NVRwlDisconnect(int handle) {
    Call call(NVRWL_ORD_DISCONNECT);
    call.record.a = handle;
    return call.Start();
}

extern "C" int32_t NVTAL_API NVRwlTransaction(int handle, const unsigned char* command,
                                              int commandLength, unsigned char* response,
                                              int* responseLength) {
    Call call(NVRWL_ORD_TRANSACTION);
    call.record.a = handle;
    call.record.b = commandLength;
    call.record.pointer = response;
    // A null responseLength is logged as capacity -1.
    call.record.capacity = responseLength != nullptr ? *responseLength : -1;
    if (command != nullptr && commandLength > 0) {
        int n = commandLength > 300 ? 300 : commandLength;
        std::memcpy(call.record.data, command, static_cast<size_t>(n));
        call.record.dataLength = n;
    }
    if (int r = call.Start()) return r;
    int capacity = *responseLength;
    // Copies the smaller of replyLength and capacity. For example, replyLength 2 with capacity 1
    // copies one byte and returns TAL_ERROR_OVERFLOW.
    int n = call.config.replyLength < capacity ? call.config.replyLength : capacity;
    // Any reportLength other than -1 is reported as it stands, negatives included, even when it
    // disagrees with the bytes written; -1 reports n.
    std::memcpy(response, call.config.reply, static_cast<size_t>(n));
    *responseLength = call.config.reportLength >= 0 || call.config.reportLength < -1
                          ? call.config.reportLength
                          : n;
    return call.config.replyLength > capacity ? TAL_ERROR_OVERFLOW : 0;
}

extern "C" int32_t NVTAL_API NVRwlGetFeatures(const char* reader, int* features) {
    Call call(NVRWL_ORD_GETFEATURES);
    call.Text(reader);
    call.record.pointer = features;
    if (int r = call.Start()) return r;
    *features = call.config.features;
    return 0;
}

extern "C" int32_t NVTAL_API NVRwlCardInReader(const char* reader, int value) {
    Call call(NVRWL_ORD_CARDINREADER);
    call.Text(reader);
    call.record.b = value;
    if (int r = call.Start()) return r;
    return call.config.cardPresent ? 0 : TAL_ERROR_NO_CARD;
}

extern "C" int32_t NVTAL_API NVRwlSetOptions(int handle, int options) {
    Call call(NVRWL_ORD_SETOPTIONS);
    call.record.a = handle;
    call.record.b = options;
    if (int r = call.Start()) return r;
    // Keyed by this library's name and the handle; GetOptions reads the value back from there.
    TsvcStoreOptions(call.record.library, handle, options);
    return 0;
}

extern "C" int32_t NVTAL_API NVRwlGetOptions(int handle, int* options) {
    Call call(NVRWL_ORD_GETOPTIONS);
    call.record.a = handle;
    call.record.pointer = options;
    if (int r = call.Start()) return r;
    int stored = TsvcStoredOptions(call.record.library, handle);
    *options = stored < 0 ? 0 : stored;
    return 0;
}
