/*
 * Keeps a queue of canned answers and a log of received commands for each port, all behind one
 * process-wide mutex. ScriptedExchange consumes the queue: it logs each command and pops the next
 * answer. The extern "C" functions fill or clear a port's queue and let a test read back what was
 * sent. Ports count from 1, so every call indexes ports[port - 1].
 */
#include "scripted.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "config.h"
#include "nvplib_testing.h"

namespace nvplib {

namespace {

struct PortScript {
    std::deque<ScriptedAnswer> queue;
    std::vector<std::vector<uint8_t>> log;
};

struct Scripts {
    std::mutex mu;
    PortScript ports[kPortCount];
};

Scripts& Sc() {
    // The state is allocated on first use and never deleted, so it is not destroyed at process
    // exit.
    static Scripts* s = new Scripts;
    return *s;
}

bool ValidPort(int32_t port) { return port >= 1 && port <= kPortCount; }

}  // namespace

// Takes port unchecked, so callers must pass a value from 1 to kPortCount.
ScriptedAnswer ScriptedExchange(int32_t port, const uint8_t* command, size_t length) {
    Scripts& s = Sc();
    std::lock_guard<std::mutex> g(s.mu);
    PortScript& p = s.ports[port - 1];
    // The command is logged before the queue is looked at, so an exchange that gets the default 6F
    // 00 still leaves a log entry.
    p.log.emplace_back(command, command + length);
    if (p.queue.empty()) {
        ScriptedAnswer a;
        a.reply = {0x6F, 0x00};
        return a;
    }
    ScriptedAnswer a = std::move(p.queue.front());
    p.queue.pop_front();
    return a;
}

}  // namespace nvplib

using nvplib::Sc;
using nvplib::ValidPort;

extern "C" {

int32_t NvplibScriptReset(int32_t port) {
    if (!ValidPort(port)) return -1;
    auto& s = Sc();
    std::lock_guard<std::mutex> g(s.mu);
    // Value-initialising the slot drops both the queued answers and the logged commands, for this
    // port only.
    s.ports[port - 1] = {};
    return 0;
}

int32_t NvplibScriptPushReplyLength(int32_t port, const uint8_t* reply, int32_t length,
                                    int32_t reportedLength) {
    // A reportedLength of -1 means the reply's own length. Any other value up to 0xFFFF is stored
    // as given, even if it differs from the number of bytes queued.
    if (!ValidPort(port) || length < 0 || length > 0xFFFF || (reply == nullptr && length > 0) ||
        reportedLength < -1 || reportedLength > 0xFFFF)
        return -1;
    nvplib::ScriptedAnswer a;
    if (length > 0) a.reply.assign(reply, reply + length);
    a.reportedLength = reportedLength;
    auto& s = Sc();
    std::lock_guard<std::mutex> g(s.mu);
    s.ports[port - 1].queue.push_back(std::move(a));
    return 0;
}

int32_t NvplibScriptPushReply(int32_t port, const uint8_t* reply, int32_t length) {
    return NvplibScriptPushReplyLength(port, reply, length, -1);
}

int32_t NvplibScriptPushRaise(int32_t port, int32_t kind, int32_t status) {
    // The cast keeps only the low 16 bits of status, so 0x19000 is stored as 0x9000.
    if (!ValidPort(port) || kind == NvplibFaultNoResult || kind == NvplibFaultLength) return -1;
    nvplib::ScriptedAnswer a;
    a.raise = true;
    a.kind = kind;
    a.status = static_cast<uint16_t>(status);
    auto& s = Sc();
    std::lock_guard<std::mutex> g(s.mu);
    s.ports[port - 1].queue.push_back(std::move(a));
    return 0;
}

int32_t NvplibScriptPending(int32_t port) {
    if (!ValidPort(port)) return -1;
    auto& s = Sc();
    std::lock_guard<std::mutex> g(s.mu);
    return static_cast<int32_t>(s.ports[port - 1].queue.size());
}

int32_t NvplibScriptLogCount(int32_t port) {
    if (!ValidPort(port)) return -1;
    auto& s = Sc();
    std::lock_guard<std::mutex> g(s.mu);
    return static_cast<int32_t>(s.ports[port - 1].log.size());
}

// Copies at most capacity bytes and always returns the full command length. A caller can pass a
// null buffer first to learn the size, and a result above capacity means the copy was cut short.
int32_t NvplibScriptLogGet(int32_t port, int32_t index, uint8_t* buffer, int32_t capacity) {
    if (!ValidPort(port) || index < 0) return -1;
    auto& s = Sc();
    std::lock_guard<std::mutex> g(s.mu);
    const auto& log = s.ports[port - 1].log;
    if (static_cast<size_t>(index) >= log.size()) return -1;
    const auto& cmd = log[static_cast<size_t>(index)];
    if (buffer != nullptr && capacity > 0)
        std::memcpy(buffer, cmd.data(), std::min(cmd.size(), static_cast<size_t>(capacity)));
    return static_cast<int32_t>(cmd.size());
}

}  // extern "C"
