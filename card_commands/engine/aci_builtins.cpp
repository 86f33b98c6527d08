/*
 * Implements the card's built-in commands as Transaction2 calls with class byte 0xC0 and a
 * per-command instruction byte. Each command checks its output pointers first and passes on the
 * engine's result code. Addresses go into P1 and P2, high byte first. The parameter descriptors
 * also receive the reply. QueryState serves both state exports and decodes three version forms.
 * StartProEncryption retries at most once on two status words, and StartEncryption is its form
 * with a single random value.
 */
#include "aci_builtins.h"

#include <cstdio>
#include <cstring>

namespace nvaci {

namespace {

constexpr uint8_t kCla = 0xC0;

// For example, address 0x1234 gives P1 0x12 and P2 0x34.
uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v); }

// The state command and its version decoding, shared by the two state exports. On success
// the version text is left in text[0, *textLength).
int32_t QueryState(const Channel& ch, uint16_t* sw, uint8_t* state, uint16_t* version,
                   char* text, uint32_t* textLength) {
    // 256 bytes, so a 255-byte counted reply still has room for the NUL that ParseReply adds.
    uint8_t versionBytes[256] = {};
    AciParam params[2] = {ValueParam(ACI_BYTE, 0), CountedParam(ACI_COUNTED_STRING, versionBytes, 255, 0)};
    // Lc 0 and Le 0: nothing is sent, and a reply of any length is parsed into the state byte and
    // then the version bytes.
    int32_t result = Transaction2(ch, kCla, 0x00, 0, 0, 0, 0, params, 2, sw);
    // ACI_ERROR_MISSING_PARM is accepted: the card sent no data at all, or only the state byte.
    if (result != 0 && result != ACI_ERROR_MISSING_PARM) return result;

    // The state byte is copied out only when the reply really had at least one data byte.
    const uint32_t dataLength = ch.io->responseLength >= 2 && ch.io->responseLength <= kBufferSize
                                    ? ch.io->responseLength - 2 : 0;
    if (dataLength >= 1) *state = static_cast<uint8_t>(params[0].u.value);
    // The counted length is trusted only when the whole reply parsed.
    const uint8_t n = result == 0 ? params[1].u.counted.count : 0;
    if (result == ACI_ERROR_MISSING_PARM || n == 0) {
        // An old card answers with its state alone, or with nothing: version 1.1.
        *version = 0x0101;
        *textLength = static_cast<uint32_t>(std::snprintf(text, 256, "NV1.1"));
    } else if (n == 2) {
        *version = static_cast<uint16_t>(versionBytes[0] * 256 + versionBytes[1]);
        *textLength = static_cast<uint32_t>(std::snprintf(text, 256, "NV%d.%d", versionBytes[0], versionBytes[1]));
    } else {
        const char* v = reinterpret_cast<const char*>(versionBytes);
        // Text of the form NVx.y, for example "NV2.1", gives ('2'-'0')*256 + 1 = 0x0201. Any other
        // text gives version 0, and the bytes are still returned as the text.
        if (n >= 5 && v[0] == 'N' && v[1] == 'V' && v[3] == '.')
            *version = static_cast<uint16_t>((v[2] - '0') * 256 + (v[4] - '0'));
        else
            *version = 0;
        std::memcpy(text, versionBytes, n);
        *textLength = n;
    }
    return 0;
}

}  // namespace

// capacity is in/out: the room in text going in, and the bytes written coming back (0 on failure).
// With no text buffer only the state and version are returned.
int32_t GetStateVersion(const Channel& ch, uint16_t* sw, uint8_t* state, uint16_t* version,
                        char* text, uint32_t* capacity) {
    if (sw == nullptr || state == nullptr || version == nullptr) return ACI_ERROR_PARM;
    if (text != nullptr && capacity == nullptr) return ACI_ERROR_PARM;
    char versionText[256];
    uint32_t length = 0;
    int32_t result = QueryState(ch, sw, state, version, versionText, &length);
    if (result != 0 || text == nullptr) {
        if (capacity != nullptr) *capacity = 0;
        return result;
    }
    // For example, "NV1.1" is 5 bytes: capacity 4 fails with ACI_ERROR_OVERFLOW, and capacity 6
    // gets the text, a NUL and capacity 6.
    if (*capacity < length) {
        *capacity = 0;
        return ACI_ERROR_OVERFLOW;
    }
    std::memcpy(text, versionText, length);
    // With capacity exactly 5 the text is copied without a NUL and capacity stays 5.
    if (*capacity > length) {
        text[length] = 0;
        *capacity = length + 1;
    }
    return 0;
}

