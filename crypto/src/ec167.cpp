// EC-167 domain parameters, keys, verification and shared secrets; see ec167.h.
#include "ec167.h"
#include "ec_nr.h"

#include <array>
#include <cstring>

namespace {

using nvcrypt::CtScalar;
using nvcrypt::SecureWipe;

constexpr uint8_t HexNibble(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

template <size_t N>
constexpr std::array<uint8_t, N / 2> Hex(const char (&s)[N + 1]) {
    std::array<uint8_t, N / 2> out{};
    for (size_t i = 0; i < N / 2; ++i) out[i] = static_cast<uint8_t>(HexNibble(s[2 * i]) << 4 | HexNibble(s[2 * i + 1]));
    return out;
}

// Five consecutive 64-byte records: a, b, n, compressed G.
constexpr std::array<uint8_t, 320> kBuiltin = Hex<640>(
    "01" "780D32381A6FA719F2AA60D26653EAFFD6F72E2241" "4000000000000000000004CA549CBF6D09FC17D3DF"
    "84C88EC6F14E89715D2C4E12DD5961C233EFD43E4F"
    "01" "4D1C2B050BEE5BEE643B5C8082F7EFCCAF0945F92F" "40000000000000000000043B3C27AEB62DC581877B"
    "5BE29DA612256087FF5B68D4C003868C159D77D97E"
    "01" "21C2968C28808743C304E518EAF36F31099B527C9A" "4000000000000000000001CBA0361F0382B6548471"
    "E4ADC23A669986C19576ACD69DA15E3924887C1C7D"
    "01" "1A8B2B88D2DF30D337F058C6A865CE7D3807D97BEF" "40000000000000000000077F477C6B2E3093E5D5C9"
    "C866C50702275C8758986B6BFA219D09EEBB5B2DBB"
    "01" "79964FD80B85AE569E4C044B048B00AF1FCD0BA382" "4000000000000000000003B26EAC20B03B17FE0B51"
    "DA6612D9329241E0580AA36BFCA8C9E0409BC98A54");

}  // namespace

const uint8_t* Ec167BuiltinParams(int set) {
    if (set < 1 || set > kEc167BuiltinSets) return nullptr;
    return kBuiltin.data() + (set - 1) * kEc167ParamsSize;
}

bool EC167Context::InitFromParams(const uint8_t record[kEc167ParamsSize], bool validate) {
    GF167Element b;
    Gf167Decode21(b, record + 1);
    BigNumber n;
    n.SetBytesBE(record + 22, 21);
    return Init(record[0], b, n, record + 43, validate);
}

bool EC167Context::Init(uint8_t a, const GF167Element& b, const BigNumber& n, const uint8_t gCompressed[21],
                        bool validate) {
    if (validate) {
        if (n.BitLength() != kGf167Degree || !n.TestBit(0)) return false;
        // Hasse bound for a group of order 2n: (2n - 2^167 - 1)^2 < 2^168.
        BigNumber twoN(n);
        twoN.ShiftLeft(1);
        BigNumber q(1);
        q.ShiftLeft(kGf167Degree);
        q.AddWord(1);
        BigNumber t;
        if (twoN.IsLess(q)) {
            t = q;
            t.Subtract(twoN);
        } else {
            t = twoN;
            t.Subtract(q);
        }
        t.Square();
        if (t.BitLength() > 168) return false;
    }
    curve_ = EC167Curve(a, b);
    n_ = n;
    if (!Decompress(gCompressed, g_)) return false;
    if (validate) {
        if (EC167Curve::IsInfinity(g_)) return false;
        if (!EC167Curve::IsInfinity(curve_.MultiplyLadder(g_, n_))) return false;
    }
    return true;
}

bool EC167Context::Decompress(const uint8_t key[kEc167KeySize], EC167Point& out) const {
    GF167Element x;
    Gf167Decode21(x, key);
    return curve_.Decompress(x, key[0] >> 7, out);
}

bool EC167Context::Compress(const EC167Point& p, uint8_t out[kEc167KeySize]) {
    // y/x is undefined for x = 0: O and the point of order two have no compressed form.
    if (Gf167IsZero(p.x)) return false;
    Gf167Encode21(p.x, out);
    out[0] |= static_cast<uint8_t>(EC167Curve::YBit(p) << 7);
    return true;
}

bool EC167Context::InOddSubgroup(const EC167Point& p) const {
    if (EC167Curve::IsInfinity(p)) return true;
    if (Gf167IsZero(p.x)) return false;
    GF167Element a;
    Gf167SetWord(a, curve_.A());
    return Gf167Trace(p.x) == Gf167Trace(a);
}

bool EC167Context::VerifyNR(const uint8_t signature[kEc167SignatureSize], const EC167Point& w,
                            const uint8_t hash[kEc167HashSize]) const {
    BigNumber c, d;
    c.SetBytesBE(signature, 21);
    d.SetBytesBE(signature + 21, 21);
    if (c.IsZero()) return false;
    // A key outside the subgroup of order n belongs to no private key; no signature is valid.
    if (!InOddSubgroup(w)) return false;
    BigNumber cr(c), dr(d);
    cr.Mod(n_);
    dr.Mod(n_);
    EC167Point p = curve_.MultiplyLadder(g_, dr);
    curve_.Add(p, curve_.MultiplyLadder(w, cr));
    uint8_t xb[21];
    Gf167Encode21(p.x, xb);
    return NrHashRecovered(c, xb, n_, hash);
}

void EC167Context::Wipe() {
    curve_ = EC167Curve();
    SecureWipe(&curve_, sizeof curve_);
    n_.Wipe();
    SecureWipe(&g_, sizeof g_);
}

namespace ec167 {

CtScalar ReducePrivate(const EC167Context& ctx, const uint8_t* number, size_t length) {
    return nvcrypt::ct_scalar::ReduceBytes(number, length, CtScalar::FromPublic(ctx.Order()));
}

NVCRYPTERROR WriteKeyPair(const EC167Context& ctx, const CtScalar& d, uint8_t privateKey[21],
                          uint8_t publicKey[21]) {
    // d < n, as d + n or d + 2n with the top bit set: the ladder has one length for every key.
    // G is not O and has x != 0 (the context checked).
    const int nBits = ctx.Order().BitLength();
    CtScalar k = nvcrypt::ct_scalar::FixLength(d, CtScalar::FromPublic(ctx.Order()), nBits, nBits);
    EC167Point q = ctx.Curve().MultiplyLadderCt(ctx.Generator(), k, nBits + 1);
    k.Wipe();
    // The public key is public: from here on its bits may steer the code.
    nvcrypt::CtPublic(&q, sizeof q);
    uint8_t pub[21];
    // d*G is O only when n is a multiple of G's true order and d of that order.
    const bool ok = EC167Context::Compress(q, pub);
    SecureWipe(&q, sizeof q);
    if (!ok) return ERRORECBADPARAMS;
    d.ToBytesBE(privateKey, 21);
    std::memcpy(publicKey, pub, 21);
    return NOERROR;
}

NVCRYPTERROR GetPublicKey(const EC167Context& ctx, uint8_t privateKey[21], uint8_t publicKey[21]) {
    CtScalar d = ReducePrivate(ctx, privateKey, 21);
    const bool zero = nvcrypt::CtDeclassify(d.ZeroMask());
    const NVCRYPTERROR rc = zero ? ERRORECBADPARAMS : WriteKeyPair(ctx, d, privateKey, publicKey);
    d.Wipe();
    return rc;
}

NVCRYPTERROR Verify(const EC167Context& ctx, const uint8_t signature[42], const uint8_t publicKey[21],
                    const uint8_t hash[20]) {
    EC167Point w;
    if (!ctx.Decompress(publicKey, w)) return ERRORECBADPARAMS;
    return ctx.VerifyNR(signature, w, hash) ? NOERROR : ERRORECBADSIGNATURE;
}

NVCRYPTERROR SharedSecret(const EC167Context& ctx, const uint8_t privateKey[21], const uint8_t peerKey[21],
                          uint8_t secret[21]) {
    using namespace nvcrypt;
    EC167Point w;
    if (!ctx.Decompress(peerKey, w)) return ERRORECBADPARAMS;
    CtScalar s = CtScalar::FromBytesBE(privateKey, 21);
    const uint64_t zero = s.ZeroMask();
    // An even multiplier of the same residue kills the peer point's part of order two: s + n
    // when s is odd, added under the mask of the low bit.
    ct_scalar::AddIf(s, CtScalar::FromPublic(ctx.Order()), CtBitMask(s.Bit(0)));
    // s < 2^168 + n; plus a multiple of 2n (the group's order), the top bit set: the ladder
    // has one length for every key.
    const int top = (ctx.Order().BitLength() > 168 ? ctx.Order().BitLength() : 168) + 1;
    s = ct_scalar::FixLength(s, ct_scalar::ShiftLeft(CtScalar::FromPublic(ctx.Order()), 1),
                             ctx.Order().BitLength() + 1, top);
    const int bits = top + 1;
    GF167Element x;
    uint64_t ok = 0;
    if (Gf167IsZero(w.x)) {
        // The point of order two (public): an even multiple is O, so there is no secret.
        Gf167SetZero(x);
    } else {
        ok = ctx.Curve().MultiplyLadderXCt(w.x, s, bits, x) & ~zero;
    }
    s.Wipe();
    NVCRYPTERROR rc = ERRORECBADPARAMS;   // s = 0, or s*W = O: no secret
    if (CtDeclassify(ok)) {
        Gf167Encode21(x, secret);
        rc = NOERROR;
    }
    SecureWipe(&x, sizeof x);
    return rc;
}

}  // namespace ec167
