#include "aes.h"
#include "aes_tables.h"

#include <array>
#include <cstring>

#include "byte_order.h"
#include "cpu_features.h"
#include "wipe.h"

namespace {

using nvcrypt::LoadBe32;
using nvcrypt::StoreBe32;
using aes_tables::XTime;

// ---- plain C in constant time: eight bytes side by side in a 64-bit word ----------------------

constexpr uint64_t kOnes = 0x0101010101010101ULL;

// 2*x in every byte.
inline uint64_t Xtime8(uint64_t x) {
    const uint64_t high = (x >> 7) & kOnes;
    return ((x & 0x7F7F7F7F7F7F7F7FULL) << 1) ^ (high * 0x1B);
}

// The bytewise product in GF(2^8): a added under the mask of each bit of b.
inline uint64_t GfMul8(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r ^= a & (((b >> i) & kOnes) * 0xFF);
        a = Xtime8(a);
    }
    return r;
}

// x^254 in every byte (the inverse; 0 stays 0): x^2, x^3, x^12, x^15, x^240, x^254.
inline uint64_t GfInvert8(uint64_t x) {
    const uint64_t x2 = GfMul8(x, x);
    const uint64_t x3 = GfMul8(x2, x);
    uint64_t x12 = GfMul8(x3, x3);
    x12 = GfMul8(x12, x12);
    const uint64_t x15 = GfMul8(x12, x3);
    uint64_t x240 = x15;
    for (int i = 0; i < 4; ++i) x240 = GfMul8(x240, x240);
    return GfMul8(x240, GfMul8(x12, x2));
}

inline uint64_t Rotl8x8(uint64_t v, int n) {
    const uint64_t low = (0xFFu >> n) * kOnes;   // the bits that stay in their byte
    return ((v & low) << n) | ((v >> (8 - n)) & (((1u << n) - 1) * kOnes));
}

inline uint64_t SubBytes8(uint64_t x) {
    const uint64_t i = GfInvert8(x);
    return i ^ Rotl8x8(i, 1) ^ Rotl8x8(i, 2) ^ Rotl8x8(i, 3) ^ Rotl8x8(i, 4) ^ (0x63 * kOnes);
}

inline uint64_t InvSubBytes8(uint64_t y) {
    return GfInvert8(Rotl8x8(y, 1) ^ Rotl8x8(y, 3) ^ Rotl8x8(y, 6) ^ (0x05 * kOnes));
}

inline uint32_t SubWordPortable(uint32_t w) { return static_cast<uint32_t>(SubBytes8(w)); }

// Rotations of the bytes within each 4-byte column (two columns per word, byte 0 lowest):
// byte i of a column takes byte i + k.
inline uint64_t ColumnRotate(uint64_t x, int k) {
    const int s = 8 * k;
    const uint64_t keep = (0xFFFFFFFFu >> s) * 0x0000000100000001ULL;
    return ((x >> s) & keep) | ((x << (32 - s)) & ~keep);
}

inline uint64_t MixColumns8(uint64_t a) {
    const uint64_t t = Xtime8(a);
    return t ^ ColumnRotate(t ^ a, 1) ^ ColumnRotate(a, 2) ^ ColumnRotate(a, 3);
}

// InvMixColumns = MixColumns after a_i += 4*(a_i + a_i+2).
inline uint64_t InvMixColumns8(uint64_t a) {
    const uint64_t u = Xtime8(Xtime8(a ^ ColumnRotate(a, 2)));
    return MixColumns8(a ^ u);
}

// ShiftRows on the 16 state bytes (column-major, byte 4c + r): byte (r, c) takes (r, c + r);
// inverse: (r, c - r). Fixed indices only.
inline void ShiftRowsBytes(uint8_t* s, bool inverse) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[4 * c + r] = s[4 * ((c + (inverse ? 4 - r : r)) % 4) + r];
    std::memcpy(s, t, 16);
}

inline void LoadState(const uint8_t* in, uint64_t& lo, uint64_t& hi) {
    std::memcpy(&lo, in, 8);
    std::memcpy(&hi, in + 8, 8);
}
inline void StoreState(uint8_t* out, uint64_t lo, uint64_t hi) {
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
}

