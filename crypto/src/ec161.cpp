// EC-161 contexts: parameter records, validation, point formats, the table of multiples of G,
// Nyberg-Rueppel verification and the shared point.
#include "ec161.h"
#include "ec_nr.h"

#include <cstring>



namespace {

// Records in the EC161Params layout: a, b (21), n (21, big-endian), h, x of G (21), y bit.
constexpr uint8_t kBuiltinSets[kEc161BuiltinSets][kEc161ParamsSize] = {
    {
        0x2D, 0x21, 0x24, 0x29, 0x8D, 0x6C, 0xC4, 0x08, 0x69, 0xC7, 0x2D, 0x73,
        0xDC, 0x60, 0x6D, 0x82, 0x61, 0xE1, 0xB7, 0xF3, 0xE1, 0x95, 0x01, 0xE9,
        0x13, 0x1A, 0xBF, 0x0B, 0x76, 0x72, 0xA0, 0x7A, 0x44, 0xBE, 0x6A, 0xA1,
        0xF7, 0xBD, 0x46, 0x8B, 0x42, 0x7B, 0x11, 0x86, 0xE2, 0xB6, 0x07, 0xC4,
        0x94, 0x3E, 0x2B, 0x28, 0xB9, 0x6E, 0x4C, 0xB6, 0x23, 0x9D, 0x5B, 0xF9,
        0x65, 0xAA, 0xC9, 0x2D, 0xD0, 0x01,
    },
    {
        0x39, 0x7F, 0x5B, 0x5B, 0x72, 0xFB, 0xA3, 0xD0, 0x03, 0x5A, 0x54, 0x2A,
        0xC0, 0x15, 0x0F, 0x23, 0x62, 0xFF, 0x76, 0x0C, 0xF3, 0x99, 0x01, 0x70,
        0x2E, 0x05, 0xC0, 0xB8, 0x17, 0x02, 0xE0, 0x5C, 0x0B, 0xA2, 0xE5, 0xC7,
        0xEC, 0xC5, 0xD1, 0xF3, 0x72, 0x69, 0x83, 0xB2, 0x44, 0x5F, 0x69, 0xAA,
        0x66, 0x5D, 0xF7, 0x7C, 0xC0, 0xA0, 0x5D, 0x16, 0xBA, 0x1E, 0x32, 0xE3,
        0x7F, 0xE6, 0x2D, 0x9D, 0x51, 0x01,
    },
    {
        0x05, 0xA9, 0x50, 0xCE, 0xA9, 0xF7, 0xDF, 0x2A, 0x77, 0x77, 0x33, 0x2C,
        0x26, 0x97, 0x8C, 0xD2, 0xBD, 0xDD, 0xB5, 0xAC, 0x3B, 0x00, 0x01, 0x38,
        0x13, 0x81, 0x38, 0x13, 0x81, 0x38, 0x13, 0x81, 0x38, 0x15, 0x1E, 0x9F,
        0xA4, 0x45, 0xE3, 0xB8, 0xCD, 0x50, 0x21, 0xD2, 0x7B, 0xBF, 0x24, 0x9A,
        0x78, 0xA1, 0xB0, 0x11, 0x3E, 0x15, 0x25, 0xA6, 0x3F, 0xCA, 0xB2, 0x87,
        0xB4, 0x16, 0xED, 0x85, 0xDE, 0x01,
    },
};

constexpr int kOrderBits = 161;
constexpr int kTableWindows = 41;   // 4-bit windows covering every value below n
constexpr int kTableDigits = 15;

}  // namespace

const uint8_t* Ec161BuiltinParams(int set) {
    if (set < 1 || set > kEc161BuiltinSets) return nullptr;
    return kBuiltinSets[set - 1];
}

bool EC161Context::InitFromParams(const uint8_t record[kEc161ParamsSize], bool validate) {
    // The record is outside input, and the field's digits are 7 bits wide.
    if (record[0] > 0x7F) return false;
    const EC161Element b = Ec161Decode21(record + 1);
    BigNumber n;
    n.SetBytesBE(record + 22, 21);
    const EC161Element gx = Ec161Decode21(record + 44);
    return Init(record[0], b, n, record[43], gx, record[65] != 0 ? 1 : 0, validate);
}

