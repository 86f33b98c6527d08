// The scripted test card: a queue of replies and a log of the commands it received, per
// port, kept for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nvplib {

struct ScriptedAnswer {
    bool raise = false;
    int32_t kind = 0;
    uint16_t status = 0;
    std::vector<uint8_t> reply;
    int32_t reportedLength = -1;  // -1: the reply's own length
};

// Logs the command and takes the next answer (6F 00 when the queue is empty).
ScriptedAnswer ScriptedExchange(int32_t port, const uint8_t* command, size_t length);

}  // namespace nvplib
