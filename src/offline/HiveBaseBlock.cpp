/*
 * Reads a hive's base block: the "regf" signature, the two sequence numbers and whether the stored
 * checksum matches, and can write a plain checksum into a block.
 */
#include "HiveBaseBlock.h"

namespace offline {

namespace {

// The checksum covers the 508 bytes before it, 127 little-endian words.
constexpr std::size_t kChecksumAt = 0x1FC;

uint32_t word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t plainChecksum(const uint8_t* block)
{
    uint32_t sum = 0;
    for (std::size_t at = 0; at < kChecksumAt; at += 4)
        sum ^= word(block + at);
    return sum;
}

} // namespace

BaseBlockState baseBlockState(const uint8_t* block, std::size_t size)
{
    BaseBlockState state;
    if (size < kHiveBaseBlockBytes || block[0] != 'r' || block[1] != 'e' || block[2] != 'g' || block[3] != 'f')
        return state;
    state.signature = true;
    state.primary = word(block + 4);
    state.secondary = word(block + 8);
    state.sequencesDiffer = state.primary != state.secondary;
    // Windows never stores 0 or all ones: it writes 1 and all ones less one.
    const uint32_t sum = plainChecksum(block);
    // E.g. a plain sum of 0 is expected as 1, 0xFFFFFFFF as 0xFFFFFFFE, any other sum as itself.
    const uint32_t windows = sum == 0 ? 1 : sum == 0xFFFFFFFFu ? 0xFFFFFFFEu : sum;
    const uint32_t stored = word(block + kChecksumAt);
    // Either form counts as right, so a block that setPlainChecksum rewrote reads as consistent.
    state.checksumWrong = stored != windows && stored != sum;
    return state;
}

void setPlainChecksum(uint8_t* block)
{
    const uint32_t sum = plainChecksum(block);
    for (int i = 0; i < 4; ++i)
        block[kChecksumAt + i] = uint8_t(sum >> (8 * i));
}

} // namespace offline
