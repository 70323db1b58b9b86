/*
 * Undoes in place, on a caller's buffer, the two cipher layers over a host block, reading and
 * writing words little-endian.
 */
#include "variants/HostBlockCipher.h"

#include "bytes/LittleEndian.h"

namespace {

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
    // Aligns to the file's 4-byte grid: a block at offset 0x1002 has k 2, so its first two bytes
    // take key bytes 2 and 3, and the word loop starts at i 2.
    if (k != 0) {
        for (uint32_t j = 0; j < 4 - k && j < length; ++j)
            block[j] ^= static_cast<uint8_t>(outerKey >> (8 * (k + j)));
        i = 4 - k;
    }
    // The strict < leaves the final whole word and any trailing bytes as they are.
    for (; uint64_t(i) + 4 < length; i += 4)
        le::store32(block + i, le::load32(block + i) ^ outerKey);
}

bool removeWordCipher(uint8_t* block, uint32_t length, uint32_t hostKey)
{
    if (!block || length <= kMinimumBlock)
        return false;
    const uint32_t seed = le::load32(block) ^ hostKey;
    le::store32(block, seed);
    for (uint32_t i = 4; uint64_t(i) + 4 <= length; i += 4)
        le::store32(block + i, rotateRight(le::load32(block + i) ^ seed, seed % 32));
    return true;
}
