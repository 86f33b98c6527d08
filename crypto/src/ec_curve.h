// Binary elliptic curves y^2 + x*y = x^3 + A*x^2 + B over GF(2^m), written once as a template
// over a field-traits type and instantiated for each curve family (EC-161 over the GF(2^168)
// tower field, EC-167 over GF(2^167)). Everything that differs between the families (byte
// formats, parameter records, validation rules, cofactor handling, hashing) stays outside this
// header, in the family's own code.
//
// Field-traits interface F (all static, all in place on the first argument, no shared state,
// so the arithmetic is reentrant):
//   using Element = ...;                         trivially copyable value type
//   static Element Zero();                       0
//   static Element One();                        1
//   static bool IsZero(const Element& x);
//   static bool Equal(const Element& x, const Element& y);
//   static void Add(Element& x, const Element& y);       x = x + y
//   static void AddA(Element& x, uint8_t a);             x = x + A, A the curve coefficient a
//                                                        as the family embeds its byte
//   static void Mul(Element& x, const Element& y);       x = x * y
//   static void Square(Element& x);                      x = x^2
//   static void Invert(Element& x);                      x = 1/x, x != 0
//   static void Divide(Element& x, const Element& y);    x = x / y, y != 0
//   static void Sqrt(Element& x);                        x = sqrt(x)
//   static int  Trace(const Element& x);                 absolute trace, 0 or 1
//   static void SolveQuadratic(Element& x);              x = r with r^2 + r = x (x of trace 0),
//                                                        the root whose LowBit is 0
//   static int  LowBit(const Element& x);                coefficient of 1 in the field's basis:
//                                                        tells the two roots r and r + 1 apart
//   static void FlipLowBit(Element& x);                  x = x + 1
//
// Scalars are any big-number type Num with: copy construction, int BitLength() const,
// bool TestBit(int) const, bool EqualsWord(uint32_t) const, void ShiftLeft(int),
// void Mod(const Num&). When Num has a Wipe() member it is called on every scalar temporary
// before it goes out of scope.
//
// Points are affine; the point at infinity O is stored as x = 0, y = 0 (the only point with
// x = 0 on a curve with B != 0 is (0, sqrt(B)), so the encoding is unambiguous).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ct.h"
#include "wipe.h"

namespace nvcrypt {

namespace ec_detail {
template <class Num>
inline void WipeNumber(Num& k) {
    if constexpr (requires(Num& x) { x.Wipe(); }) k.Wipe();
}

// Wipes a scalar temporary when it leaves scope, also on an exception.
template <class Num>
struct NumberWiper {
    Num& k;
    ~NumberWiper() { WipeNumber(k); }
};
}  // namespace ec_detail

template <class F>
struct EcPoint {
    typename F::Element x;
    typename F::Element y;
};

template <class F>
class BinaryCurve {
public:
    using Element = typename F::Element;
    using Point = EcPoint<F>;

    BinaryCurve() : a_(0), b_(F::Zero()), sqrtB_(F::Zero()) {}
    BinaryCurve(uint8_t a, const Element& b) : a_(a), b_(b), sqrtB_(b) { F::Sqrt(sqrtB_); }

    uint8_t A() const { return a_; }
    const Element& B() const { return b_; }

    static Point Infinity() { return Point{F::Zero(), F::Zero()}; }
    static bool IsInfinity(const Point& p) { return F::IsZero(p.x) && F::IsZero(p.y); }
    static bool Equal(const Point& p, const Point& q) { return F::Equal(p.x, q.x) && F::Equal(p.y, q.y); }
    static void Wipe(Point& p) { SecureWipe(&p, sizeof p); }

    // -(x, y) = (x, x + y); O stays O.
    static void Negate(Point& p) { F::Add(p.y, p.x); }

