#include "ComPortName.h"

namespace nvrwser {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseComPortName(const char* name, int* port) {
    if (name == nullptr || port == nullptr) return false;
    if (name[0] != 'C' || name[1] != 'O' || name[2] != 'M') return false;
    const char* p = name + 3;
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!IsDigit(*p)) return false;
    // Only 1 to 4 is wanted, so the magnitude saturates just above that range: leading
    // zeros still read as zero, and a long digit run can never wrap back into range.
    constexpr long kSaturated = 100;
    long magnitude = 0;
    for (; IsDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > kSaturated) magnitude = kSaturated;
    }
    if (negative || magnitude < 1 || magnitude > 4) return false;
    *port = static_cast<int>(magnitude);
    return true;
}

}  // namespace nvrwser
