/*
 * Parses the OPEN mode and lock texts into mode bytes and lock requests, and turns lock info back
 * into text. Both parsers first call SplitWords, which uppercases the words, and then walk them
 * with At, which yields "" past the end, so a missing word fails a keyword comparison instead of
 * indexing out of range. TransactionParams keeps a fixed array of descriptors plus the block each
 * Text or Bytes descriptor points into. Marshal replaces whatever an index held before, and
 * Unmarshal reads a block back only while the descriptor still points into that same block.
 */
#include "ambrel_core.h"

#include <cstring>
#include <new>

namespace ambrel {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Word i, or "" past the last one.
std::string_view At(const std::vector<std::string>& words, size_t i) {
    return i < words.size() ? std::string_view(words[i]) : std::string_view();
}

}  // namespace

// Stops after maxWords words; text beyond that is not looked at, so callers never see the extra
// words. The call fails only on a word longer than kWordMax. Empty or all-space text gives an
// empty list and true.
bool SplitWords(std::string_view text, size_t maxWords, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    while (words->size() < maxWords) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i == text.size()) break;
        size_t start = i;
        while (i < text.size() && !IsSpace(text[i])) ++i;
        if (i - start > kWordMax) return false;
        std::string word(text.substr(start, i - start));
        for (char& c : word) c = Upper(c);
        words->push_back(std::move(word));
    }
    return true;
}

// Reads an optional sign and then digits up to the first non-digit, so "12," gives 12. The
// negative limit is one larger: "-2147483648" gives INT32_MIN, while "2147483648" fails. A word
// with no leading digit, such as "+" or "", fails without writing value.
bool LeadingInteger(std::string_view word, int32_t* value) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    if (i == word.size() || word[i] < '0' || word[i] > '9') return false;
    int64_t n = 0;
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        n = n * 10 + (word[i] - '0');
        if (n > limit) return false;
    }
    *value = static_cast<int32_t>(negative ? -n : n);
    return true;
}

// The clauses are optional but must come in this order: FOR mode, ACCESS, SHARED or LOCK, then
// LEN=. Every word must be used. Example: "for random access read write len= 128" sets RANDOM plus
// both access bits and a record length of 128, and pos ends at 6, the word count. "LEN=128"
// written as one word is left unused and fails.
bool ParseOpenMode(std::string_view text, OpenMode* out) {
    std::vector<std::string> w;
    if (!SplitWords(text, 10, &w)) return false;
    unsigned mode = 0;
    int32_t length = 0;
    size_t pos = 0;

    if (At(w, pos) == "FOR") {
        static const struct { const char* word; unsigned value; } kModes[] = {
            {"INPUT", ACI_FILE_INPUT}, {"OUTPUT", ACI_FILE_OUTPUT}, {"APPEND", ACI_FILE_APPEND},
            {"BINARY", ACI_FILE_BINARY}, {"RANDOM", ACI_FILE_RANDOM}};
        std::string_view next = At(w, pos + 1);
        bool found = false;
        for (const auto& m : kModes)
            if (next == m.word) { mode += m.value; found = true; }
        if (!found) return false;
        pos += 2;
    }
    if (At(w, pos) == "ACCESS") {
        ++pos;
        bool any = false;
        if (At(w, pos) == "READ") { mode += ACI_FILE_ACCESS_READ; ++pos; any = true; }
        if (At(w, pos) == "WRITE") { mode += ACI_FILE_ACCESS_WRITE; ++pos; any = true; }
        if (!any) return false;
    }
    if (At(w, pos) == "SHARED") {
        mode += ACI_FILE_SHARED;
        ++pos;
    } else if (At(w, pos) == "LOCK") {
        ++pos;
        bool read = false;
        // LOCK READ adds 2 and LOCK WRITE adds 1, while LOCK READ WRITE adds nothing. LOCK on its
        // own fails.
        if (At(w, pos) == "READ") { mode += 2; ++pos; read = true; }
        if (At(w, pos) == "WRITE") {
            // LOCK WRITE lets others read (1); after READ it takes back the read bit (0).
            mode = read ? mode - 2 : mode + 1;
            ++pos;
        } else if (!read) {
            return false;
        }
    }
    if (At(w, pos) == "LEN=") {
        if (!LeadingInteger(At(w, pos + 1), &length)) return false;
        pos += 2;
    }
    // Any leftover word, such as an unknown clause or a clause out of order, rejects the whole
    // text.
    if (pos != w.size()) return false;
    out->mode = static_cast<uint8_t>(mode);
    out->recordLength = static_cast<uint16_t>(length);
    return true;
}

