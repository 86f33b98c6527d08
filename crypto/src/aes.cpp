#include "aes.h"

#include <array>
#include <cstring>

#include "byte_order.h"
#include "cpu_features.h"
#include "wipe.h"

namespace {

using nvcrypt::LoadBe32;
using nvcrypt::StoreBe32;

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

struct Tables {
    uint8_t sbox[256];
    uint8_t inv[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

constexpr uint32_t Rotr32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// S-box from the multiplicative inverse in GF(2^8) and the affine map of FIPS 197; the round
// tables combine SubBytes with one column of MixColumns (or their inverses).
constexpr Tables MakeTables() {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inverse = 0;
        if (x != 0) {
            // x^254 = x^-1
            uint8_t p = static_cast<uint8_t>(x), acc = 1;
            for (int e = 254; e != 0; e >>= 1) {
                if (e & 1) acc = GfMul(acc, p);
                p = GfMul(p, p);
            }
            inverse = acc;
        }
        const uint8_t s = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                               Rotl8(inverse, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inv[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        const uint32_t e = (uint32_t(GfMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | GfMul(s, 3);
        const uint8_t v = t.inv[x];
        const uint32_t d = (uint32_t(GfMul(v, 14)) << 24) | (uint32_t(GfMul(v, 9)) << 16) |
                           (uint32_t(GfMul(v, 13)) << 8) | GfMul(v, 11);
        for (int r = 0; r < 4; ++r) {
            t.te[r][x] = Rotr32(e, 8 * r);
            t.td[r][x] = Rotr32(d, 8 * r);
        }
    }
    return t;
}

constexpr Tables kT = MakeTables();


inline uint32_t SubWord(uint32_t w) {
    return (uint32_t(kT.sbox[w >> 24]) << 24) | (uint32_t(kT.sbox[(w >> 16) & 0xff]) << 16) |
           (uint32_t(kT.sbox[(w >> 8) & 0xff]) << 8) | kT.sbox[w & 0xff];
}

// InvMixColumns of one column: the inverse tables undo the S-box, so apply it first.
inline uint32_t InvMixColumn(uint32_t w) {
    return kT.td[0][kT.sbox[w >> 24]] ^ kT.td[1][kT.sbox[(w >> 16) & 0xff]] ^ kT.td[2][kT.sbox[(w >> 8) & 0xff]] ^
           kT.td[3][kT.sbox[w & 0xff]];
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

AesCipher::AesCipher(const uint8_t* key, uint32_t keyWords, Impl impl)
    : rounds_(keyWords + 6), keyBytes_(keyWords * 4), hardware_(false), ek_{}, dk_{}, ekBytes_{}, dkBytes_{} {
    const uint32_t nk = keyWords;
    const uint32_t total = 4 * (rounds_ + 1);
    for (uint32_t i = 0; i < nk; ++i) ek_[i] = LoadBe32(key + 4 * i);
    uint32_t rcon = 1;
    for (uint32_t i = nk; i < total; ++i) {
        uint32_t temp = ek_[i - 1];
        if (i % nk == 0) {
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
            rcon = XTime(static_cast<uint8_t>(rcon));
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(temp);
        }
        ek_[i] = ek_[i - nk] ^ temp;
    }
    // Equivalent inverse cipher: round keys in reverse order, inner ones through InvMixColumns.
    for (uint32_t r = 0; r <= rounds_; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t w = ek_[4 * (rounds_ - r) + c];
            dk_[4 * r + c] = (r == 0 || r == rounds_) ? w : InvMixColumn(w);
        }
    }
    for (uint32_t i = 0; i < total; ++i) {
        StoreBe32(ekBytes_ + 4 * i, ek_[i]);
        StoreBe32(dkBytes_ + 4 * i, dk_[i]);
    }
    hardware_ = impl != Impl::Portable && HardwareAvailable() && !nvcrypt::PortableOnly();
}

AesCipher::~AesCipher() {
    nvcrypt::SecureWipe(ek_, sizeof ek_);
    nvcrypt::SecureWipe(dk_, sizeof dk_);
    nvcrypt::SecureWipe(ekBytes_, sizeof ekBytes_);
    nvcrypt::SecureWipe(dkBytes_, sizeof dkBytes_);
    rounds_ = keyBytes_ = 0;
}

void AesCipher::EncryptPortable(const uint8_t* in, uint8_t* out) const {
    const uint32_t* rk = ek_;
    uint32_t s0 = LoadBe32(in) ^ rk[0];
    uint32_t s1 = LoadBe32(in + 4) ^ rk[1];
    uint32_t s2 = LoadBe32(in + 8) ^ rk[2];
    uint32_t s3 = LoadBe32(in + 12) ^ rk[3];
    const auto& te = kT.te;
    for (uint32_t r = 1; r < rounds_; ++r) {
        rk += 4;
        const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^ te[3][s3 & 0xff] ^ rk[0];
        const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^ te[3][s0 & 0xff] ^ rk[1];
        const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^ te[3][s1 & 0xff] ^ rk[2];
        const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^ te[3][s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* sb = kT.sbox;
    auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(sb[a >> 24]) << 24) | (uint32_t(sb[(b >> 16) & 0xff]) << 16) |
               (uint32_t(sb[(c >> 8) & 0xff]) << 8) | sb[d & 0xff];
    };
    StoreBe32(out, last(s0, s1, s2, s3) ^ rk[0]);
    StoreBe32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    StoreBe32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    StoreBe32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void AesCipher::DecryptPortable(const uint8_t* in, uint8_t* out) const {
    const uint32_t* rk = dk_;
    uint32_t s0 = LoadBe32(in) ^ rk[0];
    uint32_t s1 = LoadBe32(in + 4) ^ rk[1];
    uint32_t s2 = LoadBe32(in + 8) ^ rk[2];
    uint32_t s3 = LoadBe32(in + 12) ^ rk[3];
    const auto& td = kT.td;
    for (uint32_t r = 1; r < rounds_; ++r) {
        rk += 4;
        const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^ td[3][s1 & 0xff] ^ rk[0];
        const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^ td[3][s2 & 0xff] ^ rk[1];
        const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^ td[3][s3 & 0xff] ^ rk[2];
        const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^ td[3][s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* ib = kT.inv;
    auto last = [ib](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(ib[a >> 24]) << 24) | (uint32_t(ib[(b >> 16) & 0xff]) << 16) |
               (uint32_t(ib[(c >> 8) & 0xff]) << 8) | ib[d & 0xff];
    };
    StoreBe32(out, last(s0, s3, s2, s1) ^ rk[0]);
    StoreBe32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    StoreBe32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    StoreBe32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

void AesCipher::EncryptBlock(uint8_t* block) { EncryptEcb(block, 1); }
void AesCipher::DecryptBlock(uint8_t* block) { DecryptEcb(block, 1); }

void AesCipher::EncryptEcb(uint8_t* data, size_t blocks) {
    if (hardware_) return aesni::EncryptEcb(ekBytes_, rounds_, data, blocks);
    for (size_t i = 0; i < blocks; ++i, data += 16) EncryptPortable(data, data);
}

void AesCipher::DecryptEcb(uint8_t* data, size_t blocks) {
    if (hardware_) return aesni::DecryptEcb(dkBytes_, rounds_, data, blocks);
    for (size_t i = 0; i < blocks; ++i, data += 16) DecryptPortable(data, data);
}

void AesCipher::EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) {
    if (hardware_) return aesni::EncryptCbc(ekBytes_, rounds_, data, blocks, chain);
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
    alignas(16) uint8_t saved[16];
    for (size_t i = 0; i < blocks; ++i, data += 16) {
        std::memcpy(saved, data, 16);
        DecryptPortable(data, data);
        Xor16(data, data, chain);
        std::memcpy(chain, saved, 16);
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
