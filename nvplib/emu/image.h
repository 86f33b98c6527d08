// The card image: everything an emulated card keeps across power cycles, and its text file
// format (version 1, described in nvplib/README.md).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nvcard {

constexpr int kImageFormatVersion = 1;

// The largest image file the emulator reads, 4 MiB. The largest card the format can hold
// (64 KiB of EEPROM, 64 KiB of file data, every key) takes well under 1 MiB; a larger file
// is refused by its size before it is read.
constexpr uint64_t kMaxImageFileBytes = 4u << 20;

// How the card answers the state command after its state byte.
enum class VersionShape {
    StateOnly,  // the state byte alone
    Bytes,      // two bytes: major, minor
    Text,       // a version text such as "NV3.5"
};

// SG_LFSR 0x11, SG_LFSR_CRC 0x12, DES 0x21, DES3 0x22.
std::vector<uint8_t> DefaultAlgorithms();

struct KeyEntry {
    std::vector<uint8_t> key;  // 8 or 16 bytes
    bool disabled = false;

    bool operator==(const KeyEntry&) const = default;
};

struct CardImage {
    std::vector<uint8_t> atr;
    uint8_t state = 0;  // NEW 0, LOAD 1, TEST 2, RUN 3
    VersionShape versionShape = VersionShape::Bytes;
    uint8_t versionMajor = 1, versionMinor = 2;
    std::string versionText;     // for VersionShape::Text; 0 to 255 bytes
    std::string applicationId;   // 0 to 255 bytes; empty: the card has none
    uint16_t eepromStart = 0x0100;
    uint32_t eepromSize = 0x1F00;  // start + size never exceeds 0x10000; size at most 0xFFFF
    uint8_t erasedValue = 0xFF;
    std::vector<uint8_t> eeprom;  // eepromSize bytes
    std::vector<uint8_t> algorithms = DefaultAlgorithms();
    uint8_t randomBytes = 4;      // random bytes the card wants with the start of encryption
    std::map<uint8_t, KeyEntry> keys;
    bool hasPoly = false;
    uint32_t polyA = 0, polyS = 0;
    uint64_t counter = 0;         // advances with every session start; seeds the card's random
    // Lines kept for command modules that store their own data ("ext <module> <text>").
    std::map<std::string, std::vector<std::string>> extensions;

    bool operator==(const CardImage&) const = default;
};

// A new card: state NEW, 8 KB of erased EEPROM, no keys.
CardImage DefaultImage();

std::string SerializeImage(const CardImage& image);

// False with a reason for a malformed, truncated or damaged image; *out is then untouched.
bool ParseImage(const std::string& text, CardImage* out, std::string* error);

// The hex form of bytes in the image's lines (upper case, two digits a byte) and back.
std::string ToHex(const std::vector<uint8_t>& bytes);
bool FromHex(const std::string& text, std::vector<uint8_t>* bytes);

}  // namespace nvcard
