#include "testsupport/SeededRandom.h"

namespace factory {

namespace {

uint64_t splitmix(uint64_t& x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

} // namespace

SeededRandom::SeededRandom(uint64_t seed) : seed_(seed)
{
    uint64_t x = seed;
    for (uint64_t& s : s_)
        s = splitmix(x);
}

uint64_t SeededRandom::next64()
{
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

uint32_t SeededRandom::below(uint32_t n)
{
    if (n == 0)
        return 0;
    // Rejection keeps the draw unbiased.
    const uint32_t limit = 0xFFFFFFFFu - (0xFFFFFFFFu % n + 1) % n;
    uint32_t v;
    do
        v = next32();
    while (v > limit);
    return v % n;
}

uint32_t SeededRandom::between(uint32_t lo, uint32_t hi)
{
    if (hi <= lo)
        return lo;
    if (lo == 0 && hi == 0xFFFFFFFFu)
        return next32();
    return lo + below(hi - lo + 1);
}

uint32_t SeededRandom::key32()
{
    uint32_t v;
    do
        v = next32();
    while (v == 0 || v == 0xFFFFFFFFu);
    return v;
}

SeededRandom SeededRandom::fork(uint64_t salt) const
{
    uint64_t x = seed_ ^ (salt * 0xD6E8FEB86659FD93ull);
    return SeededRandom(splitmix(x));
}

void SeededRandom::fill(uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = next64();
        for (size_t j = 0; j < 8 && i + j < n; ++j, v >>= 8)
            out[i + j] = static_cast<uint8_t>(v);
    }
}

std::vector<uint8_t> SeededRandom::bytes(size_t n)
{
    std::vector<uint8_t> out(n);
    fill(out.data(), n);
    return out;
}

} // namespace factory
