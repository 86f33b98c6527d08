// The command builder behind NVTalTransaction2: header fields to command bytes, and the
// card's status word split from the reply. Platform-free.
#pragma once

#include <cstdint>

// Status word reported for a reply without status bytes.
constexpr uint16_t TalT1Error = 0x6786;

// The largest command: header, Lc, 255 data bytes, Le.
constexpr int TalMaxCommandLength = 261;

// Length of the command for these fields: 4, plus 1 + lc when lc is not 0, plus 1 when le
// is not -1.
int TalCommandLength(uint8_t lc, int16_t le);

// Writes the command into out (TalCommandLength bytes): CLA INS P1 P2 [Lc data] [Le low byte].
// data is read only when lc is not 0.
void TalBuildCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t lc,
                     const uint8_t* data, int16_t le, uint8_t* out);

// Splits a reply of replyLength bytes (clamped to 0 .. capacity + 2) into data and status
// word: copies up to capacity data bytes to response and stores their number.
void TalSplitReply(const uint8_t* reply, int replyLength, int capacity, uint8_t* response,
                   int* dataLength, uint16_t* statusWord);
