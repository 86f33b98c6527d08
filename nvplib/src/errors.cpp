// Error objects, the raise helpers, the test counters and the injected faults.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "nvplib_testing.h"

namespace nvplib {

namespace {

// This is the concrete object behind each ErrorObject that NewError hands out. The vtbl functions
// below cast self back to Error to read its fields.
struct Error : ErrorObject {
    int32_t kind;
    std::string text;
    int32_t status;
};

int32_t ErrKind(ErrorObject* self) { return static_cast<Error*>(self)->kind; }
const char* ErrText(ErrorObject* self) { return static_cast<Error*>(self)->text.c_str(); }
int32_t ErrStatus(ErrorObject* self) { return static_cast<Error*>(self)->status; }
void Reserved(void*) { RaiseGeneral("reserved slot called"); }

// The slots run in this order: kind, text, a reserved slot, then status.
const ErrorObjectVtbl kErrorVtbl = {ErrKind, ErrText, Reserved, ErrStatus};

// Describes one injected fault. It matches calls of operation on port, where port 0 matches any
// port. It lets the first skip matching calls pass, then fires on the next times calls. With skip
// 2 and times 1, the third matching call fails and later ones pass.
struct Fault {
    std::string operation;
    int32_t port;
    int32_t kind;
    int32_t status;
    int32_t skip;
    int32_t times;  // -1: without end
};

// All process-wide test state sits here, and the one mutex guards every field.
struct State {
    std::mutex mu;
    std::set<ErrorObject*> live;
    NvplibCounters counters{};
    // Keeps one call count per operation name and port.
    std::map<std::pair<std::string, int32_t>, int32_t> calls;
    std::vector<Fault> faults;
};

State& S() {
    static State* s = new State;  // lives to the end of the process, after every user
    return *s;
}

// Lists the operation names that NvplibTestSetFault accepts. Any other name makes it return -1.
const char* const kOperations[] = {
    "GetReader", "ReleasePort", "IsPortOpen", "Lock", "Unlock",
    "PollCard", "Connect", "Transaction", "Disconnect", "GetAtr", "GetAtrLength",
    "GetDescription", "GetDescriptionLength",
    "CreateAmbrelCrypt", "Wrap", "Unwrap", "Reset", "SetKey", "SetPolyA", "SetPolyS",
    "ReadKeyFile"};

bool KnownOperation(const char* op) {
    if (op == nullptr) return false;
    for (const char* k : kOperations)
        if (std::string(k) == op) return true;
    return false;
}

// Records each new object in live, so FreeException can tell a live error object from any other
// pointer.
ErrorObject* NewError(int32_t kind, std::string text, int32_t status) {
    auto* e = new Error;
    e->vtbl = &kErrorVtbl;
    e->kind = kind;
    e->text = std::move(text);
    e->status = status;
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.live.insert(e);
    s.counters.liveErrorObjects++;
    s.counters.errorObjectsCreated++;
    return e;
}

}  // namespace

void RaiseGeneral(const std::string& text) {
    throw NvplibException{ErrorRaiseCode, NewError(NvplibKindGeneral, text, 0x6F00)};
}

void RaiseComms(uint16_t status, const std::string& detail) {
    std::string text = StatusText(status);
    if (!detail.empty()) text += " (" + detail + ")";
    throw NvplibException{ErrorRaiseCode, NewError(NvplibKindComms, text, status)};
}

void RaiseFault(int32_t kind, uint16_t status, const char* operation) {
    // These two fault kinds throw without an error object, and the second one also uses a
    // different exception code.
    if (kind == NvplibFaultNullObject) throw NvplibException{ErrorRaiseCode, nullptr};
    if (kind == NvplibFaultOtherCode) throw NvplibException{0xE06D7363u, nullptr};
    std::string text = kind == NvplibKindComms
                           ? std::string(StatusText(status))
                           : std::string("Injected failure of ") + operation;
    throw NvplibException{ErrorRaiseCode, NewError(kind, text, status)};
}

// Every call is counted, whether or not a fault fires. Faults are searched in the order they were
// set, and only the first one that fires acts. Each matching fault met before it still spends one
// of its skips on this call.
bool EnterOperation(const char* operation, int32_t port, int32_t* reportLength) {
    State& s = S();
    Fault hit{};
    bool fire = false;
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.calls[{operation, port}]++;
        for (auto& f : s.faults) {
            if (f.operation != operation || (f.port != 0 && f.port != port)) continue;
            if (f.skip > 0) {
                f.skip--;
                continue;
            }
            if (f.times == 0) continue;
            // A times value of -1 is never counted down, so that fault fires on every later match.
            if (f.times > 0) f.times--;
            hit = f;
            fire = true;
            break;
        }
    }
    if (!fire) return false;
    // For NvplibFaultNoResult the caller gets true and must return without a result. The raise
    // functions are not used for it.
    if (hit.kind == NvplibFaultNoResult) return true;
    if (hit.kind == NvplibFaultLength) {
        if (reportLength == nullptr) return false;  // only the crypt object reports lengths
        *reportLength = hit.status;
        return true;
    }
    // This is reached only after the lock is released. That matters because NewError takes the
    // same non-recursive mutex again.
    RaiseFault(hit.kind, static_cast<uint16_t>(hit.status), operation);
}

