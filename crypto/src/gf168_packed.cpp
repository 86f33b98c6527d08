// Dispatch of the packed tower products to the carry-less kernel or the constant-time portable one.
#include "gf168_packed.h"

#include "cpu_features.h"

namespace nvcrypt::gf168p {

void MultiplyClmul(GF168Packed& x, const GF168Packed& y);
void InvertClmul(GF168Packed& x);

bool HasCarrylessMultiply() {
    static const bool has = [] {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
#else
        return false;
#endif
    }();
    return has && !PortableOnly();
}

void Multiply(GF168Packed& x, const GF168Packed& y) {
    if (HasCarrylessMultiply()) MultiplyClmul(x, y);
    else Mul<PortableKernel, 8>(x.g, y.g);
}

void Invert(GF168Packed& x) {
    if (HasCarrylessMultiply()) InvertClmul(x);
    else Invert<PortableKernel, 8>(x.g);
}

}  // namespace nvcrypt::gf168p