    // True when p satisfies the curve equation (O counts as on the curve).
    bool IsOnCurve(const Point& p) const {
        if (IsInfinity(p)) return true;
        Element lhs = p.y;           // y^2 + x*y = y*(y + x)
        Element t = p.y;
        F::Add(t, p.x);
        F::Mul(lhs, t);
        Element rhs = p.x;           // x^3 + A*x^2 + B = x^2*(x + A) + B
        F::AddA(rhs, a_);
        Element x2 = p.x;
        F::Square(x2);
        F::Mul(rhs, x2);
        F::Add(rhs, b_);
        return F::Equal(lhs, rhs);
    }

    // p = p + q.
    void Add(Point& p, const Point& q) const {
        if (IsInfinity(p)) { p = q; return; }
        if (IsInfinity(q)) return;
        if (F::Equal(p.x, q.x)) {
            if (F::Equal(p.y, q.y)) Double(p);
            else p = Infinity();
            return;
        }
        Element dx = p.x;
        F::Add(dx, q.x);             // x1 + x2
        Element lambda = p.y;
        F::Add(lambda, q.y);
        F::Divide(lambda, dx);       // (y1 + y2) / (x1 + x2)
        Element x3 = lambda;
        F::Square(x3);
        F::Add(x3, lambda);
        F::Add(x3, dx);
        F::AddA(x3, a_);             // lambda^2 + lambda + x1 + x2 + A
        Element y3 = q.x;
        F::Add(y3, x3);
        F::Mul(y3, lambda);
        F::Add(y3, x3);
        F::Add(y3, q.y);             // lambda*(x2 + x3) + x3 + y2
        p.x = x3;
        p.y = y3;
    }

    // p = p - q, as -((-p) + q).
    void Subtract(Point& p, const Point& q) const {
        Negate(p);
        Add(p, q);
        Negate(p);
    }

    // p = 2p; a point with x = 0 (O or the point of order two) doubles to O.
    void Double(Point& p) const {
        if (F::IsZero(p.x)) { p = Infinity(); return; }
        Element lambda = p.y;
        F::Divide(lambda, p.x);
        F::Add(lambda, p.x);         // x + y/x
        Element x3 = lambda;
        F::Square(x3);
        F::Add(x3, lambda);
        F::AddA(x3, a_);             // lambda^2 + lambda + A
        Element y3 = p.x;
        F::Add(y3, x3);
        F::Mul(y3, lambda);
        F::Add(y3, x3);
        F::Add(y3, p.y);             // y + x3 + lambda*(x + x3)
        p.x = x3;
        p.y = y3;
    }

    // p = the point whose double is p, within the subgroup of odd order.
    void Halve(Point& p) const {
        if (IsInfinity(p)) return;
        Element lambda = p.x;
        F::AddA(lambda, a_);
        F::SolveQuadratic(lambda);   // lambda^2 + lambda = x + A
        Element w = lambda;
        F::Mul(w, p.x);
        F::Add(w, p.y);              // y + lambda*x
        if (F::Trace(w) == 0) F::Add(w, p.x);
        else F::FlipLowBit(lambda);
        Element u = w;
        F::Sqrt(u);
        Element v = lambda;
        F::Mul(v, u);
        F::Add(v, w);                // w + lambda*u
        p.x = u;
        p.y = v;
    }

    // The point with the given x and root bit. x = 0 gives (0, sqrt(B)) whatever the bit.
    // Fails when no point has this x.
    bool Decompress(const Element& x, int ybit, Point& out) const {
        if (F::IsZero(x)) {
            out.x = x;
            out.y = b_;
            F::Sqrt(out.y);
            return true;
        }
        Element beta = x;            // B/x^2 + A + x
        F::Square(beta);
        Element t = b_;
        F::Divide(t, beta);
        F::AddA(t, a_);
        F::Add(t, x);
        beta = t;
        if (F::Trace(beta) != 0) return false;
        F::SolveQuadratic(beta);     // zeta, LowBit 0
        if (ybit) F::FlipLowBit(beta);
        F::Mul(beta, x);             // y = zeta * x
        out.x = x;
        out.y = beta;
        return true;
    }

    // The root bit of a point with x != 0: LowBit(y / x).
    static int YBit(const Point& p) {
        Element t = p.y;
        F::Divide(t, p.x);
        return F::LowBit(t);
    }

