#pragma once
// Alignment arithmetic of the image loader. Values are held in 64 bits so
// that rounding a 32-bit field near its top cannot wrap around.

#include <cstdint>

namespace pe {

inline bool isPowerOfTwo(uint32_t x)
{
    return x != 0 && (x & (x - 1)) == 0;
}

// ((x - 1) with the low bits cleared) + a: x itself when aligned, 0 for 0.
inline uint64_t roundUp(uint64_t x, uint64_t a)
{
    return ((x - 1) & ~(a - 1)) + a;
}

inline uint64_t roundDown(uint64_t x, uint64_t a)
{
    return x & ~(a - 1);
}

} // namespace pe
