// Card command (APDU) framing: CLA INS P1 P2 [Lc data] [Le].
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nvcard {

// The longest command the card takes: header, Lc, 255 data bytes and Le.
constexpr size_t kMaxCommandLength = 261;

struct Command {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    bool hasLc = false;
    const uint8_t* data = nullptr;  // points into the caller's bytes
    size_t lc = 0;
    bool hasLe = false;
    uint8_t le = 0;
};

enum class ParseStatus { Ok, TooShort, TooLong, LengthMismatch };

// Splits the bytes into a command. Lengths that fit no case give LengthMismatch.
ParseStatus ParseCommand(const uint8_t* bytes, size_t length, Command* out);

}  // namespace nvcard
