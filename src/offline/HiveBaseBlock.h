#pragma once
// The base block of a hive file (its first 4096 bytes): whether Windows
// left the hive consistent. It writes the primary sequence number before
// changing the hive and the secondary one after; they differ, or the
// checksum is wrong, when the machine lost power or crashed midway, and the
// changes since may then be only in the logs beside the hive.

#include <cstddef>
#include <cstdint>

namespace offline {

constexpr std::size_t kHiveBaseBlockBytes = 4096;

struct BaseBlockState {
    bool signature = false; // "regf"
    bool sequencesDiffer = false;
    bool checksumWrong = false;
    uint32_t primary = 0;
    uint32_t secondary = 0;
};

// block: the first kHiveBaseBlockBytes bytes (fewer: no signature).
BaseBlockState baseBlockState(const uint8_t* block, std::size_t size);

// The checksum as a reader without Windows' own adjustment computes it
// (the XOR of the first 127 words), written into the block, so that such a
// reader opens the hive for a look.
void setPlainChecksum(uint8_t* block);

} // namespace offline
