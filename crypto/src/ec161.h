// EC-161: binary curves y^2 + x*y = x^3 + A*x^2 + B over the GF(2^168) tower field, with a
// base point G of prime order n (161 bits) and an even cofactor h (h mod 4 = 2). A is the
// element a*z: the parameter byte sits in digit 11.
//
// The exports (ec161_exports.cpp) check their arguments and call the operations here; the
// tests call these directly too. A context is immutable after Init, so any number of threads
// may use one at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bignum.h"
#include "ct_scalar.h"
#include "ec_curve.h"
#include "gf168.h"
#include "gf168_packed.h"

// The curve arithmetic runs on the packed form of the field; the 21-byte packing converts
// at the interface.
using EC161Field = nvcrypt::Gf168PackedField;
using EC161Element = nvcrypt::GF168Packed;
using EC161Curve = nvcrypt::BinaryCurve<EC161Field>;
using EC161Point = nvcrypt::EcPoint<EC161Field>;

inline EC161Element Ec161Decode21(const uint8_t in[21]) {
    return nvcrypt::gf168p::Pack(nvcrypt::gf168::Decode21(in));
}
inline void Ec161Encode21(const EC161Element& x, uint8_t out[21]) {
    nvcrypt::gf168::Encode21(nvcrypt::gf168p::Unpack(x), out);
}

inline constexpr size_t kEc161ParamsSize = 66;
inline constexpr size_t kEc161PrivateKeySize = 21;
inline constexpr size_t kEc161PublicKeySize = 22;
inline constexpr size_t kEc161SignatureSize = 42;
inline constexpr size_t kEc161HashSize = 20;
inline constexpr size_t kEc161SecretSize = 21;
inline constexpr int kEc161BuiltinSets = 3;

// The 66-byte record of built-in set 1..3 (null for any other number).
const uint8_t* Ec161BuiltinParams(int set);

class EC161Context {
public:
    EC161Context() = default;
    EC161Context(const EC161Context&) = delete;
    EC161Context& operator=(const EC161Context&) = delete;
    ~EC161Context() { Wipe(); }

    // Decodes a 66-byte EC161Params record and sets the context up. A coefficient a above
    // 127 is always refused (the field has 7-bit digits); with validate, so is a record that
    // fails any of the checks of Init.
    bool InitFromParams(const uint8_t record[kEc161ParamsSize], bool validate);
    // With validate: n has 161 bits and is odd, h mod 4 = 2, n*h lies within the Hasse bound,
    // G exists, is not O and n*G = O. Always: G decompresses and h has the cofactor inverse
    // that CofactorAdjust needs.
    bool Init(uint8_t a, const EC161Element& b, const BigNumber& n, uint8_t h, const EC161Element& gx,
              int gybit, bool validate);

    // 22-byte public key: x in the field packing, then the y bit (any non-zero byte is 1).
    // False when no point has that x. An all-zero x gives (0, sqrt(b)) whatever the bit.
    bool Decompress(const uint8_t key[kEc161PublicKeySize], EC161Point& out) const;
    // False for a point with x = 0 (O or the point of order two), which has no compressed form.
    static bool Compress(const EC161Point& p, uint8_t out[kEc161PublicKeySize]);

    // k*G for any k (taken modulo n), from the context's table of multiples of G.
    EC161Point MultiplyG(const BigNumber& k) const;
    // k*G for 0 <= k < n in constant time: one addition per 4-bit window, zero digits
    // included, of a table entry read by scanning the whole row and keeping the wanted one by
    // mask; the additions fold their special cases in by mask as well.
    EC161Point MultiplyGCt(const nvcrypt::CtScalar& k) const;
    // Any big-endian number modulo n, in constant time.
    nvcrypt::CtScalar ReducePrivate(const uint8_t* number, size_t length) const;
    // k*p mod n by halving (p of order n gives k*p).
    EC161Point MultiplyHalving(const EC161Point& p, const BigNumber& k) const {
        return curve_.MultiplyHalving(p, k, n_);
    }

    // Nyberg-Rueppel (IEEE 1363 ECVP-NR) check of signature (c, d) against key W and the hash.
    bool VerifyNR(const uint8_t signature[kEc161SignatureSize], const EC161Point& w,
                  const uint8_t hash[kEc161HashSize]) const;

    // The shared secret's point is s'*W with s' = s + n*t, t chosen so that s' = 0 mod h:
    // components of W of order dividing h vanish. SharedX gives its x coordinate in constant
    // time (the cofactor rule by masked arithmetic, the product by a ladder of a fixed number
    // of steps). Returns all ones when there is a secret to share: s != 0, and the point is
    // neither O nor of x = 0.
    uint64_t SharedX(const nvcrypt::CtScalar& s, const EC161Point& w, EC161Element& x) const;

    // Zeroes every field, the order's words and the table included.
    void Wipe();

    const EC161Curve& Curve() const { return curve_; }
    const BigNumber& Order() const { return n_; }
    const EC161Point& Generator() const { return g_; }
    uint8_t Cofactor() const { return h_; }
    uint16_t CofactorAdjust() const { return cofactorAdjust_; }

private:
    void BuildGeneratorTable();

    uint8_t a_ = 0;
    EC161Element b_{};
    BigNumber n_;
    uint8_t h_ = 0;
    EC161Point g_{};
    uint16_t cofactorAdjust_ = 0;
    // SharedX's scalar s + n*t (s < 2^168, t < h) lies below 2^sharedBits_; with a multiple of
    // n*h added it has exactly sharedBits_ + 1 bits, the ladder's length.
    int sharedBits_ = 0;
    // n*h, the order of the group (a validated context), and its bit length.
    nvcrypt::CtScalar groupOrder_{};
    int groupOrderBits_ = 0;
    EC161Curve curve_;
    // j * 16^i * G for i = 0..40 and j = 1..15, at index 15*i + j - 1.
    std::vector<EC161Point> gTable_;
};