    // k*p for any k >= 0, by doubling with a right-to-left signed-digit recoding of k
    // (a run of ones costs one subtraction and one addition).
    template <class Num>
    Point MultiplyDoubling(const Point& p, const Num& k) const {
        Point q = Infinity();
        if (k.EqualsWord(0)) return q;
        Point r = p;
        int s = 0;
        const int bits = k.BitLength();
        for (int i = 0; i < bits; ++i) {
            const bool bit = k.TestBit(i);
            switch (s) {
            case 0:
                if (!bit) Double(r); else s = 2;
                break;
            case 1:
                if (bit) Double(r); else s = 2;
                break;
            default:
                if (bit) { Subtract(q, r); s = 1; }
                else { Add(q, r); s = 0; }
                Double(r);
                Double(r);
                break;
            }
        }
        Add(q, r);
        Wipe(r);
        return q;
    }

    // k*p mod n for p of odd order n, by halving: with m = bitlength(n) - 1 and
    // k' = k*2^m mod n, the result k'*2^-m*p is built from the bits of k' upwards.
    template <class Num>
    Point MultiplyHalving(const Point& p, const Num& k, const Num& n) const {
        const int m = n.BitLength() - 1;
        Num kk(k);
        ec_detail::NumberWiper<Num> wipe{kk};
        kk.ShiftLeft(m);
        kk.Mod(n);
        return MultiplyHalvingReduced(p, kk, m);
    }

    // The halving loop for k' = k*2^m mod n already computed (m = bitlength(n) - 1).
    template <class Num>
    Point MultiplyHalvingReduced(const Point& p, const Num& kk, int m) const {
        Point q = Infinity();
        if (kk.EqualsWord(0)) return q;
        const Point& r = p;
        int s = 0;
        for (int i = 0; i < m; ++i) {
            const bool bit = kk.TestBit(i);
            switch (s) {
            case 0:
                if (!bit) Halve(q); else s = 2;
                break;
            case 1:
                if (bit) Halve(q); else s = 2;
                break;
            default:
                if (bit) { Subtract(q, r); s = 1; }
                else { Add(q, r); s = 0; }
                Halve(q);
                Halve(q);
                break;
            }
        }
        if (s == 1) {
            Add(q, r);
        } else if (s == 2) {
            Add(q, r);
            Halve(q);
        }
        if (kk.TestBit(m)) Add(q, r);
        return q;
    }

    // ---- Montgomery ladder in projective x-coordinates (x = X/Z, Z = 0 for O) ----
    // Each step is one differential addition and one doubling without an inversion; the
    // affine result is recovered once at the end, so the point is the same one the affine
    // methods give. The step sequence depends only on the bit length of k: the bits choose
    // operands by masked swaps, not by branches.

    // x of k*p, given only x of p. False when k*p is O. For x = 0 (p the point of order two)
    // an odd k gives x = 0 again.
    template <class Num>
    bool MultiplyLadderX(const Element& x, const Num& k, Element& rx) const {
        if (k.EqualsWord(0)) return false;
        if (F::IsZero(x)) {
            rx = x;
            return k.TestBit(0);
        }
        Element X1, Z1, X2, Z2;
        LadderCore(x, k, X1, Z1, X2, Z2);
        bool ok = !F::IsZero(Z1);
        if (ok) {
            F::Divide(X1, Z1);
            rx = X1;
        }
        WipeElements(X1, Z1, X2, Z2);
        return ok;
    }

    // k*p for any point p and k >= 0, with y recovered from the ladder's pair (kP, (k+1)P).
    template <class Num>
    Point MultiplyLadder(const Point& p, const Num& k) const {
        if (IsInfinity(p) || k.EqualsWord(0)) return Infinity();
        if (F::IsZero(p.x)) return k.TestBit(0) ? p : Infinity();
        Element X1, Z1, X2, Z2;
        LadderCore(p.x, k, X1, Z1, X2, Z2);
        Point r;
        if (F::IsZero(Z1)) {
            r = Infinity();
        } else if (F::IsZero(Z2)) {
            r = p;                    // (k+1)p = O: kp = -p
            Negate(r);
        } else {
            r = RecoverY(p, X1, Z1, X2, Z2);
        }
        WipeElements(X1, Z1, X2, Z2);
        return r;
    }