void CountLockDepth(int32_t delta) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.counters.lockDepth += delta;
    // maxLockDepth keeps the deepest nesting seen since the last counter reset.
    if (s.counters.lockDepth > s.counters.maxLockDepth) s.counters.maxLockDepth = s.counters.lockDepth;
}

void CountReaderLife(int32_t delta) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.counters.liveReaders += delta;
}

void CountDestroyCallback() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.counters.destroyCallbacks++;
}

void CountCryptLife(int32_t delta) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.counters.liveCrypts += delta;
}

}  // namespace nvplib

using nvplib::S;

extern "C" {

// A null pointer returns at once and is not counted as a call.
void FreeException(ErrorObject* error) {
    if (error == nullptr) return;
    auto& s = S();
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.counters.freeExceptionCalls++;
        // A pointer that is not a live error object (freed twice, or foreign) is counted
        // and otherwise ignored: freeing it would corrupt the heap.
        if (s.live.erase(error) == 0) {
            s.counters.badFreeCalls++;
            return;
        }
        s.counters.liveErrorObjects--;
    }
    // The delete runs outside the lock, after the pointer has left live, so no other call can free
    // it a second time.
    delete static_cast<nvplib::Error*>(error);
}

void NvplibTestGetCounters(NvplibCounters* out) {
    if (out == nullptr) return;
    auto& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    *out = s.counters;
}

// The live counts and lockDepth are kept because they describe objects that still exist, and the
// high-water mark restarts from the current depth. Injected faults stay in place;
// NvplibTestClearFaults removes them.
void NvplibTestResetCounters() {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.counters.errorObjectsCreated = 0;
    s.counters.freeExceptionCalls = 0;
    s.counters.badFreeCalls = 0;
    s.counters.destroyCallbacks = 0;
    s.counters.maxLockDepth = s.counters.lockDepth;
    s.calls.clear();
}

// Port 0 adds up the counts over all ports for the operation.
int32_t NvplibTestCallCount(const char* operation, int32_t port) {
    if (operation == nullptr) return 0;
    auto& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t n = 0;
    for (const auto& [key, count] : s.calls)
        if (key.first == operation && (port == 0 || key.second == port)) n += count;
    return n;
}

int32_t NvplibTestSetFault(const char* operation, int32_t port, int32_t kind, int32_t status,
                           int32_t skip, int32_t times) {
    if (!nvplib::KnownOperation(operation)) return -1;
    auto& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    // A negative skip is stored as 0. times is kept as given, so a fault set with times 0 never
    // fires.
    s.faults.push_back({operation, port, kind, status, skip < 0 ? 0 : skip, times});
    return 0;
}

void NvplibTestClearFaults() {
    auto& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.faults.clear();
}

}  // extern "C"
