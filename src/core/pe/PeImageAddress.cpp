// Conversions between RVAs, file offsets and table entries, and reading the
// mapped image straight from the file. Entries 0..n are in ascending address
// order; entries of the same address may repeat when all but the last are
// empty.

#include <algorithm>
#include <cstring>

#include "pe/PeImage.h"

// A binary search over entries 0..sectionCount_, which relies on them being in ascending
// VirtualAddress order. For example, with entries at 0, 0x1000 and 0x3000, rva 0x2000 gives 2 and
// rva 0x4000 gives 3 (count + 1).
uint32_t PeImage::firstEntryNotBelow(uint32_t rva) const
{
    const SectionEntry* begin = &sections_[0];
    // One past entry sectionCount_, because the array has count + 1 entries.
    const SectionEntry* end = &sections_[sectionCount_] + 1;
    const SectionEntry* it =
        std::lower_bound(begin, end, rva, [](const SectionEntry& e, uint32_t v) { return e.VirtualAddress < v; });
    return uint32_t(it - begin);
}

// Among entries that share one address, an empty one may be followed by a non-empty one. Stepping
// over the empty ones returns the last of them, so the entry that actually maps bytes wins. For
// example, entries 2 (no raw data) and 3, both at 0x2000, give 3.
uint32_t PeImage::skipEmptyAt(uint32_t i, uint32_t rva) const
{
    while (i < sectionCount_ && sections_[i].SizeOfRawData == 0 && sections_[i + 1].VirtualAddress == rva)
        ++i;
    return i;
}

uint32_t PeImage::sectionOfRva(int32_t rva)
{
    if (!sections_ || rva < 0)
        return kNone;
    const uint32_t target = uint32_t(rva);
    const uint32_t i = firstEntryNotBelow(target);
    // The rva lies above every entry's start, so only the last entry can contain it.
    if (i > sectionCount_) {
        const SectionEntry& e = sections_[sectionCount_];
        // target is at least e.VirtualAddress here, so the unsigned difference cannot wrap.
        return target - e.VirtualAddress < e.VirtualSize ? sectionCount_ : kNone;
    }
    if (sections_[i].VirtualAddress == target)
        return skipEmptyAt(i, target);
    // Entry 0 starts at 0, so reaching here with i == 0 means the rva lies below every entry.
    if (i == 0)
        return kNone;
    const SectionEntry& e = sections_[i - 1];
    // For example, with entry i - 1 at 0x1000 and VirtualSize 0x2000, an rva of 0x2800 gives delta
    // 0x1800 and is found, while 0x3000 is not.
    return target - e.VirtualAddress < e.VirtualSize ? i - 1 : kNone;
}

uint32_t PeImage::rvaToOffset(int32_t rva)
{
    if (!sections_ || rva < 0)
        return kNone;
    const uint32_t target = uint32_t(rva);
    const uint32_t i = firstEntryNotBelow(target);
    // At an entry's exact start, that entry's PointerToRawData is the answer.
    if (i <= sectionCount_ && sections_[i].VirtualAddress == target)
        return sections_[skipEmptyAt(i, target)].PointerToRawData;
    if (i == 0)
        return kNone;
    const SectionEntry& e = sections_[i - 1];
    const uint32_t delta = target - e.VirtualAddress;
    // The rva must fall in both the mapped part and the file-backed part. For example, 0x1200 in
    // an entry at 0x1000 with PointerToRawData 0x400 gives 0x600, as long as SizeOfRawData is
    // above 0x200.
    if (delta < e.VirtualSize && delta < e.SizeOfRawData)
        return e.PointerToRawData + delta;
    return kNone;
}

uint32_t PeImage::offsetToRva(uint32_t offset)
{
    if (!sections_)
        return kNone;
    // A linear scan in table order; the first entry whose file range holds the offset decides the
    // result.
    for (uint32_t i = 0; i <= sectionCount_; ++i) {
        const SectionEntry& e = sections_[i];
        // Writing the test as a subtraction after the lower-bound check avoids overflowing
        // PointerToRawData + SizeOfRawData.
        if (e.PointerToRawData <= offset && offset - e.PointerToRawData < e.SizeOfRawData)
            return e.VirtualAddress - e.PointerToRawData + offset;
    }
    return kNone;
}

uint32_t PeImage::readAtRva(void* buf, uint32_t len, uint32_t rva)
{
    if (!sections_)
        return kNone;
    uint32_t index;
    // Reuses the entry found by the previous call when rva lies in its mapped range, which saves
    // the binary search for repeated nearby reads.
    if (cachedIndex_ >= 0 && rva >= cachedStart_ && rva < cachedEnd_) {
        index = uint32_t(cachedIndex_);
    } else {
        index = sectionOfRva(int32_t(rva));
        if (index == kNone)
            return kNone;
        cachedIndex_ = int32_t(index);
        cachedStart_ = sections_[index].VirtualAddress;
        cachedEnd_ = sections_[index].VirtualAddress + sections_[index].VirtualSize;
    }

    uint8_t* out = static_cast<uint8_t*>(buf);
    uint32_t done = 0;
    // at is the position inside the current entry. Each loop pass first delivers that entry's file
    // bytes, then zeros up to its VirtualSize.
    uint32_t at = rva - sections_[index].VirtualAddress;
    while (done < len) {
        const SectionEntry& e = sections_[index];
        if (at < e.SizeOfRawData) {
            const uint32_t want = std::min(len - done, e.SizeOfRawData - at);
            const int32_t got = file_->readAt(out + done, want, int64_t(e.PointerToRawData) + at);
            if (got < 0)
                return kNone;
            done += uint32_t(got);
            // A short file read ends the call with the bytes delivered so far, instead of
            // zero-filling past them.
            if (uint32_t(got) != want)
                return done;
            at += want;
        }
        if (at < e.VirtualSize && done < len) {
            const uint32_t zeros = std::min(len - done, e.VirtualSize - at);
            std::memset(out + done, 0, zeros);
            done += zeros;
            at += zeros;
        }
        if (done == len || index == sectionCount_)
            break;
        const SectionEntry& next = sections_[index + 1];
        // Moves to the next entry only if it starts exactly where this one ends. For example,
        // 0x1000+0x1000 continues into an entry at 0x2000 but stops before one at 0x3000.
        if (next.VirtualAddress != e.VirtualAddress + e.VirtualSize)
            break;
        ++index;
        at = 0;
    }
    return done;
}
