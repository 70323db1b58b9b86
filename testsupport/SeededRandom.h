#pragma once
// Deterministic random numbers for the sample factory: the same seed gives
// the same sequence on every platform and compiler (no standard
// distributions, whose results are implementation-defined). xoshiro256**
// seeded through splitmix64.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace factory {

class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed);

    uint64_t next64();
    uint32_t next32() { return static_cast<uint32_t>(next64() >> 32); }
    // Uniform in [0, n); 0 when n is 0.
    uint32_t below(uint32_t n);
    // Uniform in [lo, hi] (inclusive); lo when hi < lo.
    uint32_t between(uint32_t lo, uint32_t hi);
    // True with the given chance in percent.
    bool chance(uint32_t percent) { return below(100) < percent; }
    // A 32-bit value that is neither 0 nor 0xFFFFFFFF.
    uint32_t key32();
    // An independent stream derived from this one's seed and a salt, so
    // that adding draws to one part of a sample does not shift the others.
    SeededRandom fork(uint64_t salt) const;
    void fill(uint8_t* out, size_t n);
    std::vector<uint8_t> bytes(size_t n);

    template <class T> const T& pick(const std::vector<T>& items)
    {
        return items[below(static_cast<uint32_t>(items.size()))];
    }
    template <class T, size_t N> const T& pick(const T (&items)[N]) { return items[below(static_cast<uint32_t>(N))]; }
    template <class T> void shuffle(std::vector<T>& items)
    {
        for (size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[below(static_cast<uint32_t>(i))]);
    }

private:
    uint64_t seed_;
    uint64_t s_[4];
};

} // namespace factory
