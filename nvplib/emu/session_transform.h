// The keyed transform of an encrypted card session. The host's crypt object and the
// emulated card hold one each, built from the same start values, and keep them in step: the
// host wraps commands and unwraps replies, the card unwraps commands and wraps replies.
// The wire form is described in nvplib/README.md ("The encrypted session").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class BlockCipher;

namespace nvcard {

constexpr uint8_t kInsStartSession = 0x10;
constexpr uint8_t kInsEndSession = 0x12;

// Algorithm bytes of the session start command.
constexpr uint8_t kAlgLfsr = 0x11;
constexpr uint8_t kAlgLfsrCrc = 0x12;
constexpr uint8_t kAlgDes = 0x21;
constexpr uint8_t kAlgDes3 = 0x22;

bool SessionAlgorithmKnown(uint8_t algorithm);
bool SessionAlgorithmNeedsPoly(uint8_t algorithm);
// Key bytes the algorithm needs at least (16 for two-key triple DES, else 8).
size_t SessionKeyLength(uint8_t algorithm);

// A session start command (class 0xC0, instruction 0x10) travels in clear, in a session
// as well: it carries only public random bytes, and inside a session the card refuses it.
bool IsSessionStart(const uint8_t* command, size_t length);

// What both sides know once the card has answered a start command.
struct SessionStart {
    uint8_t algorithm = 0;
    uint8_t keyNumber = 0;
    std::vector<uint8_t> key;  // 8 or 16 bytes, at least SessionKeyLength(algorithm)
    uint32_t polyA = 0, polyS = 0;
    std::vector<uint8_t> hostRandom;  // 4 or 8 bytes
    std::vector<uint8_t> cardRandom;  // as many as hostRandom
};

// Two 32-stage shift registers in a shrinking generator: register S selects which bits of
// register A are kept.
class ShrinkingKeystream {
public:
    // Register A starts from seed bytes 0-3, register S from 4-7 (big-endian; a zero start
    // value becomes 1).
    ShrinkingKeystream(uint32_t polyA, uint32_t polyS, const uint8_t seed[8]);
    ~ShrinkingKeystream();
    ShrinkingKeystream(const ShrinkingKeystream&) = delete;
    ShrinkingKeystream& operator=(const ShrinkingKeystream&) = delete;

    uint8_t NextByte();
    // XORs the next length bytes of the stream into data.
    void Apply(uint8_t* data, size_t length);

private:
    uint32_t a_, s_, maskA_, maskS_;
};

class SessionTransform {
public:
    // start must satisfy SessionAlgorithmKnown and SessionKeyLength.
    explicit SessionTransform(const SessionStart& start);
    ~SessionTransform();
    SessionTransform(const SessionTransform&) = delete;
    SessionTransform& operator=(const SessionTransform&) = delete;

    uint8_t algorithm() const { return algorithm_; }

    // Each returns 0, or the status word that says why the bytes were refused; refused
    // bytes are left as they were. A start command is not to be passed in (see above).
    // Host side:
    uint16_t WrapCommand(std::vector<uint8_t>& command);
    uint16_t UnwrapReply(std::vector<uint8_t>& reply);
    // Card side:
    uint16_t UnwrapCommand(std::vector<uint8_t>& command);
    void WrapReply(std::vector<uint8_t>& reply);

private:
    enum Direction : uint8_t { kCommand = 'C', kReply = 'R' };

    size_t SealedSize(size_t length) const;
    void Seal(Direction dir, std::vector<uint8_t>& data);
    uint16_t Open(Direction dir, std::vector<uint8_t>& data);
    void ChainStart(Direction dir, uint8_t iv[8]) const;

    uint8_t algorithm_;
    uint32_t polyA_, polyS_;
    uint32_t counter_ = 0;  // commands of the session so far, on both sides alike
    // The session key: the message cipher of 0x21 and 0x22; for 0x11 and 0x12 it gives each
    // message the start values of its registers.
    std::unique_ptr<BlockCipher> cipher_;
};

}  // namespace nvcard