// Accepts READ, WRITE or READ WRITE followed by LOCK or UNLOCK, or a bare LOCK or UNLOCK for the
// custom lock. Keys are read only after LOCK ... KEY=. Example: "WRITE LOCK KEY= 5, 7" gives key1
// 5 (LeadingInteger stops at the comma), and since exactly one word remains, key2 is 7. With a
// single key, key2 stays 0xFF and keyCount is still 2.
bool ParseLockText(std::string_view text, LockRequest* out) {
    std::vector<std::string> w;
    if (!SplitWords(text, 6, &w)) return false;
    LockRequest r;
    size_t pos = 0;
    const std::string_view first = At(w, 0);
    if (first == "READ") {
        std::string_view second = At(w, 1);
        if (second == "LOCK" || second == "UNLOCK") {
            r.selector = ACI_LOCK_READ;
            r.lock = second == "LOCK";
            pos = 2;
        } else if (second == "WRITE") {
            std::string_view third = At(w, 2);
            if (third != "LOCK" && third != "UNLOCK") return false;
            r.selector = ACI_LOCK_READWRITE;
            r.lock = third == "LOCK";
            pos = 3;
        } else {
            return false;
        }
    } else if (first == "WRITE") {
        std::string_view second = At(w, 1);
        if (second != "LOCK" && second != "UNLOCK") return false;
        r.selector = ACI_LOCK_WRITE;
        r.lock = second == "LOCK";
        pos = 2;
    } else if (first == "LOCK" || first == "UNLOCK") {
        r.selector = ACI_LOCK_CUSTOM;
        r.lock = first == "LOCK";
        *out = r;
        return true;
    } else {
        return false;
    }

    if (r.lock && At(w, pos) == "KEY=") {
        int32_t key = 0;
        if (!LeadingInteger(At(w, pos + 1), &key)) return false;
        r.keyCount = 2;
        r.key1 = static_cast<uint8_t>(key);
        r.key2 = 0xFF;
        const size_t rest = w.size() - (pos + 2);
        if (rest == 1) {
            if (!LeadingInteger(At(w, pos + 2), &key)) return false;
            r.key2 = static_cast<uint8_t>(key);
        }
    }
    *out = r;
    return true;
}

// A locked custom lock gives just "LOCK". Otherwise the result is READ and WRITE, each with its
// part. Example: read allowed, write keyed with 5 and 7 gives "READ UNLOCK WRITE LOCK KEY=5, 7".
// An unknown kind adds nothing, as in "READ WRITE".
std::string FormatLockInfo(const AciLockInfo& info) {
    if (info.customLock == ACI_CUSTOMLOCK_LOCKED) return "LOCK";
    auto part = [](uint8_t kind, uint8_t key1, uint8_t key2) -> std::string {
        switch (kind) {
        case ACI_LOCKINFO_ALLOWED: return " UNLOCK";
        case ACI_LOCKINFO_KEYED1: return " LOCK KEY=" + std::to_string(key1);
        case ACI_LOCKINFO_KEYED2: {
            std::string s = " LOCK KEY=" + std::to_string(key1);
            if (key2 != 0xFF) s += ", " + std::to_string(key2);
            return s;
        }
        case ACI_LOCKINFO_FORBIDDEN: return " LOCK";
        default: return "";
        }
    };
    return "READ" + part(info.readLock, info.readKey1, info.readKey2) + " WRITE" +
           part(info.writeLock, info.writeKey1, info.writeKey2);
}

// The bytes are kind, key1 and key2. KEYED1 ignores the third byte and sets key2 to 0xFF. An
// unknown kind or a length other than 3 returns false with out untouched.
bool LockFromKindBytes(const uint8_t* bytes, size_t length, int32_t selector, LockRequest* out) {
    if (bytes == nullptr || length != 3) return false;
    LockRequest r;
    r.selector = selector;
    switch (bytes[0]) {
    case ACI_LOCKINFO_ALLOWED: break;
    case ACI_LOCKINFO_KEYED1: r.lock = 1; r.keyCount = 2; r.key1 = bytes[1]; r.key2 = 0xFF; break;
    case ACI_LOCKINFO_KEYED2: r.lock = 1; r.keyCount = 2; r.key1 = bytes[1]; r.key2 = bytes[2]; break;
    case ACI_LOCKINFO_FORBIDDEN: r.lock = 1; break;
    default: return false;
    }
    *out = r;
    return true;
}

bool CustomLockFromState(int32_t state, LockRequest* out) {
    if (state != ACI_CUSTOMLOCK_UNLOCKED && state != ACI_CUSTOMLOCK_LOCKED) return false;
    *out = LockRequest{};
    out->selector = ACI_LOCK_CUSTOM;
    out->lock = state == ACI_CUSTOMLOCK_LOCKED;
    return true;
}

