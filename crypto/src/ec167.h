// EC-167: binary curves y^2 + x*y = x^3 + A*x^2 + B over GF(2^167) with a base point of odd
// order n (167 bits) and cofactor 2, on the curve template shared with EC-161.
//
// The exports (ec167_exports.cpp) check their arguments and call the operations here; tests
// call these directly as well, also on contexts set up without validation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bignum.h"
#include "ct_scalar.h"
#include "ec_curve.h"
#include "gf167.h"
#include "nvcrypt.h"

// The field as the curve template wants it.
struct Gf167Field {
    using Element = GF167Element;
    static Element Zero() { return GF167Element{{0, 0, 0}}; }
    static Element One() { return GF167Element{{1, 0, 0}}; }
    static bool IsZero(const Element& x) { return Gf167IsZero(x); }
    static bool Equal(const Element& x, const Element& y) { return Gf167Equal(x, y); }
    static void Add(Element& x, const Element& y) { Gf167Add(x, y); }
    // A is the parameter byte read as a polynomial of degree below 8.
    static void AddA(Element& x, uint8_t a) { x.w[0] ^= a; }
    static void Mul(Element& x, const Element& y) { Gf167Mul(x, x, y); }
    static void Square(Element& x) { Gf167Sqr(x, x); }
    static void Invert(Element& x) { Gf167Invert(x); }
    static void Divide(Element& x, const Element& y) { Gf167Divide(x, y); }
    static void Sqrt(Element& x) { Gf167SquareRoot(x); }
    static int Trace(const Element& x) { return Gf167Trace(x); }
    static void SolveQuadratic(Element& x) { Gf167HalfTrace(x); }
    static int LowBit(const Element& x) { return static_cast<int>(x.w[0] & 1); }
    static void FlipLowBit(Element& x) { x.w[0] ^= 1; }
};

using EC167Curve = nvcrypt::BinaryCurve<Gf167Field>;
using EC167Point = nvcrypt::EcPoint<Gf167Field>;

inline constexpr size_t kEc167ParamsSize = 64;
inline constexpr size_t kEc167KeySize = 21;     // private key, public key, shared secret
inline constexpr size_t kEc167SignatureSize = 42;
inline constexpr size_t kEc167HashSize = 20;
inline constexpr int kEc167BuiltinSets = 5;

// The built-in parameter record of set 1..5.
const uint8_t* Ec167BuiltinParams(int set);

class EC167Context {
public:
    EC167Context() = default;
    EC167Context(const EC167Context&) = delete;
    EC167Context& operator=(const EC167Context&) = delete;
    ~EC167Context() { Wipe(); }

    // Decodes a 64-byte record and sets the context up; with validate, refuses a record that
    // fails any of the checks (n of 167 bits, odd, within the Hasse bound for cofactor 2; G on
    // the curve, not O, annihilated by n).
    bool InitFromParams(const uint8_t record[kEc167ParamsSize], bool validate);
    bool Init(uint8_t a, const GF167Element& b, const BigNumber& n, const uint8_t gCompressed[21], bool validate);

    // Key with the y bit in bit 7 of byte 0. False when no point has that x.
    bool Decompress(const uint8_t key[kEc167KeySize], EC167Point& out) const;
    // False for O and for the point of order two (x = 0), which have no compressed form.
    static bool Compress(const EC167Point& p, uint8_t out[kEc167KeySize]);
    // True when p lies in the subgroup of odd order, that is p = 2Q for some Q: Tr(x) = Tr(A).
    bool InOddSubgroup(const EC167Point& p) const;

    // Nyberg-Rueppel check of signature (c, d) against the key W and the hash.
    bool VerifyNR(const uint8_t signature[kEc167SignatureSize], const EC167Point& w,
                  const uint8_t hash[kEc167HashSize]) const;

    // Zeroes every field (the order's words included).
    void Wipe();

    const EC167Curve& Curve() const { return curve_; }
    const BigNumber& Order() const { return n_; }
    const EC167Point& Generator() const { return g_; }

private:
    EC167Curve curve_;
    BigNumber n_;
    EC167Point g_{};
};

// The work of the exports on a context that is set up. Arguments are not null.
namespace ec167 {
// Reduces the private key modulo n and writes it back with the compressed d*G.
NVCRYPTERROR GetPublicKey(const EC167Context& ctx, uint8_t privateKey[21], uint8_t publicKey[21]);
// Writes the key pair of the reduced value d (not 0) of a private key.
NVCRYPTERROR WriteKeyPair(const EC167Context& ctx, const nvcrypt::CtScalar& d, uint8_t privateKey[21],
                          uint8_t publicKey[21]);
inline NVCRYPTERROR WriteKeyPair(const EC167Context& ctx, const BigNumber& d, uint8_t privateKey[21],
                                 uint8_t publicKey[21]) {
    return WriteKeyPair(ctx, nvcrypt::CtScalar::FromPublic(d), privateKey, publicKey);
}
// Any big-endian number reduced modulo n, in constant time.
nvcrypt::CtScalar ReducePrivate(const EC167Context& ctx, const uint8_t* number, size_t length);
NVCRYPTERROR Verify(const EC167Context& ctx, const uint8_t signature[42], const uint8_t publicKey[21],
                    const uint8_t hash[20]);
NVCRYPTERROR SharedSecret(const EC167Context& ctx, const uint8_t privateKey[21], const uint8_t peerKey[21],
                          uint8_t secret[21]);
}  // namespace ec167
