#include "apdu.h"

namespace nvcard {

ParseStatus ParseCommand(const uint8_t* bytes, size_t length, Command* out) {
    *out = Command{};
    if (bytes == nullptr || length < 4) return ParseStatus::TooShort;
    if (length > kMaxCommandLength) return ParseStatus::TooLong;
    out->cla = bytes[0];
    out->ins = bytes[1];
    out->p1 = bytes[2];
    out->p2 = bytes[3];
    if (length == 4) return ParseStatus::Ok;
    if (length == 5) {
        out->hasLe = true;
        out->le = bytes[4];
        return ParseStatus::Ok;
    }
    size_t lc = bytes[4];
    // An Lc of 0 announces no data; with more bytes after it the framing is broken.
    if (lc == 0) return ParseStatus::LengthMismatch;
    if (length == 5 + lc) {
        out->hasLc = true;
    } else if (length == 6 + lc) {
        out->hasLc = true;
        out->hasLe = true;
        out->le = bytes[length - 1];
    } else {
        return ParseStatus::LengthMismatch;
    }
    out->lc = lc;
    out->data = bytes + 5;
    return ParseStatus::Ok;
}

}  // namespace nvcard
