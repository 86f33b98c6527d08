/*
 * Turns a card image into a line-based text and back: a first line of magic word and format
 * version, keyword lines for the card's fields, eeprom lines for the stored bytes, ext lines for
 * each module's text, and an end line carrying a CRC-32 of everything before it. SerializeImage
 * writes the fields in a fixed order. ParseImage starts from DefaultImage, takes keyword lines
 * after the magic line in any order, and holds the eeprom lines back until every line is read, so
 * eeprom-start, eeprom-size and eeprom-erased may come after them. The hex and number helpers are
 * shared by both directions.
 */
#include "image.h"

#include <cstdio>
#include <sstream>

#include "crc.h"

namespace nvcard {

namespace {

// ParseImage requires this as the first word of the first line, with the decimal format version as
// the only other word.
const char kMagic[] = "NVCARD-IMAGE";
// Bytes per written eeprom line; the reader accepts lines of any length.
constexpr size_t kEepromLine = 32;

const std::vector<uint8_t> kDefaultAtr = {0x3B, 0x07, 'N', 'V', 'C', 'A', 'R', 'D', 0x01};

// Uppercase, two digits per byte, high nibble first: byte 0x3B gives "3B".
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }
std::string Hex(const std::string& v) {
    return Hex(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}
// Zero-padded to at least `width` digits; a wider value is not cut, so HexNumber(0x12345, 4) gives
// "12345".
std::string HexNumber(uint64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", width, static_cast<unsigned long long>(v));
    return buf;
}

// Accepts both cases, so images edited by hand in lowercase still parse although the writer emits
// uppercase.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An odd length or a non-hex digit fails; an empty string gives no bytes and succeeds.
bool ParseHexBytes(const std::string& s, std::vector<uint8_t>* out) {
    if (s.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// At most 16 digits, so the 64-bit value cannot wrap before the bound is checked: "FFFF" passes
// with max 0xFFFF, "10000" fails.
bool ParseHexNumber(const std::string& s, uint64_t max, uint64_t* out) {
    if (s.empty() || s.size() > 16) return false;
    uint64_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// Each step is checked for wrapping: for "18446744073709551616" the last step wraps to 0, 0 / 10
// differs from v, and the text is refused.
bool ParseDecimal(const std::string& s, uint64_t max, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != v) return false;
        v = next;
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// Texts are written as they are when they are plain printable ASCII without blanks at
// either end, else as hex under a keyword ending in "-hex".
bool PrintableText(const std::string& s) {
    // An empty text counts as printable and is written as the bare keyword, which RestAfter reads
    // back as "".
    if (s.empty()) return true;
    // Texts with blanks at either end, control bytes or bytes above 0x7E, CR and LF among them, go
    // to the hex form, so a text can never split or end a line.
    if (s.front() == ' ' || s.back() == ' ') return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Keyword and text are separated by exactly one blank, the one RestAfter skips.
void WriteText(std::ostringstream& o, const std::string& keyword, const std::string& text) {
    if (PrintableText(text))
        o << keyword << (text.empty() ? "" : " ") << text << "\n";
    else
        o << keyword << "-hex " << Hex(text) << "\n";
}

// Splits at any run of whitespace; keywords and numbers come from these words, while free texts
// are cut from the raw line.
std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// The text after the keyword and one blank, kept as it stands.
std::string RestAfter(const std::string& line, size_t keywordLength) {
    // "application-id AB" with keywordLength 14 gives "AB"; a line holding only the keyword gives
    // "".
    return line.size() > keywordLength + 1 ? line.substr(keywordLength + 1) : std::string();
}

}  // namespace

std::string ToHex(const std::vector<uint8_t>& bytes) { return Hex(bytes); }
bool FromHex(const std::string& text, std::vector<uint8_t>* bytes) { return ParseHexBytes(text, bytes); }

std::vector<uint8_t> DefaultAlgorithms() { return {0x11, 0x12, 0x21, 0x22}; }

// ParseImage starts from this image, so any field without a line in the file keeps the value set
// here or by CardImage.
CardImage DefaultImage() {
    CardImage image;
    image.atr = kDefaultAtr;
    image.applicationId = "NVCARD-EMU";
    image.eeprom.assign(image.eepromSize, image.erasedValue);
    return image;
}

std::string SerializeImage(const CardImage& img) {
    std::ostringstream o;
    o << kMagic << " " << kImageFormatVersion << "\n";
    o << "atr " << Hex(img.atr) << "\n";
    // Cast so the uint8_t streams as a number and not as a character; random-bytes below does the
    // same.
    o << "state " << int(img.state) << "\n";
    switch (img.versionShape) {
    case VersionShape::StateOnly: o << "version none\n"; break;
    case VersionShape::Bytes:
        // Major then minor as four hex digits, which the reader splits back into exactly two
        // bytes.
        o << "version bytes " << HexNumber(img.versionMajor, 2) << HexNumber(img.versionMinor, 2) << "\n";
        break;
    // A non-printable text comes out as "version text-hex ...", the reader's text-hex branch.
    case VersionShape::Text: WriteText(o, "version text", img.versionText); break;
    }
    WriteText(o, "application-id", img.applicationId);
    o << "eeprom-start " << HexNumber(img.eepromStart, 4) << "\n";
    o << "eeprom-size " << HexNumber(img.eepromSize, 4) << "\n";
    o << "eeprom-erased " << HexNumber(img.erasedValue, 2) << "\n";
    o << "algorithms";
    for (uint8_t a : img.algorithms) o << " " << HexNumber(a, 2);
    o << "\n";
    o << "random-bytes " << int(img.randomBytes) << "\n";
    for (const auto& [number, entry] : img.keys)
        o << "key " << HexNumber(number, 2) << " " << Hex(entry.key)
          << (entry.disabled ? " disabled" : "") << "\n";
    // Written only when present; the reader sets hasPoly only when it meets this line.
    if (img.hasPoly) o << "poly " << HexNumber(img.polyA, 8) << " " << HexNumber(img.polyS, 8) << "\n";
    o << "counter " << img.counter << "\n";
    // Only lines holding something other than the erased value are written.
    for (size_t off = 0; off < img.eeprom.size(); off += kEepromLine) {
        // The last line is shorter when the size is not a multiple of 32: size 0x50 gives lines at
        // offsets 0, 0x20 and 0x40, the last with 16 bytes.
        size_t n = std::min(kEepromLine, img.eeprom.size() - off);
        bool erased = true;
        for (size_t i = 0; i < n && erased; ++i) erased = img.eeprom[off + i] == img.erasedValue;
        if (erased) continue;
        // Written with the card address, eepromStart plus offset; the reader subtracts eepromStart
        // again.
        o << "eeprom " << HexNumber(img.eepromStart + off, 4) << " " << Hex(img.eeprom.data() + off, n) << "\n";
    }
    // A module's text is kept byte for byte: one that ends in a carriage return gets one
    // more before the line feed, since the reader drops a carriage return before it.
    for (const auto& [module, lines] : img.extensions)
        for (const auto& line : lines)
            o << "ext " << module << (line.empty() ? "" : " ") << line
              << (!line.empty() && line.back() == '\r' ? "\r\n" : "\n");
    // The check value covers every byte before the end line, the same span ParseImage hashes from
    // the text's start to the end line.
    std::string body = o.str();
    return body + "end crc32=" + HexNumber(Crc32(body.data(), body.size()), 8) + "\n";
}

bool ParseImage(const std::string& text, CardImage* out, std::string* error) {
    auto fail = [&](size_t lineNo, const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    if (text.size() > kMaxImageFileBytes)
        return fail(0, "larger than " + std::to_string(kMaxImageFileBytes) + " bytes, the limit of an image");
    CardImage img = DefaultImage();
    // EEPROM lines wait here until the final start, size and erased value are known.
    struct Pending { uint32_t address; std::vector<uint8_t> bytes; size_t line; };
    std::vector<Pending> eepromLines;
    bool sawMagic = false, sawEnd = false;
    size_t pos = 0, lineNo = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // Every line, the last included, must end in LF; a text without a final newline is taken
        // as cut short.
        if (eol == std::string::npos) return fail(lineNo + 1, "line without an end (file cut short)");
        size_t lineStart = pos;
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        // A CR before the LF is dropped, so CRLF files parse; this is why the writer doubles a
        // trailing CR in module text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto words = SplitWords(line);
        // A blank or comment line before the magic line fails here, since it does not have exactly
        // two words.
        if (!sawMagic) {
            if (words.size() != 2 || words[0] != kMagic) return fail(lineNo, "not a card image");
            uint64_t v = 0;
            if (!ParseDecimal(words[1], 1000, &v)) return fail(lineNo, "bad format version");
            if (v != kImageFormatVersion)
                return fail(lineNo, "format version " + words[1] + " is not supported");
            sawMagic = true;
            continue;
        }
        // After the end line only blank lines are allowed.
        if (sawEnd) {
            if (!words.empty()) return fail(lineNo, "text after the end line");
            continue;
        }
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& kw = words[0];
        uint64_t v = 0;
        if (kw == "end") {
            // A bare "end" is accepted, so the check value is optional.
            if (words.size() > 2) return fail(lineNo, "bad end line");
            if (words.size() == 2) {
                if (words[1].rfind("crc32=", 0) != 0 || !ParseHexNumber(words[1].substr(6), 0xFFFFFFFFu, &v))
                    return fail(lineNo, "bad check value");
                // Hashes the raw text up to this line's first byte, CRs and comment lines
                // included, so any edit before the end line needs a new check value.
                if (Crc32(text.data(), lineStart) != v) return fail(lineNo, "check value does not match (damaged image)");
            }
            sawEnd = true;
        } else if (kw == "atr") {
            if (words.size() > 2 || (words.size() == 2 && !ParseHexBytes(words[1], &img.atr)) || img.atr.size() > 64)
                return fail(lineNo, "bad atr (hex, at most 64 bytes)");
        } else if (kw == "state") {
            if (words.size() != 2 || !ParseDecimal(words[1], 3, &v)) return fail(lineNo, "bad state (0 to 3)");
            img.state = static_cast<uint8_t>(v);
        } else if (kw == "version") {
            if (words.size() == 2 && words[1] == "none") {
                img.versionShape = VersionShape::StateOnly;
            } else if (words.size() == 3 && words[1] == "bytes") {
                std::vector<uint8_t> b;
                if (!ParseHexBytes(words[2], &b) || b.size() != 2) return fail(lineNo, "bad version bytes");
                img.versionShape = VersionShape::Bytes;
                img.versionMajor = b[0];
                img.versionMinor = b[1];
            } else if (words.size() >= 2 && words[1] == "text") {
                img.versionShape = VersionShape::Text;
                // 12 is the length of "version text"; the text is the rest of the raw line after
                // it and one blank.
                img.versionText = RestAfter(line, 12);
                if (img.versionText.size() > 255) return fail(lineNo, "version text longer than 255");
            } else if (words.size() <= 3 && words.size() >= 2 && words[1] == "text-hex") {
                std::vector<uint8_t> b;
                if (words.size() == 3 && !ParseHexBytes(words[2], &b)) return fail(lineNo, "bad version text");
                if (b.size() > 255) return fail(lineNo, "version text longer than 255");
                img.versionShape = VersionShape::Text;
                img.versionText.assign(b.begin(), b.end());
            } else {
                return fail(lineNo, "bad version (none, bytes MMmm, text ..., text-hex ...)");
            }
        } else if (kw == "application-id") {
            img.applicationId = RestAfter(line, kw.size());
            if (img.applicationId.size() > 255) return fail(lineNo, "application id longer than 255");
        } else if (kw == "application-id-hex") {
            std::vector<uint8_t> b;
            if (words.size() > 2 || (words.size() == 2 && !ParseHexBytes(words[1], &b)) || b.size() > 255)
                return fail(lineNo, "bad application id");
            img.applicationId.assign(b.begin(), b.end());
        } else if (kw == "eeprom-start") {
            if (words.size() != 2 || !ParseHexNumber(words[1], 0xFFFF, &v)) return fail(lineNo, "bad eeprom-start");
            img.eepromStart = static_cast<uint16_t>(v);
        } else if (kw == "eeprom-size") {
            if (words.size() != 2 || !ParseHexNumber(words[1], 0xFFFF, &v)) return fail(lineNo, "bad eeprom-size");
            img.eepromSize = static_cast<uint32_t>(v);
        } else if (kw == "eeprom-erased") {
            if (words.size() != 2 || !ParseHexNumber(words[1], 0xFF, &v)) return fail(lineNo, "bad eeprom-erased");
            img.erasedValue = static_cast<uint8_t>(v);
        } else if (kw == "algorithms") {
            img.algorithms.clear();
            for (size_t i = 1; i < words.size(); ++i) {
                if (words[i].size() != 2 || !ParseHexNumber(words[i], 0xFF, &v)) return fail(lineNo, "bad algorithm code");
                img.algorithms.push_back(static_cast<uint8_t>(v));
            }
        } else if (kw == "random-bytes") {
            // Only the words "4" and "8" pass, and the value is taken from that single digit.
            if (words.size() != 2 || (words[1] != "4" && words[1] != "8")) return fail(lineNo, "random-bytes is 4 or 8");
            img.randomBytes = static_cast<uint8_t>(words[1][0] - '0');
        } else if (kw == "key") {
            KeyEntry entry;
            // A one-byte key number, 1 to 24 key bytes, and optionally the word "disabled"; a
            // later line for the same number replaces the earlier one.
            if (words.size() < 3 || words.size() > 4 || !ParseHexNumber(words[1], 0xFF, &v) ||
                !ParseHexBytes(words[2], &entry.key) || entry.key.empty() || entry.key.size() > 24 ||
                (words.size() == 4 && words[3] != "disabled"))
                return fail(lineNo, "bad key (key NN HEX [disabled])");
            entry.disabled = words.size() == 4;
            img.keys[static_cast<uint8_t>(v)] = entry;
        } else if (kw == "poly") {
            uint64_t a = 0, s = 0;
            if (words.size() != 3 || !ParseHexNumber(words[1], 0xFFFFFFFFu, &a) || !ParseHexNumber(words[2], 0xFFFFFFFFu, &s))
                return fail(lineNo, "bad poly (poly AAAAAAAA SSSSSSSS)");
            img.hasPoly = true;
            img.polyA = static_cast<uint32_t>(a);
            img.polyS = static_cast<uint32_t>(s);
        } else if (kw == "counter") {
            if (words.size() != 2 || !ParseDecimal(words[1], UINT64_MAX, &img.counter)) return fail(lineNo, "bad counter");
        } else if (kw == "eeprom") {
            Pending p;
            if (words.size() != 3 || !ParseHexNumber(words[1], 0xFFFF, &v) || !ParseHexBytes(words[2], &p.bytes))
                return fail(lineNo, "bad eeprom line (eeprom AAAA HEX)");
            p.address = static_cast<uint32_t>(v);
            p.line = lineNo;
            eepromLines.push_back(std::move(p));
        } else if (kw == "ext") {
            if (words.size() < 2) return fail(lineNo, "ext without a module name");
            // The module's text is what follows its name and one blank, byte for byte, so
            // a save writes back exactly what was read.
            size_t name = line.find(words[1], line.find(kw) + kw.size());
            size_t after = name + words[1].size();
            // A tab after the name is refused: SplitWords would accept it, but the text must start
            // after exactly one blank.
            if (after < line.size() && line[after] != ' ')
                return fail(lineNo, "ext: the module name must be followed by a blank, not by byte " +
                                        std::to_string(static_cast<unsigned char>(line[after])));
            // Lines append in file order per module; "ext fs" alone adds an empty line.
            img.extensions[words[1]].push_back(after < line.size() ? line.substr(after + 1) : std::string());
        } else {
            return fail(lineNo, "unknown keyword '" + kw + "'");
        }
    }
    // Only reached when the text is empty, since a first line that is not the magic line fails
    // earlier.
    if (!sawMagic) return fail(0, "empty file");
    if (!sawEnd) return fail(lineNo, "no end line (file cut short)");
    // The EEPROM must fit the 16-bit address space: start 0xF000 with size 0x1000 passes, size
    // 0x1001 fails.
    if (img.eepromSize == 0 || uint32_t(img.eepromStart) + img.eepromSize > 0x10000)
        return fail(0, "eeprom-start plus eeprom-size beyond 0x10000");
    // Built only now from the final geometry; lines are copied in file order, so a later
    // overlapping line wins.
    img.eeprom.assign(img.eepromSize, img.erasedValue);
    for (const auto& p : eepromLines) {
        // With start 0x100 and size 0x100, a 16-byte line at 0x1F0 ends exactly at 0x200 and fits;
        // 17 bytes there fail.
        if (p.address < img.eepromStart || p.address + p.bytes.size() > img.eepromStart + img.eepromSize)
            return fail(p.line, "eeprom line outside the eeprom");
        std::copy(p.bytes.begin(), p.bytes.end(), img.eeprom.begin() + (p.address - img.eepromStart));
    }
    *out = std::move(img);
    return true;
}

}  // namespace nvcard
