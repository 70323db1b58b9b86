// The emulator's memory: a list of stream-backed regions in insertion
// order, their three lookups and data access.

#include <algorithm>

#include "emu/MicroEmulator.h"
#include "streams/IStream.h"

using namespace emustatus;

namespace {

uint64_t EndOf(const MemoryRegion& r)
{
    return uint64_t(r.base) + r.size;
}

} // namespace

bool MicroEmulator::AddRegion(streams::IStream* stream, uint32_t size, uint32_t base, bool owned, uint8_t access)
{
    // Owned streams are released on every path, including a refusal.
    std::unique_ptr<streams::IStream> holder(owned ? stream : nullptr);
    // A size of 0 means the whole stream; the window is resolved first so
    // that the containment rule sees the real window.
    if (size == 0 && stream)
        size = uint32_t(std::min<uint64_t>(stream->size(), 0xFFFFFFFFu));
    // Computed in 64 bits so that a window ending at 4 GiB does not wrap to 0.
    const uint64_t end = uint64_t(base) + size;
    for (const MemoryRegion& r : regions) {
        const bool existingInside = r.base >= base && EndOf(r) <= end;
        const bool newInside = base >= r.base && end <= EndOf(r);
        // Only containment is refused, and identical windows count as containment. With
        // [0x1000,0x2000) present, [0x1800,0x2800) is added but [0x1000,0x1800) is refused. On a
        // refusal, holder releases an owned stream.
        if (existingInside || newInside)
            return false;
    }
    if (holder)
        ownedStreams.push_back(std::move(holder));
    MemoryRegion region;
    region.stream = stream;
    region.size = size;
    region.base = base;
    region.access = access;
    // A failed region is still appended and can be looked up. Only the return value reports the
    // failure: a null stream, a size of 0, a base of 0, a stream that is too short or a stream
    // error.
    region.failed = !(stream && size != 0 && base != 0 && stream->size() >= size && stream->getError() == 0);
    regions.push_back(region);
    return !region.failed;
}

uint32_t MicroEmulator::FindRegion(uint32_t address) const
{
    // Partial overlaps are allowed, so the first region in insertion order that covers the address
    // wins.
    for (uint32_t i = 0; i < regions.size(); ++i) {
        if (regions[i].base <= address && address <= EndOf(regions[i]))
            return i;
    }
    return kNone;
}

uint32_t MicroEmulator::FindCodeRegion(uint32_t address)
{
    if (currentRegion == kNone || currentRegion >= regions.size())
        return kNone;
    const MemoryRegion& now = regions[currentRegion];
    // The current region needs only to contain the address. Any other region must also hold 16
    // bytes from it: a region ending at 0x2000 does not match 0x1FF8.
    if (now.base <= address && address < EndOf(now))
        return currentRegion;
    for (uint32_t i = 0; i < regions.size(); ++i) {
        if (regions[i].base <= address && uint64_t(address) + 16 <= EndOf(regions[i]))
            return i;
    }
    return kNone;
}

uint32_t MicroEmulator::FindDataRegion(uint32_t address, uint32_t length) const
{
    for (uint32_t i = 0; i < regions.size(); ++i) {
        // The whole range must lie in one region, so an access that spans two adjacent regions
        // fails. The 64-bit sum keeps address plus length from wrapping.
        if (regions[i].base <= address && uint64_t(address) + length <= EndOf(regions[i]))
            return i;
    }
    return kNone;
}

uint32_t MicroEmulator::AccessMemory(bool isRead, uint32_t address, void* buffer, uint32_t length)
{
    bool ok = false;
    if (buffer && address != 0 && length != 0 && !regions.empty()) {
        const uint32_t r = FindDataRegion(address, length);
        if (r != kNone) {
            const MemoryRegion& region = regions[r];
            // Reads need RA_READ or RA_READ_WRITE, writes need RA_READ_WRITE.
            const bool allowed = isRead ? (region.access & (RA_READ | RA_READ_WRITE)) != 0
                                        : (region.access & RA_READ_WRITE) != 0;
            if (allowed && region.stream) {
                const int64_t offset = int64_t(address - region.base);
                const int32_t moved = isRead ? region.stream->readAt(buffer, length, offset)
                                             : region.stream->writeAt(buffer, length, offset);
                // A short transfer counts as a failure.
                ok = moved >= 0 && uint32_t(moved) >= length;
                // A write into the attached file may change an import thunk.
                if (!isRead && region.stream == attachedFile)
                    ForgetThunkChecks();
            }
        }
    }
    if (ok)
        return length;
    // Every failure, including a null buffer, address 0 or length 0, records the address and an
    // access violation.
    faultAddress = address;
    Fail(kAccessViolation);
    return 0;
}

uint32_t MicroEmulator::ReadDword(uint32_t address)
{
    uint8_t raw[4] = {};
    // On failure this returns 0, the same as a stored zero. Only the recorded failure tells the
    // two apart.
    if (AccessMemory(true, address, raw, 4) != 4)
        return 0;
    // Little-endian: bytes 78 56 34 12 give 0x12345678.
    return uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
}
