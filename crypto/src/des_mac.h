// DES MAC: ISO/IEC 9797-1 MAC algorithm 1 with padding method 2 (CBC with a zero initial
// value over the message, 0x80 and zeros to a whole block), the whole last block as result.
// TripleDesMac applies two-key triple DES to every block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "des.h"

class DesMac {
public:
    static constexpr size_t kMacSize = 8;

    // key: 8 bytes.
    explicit DesMac(const uint8_t* key);
    virtual ~DesMac();

    // Absorbs length bytes; data may be split at any byte boundary across calls.
    virtual void MacUpdate(const uint8_t* data, size_t length);
    // Pads, enciphers the last block and writes the 8-byte result.
    virtual void MacFinal(uint8_t* mac);
    // The MAC of one whole message, independent of the register. mac may overlap data.
    virtual void MacOnce(const uint8_t* data, size_t length, uint8_t* mac);

    DesMac(const DesMac&) = delete;
    DesMac& operator=(const DesMac&) = delete;

protected:
    DesMac() = default;
    // Xors blocks whole blocks into the register words, enciphering after each.
    virtual void AbsorbBlocks(uint32_t& hi, uint32_t& lo, const uint8_t* data, size_t blocks) const;
    virtual void Step(uint32_t& hi, uint32_t& lo) const;

    // One key schedule per key, made once (K1 for DES3).
    DesKeySchedule k1_{};
    uint8_t register_[8]{};
    int32_t pending_ = 0;  // bytes xored into the register since its last encipherment, 0..7
};

class TripleDesMac final : public DesMac {
public:
    // key: 16 bytes, K1 = bytes 0..7, K2 = bytes 8..15.
    explicit TripleDesMac(const uint8_t* key);
    ~TripleDesMac() override;

protected:
    void AbsorbBlocks(uint32_t& hi, uint32_t& lo, const uint8_t* data, size_t blocks) const override;
    void Step(uint32_t& hi, uint32_t& lo) const override;

private:
    DesKeySchedule k2_{};
};
