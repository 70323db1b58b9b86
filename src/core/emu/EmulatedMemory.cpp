// The emulator's memory: a list of stream-backed regions in insertion
// order, their three lookups and data access.

#include <algorithm>

#include <cstring>

#include "emu/MicroEmulator.h"
#include "streams/GenericMemoryStream.h"
#include "streams/IStream.h"

using namespace emustatus;

namespace {

// Computed in 64 bits so that a window near the top of the address space does not wrap: base
// 0xFFFFF000 with size 0x2000 ends at 0x100001000, not at 0x1000.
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
    // Only containment is refused, either way round, and a partial overlap is accepted. For
    // example, an existing 0x1000..0x2000 and a new base 0x1800 with size 0x1000 (end 0x2800) pass
    // both tests, and the lookups then answer with the earlier region.
    const uint64_t end = uint64_t(base) + size;
    for (const MemoryRegion& r : regions) {
        const bool existingInside = r.base >= base && EndOf(r) <= end;
        const bool newInside = base >= r.base && end <= EndOf(r);
        if (existingInside || newInside)
            return false;
    }
    DirectBytes direct;
    if (holder) {
        // An owned memory stream has no other user: its bytes can be reached
        // directly.
        if (auto* memory = dynamic_cast<streams::MemoryStream*>(stream))
            direct = {stream, memory->bytes(), uint32_t(memory->size()), nullptr};
        else if (auto* copy = dynamic_cast<PagedCopy*>(stream))
            direct = {stream, nullptr, uint32_t(copy->size()), copy};
        // From here ownedStreams holds the stream, so region.stream stays valid even when the
        // region below is marked failed.
        ownedStreams.push_back(std::move(holder));
    }
    MemoryRegion region;
    region.stream = stream;
    region.size = size;
    region.base = base;
    region.access = access;
    // A failed region is still appended and keeps its index, but the call reports false. A region
    // fails for a null or empty stream, base 0, a stream shorter than the window, or a stream
    // error.
    region.failed = !(stream && size != 0 && base != 0 && stream->size() >= size && stream->getError() == 0);
    regions.push_back(region);
    // Keeps direct_ indexed like regions; entries for borrowed or other streams stay empty.
    direct_.resize(regions.size() - 1);
    direct_.push_back(direct.data || direct.paged ? direct : DirectBytes());
    return !region.failed;
}

// As readAt and writeAt of the region's stream (a memory stream clamps the
// transfer to its end and refuses an offset beyond it).
int32_t MicroEmulator::TransferRegion(uint32_t r, bool isRead, void* buffer, uint32_t length, uint32_t offset)
{
    const DirectBytes* d = DirectOf(r);
    if (d && d->data) {
        // An offset equal to the size moves 0 bytes rather than giving -1; AccessMemory treats any
        // short count as a fault.
        if (offset > d->size)
            return -1;
        const uint32_t n = std::min(length, d->size - offset);
        uint8_t* at = d->data + offset;
        // Fixed sizes for the usual transfers: operands and fetches.
        switch (n) {
        case 1: isRead ? std::memcpy(buffer, at, 1) : std::memcpy(at, buffer, 1); break;
        case 2: isRead ? std::memcpy(buffer, at, 2) : std::memcpy(at, buffer, 2); break;
        case 4: isRead ? std::memcpy(buffer, at, 4) : std::memcpy(at, buffer, 4); break;
        case 32: isRead ? std::memcpy(buffer, at, 32) : std::memmove(at, buffer, 32); break;
        default: isRead ? std::memcpy(buffer, at, n) : std::memmove(at, buffer, n); break;
        }
        return int32_t(n);
    }
    // A paged copy has no data pointer, so it is read and written through its stream here.
    streams::IStream* stream = regions[r].stream;
    if (!stream)
        return -1;
    return isRead ? stream->readAt(buffer, length, offset) : stream->writeAt(buffer, length, offset);
}

