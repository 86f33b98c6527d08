/*
 * Turns a command description into an APDU, exchanges it over a channel and decodes the reply into
 * the same parameter descriptors. Transaction2 drives this. BuildCommand writes the header, data,
 * Lc and Le into the channel's ApduBuffers and records the Le it sent. The channel's exchange
 * function moves the bytes, and ParseReply fills the descriptors from the reply's data, with that
 * Le deciding whether a short reply is an error. ExpectedReplyLength and FinishReply serve the
 * exchange side by working out the reply length and normalising the status word. Descriptors are
 * accessed only through Desc's byte offsets.
 */
#include "aci_engine.h"

#include <cstring>

namespace nvaci {

namespace {

// Descriptor fields are read and written by offset: the sized and counted forms keep their
// data pointers unaligned.
struct Desc {
    // Points at the caller's descriptor, and ParseReply writes results back through it.
    AciParam* p;

    // Layout: the type is at 0. Then comes either a 4-byte value at 4; or a size byte at 4 with
    // the data pointer at 5 (sized forms); or a max byte at 4, a count at 5 and the pointer at 6
    // (counted forms).
    int32_t Type() const { return Get<int32_t>(0); }
    int32_t Value() const { return Get<int32_t>(4); }
    void SetValue(int32_t v) { Put<int32_t>(4, v); }
    uint8_t Size() const { return Get<uint8_t>(4); }
    void SetSize(uint8_t v) { Put<uint8_t>(4, v); }
    uint8_t* SizedData() const { return Get<uint8_t*>(5); }
    uint8_t Max() const { return Get<uint8_t>(4); }
    uint8_t Count() const { return Get<uint8_t>(5); }
    void SetCount(uint8_t v) { Put<uint8_t>(5, v); }
    uint8_t* CountedData() const { return Get<uint8_t*>(6); }

