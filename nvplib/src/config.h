// Configuration of the emulated readers: which port has a reader, whether a card is in it
// and which card. Read from a text file (README.md), and read again whenever it changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvplib {

constexpr int kPortCount = 4;

enum class PortKind {
    None,      // no reader on the port
    Empty,     // a reader without a card
    Card,      // a reader with an emulated card backed by an image file
    Scripted,  // a reader with the scripted test card
};

struct PortConfig {
    PortKind kind = PortKind::None;
    std::string image;        // Card: path of the image file (absolute after parsing)
    std::string description;  // reader description; empty: the default one
    bool hasAtr = false;      // Scripted: answer to reset given in the file
    std::vector<uint8_t> atr;

    // Identity of the inserted card: a change means another card (or none) is in the reader.
    std::string CardIdentity() const;
    bool operator==(const PortConfig&) const = default;
};

struct Config {
    PortConfig ports[kPortCount];  // COM1 first
};

// Relative image paths are taken relative to baseDir (the configuration file's folder).
bool ParseConfig(const std::string& text, const std::string& baseDir, Config* out,
                 std::string* error);

// The configuration as it stands now: the file named by NVPLIB_CONFIG, else nvplib.cfg in
// the library's folder. No file means no readers. A file that does not parse leaves the
// last good configuration in force. Cheap enough to call before every operation.
Config CurrentConfig();

}  // namespace nvplib
