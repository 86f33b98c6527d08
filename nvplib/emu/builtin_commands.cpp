// The card's built-in commands: state and version, EEPROM size, clear, write, read and
// checksum, state changes, application identifier, and the start and end of an encrypted
// session. The behaviour each one chooses where the host leaves it open is listed in
// nvplib/README.md ("The emulated card's commands").
#include <algorithm>

#include "card.h"
#include "crc.h"
#include "status_words.h"

namespace nvcard {

namespace {

enum : uint8_t { kNew = 0, kLoad = 1, kTest = 2, kRun = 3 };

uint16_t Address(const Command& c) { return static_cast<uint16_t>(c.p1 << 8 | c.p2); }

void PutWord(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Whether [address, address + length) lies inside the EEPROM; *offset is then its index.
bool InEeprom(const CardImage& img, uint32_t address, uint32_t length, size_t* offset) {
    uint32_t start = img.eepromStart, end = start + img.eepromSize;
    if (address < start || address + length > end) return false;
    *offset = address - start;
    return true;
}

// The two-byte length of the clear and checksum commands.
bool LengthArgument(const Command& c, uint32_t* length) {
    if (!c.hasLc || c.lc != 2) return false;
    *length = static_cast<uint32_t>(c.data[0] << 8 | c.data[1]);
    return true;
}

// Commands without data and without addresses: P1 P2 are 0 and no Lc.
bool PlainHeader(CommandContext& ctx) {
    if (ctx.cmd.p1 != 0 || ctx.cmd.p2 != 0) {
        ctx.Answer(sw::P1P2Error);
        return false;
    }
    if (ctx.cmd.hasLc) {
        ctx.Answer(sw::LcLeError);
        return false;
    }
    return true;
}

void GetState(CommandContext& ctx) {
    if (!PlainHeader(ctx)) return;
    const CardImage& img = ctx.image;
    ctx.reply.push_back(img.state);
    switch (img.versionShape) {
    case VersionShape::StateOnly: break;
    case VersionShape::Bytes:
        ctx.reply.push_back(img.versionMajor);
        ctx.reply.push_back(img.versionMinor);
        break;
    case VersionShape::Text: ctx.reply.insert(ctx.reply.end(), img.versionText.begin(), img.versionText.end()); break;
    }
}

void EepromSize(CommandContext& ctx) {
    if (!PlainHeader(ctx)) return;
    PutWord(ctx.reply, ctx.image.eepromStart);
    PutWord(ctx.reply, static_cast<uint16_t>(ctx.image.eepromSize));
}

void ClearEeprom(CommandContext& ctx) {
    uint32_t length = 0;
    size_t offset = 0;
    if (!LengthArgument(ctx.cmd, &length)) return ctx.Answer(sw::LcLeError);
    if (!InEeprom(ctx.image, Address(ctx.cmd), length, &offset)) return ctx.Answer(sw::OutsideEeprom);
    auto first = ctx.image.eeprom.begin() + static_cast<ptrdiff_t>(offset);
    auto last = first + static_cast<ptrdiff_t>(length);
    uint8_t erased = ctx.image.erasedValue;
    if (std::any_of(first, last, [&](uint8_t b) { return b != erased; })) {
        std::fill(first, last, erased);
        ctx.Changed();
    }
}

void WriteEeprom(CommandContext& ctx) {
    size_t offset = 0;
    uint32_t length = ctx.cmd.hasLc ? static_cast<uint32_t>(ctx.cmd.lc) : 0;
    if (!InEeprom(ctx.image, Address(ctx.cmd), length, &offset)) return ctx.Answer(sw::OutsideEeprom);
    auto target = ctx.image.eeprom.begin() + static_cast<ptrdiff_t>(offset);
    if (length > 0 && !std::equal(ctx.cmd.data, ctx.cmd.data + length, target)) {
        std::copy(ctx.cmd.data, ctx.cmd.data + length, target);
        ctx.Changed();
    }
}

void ReadEeprom(CommandContext& ctx) {
    // Le gives the number of bytes; Le 0 reads nothing.
    if (ctx.cmd.hasLc || !ctx.cmd.hasLe) return ctx.Answer(sw::LcLeError);
    size_t offset = 0;
    if (!InEeprom(ctx.image, Address(ctx.cmd), ctx.cmd.le, &offset)) return ctx.Answer(sw::OutsideEeprom);
    auto first = ctx.image.eeprom.begin() + static_cast<ptrdiff_t>(offset);
    ctx.reply.assign(first, first + ctx.cmd.le);
}

void EepromCrc(CommandContext& ctx) {
    uint32_t length = 0;
    size_t offset = 0;
    if (!LengthArgument(ctx.cmd, &length)) return ctx.Answer(sw::LcLeError);
    if (!InEeprom(ctx.image, Address(ctx.cmd), length, &offset)) return ctx.Answer(sw::OutsideEeprom);
    PutWord(ctx.reply, Crc16(ctx.image.eeprom.data() + offset, length));
}

// Allowed changes: any step forward, and from TEST back to LOAD; asking for the current
// state is accepted and changes nothing. RUN is final.
void SetState(CommandContext& ctx) {
    const Command& c = ctx.cmd;
    if (c.p2 != 0 || c.p1 > kRun) return ctx.Answer(sw::P1P2Error);
    if (c.hasLc) return ctx.Answer(sw::LcLeError);
    uint8_t from = ctx.image.state, to = c.p1;
    if (to == from) return;
    if (from == kRun) return ctx.Answer(sw::InvalidState);
    if (to < from && !(from == kTest && to == kLoad)) return ctx.Answer(sw::NewStateError);
    ctx.image.state = to;
    ctx.Changed();
}

void GetApplicationId(CommandContext& ctx) {
    if (!PlainHeader(ctx)) return;
    if (ctx.image.applicationId.empty()) return ctx.Answer(sw::DataNotFound);
    ctx.reply.assign(ctx.image.applicationId.begin(), ctx.image.applicationId.end());
}

size_t KeyLengthNeeded(uint8_t algorithm) { return algorithm == 0x22 ? 16 : 8; }

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The card's random for a session start: from the image's counter, which advances with
// every start, and the host's random. An emulator's value, not a secret.
std::vector<uint8_t> CardRandom(uint64_t counter, const uint8_t* host, size_t n) {
    uint64_t seed = counter;
    for (size_t i = 0; i < n; ++i) seed = Mix(seed ^ host[i]);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) {
        if (i % 8 == 0) seed = Mix(seed);
        out.push_back(static_cast<uint8_t>(seed >> (8 * (i % 8))));
    }
    return out;
}

// P1 the algorithm, P2 the key number, data the host's 4 or 8 random bytes. The reply is
// the algorithm byte and as many random bytes of the card as the host sent.
void StartEncryption(CommandContext& ctx) {
    const Command& c = ctx.cmd;
    const CardImage& img = ctx.image;
    uint8_t algorithm = c.p1, keyNumber = c.p2;
    if (ctx.session.encrypting) return ctx.Answer(sw::AlreadyEncrypting);
    if (std::find(img.algorithms.begin(), img.algorithms.end(), algorithm) == img.algorithms.end())
        return ctx.Answer(sw::UnknownAlgorithm);
    if (!c.hasLc || (c.lc != 4 && c.lc != 8) || c.lc < img.randomBytes) return ctx.Answer(sw::LcLeError);
    if (img.keys.empty()) return ctx.Answer(sw::CardUnconfigured);
    auto key = img.keys.find(keyNumber);
    if (key == img.keys.end()) return ctx.Answer(sw::KeyNotFound);
    if (key->second.disabled) return ctx.Answer(sw::KeyDisabled);
    if (key->second.key.size() < KeyLengthNeeded(algorithm)) return ctx.Answer(sw::KeyTooShort);
    if ((algorithm == 0x11 || algorithm == 0x12) && !img.hasPoly) return ctx.Answer(sw::PolyNotFound);

    Volatile& s = ctx.session;
    s.encrypting = true;
    s.algorithm = algorithm;
    s.keyNumber = keyNumber;
    s.hostRandom.assign(c.data, c.data + c.lc);
    s.cardRandom = CardRandom(img.counter, c.data, c.lc);
    ctx.image.counter++;
    ctx.Changed();
    ctx.reply.push_back(algorithm);
    ctx.reply.insert(ctx.reply.end(), s.cardRandom.begin(), s.cardRandom.end());
}

void EndEncryption(CommandContext& ctx) {
    if (!PlainHeader(ctx)) return;
    if (!ctx.session.encrypting) return ctx.Answer(sw::NotEncrypting);
    // Only the encrypted session ends: open files and the current directory stay.
    auto modules = std::move(ctx.session.modules);
    ctx.session = Volatile{};
    ctx.session.modules = std::move(modules);
}

}  // namespace

void RegisterBuiltinCommands(Dispatcher& d) {
    d.Register(0x00, GetState);
    d.Register(0x02, EepromSize);
    d.Register(0x04, ClearEeprom);
    d.Register(0x06, WriteEeprom);
    d.Register(0x08, ReadEeprom);
    d.Register(0x0A, EepromCrc);
    d.Register(0x0C, SetState);
    d.Register(0x0E, GetApplicationId);
    d.Register(0x10, StartEncryption);
    d.Register(0x12, EndEncryption);
}

}  // namespace nvcard