int32_t GetState(const Channel& ch, uint16_t* sw, uint8_t* state, uint16_t* version) {
    return GetStateVersion(ch, sw, state, version, nullptr, nullptr);
}

int32_t EepromSize(const Channel& ch, uint16_t* sw, uint16_t* start, uint16_t* size) {
    if (sw == nullptr || start == nullptr || size == nullptr) return ACI_ERROR_PARM;
    AciParam params[2] = {ValueParam(ACI_INTEGER, 0), ValueParam(ACI_INTEGER, 0)};
    // ACI_LE_AUTO over two integers asks for Le 4. Start and size are stored only when both
    // arrived.
    int32_t result = Transaction2(ch, kCla, 0x02, 0, 0, 0, ACI_LE_AUTO, params, 2, sw);
    if (result == 0) {
        *start = static_cast<uint16_t>(params[0].u.value);
        *size = static_cast<uint16_t>(params[1].u.value);
    }
    return result;
}

int32_t ClearEeprom(const Channel& ch, uint16_t* sw, uint16_t address, uint16_t length) {
    if (sw == nullptr) return ACI_ERROR_PARM;
    AciParam param = ValueParam(ACI_INTEGER, length);
    // Lc 2 sends the 16-bit length as the command's data.
    int32_t result = Transaction2(ch, kCla, 0x04, Hi(address), Lo(address), 2, ACI_LE_DISABLE, &param, 1, sw);
    // Old cards answer without a status word; that counts as done.
    return result == ACI_ERROR_MISSING_PARM ? 0 : result;
}

int32_t WriteEeprom(const Channel& ch, uint16_t* sw, uint16_t address, const uint8_t* data,
                    uint8_t length) {
    if (sw == nullptr || data == nullptr) return ACI_ERROR_PARM;
    AciParam param = SizedParam(ACI_BYTES, const_cast<uint8_t*>(data), length);
    // No Le: the reply carries no data, so nothing is written back into the caller's bytes.
    int32_t result = Transaction2(ch, kCla, 0x06, Hi(address), Lo(address), length, ACI_LE_DISABLE, &param, 1, sw);
    return result == ACI_ERROR_MISSING_PARM ? 0 : result;
}

int32_t ReadEeprom(const Channel& ch, uint16_t* sw, uint16_t address, uint8_t* buffer,
                   uint8_t length) {
    // ACI_BYTES needs the full length; a shorter reply gives ACI_ERROR_MISSING_PARM.
    if (sw == nullptr || buffer == nullptr) return ACI_ERROR_PARM;
    AciParam param = SizedParam(ACI_BYTES, buffer, length);
    return Transaction2(ch, kCla, 0x08, Hi(address), Lo(address), 0, length, &param, 1, sw);
}

int32_t EepromCrc(const Channel& ch, uint16_t* sw, uint16_t address, uint16_t length,
                  uint16_t* crc) {
    if (sw == nullptr || crc == nullptr) return ACI_ERROR_PARM;
    AciParam param = ValueParam(ACI_INTEGER, length);
    // Lc 2 sends the length and Le 2 asks for the CRC. The same descriptor receives it.
    int32_t result = Transaction2(ch, kCla, 0x0A, Hi(address), Lo(address), 2, 2, &param, 1, sw);
    *crc = static_cast<uint16_t>(param.u.value);
    return result;
}

int32_t SetState(const Channel& ch, uint16_t* sw, uint8_t state) {
    if (sw == nullptr) return ACI_ERROR_PARM;
    // The state travels in P1, with no data and no Le.
    return Transaction2(ch, kCla, 0x0C, state, 0, 0, ACI_LE_DISABLE, nullptr, 0, sw);
}