    template <class T>
    T Get(size_t offset) const {
        T v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(p) + offset, sizeof v);
        return v;
    }
    template <class T>
    void Put(size_t offset, T v) {
        std::memcpy(reinterpret_cast<uint8_t*>(p) + offset, &v, sizeof v);
    }
};

// A variable-length last parameter makes the automatic Le 0, which means any length.
bool EndsVariable(const AciParam* params, uint32_t count) {
    if (count == 0) return false;
    int32_t t = Desc{const_cast<AciParam*>(&params[count - 1])}.Type();
    return t == ACI_STRING || t == ACI_COUNTED_STRING || t == ACI_BLOCK;
}

// Big-endian: PutBig(out, 0x1234, 2) writes 0x12 then 0x34.
void PutBig(uint8_t* out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Length of a NUL-terminated text, looking at no more than `max` bytes (max when unterminated).
uint32_t BoundedLength(const uint8_t* text, uint32_t max) {
    uint32_t n = 0;
    while (n < max && text[n] != 0) ++n;
    return n;
}

// The inverse of PutBig: bytes 0x12 0x34 give 0x1234.
uint32_t GetBig(const uint8_t* in, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | in[i];
    return v;
}

}  // namespace

// Header plus Le (5 bytes) gives command[4]. With Lc 2 the command is 8 = 2 + 6 bytes and Le is
// command[7]. A command without Le, such as 7 bytes for Lc 2, gives 0.
uint32_t ExpectedReplyLength(const uint8_t* command, uint32_t length) {
    if (length == 5) return command[4];
    if (length >= 6 && length <= kBufferSize && length == static_cast<uint32_t>(command[4]) + 6u)
        return command[length - 1];
    return 0;
}

int32_t FinishReply(ApduBuffers& io, uint32_t expected) {
    if (io.responseLength < 2 || io.responseLength > kBufferSize) return ACI_ERROR_MISSING_PARM;
    uint8_t* status = io.response + io.responseLength - 2;
    uint16_t sw = static_cast<uint16_t>((status[0] << 8) | status[1]);
    // Only 9000 and 61xx pass. Any other status word is stored and reported as
    // ACI_ERROR_TRANS_FAILED.
    if (sw != ACI_SW_COMMAND_OK && status[0] != 0x61) {
        io.statusWord = sw;
        return ACI_ERROR_TRANS_FAILED;
    }
    uint32_t data = io.responseLength - 2;
    // The status word is rewritten from the data length. With expected 4, four data bytes give 90
    // 00, and two data bytes give 61 02.
    if (data == expected) {
        status[0] = 0x90;
        status[1] = 0x00;
    } else {
        status[0] = 0x61;
        status[1] = static_cast<uint8_t>(data);
    }
    io.statusWord = static_cast<uint16_t>((status[0] << 8) | status[1]);
    return 0;
}

int32_t BuildCommand(ApduBuffers& io, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                     uint16_t lc, uint16_t le, const AciParam* params, uint32_t count,
                     BuiltCommand* built) {
    *built = BuiltCommand{};
    if (count > 0 && params == nullptr) return ACI_ERROR_PARM;
    io.command[0] = cla;
    io.command[1] = ins;
    io.command[2] = p1;
    io.command[3] = p2;

    // With Lc 0 every parameter is output-only: nothing of the caller's buffers is read,
    // only the sizes count (for an automatic Le).
    const bool send = lc != 0;
    uint8_t* area = io.command + kDataOffset;
    int32_t result = 0;
    uint32_t total = 0;
    // A bad descriptor sets ACI_ERROR_PARM but the loop goes on, so the rest is still laid out.
    // Transaction2 sends nothing when the result is nonzero.
    for (uint32_t i = 0; i < count; ++i) {
        Desc d{const_cast<AciParam*>(&params[i])};
        const int32_t type = d.Type();
        const bool last = i + 1 == count;
        const uint8_t* source = nullptr;
        uint32_t n = 0;
        uint8_t number[4];
        uint32_t zeroFrom = 0;  // bytes of source used before zero padding (fixed string)
        bool padded = false;
        switch (type) {
        case ACI_BYTE:
            number[0] = static_cast<uint8_t>(d.Value());
            source = number;
            n = 1;
            break;
        case ACI_INTEGER:
            PutBig(number, static_cast<uint32_t>(d.Value()), 2);
            source = number;
            n = 2;
            break;
        case ACI_LONG:
        case ACI_SINGLE:
            PutBig(number, static_cast<uint32_t>(d.Value()), 4);
            source = number;
            n = 4;
            break;
        case ACI_STRING:
            // A string must come last, because only its NUL marks where it ends.
            if (!last || d.SizedData() == nullptr) {
                result = ACI_ERROR_PARM;
                continue;
            }
            if (send) {
                source = d.SizedData();
                // Longer than the data area cannot be sent in any case; stop looking there.
                n = BoundedLength(source, kDataRoom + 1);
            }
            break;
        case ACI_FIXED_STRING:
            n = d.Size();
            if (n && d.SizedData() == nullptr) {
                result = ACI_ERROR_PARM;
                continue;
            }
            if (send && n) {
                source = d.SizedData();
                // The text is copied up to its NUL and zero-padded to the fixed size. For example,
                // size 8 with text "ab" sends 'a', 'b' and six zeros.
                zeroFrom = BoundedLength(source, n);
                padded = true;
            }
            break;
        case ACI_BYTES:
        case ACI_BLOCK:
        case ACI_FIXED_BYTES:
            n = d.Size();
            if (n && d.SizedData() == nullptr) {
                result = ACI_ERROR_PARM;
                continue;
            }
            source = d.SizedData();
            break;
        case ACI_BUFFER:
        case ACI_COUNTED_STRING: {
            // A buffer stands alone; a counted string comes last.
            const bool placed = type == ACI_BUFFER ? (i == 0 && count == 1) : last;
            n = d.Count();
            // A null data pointer is accepted only when both count and max are 0.
            if (!placed || ((n || d.Max()) && d.CountedData() == nullptr)) {
                result = ACI_ERROR_PARM;
                continue;
            }
            source = d.CountedData();
            break;
        }
        case ACI_NONE:
            break;
        default:
            result = ACI_ERROR_PARM;
            continue;
        }
        if (send && n) {
            // A string bounded to kDataRoom + 1 lands here when it has no NUL in reach, so it is
            // refused rather than cut.
            if (total + n > kDataRoom) {
                // The data area holds 345 bytes; more would run past the handle's buffer.
                result = ACI_ERROR_PARM;
            } else if (padded) {
                std::memcpy(area + total, source, zeroFrom);
                std::memset(area + total + zeroFrom, 0, n - zeroFrom);
            } else {
                std::memcpy(area + total, source, n);
            }
        }
        // Sizes count even when nothing is sent, so the automatic Le can cover output-only
        // parameters.
        total += n;
    }

    // A header alone is 4 bytes. Lc is added only when there is data to send.
    uint32_t length = 4;
    if (total > 0) {
        // An explicit Lc caps the data: lc 2 with 4 bytes laid out sends the first 2, and lc 10
        // sends just 4. Lc is a single byte, hence the cap at 255.
        uint32_t sent = lc == ACI_LC_AUTO ? total : (total < lc ? total : lc);
        if (sent > 0) {
            if (sent > 255) sent = 255;
            io.command[4] = static_cast<uint8_t>(sent);
            length = kDataOffset + sent;
        }
    }
    if (le != ACI_LE_DISABLE) {
        // For example, two integers give Le 4, and a last string, counted string or block gives Le
        // 0.
        uint32_t value = le == ACI_LE_AUTO ? (EndsVariable(params, count) ? 0 : total) : le;
        if (value > 255) value = 255;
        io.command[length++] = static_cast<uint8_t>(value);
        // built keeps the Le that was sent, so Transaction2 can tell ParseReply how much data to
        // expect.
        built->hasLe = true;
        built->le = static_cast<uint8_t>(value);
    }
    io.commandLength = length;
    return result;
}

// expected counts the data bytes still promised by Le. When a fixed-size field runs short, the
// result is ACI_ERROR_MISSING_PARM while bytes are still expected, and otherwise 0, which quietly
// leaves the remaining descriptors untouched.
int32_t ParseReply(const uint8_t* data, uint32_t length, AciParam* params, uint32_t count,
                   uint32_t expected) {
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Desc d{&params[i]};
        // Every case uses at most rest, so pos never passes length.
        const uint32_t rest = length - pos;
        const uint8_t* in = data + pos;
        uint32_t used = 0;
        bool shortage = false;
        switch (d.Type()) {
        case ACI_BYTE:
            if (rest < 1) { shortage = true; break; }
            d.Put<uint8_t>(4, in[0]);  // the value's low byte; the other three stay
            used = 1;
            break;
        case ACI_INTEGER:
            if (rest < 2) { shortage = true; break; }
            d.SetValue(static_cast<int32_t>(GetBig(in, 2)));
            used = 2;
            break;
        case ACI_LONG:
        case ACI_SINGLE:
            if (rest < 4) { shortage = true; break; }
            d.SetValue(static_cast<int32_t>(GetBig(in, 4)));
            used = 4;
            break;
        case ACI_STRING: {
            // One byte is kept for the NUL: size 4 with 10 bytes left copies 3 and puts the NUL at
            // out[3]. Size 0 copies nothing and writes only a NUL.
            uint32_t room = d.Size() ? d.Size() - 1u : 0u;
            used = rest < room ? rest : room;
            uint8_t* out = d.SizedData();
            if (out == nullptr) break;
            std::memcpy(out, in, used);
            out[used] = 0;
            break;
        }
        case ACI_BLOCK:
            // A block in the last place takes everything left, up to 255 bytes, and stores that
            // count in its size byte. A block anywhere else is read like a fixed field.
            if (i + 1 == count) {
                used = rest < 255 ? rest : 255;
                if (used && d.SizedData() == nullptr) { used = 0; break; }
                if (used) std::memcpy(d.SizedData(), in, used);
                d.SetSize(static_cast<uint8_t>(used));
                break;
            }
            [[fallthrough]];
        case ACI_FIXED_STRING:
        case ACI_FIXED_BYTES: {
            uint32_t size = d.Size();
            if (size == 0 || d.SizedData() == nullptr) break;
            // The field is zeroed first, so a partial reply is zero-padded: size 8 with 3 bytes
            // left gives 3 bytes then 5 zeros.
            std::memset(d.SizedData(), 0, size);
            used = rest < size ? rest : size;
            std::memcpy(d.SizedData(), in, used);
            break;
        }
        case ACI_BYTES: {
            uint32_t size = d.Size();
            // ACI_BYTES must arrive whole, or parsing stops as a shortage.
            if (rest < size) { shortage = true; break; }
            if (size && d.SizedData() != nullptr) std::memcpy(d.SizedData(), in, size);
            used = size;
            break;
        }
        case ACI_BUFFER:
        case ACI_COUNTED_STRING: {
            uint32_t max = d.Max();
            used = rest < max ? rest : max;
            uint8_t* out = d.CountedData();
            if (out == nullptr) { used = 0; break; }
            std::memcpy(out, in, used);
            d.SetCount(static_cast<uint8_t>(used));
            // The NUL is added only when the copy stopped short of max.
            if (d.Type() == ACI_COUNTED_STRING && used < max) out[used] = 0;
            break;
        }
        default:
            break;
        }
        if (shortage) return expected != 0 ? ACI_ERROR_MISSING_PARM : 0;
        pos += used;
        // For example, Le 4 with two integers and a 2-byte reply: the first takes 2 leaving 2
        // expected, so the second is short and the result is ACI_ERROR_MISSING_PARM.
        expected -= used;
    }
    return 0;
}

