// The engine and built-in command exports: each validates the handle, then runs the
// platform-free code over the handle's buffers and its exchange.
#include "aci_builtins.h"
#include "aci_handle.h"

using nvaci::ChannelOf;
using nvaci::Guarded;
using nvaci::IsLiveHandle;

namespace {

// Every export passes through this wrapper. The handle check and the call to body both run inside
// Guarded. When IsLiveHandle fails, the wrapper returns ACI_ERROR_PARM before ChannelOf is called,
// so a dead or null handle never reaches the card code. Otherwise body gets the handle's channel,
// and its result code is returned unchanged.
template <class F>
int32_t OnHandle(AciHandle* handle, F&& body) noexcept {
    return Guarded([&]() -> int32_t {
        // The liveness test must come before ChannelOf. Swapping the two would take the channel of
        // a handle that has not been validated.
        if (!IsLiveHandle(handle)) return ACI_ERROR_PARM;
        return body(ChannelOf(handle));
    });
}

}  // namespace

extern "C" {

// This is the full form of the generic transaction. Lc and Le may be the ACI_LC_AUTO, ACI_LE_AUTO
// or ACI_LE_DISABLE sentinels from the header, and they are passed through as they are.
int32_t NVACI_API NVAciTransaction2(AciHandle* handle, uint8_t cla, uint8_t ins, uint8_t p1,
                                    uint8_t p2, uint16_t lc, uint16_t le, AciParam* params,
                                    uint8_t count, uint16_t* sw) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::Transaction2(ch, cla, ins, p1, p2, lc, le, params, count, sw);
    });
}

int32_t NVACI_API NVAciTransaction(AciHandle* handle, uint8_t cla, uint8_t ins, AciParam* params,
                                   uint8_t count, uint16_t* sw) {
    // This is the short form: P1 and P2 are 0, and Lc and Le are both automatic. It calls the
    // exported NVAciTransaction2 instead of nvaci::Transaction2 directly, so the handle is checked
    // there, once.
    return NVAciTransaction2(handle, cla, ins, 0, 0, ACI_LC_AUTO, ACI_LE_AUTO, params, count, sw);
}

// Ordinal 54 is the extended form of NVAciGetState, which also returns text. The caller's text
// buffer and capacity pointer go through untouched.
int32_t NVACI_API NVAciGetStateVersion(AciHandle* handle, uint16_t* sw, uint8_t* state,
                                       uint16_t* version, char* text, uint32_t* capacity) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::GetStateVersion(ch, sw, state, version, text, capacity);
    });
}

// Each built-in export below has the same shape: a one-line lambda that forwards every argument to
// the matching nvaci function along with the channel.
int32_t NVACI_API NVAciGetState(AciHandle* handle, uint16_t* sw, uint8_t* state, uint16_t* version) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) { return nvaci::GetState(ch, sw, state, version); });
}

int32_t NVACI_API NVAciEepromSize(AciHandle* handle, uint16_t* sw, uint16_t* start, uint16_t* size) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) { return nvaci::EepromSize(ch, sw, start, size); });
}

int32_t NVACI_API NVAciClearEeprom(AciHandle* handle, uint16_t* sw, uint16_t address, uint16_t length) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) { return nvaci::ClearEeprom(ch, sw, address, length); });
}

int32_t NVACI_API NVAciWriteEeprom(AciHandle* handle, uint16_t* sw, uint16_t address,
                                   const uint8_t* data, uint8_t length) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::WriteEeprom(ch, sw, address, data, length);
    });
}

int32_t NVACI_API NVAciReadEeprom(AciHandle* handle, uint16_t* sw, uint16_t address, uint8_t* buffer,
                                  uint8_t length) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::ReadEeprom(ch, sw, address, buffer, length);
    });
}

int32_t NVACI_API NVAciEepromCRC(AciHandle* handle, uint16_t* sw, uint16_t address, uint16_t length,
                                 uint16_t* crc) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::EepromCrc(ch, sw, address, length, crc);
    });
}

int32_t NVACI_API NVAciSetState(AciHandle* handle, uint16_t* sw, uint8_t state) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) { return nvaci::SetState(ch, sw, state); });
}

// The size argument passes through with the buffer. A reply that does not fit is reported as
// ACI_ERROR_OVERFLOW.
int32_t NVACI_API NVAciGetApplicationID(AciHandle* handle, uint16_t* sw, char* buffer, uint8_t size) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::GetApplicationId(ch, sw, buffer, size);
    });
}

// Unlike NVAciStartEncryption, the algorithm here is passed by pointer, and two random values are
// sent instead of one.
int32_t NVACI_API NVAciStartProEncryption(AciHandle* handle, uint16_t* sw, uint8_t* algorithm,
                                          uint8_t keyNumber, uint32_t random1, uint32_t random2) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::StartProEncryption(ch, sw, algorithm, keyNumber, random1, random2);
    });
}

int32_t NVACI_API NVAciStartEncryption(AciHandle* handle, uint16_t* sw, uint8_t algorithm,
                                       uint8_t keyNumber, uint32_t random) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) {
        return nvaci::StartEncryption(ch, sw, algorithm, keyNumber, random);
    });
}

int32_t NVACI_API NVAciEndEncryption(AciHandle* handle, uint16_t* sw) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) { return nvaci::EndEncryption(ch, sw); });
}

// The string is passed as a writable char pointer, so nvaci::Echo receives the caller's buffer
// itself and not a copy.
int32_t NVACI_API NVAciEcho(AciHandle* handle, uint16_t* sw, uint8_t increment, char* string) {
    return OnHandle(handle, [&](const nvaci::Channel& ch) { return nvaci::Echo(ch, sw, increment, string); });
}

}  // extern "C"