int32_t GetApplicationId(const Channel& ch, uint16_t* sw, char* buffer, uint8_t size) {
    // Size 0 leaves no room even for the terminating NUL.
    if (sw == nullptr || buffer == nullptr || size == 0) return ACI_ERROR_PARM;
    // Lc 0 and Le 0: a reply of any length is copied, up to size - 1 bytes plus a NUL.
    AciParam param = SizedParam(ACI_STRING, buffer, size);
    return Transaction2(ch, kCla, 0x0E, 0, 0, 0, 0, &param, 1, sw);
}

int32_t StartProEncryption(const Channel& ch, uint16_t* sw, uint8_t* algorithm,
                           uint8_t keyNumber, uint32_t random1, uint32_t random2) {
    if (sw == nullptr || algorithm == nullptr) return ACI_ERROR_PARM;
    uint8_t randoms[30] = {};
    // The randoms are refilled on every send because each reply is parsed back into the same
    // buffer. They are big-endian: random1 0x11223344 fills bytes 0-3 with 11 22 33 44, and
    // random2 fills bytes 4-7.
    auto send = [&](uint8_t algo, uint8_t randomCount, uint16_t le, uint8_t* replyCount) {
        for (int i = 0; i < 4; ++i) {
            randoms[i] = static_cast<uint8_t>(random1 >> (24 - 8 * i));
            randoms[4 + i] = static_cast<uint8_t>(random2 >> (24 - 8 * i));
        }
        AciParam param = CountedParam(ACI_COUNTED_STRING, randoms, 30, randomCount);
        int32_t r = Transaction2(ch, kCla, 0x10, algo, keyNumber, randomCount, le, &param, 1, sw);
        *replyCount = param.u.counted.count;
        return r;
    };
    const uint8_t algo = *algorithm;
    uint8_t randomCount = 4;
    bool retry = true;
    // 0x23 and 0x24 send four random bytes and never retry. 0x31 sends eight and never retries.
    if (algo == 0x23 || algo == 0x24) {
        retry = false;
    } else if (algo == 0x31) {
        randomCount = 8;
        retry = false;
    }
    uint8_t replyCount = 0;
    int32_t result = send(algo, randomCount, 0, &replyCount);
    // Only a card status failure triggers the single retry, and which one depends on the status
    // word.
    if (retry && result == ACI_ERROR_TRANS_FAILED) {
        if (*sw == 0x6615) {
            // The card does not know the algorithm: fall back to the one every card has.
            *algorithm = ACI_ENC_SG_LFSR_CRC;
            result = send(ACI_ENC_SG_LFSR_CRC, 4, 4, &replyCount);
        } else if (*sw == 0x6700) {
            // The card wants eight random bytes.
            result = send(algo, 8, 0, &replyCount);
        }
    }
    if (result != 0) return result;
    // A reply of 5 or 9 bytes starts with the algorithm the card chose, and that is reported back.
    if (replyCount == 5 || replyCount == 9) *algorithm = randoms[0];
    return 0;
}

int32_t StartEncryption(const Channel& ch, uint16_t* sw, uint8_t algorithm, uint8_t keyNumber,
                        uint32_t random) {
    // A local copy, so the algorithm the card chose does not reach this caller.
    uint8_t local = algorithm;
    return StartProEncryption(ch, sw, &local, keyNumber, random, random);
}

int32_t EndEncryption(const Channel& ch, uint16_t* sw) {
    if (sw == nullptr) return ACI_ERROR_PARM;
    return Transaction2(ch, kCla, 0x12, 0, 0, 0, ACI_LE_DISABLE, nullptr, 0, sw);
}

int32_t Echo(const Channel& ch, uint16_t* sw, uint8_t increment, char* string) {
    if (sw == nullptr || string == nullptr) return ACI_ERROR_PARM;
    uint32_t length = 0;
    while (length < 256 && string[length] != 0) ++length;
    if (length > 255) return ACI_ERROR_PARM;  // the card's echo carries at most 255
    // size counts the NUL. For example, "abc" gives length 3, size 4, Lc 3 and Le 3, and the
    // echoed reply is written back into string.
    const uint8_t size = static_cast<uint8_t>((length + 1) % 256);
    AciParam param = SizedParam(ACI_STRING, string, size);
    const uint16_t le = static_cast<uint16_t>(size - 1);
    return Transaction2(ch, kCla, 0x14, increment, 0, static_cast<uint16_t>(length), le, &param, 1, sw);
}

}  // namespace nvaci