bool EC161Context::Init(uint8_t a, const EC161Element& b, const BigNumber& n, uint8_t h, const EC161Element& gx,
                        int gybit, bool validate) {
    if (a > 0x7F) return false;
    if (validate) {
        if (n.BitLength() != kOrderBits || !n.TestBit(0) || h % 4 != 2) return false;
        // Hasse bound: 2^168 + 1 - 2^85 <= n*h <= 2^168 + 1 + 2^85.
        BigNumber total(n);
        total.MultiplyWord(h);
        BigNumber t(total);
        if (total.BitLength() == 168) {
            t.SubtractWord(1);
            t.ShiftRight(85);
            t.AddWord(1);
            if (t.BitLength() != 84) return false;
        } else if (total.BitLength() == 169) {
            t.SubtractWord(2);
            t.ShiftRight(85);
            t.SubtractWord(1);
            if (t.BitLength() != 83) return false;
        } else {
            return false;
        }
    }
    // Without a non-zero h and n the cofactor rule below cannot be formed.
    if (h == 0 || n.IsZero()) return false;

    a_ = a;
    b_ = b;
    n_.Assign(n);
    h_ = h;
    curve_ = EC161Curve(a, b);
    if (!curve_.Decompress(gx, gybit, g_)) return false;
    if (validate) {
        if (EC161Curve::IsInfinity(g_)) return false;
        if (!EC161Curve::IsInfinity(curve_.MultiplyDoubling(g_, n_))) return false;
    }
    // CofactorAdjust = h - i for the first odd i with i*(n mod h) = 1 (mod h).
    const uint32_t r = n_.ModWord(h_);
    cofactorAdjust_ = 0;
    for (uint32_t i = 1; i < h_; i += 2) {
        if ((i * r) % h_ == 1) {
            cofactorAdjust_ = static_cast<uint16_t>(h_ - i);
            break;
        }
    }
    if (cofactorAdjust_ == 0) return false;
    BigNumber bound(n_);
    bound.MultiplyWord(h_ - 1u);
    BigNumber top(1);
    top.ShiftLeft(168);
    bound.Add(top);
    sharedBits_ = bound.BitLength();
    if (sharedBits_ + 1 > nvcrypt::CtScalar::kBits) return false;
    BigNumber order(n_);
    order.MultiplyWord(h_);
    groupOrder_ = nvcrypt::CtScalar::FromPublic(order);
    groupOrderBits_ = order.BitLength();
    BuildGeneratorTable();
    return true;
}

void EC161Context::BuildGeneratorTable() {
    gTable_.assign(static_cast<size_t>(kTableWindows) * kTableDigits, EC161Curve::Infinity());
    EC161Point base = g_;
    for (int i = 0; i < kTableWindows; ++i) {
        EC161Point* row = &gTable_[static_cast<size_t>(i) * kTableDigits];
        row[0] = base;
        for (int j = 1; j < kTableDigits; ++j) {
            row[j] = row[j - 1];
            curve_.Add(row[j], base);
        }
        curve_.Add(base, row[kTableDigits - 1]);   // 16 * base
    }
}

EC161Point EC161Context::MultiplyG(const BigNumber& k) const {
    BigNumber kk(k);
    kk.Mod(n_);
    nvcrypt::CtScalar c = nvcrypt::CtScalar::FromPublic(kk);
    kk.Wipe();
    const EC161Point q = MultiplyGCt(c);
    c.Wipe();
    return q;
}

