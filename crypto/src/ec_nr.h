// The last step of Nyberg-Rueppel verification, the same for both curve families: with
// P = d*G + c*W and x the 21-byte form of P's x coordinate, the signature holds when
// (c - x) mod n is the 20-byte hash read as a number.
#pragma once

#include <cstdint>

#include "bignum.h"

inline bool NrHashRecovered(BigNumber c, const uint8_t x[21], const BigNumber& n, const uint8_t hash[20]) {
    BigNumber i;
    i.SetBytesBE(x, 21);
    i.Mod(n);
    if (c.IsLess(i)) c.Add(n);
    c.Subtract(i);
    c.Mod(n);
    BigNumber f;
    f.SetBytesBE(hash, 20);
    return c.IsEqual(f);
}
