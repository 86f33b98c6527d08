// Test hooks of the nvplib stand-in: counters, injected failures and the scripted card.
// They are exported by name beside the five library exports, for tests only; a program
// that uses the library as the system does never calls them.
//
// Operation names (for faults and call counts), as the slots are named in nvplib.h:
//   manager:  "GetReader" "ReleasePort" "IsPortOpen" "Lock" "Unlock"
//   reader:   "PollCard" "Connect" "Transaction" "Disconnect" "GetAtr" "GetAtrLength"
//             "GetDescription" "GetDescriptionLength"
//   crypt:    "CreateAmbrelCrypt" "Wrap" "Unwrap" "Reset" "SetKey" "SetPolyA" "SetPolyS"
//             "ReadKeyFile"
#pragma once

#include <cstdint>
#include <vector>

extern "C" {

struct NvplibCounters {
    int32_t liveErrorObjects;     // created and not yet freed
    int32_t errorObjectsCreated;
    int32_t freeExceptionCalls;   // with a non-null argument
    int32_t badFreeCalls;         // FreeException of something that is not a live error object
    int32_t lockDepth;            // current nesting of the manager's lock
    int32_t maxLockDepth;
    int32_t liveReaders;          // reader objects not yet destroyed
    int32_t destroyCallbacks;     // destroy callbacks called
    int32_t liveCrypts;           // crypt objects not yet freed
};

void NvplibTestGetCounters(NvplibCounters* out);
// Sets the event counters (created, frees, bad frees, callbacks, max depth) and every call
// count to 0; the live counts and the lock depth stay as they are.
void NvplibTestResetCounters();
// How often an operation ran on a port since the last reset (port 0: on every port).
int32_t NvplibTestCallCount(const char* operation, int32_t port);

// Fault kinds beside the error-object kinds 0, 1 and any other number (which makes an
// error object of that kind).
constexpr int32_t NvplibFaultNullObject = -1;  // raise code ErrorRaiseCode, null error object
constexpr int32_t NvplibFaultOtherCode = -2;   // an NvplibException with code 0xE06D7363, null object
constexpr int32_t NvplibFaultNoResult = -3;    // GetReader / CreateAmbrelCrypt return null
constexpr int32_t NvplibFaultLength = -4;      // Wrap / Unwrap work, then report `status` as the length

// The operation (on the port, 0 for any port) lets `skip` calls pass, then fails `times`
// calls (-1: every later call) with the fault kind and status word. Several faults may
// stand at once. Returns 0, or -1 for an unknown operation name.
int32_t NvplibTestSetFault(const char* operation, int32_t port, int32_t kind, int32_t status,
                           int32_t skip, int32_t times);
void NvplibTestClearFaults();

// Scripted card (a port configured as "scripted"): state kept per port in this process,
// independent of the reader object, so a test may queue replies before it opens the port.
// A transaction takes the front of the queue; an empty queue answers 6F 00.
int32_t NvplibScriptReset(int32_t port);                      // empties queue and log
int32_t NvplibScriptPushReply(int32_t port, const uint8_t* reply, int32_t length);
// Copies the reply but reports `reportedLength` as the reply's length (faulty library).
int32_t NvplibScriptPushReplyLength(int32_t port, const uint8_t* reply, int32_t length,
                                    int32_t reportedLength);
// The transaction raises an error of the kind (or fault kind) with the status word.
int32_t NvplibScriptPushRaise(int32_t port, int32_t kind, int32_t status);
int32_t NvplibScriptPending(int32_t port);                    // replies still queued
int32_t NvplibScriptLogCount(int32_t port);                   // commands received
// Copies command `index` (0 = first) into buffer; returns its full length, -1 if none.
int32_t NvplibScriptLogGet(int32_t port, int32_t index, uint8_t* buffer, int32_t capacity);
}

// Every command the scripted card on `port` has received, oldest first.
inline std::vector<std::vector<uint8_t>> NvplibScriptLog(int32_t port) {
    std::vector<std::vector<uint8_t>> log;
    for (int32_t i = 0; i < NvplibScriptLogCount(port); ++i) {
        std::vector<uint8_t> command(512);
        int32_t n = NvplibScriptLogGet(port, i, command.data(), static_cast<int32_t>(command.size()));
        if (n > static_cast<int32_t>(command.size())) {
            command.resize(static_cast<size_t>(n));
            n = NvplibScriptLogGet(port, i, command.data(), n);
        }
        command.resize(n < 0 ? 0 : static_cast<size_t>(n));
        log.push_back(std::move(command));
    }
    return log;
}
