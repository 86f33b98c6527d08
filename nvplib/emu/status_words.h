// Status words the emulated card answers with (SW1 in the high byte).
#pragma once

#include <cstdint>

namespace nvcard::sw {

constexpr uint16_t CommandOK = 0x9000;
constexpr uint16_t EepromWriteError = 0x6581;   // the card image could not be saved
constexpr uint16_t KeyNotFound = 0x6611;
constexpr uint16_t PolyNotFound = 0x6612;
constexpr uint16_t KeyTooShort = 0x6613;
constexpr uint16_t KeyDisabled = 0x6614;
constexpr uint16_t UnknownAlgorithm = 0x6615;
constexpr uint16_t AlreadyEncrypting = 0x66C0;
constexpr uint16_t NotEncrypting = 0x66C1;
constexpr uint16_t BadCommandCRC = 0x66C2;
constexpr uint16_t DesCheckError = 0x66C3;
constexpr uint16_t LcLeError = 0x6700;
constexpr uint16_t CommandTooLong = 0x6781;
constexpr uint16_t InvalidState = 0x6985;
constexpr uint16_t CardUnconfigured = 0x6986;
constexpr uint16_t NewStateError = 0x6987;
constexpr uint16_t P1P2Error = 0x6A00;
constexpr uint16_t OutsideEeprom = 0x6A02;
constexpr uint16_t DataNotFound = 0x6A88;
constexpr uint16_t INSNotFound = 0x6D00;
constexpr uint16_t CLANotFound = 0x6E00;
constexpr uint16_t NoPreciseDiagnosis = 0x6F00;  // the card's own failure

// Reader-side statuses that the stand-in raises (never sent by the card itself).
constexpr uint16_t NoCardReader = 0x6782;
constexpr uint16_t CardError = 0x6787;
constexpr uint16_t CardNotReset = 0x6788;
constexpr uint16_t KeyNotLoaded = 0x6789;
constexpr uint16_t PolyNotLoaded = 0x678A;
constexpr uint16_t TermOutOfMemory = 0x678D;
constexpr uint16_t InvalidComPort = 0x678F;
constexpr uint16_t ComPortNotSupported = 0x6790;
constexpr uint16_t NoCardInReader = 0x6792;

}  // namespace nvcard::sw