    // Exchanges a and b when swap is true, without a branch on swap.
    static void ConditionalSwap(Element& a, Element& b, bool swap) {
        unsigned char ua[sizeof(Element)], ub[sizeof(Element)];
        std::memcpy(ua, &a, sizeof ua);
        std::memcpy(ub, &b, sizeof ub);
        const unsigned char mask = static_cast<unsigned char>(0u - static_cast<unsigned>(swap));
        for (size_t i = 0; i < sizeof ua; ++i) {
            const unsigned char t = static_cast<unsigned char>((ua[i] ^ ub[i]) & mask);
            ua[i] ^= t;
            ub[i] ^= t;
        }
        std::memcpy(&a, ua, sizeof ua);
        std::memcpy(&b, ub, sizeof ub);
        SecureWipe(ua, sizeof ua);
        SecureWipe(ub, sizeof ub);
    }

    // ---- Constant-time forms, for private scalars ----
    // The same results as the forms above, with one fixed sequence of field operations and
    // memory accesses whatever the secret values: special cases are folded in by masks, and
    // the field's multiply, square and invert are themselves free of secret branches and
    // indices (an inverse of 0 comes out as 0).

    // All ones when x is zero / when x equals y.
    static uint64_t ZeroMask(const Element& x) {
        static_assert(sizeof(Element) % 8 == 0);
        uint64_t w[sizeof(Element) / 8];
        std::memcpy(w, &x, sizeof w);
        uint64_t acc = 0;
        for (uint64_t v : w) acc |= v;
        return CtZeroMask(acc);
    }
    static uint64_t EqualMask(const Element& x, const Element& y) {
        Element d = x;
        F::Add(d, y);
        return ZeroMask(d);
    }
    // x = y where mask is all ones.
    static void Select(Element& x, const Element& y, uint64_t mask) {
        uint64_t a[sizeof(Element) / 8], b[sizeof(Element) / 8];
        std::memcpy(a, &x, sizeof a);
        std::memcpy(b, &y, sizeof b);
        for (size_t i = 0; i < sizeof a / 8; ++i) a[i] ^= (a[i] ^ b[i]) & mask;
        std::memcpy(&x, a, sizeof a);
    }
    static void Select(Point& p, const Point& q, uint64_t mask) {
        Select(p.x, q.x, mask);
        Select(p.y, q.y, mask);
    }
    static uint64_t InfinityMask(const Point& p) { return ZeroMask(p.x) & ZeroMask(p.y); }

    // p = p + q with the result of Add in every case (O, p = q, p = -q), from one inversion:
    // the slope's numerator and denominator are chosen by mask between the sum's
    // (y1 + y2)/(x1 + x2) and the double's (x1^2 + y1)/x1.
    void AddCt(Point& p, const Point& q) const {
        const uint64_t pInf = InfinityMask(p), qInf = InfinityMask(q);
        const uint64_t xEq = EqualMask(p.x, q.x), yEq = EqualMask(p.y, q.y);
        const uint64_t xZero = ZeroMask(p.x);
        Element dx = p.x;
        F::Add(dx, q.x);
        Element num = p.y;
        F::Add(num, q.y);
        Element numDouble = p.x;
        F::Square(numDouble);
        F::Add(numDouble, p.y);
        Select(num, numDouble, xEq);
        Element den = dx;
        Select(den, p.x, xEq);
        F::Invert(den);
        Element lambda = num;
        F::Mul(lambda, den);
        Point r;
        r.x = lambda;
        F::Square(r.x);
        F::Add(r.x, lambda);
        F::Add(r.x, dx);
        F::AddA(r.x, a_);            // lambda^2 + lambda + x1 + x2 + A
        r.y = q.x;
        F::Add(r.y, r.x);
        F::Mul(r.y, lambda);
        F::Add(r.y, r.x);
        F::Add(r.y, q.y);            // lambda*(x2 + x3) + x3 + y2
        // p = -q, or p = q of order two: O. Then O + q = q and p + O = p.
        Select(r, Infinity(), xEq & (~yEq | xZero));
        Select(r, p, qInf);
        Select(r, q, pInf);
        p = r;
        WipeElements(dx, num, numDouble, den);
        SecureWipe(&lambda, sizeof lambda);
        SecureWipe(&r, sizeof r);
    }

