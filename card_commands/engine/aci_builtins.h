// The card's built-in commands (class 0xC0): thin callers of the engine that decode their
// replies. Free of platform calls; the DLL's exports validate the handle and call these.
#pragma once

#include <cstdint>

#include "aci_engine.h"

namespace nvaci {

int32_t GetStateVersion(const Channel& ch, uint16_t* sw, uint8_t* state, uint16_t* version,
                        char* text, uint32_t* capacity);
int32_t GetState(const Channel& ch, uint16_t* sw, uint8_t* state, uint16_t* version);
int32_t EepromSize(const Channel& ch, uint16_t* sw, uint16_t* start, uint16_t* size);
int32_t ClearEeprom(const Channel& ch, uint16_t* sw, uint16_t address, uint16_t length);
int32_t WriteEeprom(const Channel& ch, uint16_t* sw, uint16_t address, const uint8_t* data,
                    uint8_t length);
int32_t ReadEeprom(const Channel& ch, uint16_t* sw, uint16_t address, uint8_t* buffer,
                   uint8_t length);
int32_t EepromCrc(const Channel& ch, uint16_t* sw, uint16_t address, uint16_t length,
                  uint16_t* crc);
int32_t SetState(const Channel& ch, uint16_t* sw, uint8_t state);
int32_t GetApplicationId(const Channel& ch, uint16_t* sw, char* buffer, uint8_t size);
int32_t StartProEncryption(const Channel& ch, uint16_t* sw, uint8_t* algorithm,
                           uint8_t keyNumber, uint32_t random1, uint32_t random2);
int32_t StartEncryption(const Channel& ch, uint16_t* sw, uint8_t algorithm, uint8_t keyNumber,
                        uint32_t random);
int32_t EndEncryption(const Channel& ch, uint16_t* sw);
int32_t Echo(const Channel& ch, uint16_t* sw, uint8_t increment, char* string);

}  // namespace nvaci
