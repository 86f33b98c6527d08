/*
 * Encodes a card command as CLA INS P1 P2 with an optional Lc plus data and an optional Le, and
 * splits a card reply into its data and the trailing two status bytes.
 */
#include "talcommand.h"

#include <cstring>

int TalCommandLength(uint8_t lc, int16_t le) {
    // Example: lc 3 and le 0 give 4 + 4 + 1 = 9 bytes, while lc 0 and le -1 give just the 4 header
    // bytes.
    int length = 4;
    if (lc != 0) {
        length += 1 + lc;
    }
    if (le != -1) {
        length += 1;
    }
    return length;
}

void TalBuildCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t lc,
                     const uint8_t* data, int16_t le, uint8_t* out) {
    int at = 0;
    out[at++] = cla;
    out[at++] = ins;
    out[at++] = p1;
    out[at++] = p2;
    if (lc != 0) {
        out[at++] = lc;
        std::memcpy(out + at, data, lc);
        at += lc;
    }
    if (le != -1) {
        out[at++] = static_cast<uint8_t>(le & 0xFF);  // Le 256 goes out as 0
    }
}

void TalSplitReply(const uint8_t* reply, int replyLength, int capacity, uint8_t* response,
                   int* dataLength, uint16_t* statusWord) {
    // The service reports the length; it is never trusted further than the reply buffer.
    int n = replyLength;
    // Example: capacity 10 and a reported length of 15 clamp to 12, the status word comes from
    // bytes 10 and 11, and 10 data bytes are copied.
    if (n < 0) {
        n = 0;
    } else if (n > capacity + 2) {
        n = capacity + 2;
    }
    if (n >= 2) {
        *statusWord = static_cast<uint16_t>((reply[n - 2] << 8) | reply[n - 1]);
        n -= 2;
    } else if (n == 1) {
        *statusWord = static_cast<uint16_t>(reply[0] << 8);
        n = 0;
    } else {
        *statusWord = TalT1Error;
    }
    int copied = n < capacity ? n : capacity;
    if (copied > 0) {
        std::memcpy(response, reply, static_cast<size_t>(copied));
    }
    *dataLength = copied;
}