// The SWAR forms work on little-endian words; the state's byte order is the block's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the plain path assumes little-endian words");

// Encryption with the encryption schedule, or (decrypt) the equivalent inverse cipher with
// its schedule: the same steps through the inverse S-box, ShiftRows and MixColumns.
void CryptPlain(const uint8_t* keys, uint32_t rounds, const uint8_t* in, uint8_t* out, bool decrypt) {
    uint8_t s[16];
    uint64_t lo, hi, klo, khi;
    LoadState(in, lo, hi);
    LoadState(keys, klo, khi);
    lo ^= klo;
    hi ^= khi;
    for (uint32_t r = 1; r <= rounds; ++r) {
        if (decrypt) StoreState(s, InvSubBytes8(lo), InvSubBytes8(hi));
        else StoreState(s, SubBytes8(lo), SubBytes8(hi));
        ShiftRowsBytes(s, decrypt);
        LoadState(s, lo, hi);
        if (r != rounds) {
            lo = decrypt ? InvMixColumns8(lo) : MixColumns8(lo);
            hi = decrypt ? InvMixColumns8(hi) : MixColumns8(hi);
        }
        LoadState(keys + 16 * r, klo, khi);
        lo ^= klo;
        hi ^= khi;
    }
    StoreState(out, lo, hi);
    nvcrypt::SecureWipe(s, sizeof s);
}

inline void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    uint64_t x0, x1, y0, y1;
    std::memcpy(&x0, a, 8);
    std::memcpy(&x1, a + 8, 8);
    std::memcpy(&y0, b, 8);
    std::memcpy(&y1, b + 8, 8);
    x0 ^= y0;
    x1 ^= y1;
    std::memcpy(dst, &x0, 8);
    std::memcpy(dst + 8, &x1, 8);
}

bool DetectSsse3() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

bool DetectHardware() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

}  // namespace

bool AesCipher::HardwareAvailable() {
    static const bool available = DetectHardware();
    return available;
}

bool AesCipher::ShuffleAvailable() {
    static const bool available = DetectSsse3();
    return available;
}

