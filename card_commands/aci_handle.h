// The card handle record and what every export does with it: the live-handle check and the
// exchange of one built command with the card.
#pragma once

#include <cstdint>
#include <new>

#include "aci_engine.h"
#include "ambrel_crypt.h"
#include "nvaci.h"

struct AciHandle {
    uint32_t guard1;
    NAmbrelCrypt crypt;
    TalReader* card;
    nvaci::ApduBuffers io;  // command, its length, response, its length, status word
    uint32_t guard2;
};

namespace nvaci {

// True when the pointer is a handle this library issued and has not freed, with both guard
// words intact. The set is looked up before any field of the record is read.
bool IsLiveHandle(const AciHandle* handle);

// The engine's channel for a valid handle.
Channel ChannelOf(AciHandle* handle);

// Runs an export's body, turning anything that escapes into a result code.
template <class F>
int32_t Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ACI_ERROR_MEM;
    } catch (...) {
        return ACI_ERROR_MISC;
    }
}

}  // namespace nvaci