// Example: count 3 needs exactly 0x0007. A gap or an extra bit fails.
bool ParamCountMatches(uint16_t writtenMask, int count) {
    // The range comes first: the mask of `count` parameters is only formed for 0 to 12.
    if (count < 0 || count > kMaxParams) return false;
    return writtenMask == static_cast<uint16_t>((1u << count) - 1u);
}

// Every index starts as ACI_NONE, so Unmarshal on an index that was never marshalled returns 0
// with an empty ParamOut.
TransactionParams::TransactionParams() {
    for (AciParam& d : descriptors_) {
        std::memset(&d, 0, sizeof d);
        d.type = ACI_NONE;
    }
}

// The descriptor is zeroed and the old block freed before the kind is checked. A failed Text or
// Bytes marshal therefore leaves a zeroed descriptor with no block. Byte keeps only the low 8
// bits: 0x1FF becomes 0xFF.
int32_t TransactionParams::Marshal(int index, const ParamIn& in) {
    if (index < 0 || index >= kMaxParams) return ACI_ERROR_PARM;
    AciParam& d = descriptors_[index];
    std::memset(&d, 0, sizeof d);
    blocks_[index].reset();
    switch (in.kind) {
    case ParamIn::None: d.type = ACI_NONE; return 0;
    case ParamIn::Byte: d.type = ACI_BYTE; d.u.value = in.value & 0xFF; return 0;
    case ParamIn::Integer: d.type = ACI_INTEGER; d.u.value = in.value; return 0;
    case ParamIn::Long: d.type = ACI_LONG; d.u.value = in.value; return 0;
    case ParamIn::Single: d.type = ACI_SINGLE; d.u.single = in.single; return 0;
    case ParamIn::Text:
    case ParamIn::Bytes: {
        // At most 255 bytes, since size is one byte. A zero length with null data is allowed.
        if (!in.convertible || in.length > 255 || (in.length > 0 && in.data == nullptr)) return ACI_ERROR_PARM;
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
        if (!block) return ACI_ERROR_MEM;
        std::memset(block.get(), 0, kBlockSize);
        // Byte 0 holds the text flag and the data starts at byte 1. That lets Unmarshal tell Text
        // from Bytes after the transaction. The block stays owned by blocks_[index] until that
        // index is marshalled again.
        block[0] = in.kind == ParamIn::Text ? kTextFlag : 0;
        if (in.length > 0) std::memcpy(block.get() + 1, in.data, in.length);
        d.type = ACI_BLOCK;
        d.u.sized.size = static_cast<uint8_t>(in.length);
        d.u.sized.data = block.get() + 1;
        blocks_[index] = std::move(block);
        return 0;
    }
    case ParamIn::Unsupported:
    default:
        d.type = ACI_NONE;
        return ACI_ERROR_PARM;
    }
}

// out is reset before the index check, so every error leaves an empty ParamOut. Integer takes the
// low 16 bits as signed: a descriptor value of 65534 comes out as -2.
int32_t TransactionParams::Unmarshal(int index, ParamOut* out) const {
    *out = ParamOut{};
    if (index < 0 || index >= kMaxParams) return ACI_ERROR_PARM;
    const AciParam& d = descriptors_[index];
    switch (d.type) {
    case ACI_BYTE: out->kind = ParamOut::Byte; out->value = d.u.value & 0xFF; return 0;
    case ACI_INTEGER: out->kind = ParamOut::Integer; out->value = static_cast<int16_t>(d.u.value & 0xFFFF); return 0;
    case ACI_LONG: out->kind = ParamOut::Long; out->value = d.u.value; return 0;
    case ACI_SINGLE: out->kind = ParamOut::Single; out->single = d.u.single; return 0;
    case ACI_NONE: return 0;
    case ACI_BLOCK: {
        // Only a block of this transaction is read: its flag byte sits just before the data.
        const uint8_t* block = blocks_[index].get();
        const auto* data = static_cast<const uint8_t*>(d.u.sized.data);
        // If the descriptor no longer points one byte past this index's own block, nothing is read
        // and the result is ACI_ERROR_MISC.
        if (block == nullptr || data == nullptr || data != block + 1) return ACI_ERROR_MISC;
        out->kind = block[0] == kTextFlag ? ParamOut::Text : ParamOut::Bytes;
        out->data = data;
        out->length = d.u.sized.size;
        return 0;
    }
    default:
        return ACI_ERROR_PARM;
    }
}

// Counts the indices that currently own a block. Marshalling an index to a non-block kind, or
// failing to marshal it, lowers the count.
size_t TransactionParams::LiveBlocks() const {
    size_t n = 0;
    for (const auto& b : blocks_) n += b != nullptr;
    return n;
}

}  // namespace ambrel