AesCipher::AesCipher(const uint8_t* key, uint32_t keyWords, Impl impl)
    : rounds_(keyWords + 6), keyBytes_(keyWords * 4), hardware_(false), shuffle_(false), ekBytes_{}, dkBytes_{}, tkBytes_{} {
    const uint32_t nk = keyWords;
    const uint32_t total = 4 * (rounds_ + 1);
    // The key schedule substitutes key bytes: through the AES instructions where the processor
    // has them, else through the constant-time S-box; never through a table.
    const bool instructions = HardwareAvailable() && !nvcrypt::PortableOnly();
    uint32_t (*subWord)(uint32_t) = instructions ? aesni::SubWord : SubWordPortable;
    uint32_t ek[60];
    for (uint32_t i = 0; i < nk; ++i) ek[i] = LoadBe32(key + 4 * i);
    uint32_t rcon = 1;
    for (uint32_t i = nk; i < total; ++i) {
        uint32_t temp = ek[i - 1];
        if (i % nk == 0) {
            temp = subWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
            rcon = XTime(static_cast<uint8_t>(rcon));
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        ek[i] = ek[i - nk] ^ temp;
    }
    for (uint32_t i = 0; i < total; ++i) StoreBe32(ekBytes_ + 4 * i, ek[i]);
    nvcrypt::SecureWipe(ek, sizeof ek);
    // Equivalent inverse cipher: round keys in reverse order, inner ones through InvMixColumns.
    for (uint32_t r = 0; r <= rounds_; ++r) {
        uint8_t* d = dkBytes_ + 16 * r;
        std::memcpy(d, ekBytes_ + 16 * (rounds_ - r), 16);
        if (r == 0 || r == rounds_) continue;
        if (instructions) {
            aesni::InvMixColumns(d);
        } else {
            uint64_t lo, hi;
            LoadState(d, lo, hi);
            StoreState(d, InvMixColumns8(lo), InvMixColumns8(hi));
        }
    }
    hardware_ = impl != Impl::Portable && instructions;
    shuffle_ = !hardware_ && ShuffleAvailable() && nvcrypt::ShuffleAllowed();
    if (shuffle_) aesvp::TowerKeys(ekBytes_, rounds_, tkBytes_);
}

AesCipher::~AesCipher() {
    nvcrypt::SecureWipe(ekBytes_, sizeof ekBytes_);
    nvcrypt::SecureWipe(dkBytes_, sizeof dkBytes_);
    nvcrypt::SecureWipe(tkBytes_, sizeof tkBytes_);
    rounds_ = keyBytes_ = 0;
}

void AesCipher::EncryptPortable(const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (shuffle_) return aesvp::Encrypt(tkBytes_, rounds_, in, out, blocks);
    for (size_t i = 0; i < blocks; ++i) CryptPlain(ekBytes_, rounds_, in + 16 * i, out + 16 * i, false);
}

void AesCipher::DecryptPortable(const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (shuffle_) return aesvp::Decrypt(dkBytes_, rounds_, in, out, blocks);
    for (size_t i = 0; i < blocks; ++i) CryptPlain(dkBytes_, rounds_, in + 16 * i, out + 16 * i, true);
}

void AesCipher::EncryptBlock(uint8_t* block) { EncryptEcb(block, 1); }
void AesCipher::DecryptBlock(uint8_t* block) { DecryptEcb(block, 1); }

void AesCipher::EncryptEcb(uint8_t* data, size_t blocks) {
    if (hardware_) return aesni::EncryptEcb(ekBytes_, rounds_, data, blocks);
    EncryptPortable(data, data, blocks);
}

void AesCipher::DecryptEcb(uint8_t* data, size_t blocks) {
    if (hardware_) return aesni::DecryptEcb(dkBytes_, rounds_, data, blocks);
    DecryptPortable(data, data, blocks);
}

void AesCipher::EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) {
    if (hardware_) return aesni::EncryptCbc(ekBytes_, rounds_, data, blocks, chain);
    if (shuffle_) return aesvp::EncryptCbc(tkBytes_, rounds_, data, blocks, chain);
    const uint8_t* v = chain;
    for (size_t i = 0; i < blocks; ++i, data += 16) {
        Xor16(data, data, v);
        EncryptPortable(data, data);
        v = data;
    }
    if (blocks != 0) std::memcpy(chain, v, 16);
}

void AesCipher::DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) {
    if (hardware_) return aesni::DecryptCbc(dkBytes_, rounds_, data, blocks, chain);
    // Blocks decrypt independently: a few at a time, so that the rounds of one overlap another's.
    constexpr size_t kBatch = 4;
    alignas(16) uint8_t saved[16 * kBatch];
    while (blocks != 0) {
        const size_t n = blocks < kBatch ? blocks : kBatch;
        std::memcpy(saved, data, 16 * n);
        DecryptPortable(data, data, n);
        Xor16(data, data, chain);
        for (size_t i = 1; i < n; ++i) Xor16(data + 16 * i, data + 16 * i, saved + 16 * (i - 1));
        std::memcpy(chain, saved + 16 * (n - 1), 16);
        data += 16 * n;
        blocks -= n;
    }
}

void AesCipher::EncryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) {
    if (hardware_) return aesni::EncryptCfb(ekBytes_, rounds_, data, blocks, chain);
    for (size_t i = 0; i < blocks; ++i, data += 16) {
        EncryptPortable(chain, chain);
        Xor16(data, data, chain);
        std::memcpy(chain, data, 16);
    }
}

void AesCipher::DecryptCfb(uint8_t* data, size_t blocks, uint8_t* chain) {
    if (hardware_) return aesni::DecryptCfb(ekBytes_, rounds_, data, blocks, chain);
    alignas(16) uint8_t saved[16];
    for (size_t i = 0; i < blocks; ++i, data += 16) {
        std::memcpy(saved, data, 16);
        EncryptPortable(chain, chain);
        Xor16(data, data, chain);
        std::memcpy(chain, saved, 16);
    }
}

void AesCipher::Ofb(uint8_t* data, size_t blocks, uint8_t* chain) {
    if (hardware_) return aesni::Ofb(ekBytes_, rounds_, data, blocks, chain);
    for (size_t i = 0; i < blocks; ++i, data += 16) {
        EncryptPortable(chain, chain);
        Xor16(data, data, chain);
    }
}
