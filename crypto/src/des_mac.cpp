/*
 * Computes a CBC MAC with a zero initial value and 0x80-then-zeros padding, either step by step
 * through MacUpdate and MacFinal or in one call with MacOnce. register_ holds the chaining value
 * xored with the pending_ bytes not yet enciphered, so an update only xors data in and enciphers
 * whole blocks. Step and AbsorbBlocks are the only places the cipher is applied, and TripleDesMac
 * overrides both to use K1 and K2.
 */
#include "des_mac.h"

#include <cstring>

#include "byte_order.h"
#include "wipe.h"

namespace {

using nvcrypt::LoadBe32;
using nvcrypt::StoreBe32;


}  // namespace

// Sets K1 only; TripleDesMac's constructor then adds K2.
DesMac::DesMac(const uint8_t* key) { k1_.Set(key); }

DesMac::~DesMac() {
    nvcrypt::SecureWipe(&k1_, sizeof k1_);
    nvcrypt::SecureWipe(register_, sizeof register_);
    pending_ = 0;
}

void DesMac::Step(uint32_t& hi, uint32_t& lo) const { DesEncryptWords(k1_, hi, lo); }

void DesMac::AbsorbBlocks(uint32_t& hi, uint32_t& lo, const uint8_t* data, size_t blocks) const {
    DesCbcAbsorb(k1_, hi, lo, data, blocks);
}

void DesMac::MacUpdate(const uint8_t* data, size_t length) {
    size_t n = static_cast<size_t>(pending_);
    // Complete a block begun by an earlier call.
    if (n != 0) {
        while (n < 8 && length != 0) {
            register_[n++] ^= *data++;
            --length;
        }
        // Still no full block, so the count is kept and the rest waits for more data.
        if (n < 8) {
            pending_ = static_cast<int32_t>(n);
            return;
        }
        // The register now holds the chaining value xored with a whole block, so it is enciphered.
        uint32_t hi = LoadBe32(register_), lo = LoadBe32(register_ + 4);
        Step(hi, lo);
        StoreBe32(register_, hi);
        StoreBe32(register_ + 4, lo);
        n = 0;
    }
    const size_t blocks = length / 8;
    if (blocks != 0) {
        uint32_t hi = LoadBe32(register_), lo = LoadBe32(register_ + 4);
        AbsorbBlocks(hi, lo, data, blocks);
        StoreBe32(register_, hi);
        StoreBe32(register_ + 4, lo);
        data += blocks * 8;
        length -= blocks * 8;
    }
    // Fewer than 8 bytes remain. They are enciphered by a later update or by MacFinal.
    for (size_t i = 0; i < length; ++i) register_[i] ^= data[i];
    pending_ = static_cast<int32_t>(length);
}

void DesMac::MacFinal(uint8_t* mac) {
    // pending_ is 0..7, so the pad byte lands inside the register; with pending_ 0 the padding is
    // a whole extra block. The wipe afterwards lets the next message start from a zero register.
    register_[pending_] ^= 0x80;
    uint32_t hi = LoadBe32(register_), lo = LoadBe32(register_ + 4);
    Step(hi, lo);
    StoreBe32(mac, hi);
    StoreBe32(mac + 4, lo);
    nvcrypt::SecureWipe(register_, sizeof register_);
    pending_ = 0;
}

void DesMac::MacOnce(const uint8_t* data, size_t length, uint8_t* mac) {
    // The register is local, so the result buffer may overlap the message.
    const size_t blocks = length / 8;
    // Zero initial value, matching a fresh register.
    uint32_t hi = 0, lo = 0;
    AbsorbBlocks(hi, lo, data, blocks);
    uint8_t last[8] = {0};
    const size_t rest = length - blocks * 8;
    if (rest != 0) std::memcpy(last, data + blocks * 8, rest);
    // rest is below 8, so the pad byte always fits, and a message of whole blocks gets a full
    // padding block.
    last[rest] = 0x80;
    hi ^= LoadBe32(last);
    lo ^= LoadBe32(last + 4);
    Step(hi, lo);
    StoreBe32(mac, hi);
    StoreBe32(mac + 4, lo);
    nvcrypt::SecureWipe(last, sizeof last);
}

TripleDesMac::TripleDesMac(const uint8_t* key) : DesMac(key) { k2_.Set(key + 8); }

TripleDesMac::~TripleDesMac() { nvcrypt::SecureWipe(&k2_, sizeof k2_); }

void TripleDesMac::Step(uint32_t& hi, uint32_t& lo) const { Des3EncryptWords(k1_, k2_, hi, lo); }

void TripleDesMac::AbsorbBlocks(uint32_t& hi, uint32_t& lo, const uint8_t* data, size_t blocks) const {
    Des3CbcAbsorb(k1_, k2_, hi, lo, data, blocks);
}
