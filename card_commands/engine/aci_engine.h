// The card command engine: builds a command from typed parameter descriptors into a card
// handle's command buffer, hands it to an exchange function, checks the status word and
// parses the reply back into the same descriptors. Free of platform calls, so the native
// build tests and fuzzes it; the DLL supplies the exchange through the reader interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nvaci.h"

namespace nvaci {

constexpr uint32_t kBufferSize = 350;   // command and response buffers of a handle
constexpr uint32_t kDataOffset = 5;     // CLA INS P1 P2 Lc
constexpr uint32_t kDataRoom = kBufferSize - kDataOffset;  // 345 bytes of parameter data
constexpr uint32_t kAnyLength = 500000; // expected count after an Le byte of 0

// The part of a card handle that one command goes through.
struct ApduBuffers {
    uint8_t command[kBufferSize];
    uint32_t commandLength;
    uint8_t response[kBufferSize];
    uint32_t responseLength;
    uint16_t statusWord;
};

// Sends io.command[0, io.commandLength) and leaves the reply in io.response, its length and
// the status word in io; returns a result code (0, ACI_ERROR_TRANS_FAILED with the status
// word stored, or any other failure with the status word untouched).
using ExchangeFn = int32_t (*)(void* context, ApduBuffers& io);

struct Channel {
    ApduBuffers* io;
    ExchangeFn exchange;
    void* context;
};

// The Le byte a built command asks for: its last byte when the command is header + Le or
// header + Lc + data + Le, else 0.
uint32_t ExpectedReplyLength(const uint8_t* command, uint32_t length);

// After the reply is in io.response (unwrapped), checks and rewrites the status word:
// fewer than 2 bytes gives ACI_ERROR_MISSING_PARM; a status other than 9000/61xx is stored
// and gives ACI_ERROR_TRANS_FAILED; otherwise the status bytes become 90 00 when exactly
// `expected` data bytes came back, else 61 and the data length, and the result is 0.
int32_t FinishReply(ApduBuffers& io, uint32_t expected);

// Where the built command's Le landed, for the parse.
struct BuiltCommand {
    bool hasLe = false;
    uint8_t le = 0;
};

// Steps that precede the exchange: header, serialised parameters, Lc and Le. Returns 0 or
// ACI_ERROR_PARM (a refused descriptor, a null pointer the engine would read or write
// through, or parameters that do not fit the data area); on failure nothing is to be sent.
int32_t BuildCommand(ApduBuffers& io, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                     uint16_t lc, uint16_t le, const AciParam* params, uint32_t count,
                     BuiltCommand* built);

// Parses reply data into the descriptors; `expected` is 0 without an Le byte, kAnyLength for
// Le 0, else the Le byte. Returns 0 or ACI_ERROR_MISSING_PARM.
int32_t ParseReply(const uint8_t* data, uint32_t length, AciParam* params, uint32_t count,
                   uint32_t expected);

// The whole engine call; the caller has validated the handle behind the channel.
int32_t Transaction2(const Channel& channel, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                     uint16_t lc, uint16_t le, AciParam* params, uint32_t count, uint16_t* sw);

// Descriptors of the three forms.
inline AciParam ValueParam(int32_t type, int32_t value) {
    AciParam p{};
    p.type = type;
    p.u.value = value;
    return p;
}

inline AciParam SizedParam(int32_t type, void* data, uint8_t size) {
    AciParam p{};
    p.type = type;
    p.u.sized.size = size;
    p.u.sized.data = data;
    return p;
}

inline AciParam CountedParam(int32_t type, void* data, uint8_t max, uint8_t count) {
    AciParam p{};
    p.type = type;
    p.u.counted.max = max;
    p.u.counted.count = count;
    p.u.counted.data = data;
    return p;
}

// The text that belongs to a result code.
const char* ResultText(int32_t code);

// Overwrites a buffer with zeros in a way the optimiser keeps.
void Wipe(void* data, size_t length);

}  // namespace nvaci