    // x of k*P from x(P) = x != 0 by a ladder of exactly `bits` steps from (O, P), for any k
    // below 2^bits: leading zero bits cost the same as ones. Returns all ones when k*P is not
    // O; rx is then x(k*P) (else 0).
    template <class Scalar>
    uint64_t MultiplyLadderXCt(const Element& x, const Scalar& k, int bits, Element& rx) const {
        Element X1, Z1, X2, Z2;
        LadderCoreCt(x, k, bits, X1, Z1, X2, Z2);
        const uint64_t ok = ~ZeroMask(Z1);
        F::Invert(Z1);
        F::Mul(X1, Z1);
        rx = X1;
        WipeElements(X1, Z1, X2, Z2);
        return ok;
    }

    // k*p by the fixed-length ladder, with y recovered as MultiplyLadder does; k*p = O and
    // (k+1)*p = O are folded in by mask. p is not O and has x != 0 (both public).
    template <class Scalar>
    Point MultiplyLadderCt(const Point& p, const Scalar& k, int bits) const {
        Element X1, Z1, X2, Z2;
        LadderCoreCt(p.x, k, bits, X1, Z1, X2, Z2);
        const uint64_t kInf = ZeroMask(Z1), k1Inf = ZeroMask(Z2);
        Point r = RecoverY(p, X1, Z1, X2, Z2);
        Point minusP = p;
        Negate(minusP);
        Select(r, minusP, k1Inf);     // (k+1)p = O: kp = -p
        Select(r, Infinity(), kInf);
        WipeElements(X1, Z1, X2, Z2);
        return r;
    }

private:
    // k*p from the ladder's pair (X1:Z1) = k*p, (X2:Z2) = (k+1)*p, neither O:
    // y_k = (x + x_k) * ((X1 + x*Z1)*(X2 + x*Z2) + (x^2 + y)*Z1*Z2) / (x*Z1*Z2) + y.
    // Branch-free; with Z1 or Z2 zero the result is garbage for the caller to mask.
    static Point RecoverY(const Point& p, const Element& X1, const Element& Z1, const Element& X2,
                          const Element& Z2) {
        const Element& x = p.x;
        Element t = Z1;
        F::Mul(t, Z2);                // Z1*Z2
        Element inv = t;
        F::Mul(inv, x);
        F::Invert(inv);               // 1 / (x*Z1*Z2)
        Element xk = X1;
        F::Mul(xk, Z2);
        F::Mul(xk, x);
        F::Mul(xk, inv);              // X1/Z1
        Element a = Z1;
        F::Mul(a, x);
        F::Add(a, X1);                // X1 + x*Z1
        Element b = Z2;
        F::Mul(b, x);
        F::Add(b, X2);                // X2 + x*Z2
        F::Mul(a, b);
        Element c = x;
        F::Square(c);
        F::Add(c, p.y);
        F::Mul(c, t);                 // (x^2 + y)*Z1*Z2
        F::Add(a, c);
        Element yk = x;
        F::Add(yk, xk);
        F::Mul(yk, a);
        F::Mul(yk, inv);
        F::Add(yk, p.y);
        const Point r{xk, yk};
        WipeElements(t, inv, a, b);
        WipeElements(c, xk, yk, yk);
        return r;
    }

