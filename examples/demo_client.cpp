// demo_client: the main road of the card interface, step by step, on the default reader.
//
//   demo_client set-default <reader>   store <reader> (e.g. Serial:COM1) as the default reader
//   demo_client run <key file>         open the default reader, wait for a card, connect,
//                                      and run the card commands, printing each step
//
// Every step prints its result code and, for card commands, the card's status word. The key
// file holds the session key and polynomials (format: nvplib/README.md); it is read by the
// card-reader library through NVAciReadKeyFile, so no key is built into this program.
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "nvaci.h"
#include "nvtal.h"
#include "nvrwl.h"

namespace {

int failures = 0;

const char* CodeName(int32_t code) {
    switch (code) {
    case 0: return "ok";
    case ACI_ERROR_PARM: return "ACI_ERROR_PARM";
    case ACI_ERROR_MISC: return "ACI_ERROR_MISC";
    case ACI_ERROR_MEM: return "ACI_ERROR_MEM";
    case ACI_ERROR_OVERFLOW: return "ACI_ERROR_OVERFLOW";
    case ACI_ERROR_TRANS_FAILED: return "ACI_ERROR_TRANS_FAILED";
    case ACI_ERROR_MISSING_PARM: return "ACI_ERROR_MISSING_PARM";
    case TAL_ERROR_PARM: return "TAL_ERROR_PARM";
    case TAL_ERROR_UNKOWN_READER: return "TAL_ERROR_UNKOWN_READER";
    case TAL_ERROR_READER_BUSY: return "TAL_ERROR_READER_BUSY";
    case TAL_ERROR_NO_CARD: return "TAL_ERROR_NO_CARD";
    case TAL_ERROR_MISC: return "TAL_ERROR_MISC";
    default: return (code & 0xFF000000) == ACI_ERROR_BASE_SW ? "ACI_ERROR_BASE_SW + status" : "error";
    }
}

// One line per step: what was done, the result code, the status word where there is one.
bool Step(const char* what, int32_t code, const uint16_t* sw = nullptr, const std::string& detail = "") {
    std::printf("%-38s result 0x%08X %-8s", what, static_cast<unsigned>(code), CodeName(code));
    if (sw != nullptr) {
        char swText[40];
        if (*sw == ACI_SW_COMMAND_OK)
            std::snprintf(swText, sizeof swText, "SW 9000 (as asked)");
        else if ((*sw >> 8) == 0x61)
            std::snprintf(swText, sizeof swText, "SW %04X (ok, %u data bytes)", *sw, *sw & 0xFF);
        else
            std::snprintf(swText, sizeof swText, "SW %04X", *sw);
        std::printf(" %-26s", swText);
    }
    if (!detail.empty()) std::printf("  %s", detail.c_str());
    std::printf("\n");
    std::fflush(stdout);
    if (code != 0) ++failures;
    return code == 0;
}

std::string Hex(const uint8_t* data, size_t n) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", data[i]);
        if (i) out += ' ';
        out += two;
    }
    return out;
}

uint32_t Random32() {
    uint32_t value = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return value;
}

int Run(const char* keyFile) {
    char name[260] = {};
    // Each call runs before its step line is put together: argument order is unspecified.
    int32_t r = NVTalGetDefaultReader(name);
    if (!Step("default reader", r, nullptr, name)) return 1;

    TalReader* reader = nullptr;
    if (!Step("open reader", NVTalOpenReader(&reader, name))) return 1;
    if (!Step("wait for a card (5 s)", NVTalWaitCard(reader, 5000))) return 1;

    AtrRecord atr{};
    r = NVTalConnect(reader, &atr);
    if (!Step("connect", r, nullptr, "ATR " + Hex(atr.bytes, atr.length))) return 1;

    AciHandle* card = nullptr;
    if (Step("attach card handle", NVAciAttach(reader, &card))) {
        uint16_t sw = 0;
        uint8_t state = 0;
        uint16_t version = 0;
        char text[64] = {};
        uint32_t capacity = sizeof text;
        r = NVAciGetStateVersion(card, &sw, &state, &version, text, &capacity);
        char detail[128];
        std::snprintf(detail, sizeof detail, "state %u, version %04X \"%s\"", state, version, r == 0 ? text : "");
        Step("state and version", r, &sw, detail);

        uint16_t start = 0, size = 0;
        r = NVAciEepromSize(card, &sw, &start, &size);
        std::snprintf(detail, sizeof detail, "EEPROM at %04X, %u bytes", start, size);
        Step("EEPROM size", r, &sw, detail);

        uint8_t data[16], back[16] = {};
        for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(Random32());
        r = NVAciWriteEeprom(card, &sw, start, data, 16);
        Step("write 16 bytes of EEPROM", r, &sw, Hex(data, 16));
        r = NVAciReadEeprom(card, &sw, start, back, 16);
        Step("read them back", r, &sw, Hex(back, 16));
        if (r == 0 && std::memcmp(data, back, 16) != 0) {
            std::printf("%-40s the bytes read back differ\n", "");
            ++failures;
        }

        char echo[] = "Hello, card";
        std::string sent = echo;
        r = NVAciEcho(card, &sw, 1, echo);
        Step("echo (increment 1)", r, &sw, "\"" + sent + "\" -> \"" + echo + "\"");

        r = NVAciReadKeyFile(card, keyFile);
        if (Step("read the session key file", r, nullptr, keyFile)) {
            r = NVAciStartEncryption(card, &sw, ACI_ENC_DES3, 1, Random32());
            if (Step("start encrypted session (DES3, key 1)", r, &sw)) {
                std::memset(back, 0, sizeof back);
                r = NVAciReadEeprom(card, &sw, start, back, 16);
                Step("read EEPROM inside the session", r, &sw, Hex(back, 16));
                if (r == 0 && std::memcmp(data, back, 16) != 0) {
                    std::printf("%-40s the bytes read inside the session differ\n", "");
                    ++failures;
                }
                        r = NVAciEndEncryption(card, &sw);
                Step("end encrypted session", r, &sw);
            }
        }
        Step("detach card handle", NVAciDetach(card));
    }
    Step("disconnect", NVTalDisconnect(reader));
    Step("close reader", NVTalCloseReader(reader));
    std::printf("%s\n", failures == 0 ? "every step succeeded" : "some steps failed");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "set-default") == 0)
        return Step("set default reader", NVTalSetDefaultReader(argv[2]), nullptr, argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return Run(argv[2]);
    std::fprintf(stderr, "usage: demo_client set-default <reader> | run <key file>\n");
    return 2;
}
