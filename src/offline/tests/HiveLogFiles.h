#pragma once
// Transaction logs as Windows writes them beside a hive, for the tests:
// a new-format log's base block and its entries (little-endian fields).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace offlinetest {

inline void put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

inline uint32_t get32(const std::vector<uint8_t>& bytes, std::size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// A log's base block: "regf", its sequence numbers, the XOR of the first
// 127 words at 508.
inline std::vector<uint8_t> logBaseBlock(uint32_t sequence)
{
    std::vector<uint8_t> block(512);
    std::copy_n("regf", 4, block.begin());
    put32(block, 4, sequence);
    put32(block, 8, sequence);
    put32(block, 28, 6); // a new-format log
    uint32_t sum = 0;
    for (std::size_t at = 0; at < 508; at += 4)
        sum ^= get32(block, at);
    put32(block, 508, sum);
    return block;
}

// A log entry "HvLE" appended to log: its header, one reference for each
// dirty page of 4096 bytes, the pages. size: the entry's stated size (0:
// its true one, 512 bytes and the pages').
inline void appendEntry(std::vector<uint8_t>& log, uint32_t sequence, uint32_t size = 0, uint32_t pages = 1)
{
    std::vector<uint8_t> entry(512 + std::size_t(pages) * 4096);
    std::copy_n("HvLE", 4, entry.begin());
    put32(entry, 4, size ? size : uint32_t(entry.size()));
    put32(entry, 12, sequence);
    put32(entry, 16, 4096); // the hive bins' size
    put32(entry, 20, pages);
    for (uint32_t i = 0; i < pages; ++i) {
        put32(entry, 40 + 8 * i, 4096 * i); // the page's offset in the hive bins
        put32(entry, 44 + 8 * i, 4096);     // and size
    }
    log.insert(log.end(), entry.begin(), entry.end());
}

} // namespace offlinetest
