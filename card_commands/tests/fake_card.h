// A card stand-in for the engine's native tests: a queue of raw replies (data + SW1 SW2)
// and a log of the exact commands, behind the same Le bookkeeping and status-word rewriting
// that the DLL's exchange uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "aci_engine.h"

namespace acitest {

using Bytes = std::vector<uint8_t>;

struct FakeCard {
    std::deque<Bytes> replies;   // front answers the next command; empty queue: 6F 00
    std::deque<int32_t> failures;  // a non-zero front entry fails the exchange with that code
    std::vector<Bytes> sent;
    nvaci::ApduBuffers io{};

    void Reply(Bytes reply) { replies.push_back(std::move(reply)); }

    nvaci::Channel Channel() { return nvaci::Channel{&io, &FakeCard::Exchange, this}; }

    static int32_t Exchange(void* context, nvaci::ApduBuffers& io) {
        auto* card = static_cast<FakeCard*>(context);
        card->sent.emplace_back(io.command, io.command + io.commandLength);
        if (!card->failures.empty()) {
            int32_t code = card->failures.front();
            card->failures.pop_front();
            if (code != 0) return code;
        }
        const uint32_t expected = nvaci::ExpectedReplyLength(io.command, io.commandLength);
        Bytes reply = {0x6F, 0x00};
        if (!card->replies.empty()) {
            reply = card->replies.front();
            card->replies.pop_front();
        }
        std::memcpy(io.response, reply.data(), reply.size());
        io.responseLength = static_cast<uint32_t>(reply.size());
        if (io.responseLength < 2) return ACI_ERROR_MISSING_PARM;
        return nvaci::FinishReply(io, expected);
    }
};

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Short names for the descriptor builders, for tables of cases.
inline AciParam Value(int32_t type, int32_t value) { return nvaci::ValueParam(type, value); }
inline AciParam Sized(int32_t type, void* data, uint8_t size) { return nvaci::SizedParam(type, data, size); }
inline AciParam Counted(int32_t type, void* data, uint8_t max, uint8_t count) {
    return nvaci::CountedParam(type, data, max, count);
}

}  // namespace acitest
