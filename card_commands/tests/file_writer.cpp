// Test helper: appends numbered records to a card file through the whole stack until it is
// killed. After the card has acknowledged record n it prints "n" on a line of its own, so
// the test knows which writes were acknowledged before it killed the process.
//
//   nvaci_file_writer <reader> <card file>
#include <cstdio>

#include "nvaci.h"
#include "nvrwl.h"
#include "nvtal.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nvaci_file_writer <reader> <card file>\n");
        return 1;
    }
    TalReader* reader = nullptr;
    AtrRecord atr{};
    AciHandle* card = nullptr;
    if (NVTalOpenReader(&reader, argv[1]) != 0 || NVTalWaitCard(reader, 5000) != 0 ||
        NVTalConnect(reader, &atr) != 0 || NVAciAttach(reader, &card) != 0) {
        std::fprintf(stderr, "nvaci_file_writer: no card on %s\n", argv[1]);
        return 2;
    }
    uint16_t sw = 0, file = 0;
    uint8_t fileError = 0;
    if (NVAciOpenFile(card, &sw, &fileError, argv[2], ACI_FILE_APPEND, 0, &file) != 0) {
        std::fprintf(stderr, "nvaci_file_writer: open failed, file error %u\n", fileError);
        return 3;
    }
    for (int32_t n = 1;; ++n) {
        if (NVAciFileWriteLong(card, &sw, &fileError, file, n) != 0) {
            std::fprintf(stderr, "nvaci_file_writer: write %d failed, file error %u\n", n, fileError);
            return 4;
        }
        std::printf("%d\n", n);
        std::fflush(stdout);
    }
}