EC161Point EC161Context::MultiplyGCt(const nvcrypt::CtScalar& k) const {
    // k + n or k + 2n, with the bit above n's top bit set: the top windows are never all
    // zero, so a short key does not send the point at infinity's zeros through most of the
    // additions. The table covers 164 bits, and the additions are complete.
    const int nBits = n_.BitLength();
    nvcrypt::CtScalar kk = k;
    if (nBits + 1 <= 4 * kTableWindows)
        kk = nvcrypt::ct_scalar::FixLength(k, nvcrypt::CtScalar::FromPublic(n_), nBits, nBits);
    EC161Point q = EC161Curve::Infinity();
    EC161Point t;
    for (int i = 0; i < kTableWindows; ++i) {
        const uint32_t digit = (kk.w[i / 8] >> (4 * (i % 8))) & 0xF;
        const EC161Point* row = &gTable_[static_cast<size_t>(i) * kTableDigits];
        t = EC161Curve::Infinity();   // digit 0
        for (int j = 1; j <= kTableDigits; ++j) EC161Curve::Select(t, row[j - 1], nvcrypt::CtZeroMask(digit ^ uint32_t(j)));
        curve_.AddCt(q, t);
    }
    EC161Curve::Wipe(t);
    kk.Wipe();
    return q;
}

nvcrypt::CtScalar EC161Context::ReducePrivate(const uint8_t* number, size_t length) const {
    return nvcrypt::ct_scalar::ReduceBytes(number, length, nvcrypt::CtScalar::FromPublic(n_));
}

bool EC161Context::Decompress(const uint8_t key[kEc161PublicKeySize], EC161Point& out) const {
    return curve_.Decompress(Ec161Decode21(key), key[21] != 0 ? 1 : 0, out);
}

bool EC161Context::Compress(const EC161Point& p, uint8_t out[kEc161PublicKeySize]) {
    if (EC161Field::IsZero(p.x)) return false;
    Ec161Encode21(p.x, out);
    out[21] = static_cast<uint8_t>(EC161Curve::YBit(p));
    return true;
}

bool EC161Context::VerifyNR(const uint8_t signature[kEc161SignatureSize], const EC161Point& w,
                            const uint8_t hash[kEc161HashSize]) const {
    BigNumber c, d;
    c.SetBytesBE(signature, 21);
    d.SetBytesBE(signature + 21, 21);
    if (c.IsZero()) return false;
    EC161Point p = MultiplyG(d);
    curve_.Add(p, MultiplyHalving(w, c));
    uint8_t xb[21];
    Ec161Encode21(p.x, xb);
    return NrHashRecovered(c, xb, n_, hash);
}

uint64_t EC161Context::SharedX(const nvcrypt::CtScalar& s, const EC161Point& w, EC161Element& x) const {
    using namespace nvcrypt;
    const uint64_t nonZero = ~s.ZeroMask();
    const uint32_t t = ct_scalar::MulModSmall(ct_scalar::ModSmall(s, h_), cofactorAdjust_ % h_, h_);
    CtScalar sp = ct_scalar::MultiplyWordAdd(CtScalar::FromPublic(n_), t, s);
    // Plus a multiple of n*h (the group's order), the top bit set: one ladder length for
    // every key.
    sp = ct_scalar::FixLength(sp, groupOrder_, groupOrderBits_, sharedBits_);
    uint64_t ok = 0;
    x = EC161Field::Zero();
    // x(W) = 0 (public) is the point of order two, which s' = 0 mod h sends to O.
    if (!EC161Field::IsZero(w.x)) {
        ok = curve_.MultiplyLadderXCt(w.x, sp, sharedBits_ + 1, x);
        ok &= ~EC161Curve::ZeroMask(x) & nonZero;
    }
    sp.Wipe();
    return ok;
}

void EC161Context::Wipe() {
    nvcrypt::SecureWipe(&a_, sizeof a_);
    nvcrypt::SecureWipe(&b_, sizeof b_);
    n_.Wipe();
    nvcrypt::SecureWipe(&h_, sizeof h_);
    nvcrypt::SecureWipe(&g_, sizeof g_);
    nvcrypt::SecureWipe(&cofactorAdjust_, sizeof cofactorAdjust_);
    sharedBits_ = 0;
    groupOrder_.Wipe();
    groupOrderBits_ = 0;
    curve_ = EC161Curve();
    if (!gTable_.empty()) nvcrypt::SecureWipe(gTable_.data(), gTable_.size() * sizeof(EC161Point));
    std::vector<EC161Point>().swap(gTable_);
}
