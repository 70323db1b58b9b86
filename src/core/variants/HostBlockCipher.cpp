#include "variants/HostBlockCipher.h"

namespace {

uint32_t load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t rotateRight(uint32_t v, uint32_t n)
{
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

constexpr uint32_t kMinimumBlock = 8;

} // namespace

void removeOuterLayer(uint8_t* block, uint32_t length, uint32_t fileOffset, uint32_t outerKey)
{
    if (!block || length == 0)
        return;
    const uint32_t k = fileOffset % 4;
    uint32_t i = 0;
    if (k != 0) {
        for (uint32_t j = 0; j < 4 - k && j < length; ++j)
            block[j] ^= static_cast<uint8_t>(outerKey >> (8 * (k + j)));
        i = 4 - k;
    }
    for (; uint64_t(i) + 4 < length; i += 4)
        store32(block + i, load32(block + i) ^ outerKey);
}

bool removeWordCipher(uint8_t* block, uint32_t length, uint32_t hostKey)
{
    if (!block || length <= kMinimumBlock)
        return false;
    const uint32_t seed = load32(block) ^ hostKey;
    store32(block, seed);
    for (uint32_t i = 4; uint64_t(i) + 4 <= length; i += 4)
        store32(block + i, rotateRight(load32(block + i) ^ seed, seed % 32));
    return true;
}
