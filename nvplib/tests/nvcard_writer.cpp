// Test helper that writes to a card image, in three forms:
//
//   nvcard_writer IMAGE [STARTED]
//       writes without end, until it is killed (the crash test). Each write puts 63 copies
//       of a four-byte counter at the start of the EEPROM, one more than the image held, so
//       an image that is whole shows one counter value 63 times. The file STARTED appears
//       after the first acknowledged write.
//   nvcard_writer IMAGE --until STOP COUNT
//       makes acknowledged EEPROM writes until the file STOP exists, then writes the number
//       of acknowledged writes to the file COUNT. COUNT.started appears after the first one.
//       Write i (from 0) puts i + 1, four bytes big-endian, into slot i % kSlots.
//   nvcard_writer --check IMAGE WRITES KEYS
//       checks that the image holds every slot as the last of WRITES writes left it, and
//       keys 1 to KEYS as the shared-lock test set them (key N: 16 bytes of value N).
//
// Paths are given as the platform layer takes them (under Wine also Unix paths).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulated_card.h"
#include "platform.h"

namespace {

constexpr uint32_t kSlots = 1024;
constexpr uint16_t kFirstSlot = 0x0100;

bool Exists(const std::string& path) {
    std::string ignored;
    return nvplat::ReadWholeFile(path, &ignored) != nvplat::ReadResult::Missing;
}

bool Transmit(nvcard::EmulatedCard& card, const std::vector<uint8_t>& cmd, std::vector<uint8_t>* reply) {
    std::string error;
    if (card.Transmit(cmd.data(), cmd.size(), reply, &error) != nvcard::EmulatedCard::Outcome::Ok) {
        std::fprintf(stderr, "nvcard_writer: %s\n", error.c_str());
        return false;
    }
    return true;
}

int WriteForever(const std::string& image, const std::string& started) {
    nvcard::EmulatedCard card(image);
    std::vector<uint8_t> reply;
    if (!Transmit(card, {0xC0, 0x08, 0x01, 0x00, 0x04}, &reply) || reply.size() != 6) return 2;
    uint32_t counter = static_cast<uint32_t>(reply[0] << 24 | reply[1] << 16 | reply[2] << 8 | reply[3]);
    if (counter == 0xFFFFFFFFu) counter = 0;
    bool announced = started.empty();
    for (;;) {
        ++counter;
        std::vector<uint8_t> cmd = {0xC0, 0x06, 0x01, 0x00, 252};
        for (int i = 0; i < 63; ++i)
            for (int s = 24; s >= 0; s -= 8) cmd.push_back(static_cast<uint8_t>(counter >> s));
        if (!Transmit(card, cmd, &reply) || reply.size() != 2 || reply[0] != 0x90) {
            std::fprintf(stderr, "nvcard_writer: write failed\n");
            return 3;
        }
        if (!announced && !nvplat::AtomicWriteFile(started, "1", nullptr)) return 4;
        announced = true;
    }
}

int WriteUntil(const std::string& image, const std::string& stop, const std::string& count) {
    nvcard::EmulatedCard card(image);
    std::vector<uint8_t> reply;
    uint32_t done = 0;
    while (!Exists(stop)) {
        uint16_t address = static_cast<uint16_t>(kFirstSlot + 4 * (done % kSlots));
        uint32_t value = done + 1;
        std::vector<uint8_t> cmd = {0xC0, 0x06, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 4,
                                    static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        if (!Transmit(card, cmd, &reply) || reply != std::vector<uint8_t>{0x90, 0x00}) {
            std::fprintf(stderr, "nvcard_writer: write %u not acknowledged\n", done);
            return 3;
        }
        if (++done == 1 && !nvplat::AtomicWriteFile(count + ".started", "1", nullptr)) return 4;
    }
    std::string error;
    if (!nvplat::AtomicWriteFile(count, std::to_string(done), &error)) {
        std::fprintf(stderr, "nvcard_writer: %s\n", error.c_str());
        return 4;
    }
    return 0;
}

int Check(const std::string& image, uint32_t writes, unsigned keys) {
    nvcard::CardImage img;
    std::string error;
    if (!nvcard::LoadImageFile(image, &img, &error)) {
        std::fprintf(stderr, "nvcard_writer: %s\n", error.c_str());
        return 2;
    }
    uint32_t lost = 0;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        uint32_t expected = 0xFFFFFFFFu;  // never written: erased
        if (slot < writes) expected = (writes - 1 - slot) / kSlots * kSlots + slot + 1;
        const uint8_t* p = img.eeprom.data() + (kFirstSlot - img.eepromStart) + 4 * slot;
        uint32_t got = static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
        if (got != expected) {
            if (lost++ < 5) std::printf("slot %u holds %u, the last acknowledged write put %u\n", slot, got, expected);
        }
    }
    unsigned missing = 0;
    for (unsigned n = 1; n <= keys; ++n) {
        auto it = img.keys.find(static_cast<uint8_t>(n));
        if (it == img.keys.end() || it->second.key != std::vector<uint8_t>(16, static_cast<uint8_t>(n))) {
            if (missing++ < 5) std::printf("key %02X is missing or changed\n", n);
        }
    }
    std::printf("%u acknowledged writes, %u slots lost; %u keys, %u lost\n", writes, lost, keys, missing);
    return lost == 0 && missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 1 || (a.size() == 2 && a[0].rfind("--", 0) != 0)) return WriteForever(a[0], a.size() == 2 ? a[1] : "");
    if (a.size() == 4 && a[1] == "--until") return WriteUntil(a[0], a[2], a[3]);
    if (a.size() == 4 && a[0] == "--check")
        return Check(a[1], static_cast<uint32_t>(std::strtoul(a[2].c_str(), nullptr, 10)),
                     static_cast<unsigned>(std::strtoul(a[3].c_str(), nullptr, 10)));
    std::fprintf(stderr,
                 "usage: nvcard_writer IMAGE [STARTED] | IMAGE --until STOP COUNT | --check IMAGE WRITES KEYS\n");
    return 1;
}
