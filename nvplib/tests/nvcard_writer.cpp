// Test helper: writes to a card image without end, until it is killed. Each write puts 63
// copies of a four-byte counter at the start of the EEPROM, one more than the image held,
// so an image that is whole shows one counter value 63 times.
#include <cstdio>
#include <string>
#include <vector>

#include "emulated_card.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nvcard_writer <image>\n");
        return 1;
    }
    nvcard::EmulatedCard card(argv[1]);
    std::vector<uint8_t> reply;
    std::string error;
    const uint8_t read[] = {0xC0, 0x08, 0x01, 0x00, 0x04};
    if (card.Transmit(read, sizeof read, &reply, &error) != nvcard::EmulatedCard::Outcome::Ok ||
        reply.size() != 6) {
        std::fprintf(stderr, "nvcard_writer: %s\n", error.c_str());
        return 2;
    }
    uint32_t counter = static_cast<uint32_t>(reply[0] << 24 | reply[1] << 16 | reply[2] << 8 | reply[3]);
    if (counter == 0xFFFFFFFFu) counter = 0;
    for (;;) {
        ++counter;
        std::vector<uint8_t> cmd = {0xC0, 0x06, 0x01, 0x00, 252};
        for (int i = 0; i < 63; ++i)
            for (int s = 24; s >= 0; s -= 8) cmd.push_back(static_cast<uint8_t>(counter >> s));
        if (card.Transmit(cmd.data(), cmd.size(), &reply, &error) != nvcard::EmulatedCard::Outcome::Ok ||
            reply.size() != 2 || reply[0] != 0x90) {
            std::fprintf(stderr, "nvcard_writer: write failed %s\n", error.c_str());
            return 3;
        }
    }
}
