/*
 * Carries out the keyed transform of an encrypted session for both the host and the card. The
 * constructor derives a session key from the card key and both random values. For every message,
 * ChainStart enciphers the direction and the command counter into a start block. The DES
 * algorithms use that block as the CBC chaining value after padding. The register algorithms use
 * it to seed a fresh shrinking keystream, and 0x12 appends a CRC-16 before XORing. Only a
 * command's data field and a reply's bytes before SW1 SW2 are transformed. Both sides advance the
 * counter once per command, so a reply uses the same counter value as the command it answers.
 */
#include "session_transform.h"

#include <cstring>

#include "apdu.h"
#include "crc.h"
#include "des.h"
#include "status_words.h"
#include "wipe.h"

namespace nvcard {

namespace {

// DES block size; padding, CBC block counts and key halves are all measured in it.
constexpr size_t kBlock = 8;
// Lc is one byte, so sealed command data must fit in 255 bytes.
constexpr size_t kMaxLc = 255;

// Big-endian, so the bytes 12 34 56 78 give 0x12345678.
uint32_t LoadBe32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One step of a register in Galois form, shifting right: returns the bit shifted out.
// Bit 31 of the mask is always set, so a register that is not zero never becomes zero.
uint32_t Step(uint32_t& r, uint32_t mask) {
    // Example: r = 1 with mask 0x80000001 returns 1 and leaves r = 0x80000001.
    uint32_t out = r & 1;
    r >>= 1;
    if (out) r ^= mask;
    return out;
}

// Sixteen or more bytes select two-key triple DES. Anything shorter keys single DES from the first
// 8 bytes.
std::unique_ptr<BlockCipher> MakeDes(const uint8_t* key, size_t length) {
    if (length >= 16) return std::make_unique<TripleDesCipher>(key);
    return std::make_unique<DesCipher>(key);
}

// The command's bytes again, with other data (none: no Lc).
void Rebuild(std::vector<uint8_t>& command, const Command& c, const std::vector<uint8_t>& data) {
    // Short APDU form: no data drops Lc entirely, and Le is kept as it came.
    std::vector<uint8_t> out = {c.cla, c.ins, c.p1, c.p2};
    if (!data.empty()) {
        out.push_back(static_cast<uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    if (c.hasLe) out.push_back(c.le);
    command.swap(out);
}

// TooLong maps to CommandTooLong; every other failing parse status maps to LcLeError.
uint16_t ParseRefusal(ParseStatus status) {
    return status == ParseStatus::TooLong ? sw::CommandTooLong : sw::LcLeError;
}

}  // namespace

bool SessionAlgorithmKnown(uint8_t algorithm) {
    return algorithm == kAlgLfsr || algorithm == kAlgLfsrCrc || algorithm == kAlgDes || algorithm == kAlgDes3;
}

bool SessionAlgorithmNeedsPoly(uint8_t algorithm) { return algorithm == kAlgLfsr || algorithm == kAlgLfsrCrc; }

size_t SessionKeyLength(uint8_t algorithm) { return algorithm == kAlgDes3 ? 16 : 8; }

// A null pointer or fewer than two bytes is never a start command.
bool IsSessionStart(const uint8_t* command, size_t length) {
    return command != nullptr && length >= 2 && command[0] == 0xC0 && command[1] == kInsStartSession;
}

ShrinkingKeystream::ShrinkingKeystream(uint32_t polyA, uint32_t polyS, const uint8_t seed[8])
    : a_(LoadBe32(seed)), s_(LoadBe32(seed + 4)), maskA_(polyA | 0x80000000u), maskS_(polyS | 0x80000000u) {
    // A zero register would stay zero for good. A zero S would never select a bit, and NextByte
    // would then loop forever.
    if (a_ == 0) a_ = 1;
    if (s_ == 0) s_ = 1;
}

ShrinkingKeystream::~ShrinkingKeystream() {
    // Only the register values are wiped, since they come from the secret start block.
    nvcrypt::SecureWipe(&a_, sizeof a_);
    nvcrypt::SecureWipe(&s_, sizeof s_);
}

// A's bit is kept when S gives 1. S is never zero, so a 1 comes within 32 steps.
uint8_t ShrinkingKeystream::NextByte() {
    // Kept bits enter at the low end, so the first kept bit ends in bit 7.
    unsigned out = 0;
    for (int bits = 0; bits < 8;) {
        uint32_t a = Step(a_, maskA_);
        if (Step(s_, maskS_)) {
            out = out << 1 | a;
            ++bits;
        }
    }
    return static_cast<uint8_t>(out);
}

void ShrinkingKeystream::Apply(uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) data[i] ^= NextByte();
}

// Session key: the CBC-MAC, under the card's key (DES for 8 bytes, two-key triple DES for
// 16), of host random || card random, with the chaining value started at
// (i, algorithm, key number, random count, 0, 0, 0, 0) for the session key's block i = 1, 2.
SessionTransform::SessionTransform(const SessionStart& start)
    : algorithm_(start.algorithm), polyA_(start.polyA), polyS_(start.polyS) {
    // Host random then card random, zero-padded to whole blocks. Four bytes each give one block
    // and eight each give two.
    std::unique_ptr<BlockCipher> master = MakeDes(start.key.data(), start.key.size());
    std::vector<uint8_t> material = start.hostRandom;
    material.insert(material.end(), start.cardRandom.begin(), start.cardRandom.end());
    material.resize((material.size() + kBlock - 1) / kBlock * kBlock, 0);
    uint8_t key[16];
    // Two passes with different chaining starts give the two 8-byte halves. The chaining value
    // that EncryptCbc leaves behind becomes each half.
    for (uint8_t i = 1; i <= 2; ++i) {
        // The count byte is the host random length, so both sides must agree on 4 or 8.
        uint8_t chain[kBlock] = {i, start.algorithm, start.keyNumber, static_cast<uint8_t>(start.hostRandom.size()),
                                 0, 0, 0, 0};
        std::vector<uint8_t> work = material;
        master->EncryptCbc(work.data(), work.size() / kBlock, chain);
        std::memcpy(key + (i - 1) * kBlock, chain, kBlock);
        nvcrypt::SecureWipe(work.data(), work.size());
        nvcrypt::SecureWipe(chain, sizeof chain);
    }
    // Only 0x22 uses both halves. 0x11, 0x12 and 0x21 key single DES with the first half.
    cipher_ = MakeDes(key, algorithm_ == kAlgDes3 ? 16 : 8);
    nvcrypt::SecureWipe(key, sizeof key);
    nvcrypt::SecureWipe(material.data(), material.size());
}

SessionTransform::~SessionTransform() = default;

// Per message: the session key enciphers (direction, 0, 0, 0, command number big-endian).
void SessionTransform::ChainStart(Direction dir, uint8_t iv[8]) const {
    // For example, the first command (counter 1) enciphers 'C' 0 0 0 0 0 0 1. The direction byte
    // keeps a command and its reply from sharing a start.
    uint8_t block[kBlock] = {dir, 0, 0, 0, static_cast<uint8_t>(counter_ >> 24), static_cast<uint8_t>(counter_ >> 16),
                             static_cast<uint8_t>(counter_ >> 8), static_cast<uint8_t>(counter_)};
    cipher_->EncryptBlock(block);
    std::memcpy(iv, block, kBlock);
    nvcrypt::SecureWipe(block, sizeof block);
}

size_t SessionTransform::SealedSize(size_t length) const {
    switch (algorithm_) {
    case kAlgDes:
    // At least one pad byte is always added: 7 bytes become 8, 8 become 16 and 0 become 8.
    case kAlgDes3: return (length / kBlock + 1) * kBlock;
    case kAlgLfsrCrc: return length + 2;
    default: return length;
    }
}

void SessionTransform::Seal(Direction dir, std::vector<uint8_t>& data) {
    uint8_t start[kBlock];
    ChainStart(dir, start);
    if (algorithm_ == kAlgDes || algorithm_ == kAlgDes3) {
        // ISO/IEC 9797-1 padding method 2, then CBC.
        data.push_back(0x80);
        // The size before the 0x80 gives the padded size. For example, 5 data bytes plus 0x80 are
        // resized to 8.
        data.resize(SealedSize(data.size() - 1), 0);
        cipher_->EncryptCbc(data.data(), data.size() / kBlock, start);
    } else {
        if (algorithm_ == kAlgLfsrCrc) {
            uint16_t crc = Crc16(data.data(), data.size());
            data.push_back(static_cast<uint8_t>(crc >> 8));
            data.push_back(static_cast<uint8_t>(crc & 0xFF));
        }
        // The enciphered start block is the seed, so each message gets a new keystream.
        ShrinkingKeystream(polyA_, polyS_, start).Apply(data.data(), data.size());
    }
    nvcrypt::SecureWipe(start, sizeof start);
}

uint16_t SessionTransform::Open(Direction dir, std::vector<uint8_t>& data) {
    // Working on a copy leaves refused bytes as they came.
    std::vector<uint8_t> work = data;
    uint8_t start[kBlock];
    ChainStart(dir, start);
    uint16_t status = 0;
    if (algorithm_ == kAlgDes || algorithm_ == kAlgDes3) {
        if (work.empty() || work.size() % kBlock != 0) {
            status = sw::DesCheckError;
        } else {
            cipher_->DecryptCbc(work.data(), work.size() / kBlock, start);
            // The padding lies in the last block: zeros after a single 0x80.
            size_t i = work.size() - 1, limit = work.size() - kBlock;
            while (i > limit && work[i] == 0) --i;
            // A 0x80 at position 0 is refused too, so a message that opens to no bytes fails.
            if (work[i] != 0x80 || i == 0) status = sw::DesCheckError;
            else work.resize(i);
        }
    } else if (algorithm_ == kAlgLfsrCrc && work.size() < 3) {
        status = sw::BadCommandCRC;
    } else {
        ShrinkingKeystream(polyA_, polyS_, start).Apply(work.data(), work.size());
        if (algorithm_ == kAlgLfsrCrc) {
            size_t n = work.size() - 2;
            uint16_t crc = Crc16(work.data(), n);
            // The CRC is compared high byte first, matching Seal.
            if (work[n] != (crc >> 8) || work[n + 1] != (crc & 0xFF)) status = sw::BadCommandCRC;
            else work.resize(n);
        }
    }
    nvcrypt::SecureWipe(start, sizeof start);
    // After the swap, work holds the old sealed bytes; after a refusal it holds partial plaintext.
    // Either way it is wiped next.
    if (status == 0) data.swap(work);
    nvcrypt::SecureWipe(work.data(), work.size());
    return status;
}

uint16_t SessionTransform::WrapCommand(std::vector<uint8_t>& command) {
    Command c;
    ParseStatus parsed = ParseCommand(command.data(), command.size(), &c);
    if (parsed != ParseStatus::Ok) return ParseRefusal(parsed);
    // Checked before the counter moves, so a refused command leaves both sides in step. For DES,
    // Lc 248 seals to 256 and is refused, while Lc 247 seals to 248.
    if (c.hasLc && SealedSize(c.lc) > kMaxLc) return sw::CommandTooLong;
    // The counter advances even without data, because the card counts every parsed command.
    ++counter_;
    if (!c.hasLc) return 0;
    std::vector<uint8_t> data(c.data, c.data + c.lc);
    Seal(kCommand, data);
    Rebuild(command, c, data);
    return 0;
}

uint16_t SessionTransform::UnwrapCommand(std::vector<uint8_t>& command) {
    Command c;
    ParseStatus parsed = ParseCommand(command.data(), command.size(), &c);
    if (parsed != ParseStatus::Ok) return ParseRefusal(parsed);
    // The counter advances before Open, so a command refused for its check still counts, as it did
    // on the host.
    ++counter_;
    if (!c.hasLc) return 0;
    std::vector<uint8_t> data(c.data, c.data + c.lc);
    if (uint16_t status = Open(kCommand, data)) return status;
    Rebuild(command, c, data);
    return 0;
}

void SessionTransform::WrapReply(std::vector<uint8_t>& reply) {
    // A reply of only SW1 SW2 passes unchanged. Otherwise the status word is put back in clear
    // after the sealed data.
    if (reply.size() <= 2) return;
    std::vector<uint8_t> data(reply.begin(), reply.end() - 2);
    Seal(kReply, data);
    data.insert(data.end(), reply.end() - 2, reply.end());
    reply.swap(data);
}

uint16_t SessionTransform::UnwrapReply(std::vector<uint8_t>& reply) {
    // A short reply is accepted as it stands, matching WrapReply.
    if (reply.size() <= 2) return 0;
    std::vector<uint8_t> data(reply.begin(), reply.end() - 2);
    if (uint16_t status = Open(kReply, data)) return status;
    data.insert(data.end(), reply.end() - 2, reply.end());
    reply.swap(data);
    return 0;
}

}  // namespace nvcard
