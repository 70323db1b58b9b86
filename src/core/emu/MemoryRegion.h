#pragma once
// One window of emulated virtual addresses, backed by a stream whose offset
// 0 is the window's base address.

#include <cstdint>

namespace streams {
class IStream;
}

// Region access bits.
enum RegionAccess : uint8_t {
    RA_READ = 0x02,
    RA_READ_WRITE = 0x04,
    RA_EXECUTE = 0x08, // fetches do not look at it
    RA_DEFAULT = RA_READ_WRITE | RA_EXECUTE,
};

struct MemoryRegion {
    bool failed = false; // appended although the stream cannot serve it
    streams::IStream* stream = nullptr;
    uint32_t size = 0;
    uint32_t base = 0;
    uint8_t access = RA_DEFAULT;
};
