// Checksums of the card emulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvcard {

// The card's EEPROM checksum: CRC-16 with polynomial 0x1021, initial value 0xFFFF, bits not
// reflected, no final XOR ("123456789" gives 0x29B1).
uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc = 0xFFFF);

// CRC-32 (polynomial 0xEDB88320 reflected, as in zip; "123456789" gives 0xCBF43926); the
// check value of a card image file.
uint32_t Crc32(const void* data, size_t length);

}  // namespace nvcard
