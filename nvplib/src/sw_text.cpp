// Texts of status words.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"

namespace nvplib {

namespace {

struct Entry {
    uint16_t sw;
    const char* text;
};

// StatusText scans this table first, so a status word listed here never reaches FamilyText.
const Entry kTexts[] = {
    {0x9000, "Command completed"},
    {0x63C0, "Verification failed, no retries remaining"},
    {0x6581, "EEPROM write error"},
    {0x6611, "Key not found on the card"},
    {0x6612, "Polynomial not found on the card"},
    {0x6613, "Key too short for the algorithm"},
    {0x6614, "Key disabled"},
    {0x6615, "Unknown encryption algorithm"},
    {0x66C0, "Encryption already running"},
    {0x66C1, "Encryption not running"},
    {0x66C2, "Bad command checksum"},
    {0x66C3, "DES check error"},
    {0x6700, "Wrong length (Lc or Le)"},
    {0x6781, "Command too long"},
    {0x6782, "No card reader"},
    {0x6783, "Card reader error"},
    {0x6784, "No card in the reader"},
    {0x6785, "Card pulled"},
    {0x6786, "T=1 protocol error"},
    {0x6787, "Card error"},
    {0x6788, "Card not reset"},
    {0x6789, "Key not loaded"},
    {0x678A, "Polynomial not loaded"},
    {0x678B, "Bad response checksum"},
    {0x678C, "Card timed out"},
    {0x678D, "Terminal out of memory"},
    {0x678E, "Bad DES response"},
    {0x678F, "Invalid COM port"},
    {0x6790, "COM port not supported"},
    {0x6792, "No card present"},
    {0x6793, "No card present (reader reports removal)"},
    {0x67F0, "Write verify error"},
    {0x6985, "Command not allowed in this card state"},
    {0x6986, "Card not configured"},
    {0x6987, "State change not allowed"},
    {0x6A00, "Wrong P1 P2"},
    {0x6A02, "Address outside the EEPROM"},
    {0x6A88, "Data not found"},
    {0x6D00, "Instruction not supported"},
    {0x6E00, "Class not supported"},
    {0x6F00, "Card failure without precise diagnosis"},
};

// Picks a fallback text from SW1, the high byte. For example, 0x6110 gives "Command completed, 16
// bytes of data", 0x6A84 gives "Checking error 6A84", and 0x9001 falls to "Status word 9001". The
// 96-byte buffer is larger than any of these results.
std::string FamilyText(uint16_t sw) {
    char buf[96];
    unsigned sw1 = sw >> 8, sw2 = sw & 0xFF;
    switch (sw1) {
    case 0x61: std::snprintf(buf, sizeof buf, "Command completed, %u bytes of data", sw2); break;
    case 0x62:
    case 0x63: std::snprintf(buf, sizeof buf, "Warning %04X", sw); break;
    case 0x64:
    case 0x65:
    case 0x66: std::snprintf(buf, sizeof buf, "Execution error %04X", sw); break;
    case 0x67: std::snprintf(buf, sizeof buf, "Reader or length error %04X", sw); break;
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C: std::snprintf(buf, sizeof buf, "Checking error %04X", sw); break;
    default: std::snprintf(buf, sizeof buf, "Status word %04X", sw); break;
    }
    return buf;
}

}  // namespace

// Table texts are string literals and live for the whole run; every other status goes through the
// cache below.
const char* StatusText(uint16_t status) {
    for (const auto& e : kTexts)
        if (e.sw == status) return e.text;
    // Made once per status word and kept for the life of the process, so the pointer
    // stays valid for every caller.
    static std::mutex mu;
    static auto* made = new std::map<uint16_t, std::string>;
    std::lock_guard<std::mutex> g(mu);
    auto it = made->find(status);
    // Only the first request for a status builds its text; later requests get the same stored
    // string. std::map keeps element addresses stable when more entries are added, so earlier
    // pointers stay valid.
    if (it == made->end()) it = made->emplace(status, FamilyText(status)).first;
    return it->second.c_str();
}

}  // namespace nvplib

// Any exception from StatusText, such as a failed allocation in the cache, becomes a fixed
// literal, so no exception crosses the C boundary.
extern "C" const char* GetSW1SW2Text(uint16_t statusWord) {
    try {
        return nvplib::StatusText(statusWord);
    } catch (...) {
        return "Status word";
    }
}
