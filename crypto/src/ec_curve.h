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

namespace nvcrypt {

// Zeroes memory in a way the optimiser may not drop.
inline void SecureWipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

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

    BinaryCurve() : a_(0), b_(F::Zero()) {}
    BinaryCurve(uint8_t a, const Element& b) : a_(a), b_(b) {}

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

private:
    uint8_t a_;
    Element b_;
};

}  // namespace nvcrypt