    // One ladder step on (X1:Z1), (X2:Z2) whose difference is P, x(P) = x:
    // (X2:Z2) = (X1:Z1) + (X2:Z2), then (X1:Z1) = 2*(X1:Z1) as X = X^4 + B*Z^4, Z = X^2*Z^2
    // (X from (X^2 + sqrt(B)*Z^2)^2, one squaring fewer).
    void LadderStep(const Element& x, Element& X1, Element& Z1, Element& X2, Element& Z2, Element& t1,
                    Element& t2) const {
        t1 = X1;
        F::Mul(t1, Z2);
        t2 = X2;
        F::Mul(t2, Z1);
        Z2 = t1;
        F::Add(Z2, t2);
        F::Square(Z2);
        F::Mul(t1, t2);
        X2 = Z2;
        F::Mul(X2, x);
        F::Add(X2, t1);
        F::Square(X1);
        F::Square(Z1);
        t1 = Z1;
        F::Mul(t1, sqrtB_);
        F::Mul(Z1, X1);
        F::Add(X1, t1);
        F::Square(X1);                // (X^2 + sqrt(B)*Z^2)^2 = X^4 + B*Z^4
    }

    // (X1:Z1) = k*P and (X2:Z2) = (k+1)*P for x(P) = x != 0, k below 2^bits (Scalar has
    // uint64_t Bit(int)). Starts from (O, P) = ((1:0), (x:1)): the step formulas give O + P = P
    // and 2O = O, so a leading zero bit is an ordinary step.
    template <class Scalar>
    void LadderCoreCt(const Element& x, const Scalar& k, int bits, Element& X1, Element& Z1, Element& X2,
                      Element& Z2) const {
        X1 = F::One();
        Z1 = F::Zero();
        X2 = x;
        Z2 = F::One();
        Element t1, t2;
        uint64_t prev = 0;
        for (int i = bits - 1; i >= 0; --i) {
            const uint64_t bit = k.Bit(i);
            // One swap per step: by the change of bit since the last step.
            const uint64_t swap = CtBitMask(bit ^ prev);
            prev = bit;
            SwapCt(X1, X2, swap);
            SwapCt(Z1, Z2, swap);
            LadderStep(x, X1, Z1, X2, Z2, t1, t2);
        }
        const uint64_t swap = CtBitMask(prev);
        SwapCt(X1, X2, swap);
        SwapCt(Z1, Z2, swap);
        WipeElements(t1, t2, t1, t2);
    }

    static void SwapCt(Element& a, Element& b, uint64_t mask) {
        uint64_t ua[sizeof(Element) / 8], ub[sizeof(Element) / 8];
        std::memcpy(ua, &a, sizeof ua);
        std::memcpy(ub, &b, sizeof ub);
        for (size_t i = 0; i < sizeof ua / 8; ++i) {
            const uint64_t t = (ua[i] ^ ub[i]) & mask;
            ua[i] ^= t;
            ub[i] ^= t;
        }
        std::memcpy(&a, ua, sizeof ua);
        std::memcpy(&b, ub, sizeof ub);
    }

    // (X1:Z1) = k*P and (X2:Z2) = (k+1)*P for x(P) = x != 0 and k >= 1.
    template <class Num>
    void LadderCore(const Element& x, const Num& k, Element& X1, Element& Z1, Element& X2, Element& Z2) const {
        X1 = x;
        Z1 = F::One();
        Z2 = x;
        F::Square(Z2);                // x^2
        X2 = Z2;
        F::Square(X2);
        F::Add(X2, b_);               // x^4 + B
        Element t1, t2;
        for (int i = k.BitLength() - 2; i >= 0; --i) {
            const bool bit = k.TestBit(i);
            ConditionalSwap(X1, X2, bit);
            ConditionalSwap(Z1, Z2, bit);
            LadderStep(x, X1, Z1, X2, Z2, t1, t2);
            ConditionalSwap(X1, X2, bit);
            ConditionalSwap(Z1, Z2, bit);
        }
        WipeElements(t1, t2, t1, t2);
    }

    static void WipeElements(Element& a, Element& b, Element& c, Element& d) {
        SecureWipe(&a, sizeof a);
        SecureWipe(&b, sizeof b);
        SecureWipe(&c, sizeof c);
        SecureWipe(&d, sizeof d);
    }

    uint8_t a_;
    Element b_;
    Element sqrtB_;   // sqrt(B), for the ladder's doubling
};

}  // namespace nvcrypt