uint32_t MicroEmulator::FindRegion(uint32_t address) const
{
    for (uint32_t i = 0; i < regions.size(); ++i) {
        if (regions[i].base <= address && address <= EndOf(regions[i]))
            return i;
    }
    return kNone;
}

uint32_t MicroEmulator::FindCodeRegion(uint32_t address)
{
    // Without a current region nothing is found, even for an address inside a region; Run sets the
    // current region before its first fetch.
    if (currentRegion == kNone || currentRegion >= regions.size())
        return kNone;
    const MemoryRegion& now = regions[currentRegion];
    if (now.base <= address && address < EndOf(now))
        return currentRegion;
    for (uint32_t i = 0; i < regions.size(); ++i) {
        // Other regions must hold 16 bytes from the address: with base 0x1000 and size 0x100,
        // 0x10F0 is accepted (0x1100 <= 0x1100) and 0x10F1 is not.
        if (regions[i].base <= address && uint64_t(address) + 16 <= EndOf(regions[i]))
            return i;
    }
    return kNone;
}

uint32_t MicroEmulator::FindDataRegion(uint32_t address, uint32_t length) const
{
    for (uint32_t i = 0; i < regions.size(); ++i) {
        // The whole access must fit in one region, the first in insertion order; an access that
        // straddles two adjacent regions is not found.
        if (regions[i].base <= address && uint64_t(address) + length <= EndOf(regions[i]))
            return i;
    }
    return kNone;
}

uint32_t MicroEmulator::AccessMemory(bool isRead, uint32_t address, void* buffer, uint32_t length)
{
    bool ok = false;
    // A null buffer, address 0, zero length or an empty region list all end as an access
    // violation.
    if (buffer && address != 0 && length != 0 && !regions.empty()) {
        const uint32_t r = FindDataRegion(address, length);
        if (r != kNone) {
            const MemoryRegion& region = regions[r];
            // RA_EXECUTE plays no part: a write needs RA_READ_WRITE, and a read needs either bit.
            const bool allowed =
                isRead ? (region.access & (RA_READ | RA_READ_WRITE)) != 0 : (region.access & RA_READ_WRITE) != 0;
            if (allowed) {
                const int32_t moved = TransferRegion(r, isRead, buffer, length, address - region.base);
                ok = moved >= 0 && uint32_t(moved) >= length;
                // A write into the attached file may change an import thunk.
                if (!isRead && region.stream == attachedFile)
                    ForgetThunkChecks();
            }
        }
    }
    if (ok)
        return length;
    // faultAddress is the start of the access, not the byte that could not be reached; Fail also
    // marks the current step as faulted.
    faultAddress = address;
    Fail(kAccessViolation);
    return 0;
}

bool MicroEmulator::LoadData(uint32_t address, uint32_t length, uint32_t& value)
{
    // DirectData gives null on any miss or refusal, and AccessMemory then decides and records the
    // fault.
    if (const uint8_t* at = DirectData(true, address, length)) {
        value = LoadLittle(at, length);
        return true;
    }
    // Zeroed so that a 1- or 2-byte read, loaded below as 4 bytes, comes out zero-extended.
    uint8_t raw[4] = {};
    if (AccessMemory(true, address, raw, length) != length) {
        value = 0;
        return false;
    }
    value = LoadLittle(raw, 4);
    return true;
}

bool MicroEmulator::StoreData(uint32_t address, uint32_t length, uint32_t value)
{
    if (uint8_t* at = DirectData(false, address, length)) {
        StoreLittle(at, length, value);
        return true;
    }
    uint8_t raw[4] = {};
    // Laid out little-endian, so only the low bytes are written: 0x11223344 with length 2 stores
    // 44 33.
    StoreLittle(raw, 4, value);
    return AccessMemory(false, address, raw, length) == length;
}

uint32_t MicroEmulator::ReadDword(uint32_t address)
{
    uint32_t value = 0;
    // A fault yields 0, the same as a stored 0; status and faultAddress tell the two apart.
    LoadData(address, 4, value);
    return value;
}