int32_t Transaction2(const Channel& channel, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                     uint16_t lc, uint16_t le, AciParam* params, uint32_t count, uint16_t* sw) {
    if (channel.io == nullptr || channel.exchange == nullptr || sw == nullptr) return ACI_ERROR_PARM;
    ApduBuffers& io = *channel.io;
    BuiltCommand built;
    int32_t result = BuildCommand(io, cla, ins, p1, p2, lc, le, params, count, &built);
    if (result != 0) return result;

    result = channel.exchange(channel.context, io);
    // sw changes only on success or on a card status failure. Other failures leave the caller's
    // value as it was.
    if (result == 0 || result == ACI_ERROR_TRANS_FAILED) *sw = io.statusWord;
    if (result != 0) return result;
    if (io.responseLength < 2 || io.responseLength > kBufferSize) return ACI_ERROR_MISSING_PARM;

    // Without Le, expected is 0 and a short reply is no error. Le 0 asks for any length.
    uint32_t expected = !built.hasLe ? 0 : (built.le == 0 ? kAnyLength : built.le);
    return ParseReply(io.response, io.responseLength - 2, params, count, expected);
}

// Maps each result code to a static text, with one shared text for every other code.
const char* ResultText(int32_t code) {
    switch (code) {
    case ACI_NOERROR: return "No error occured";
    case ACI_ERROR_PARM: return "Invalid parameter was passed to ACI function.";
    case ACI_ERROR_MEM: return "ACI out of memory error";
    case ACI_ERROR_OVERFLOW: return "Buffer overflow in ACI";
    case ACI_ERROR_TRANS_FAILED: return "Smart card transaction failed";
    case ACI_ERROR_MISSING_PARM: return "To few parameters in ACI";
    case ACI_ERROR_INVALID_FILE: return "Invalid file name";
    default: return "A ACI error has occured";
    }
}

void Wipe(void* data, size_t length) {
    // Volatile stores cannot be dropped as dead writes, even though the memory is freed right
    // after.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    while (length--) *p++ = 0;
}

}  // namespace nvaci
