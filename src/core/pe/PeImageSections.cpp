// The section step: reads the section table and normalises it so that every
// entry tells its mapped length and the file bytes backing it, with the
// image loader's rules for both alignment forms.

#include <algorithm>
#include <cstring>

#include "pe/PeAlign.h"
#include "pe/PeImage.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kSector = 512;
constexpr uint32_t kTopBit = 0x80000000;
constexpr uint32_t kHeaderCharacteristics = 0xE0000000;

} // namespace

bool PeImage::parseSections()
{
    if (sectionsParsed_)
        return fail(kErrorInternal);
    sectionsParsed_ = true;

    const uint32_t count = ntHeaders_.FileHeader.NumberOfSections;
    sections_.reset(static_cast<SectionEntry*>(std::calloc(count + 1, sizeof(SectionEntry))));
    rawSections_.reset(static_cast<SectionEntry*>(std::calloc(count + 1, sizeof(SectionEntry))));
    if (!sections_ || !rawSections_) {
        sections_.reset();
        rawSections_.reset();
        return fail(kErrorInternal);
    }
    sectionCount_ = count;

    if (count != 0) {
        const int64_t tableOffset =
            int64_t(uint32_t(dosHeader_.e_lfanew)) + pe::kNtPrefix + ntHeaders_.FileHeader.SizeOfOptionalHeader;
        const uint32_t tableSize = count * uint32_t(sizeof(SectionEntry));
        if (file_->readAt(&sections_[1], tableSize, tableOffset) != int32_t(tableSize))
            return fail(kErrorRead);
        std::memcpy(&rawSections_[1], &sections_[1], tableSize);
    }

    const uint64_t fileSize = file_->size();
    lowAlignment_ = ntHeaders_.OptionalHeader.SectionAlignment < kPage;
    if (!(lowAlignment_ ? normaliseLowAlignment(fileSize) : normaliseNormalAlignment(fileSize)))
        return false;

    SectionEntry& headers = sections_[0];
    std::memset(headers.Name, 0, sizeof headers.Name);
    headers.VirtualAddress = 0;
    headers.PointerToRawData = 0;
    headers.PointerToRelocations = 0;
    headers.PointerToLinenumbers = 0;
    headers.NumberOfRelocations = 0;
    headers.NumberOfLinenumbers = 0;
    headers.Characteristics = kHeaderCharacteristics;
    return rereadDataDirectories();
}

// Section alignment below a page: the file is mapped as it lies, so every
// section must sit at the same offset in the file and in memory.
bool PeImage::normaliseLowAlignment(uint64_t fileSize)
{
    const pe::ImageOptionalHeader64& oh = ntHeaders_.OptionalHeader;
    const uint32_t count = sectionCount_;
    SectionEntry& headers = sections_[0];
    if (count == 0) {
        headers.VirtualSize = uint32_t(pe::roundUp(oh.SizeOfHeaders, kPage));
        headers.SizeOfRawData = uint32_t(std::min<uint64_t>(headers.VirtualSize, fileSize));
        return true;
    }
    if (oh.SectionAlignment != oh.FileAlignment)
        return fail(kErrorFormat);
    for (uint32_t i = 1; i <= count; ++i) {
        const SectionEntry& s = sections_[i];
        if (s.VirtualAddress != s.PointerToRawData || s.SizeOfRawData < s.VirtualSize ||
            (s.VirtualAddress & kTopBit) != 0)
            return fail(kErrorFormat);
    }
    std::stable_sort(&sections_[1], &sections_[count] + 1,
                     [](const SectionEntry& a, const SectionEntry& b) { return a.VirtualAddress < b.VirtualAddress; });

    for (uint32_t i = 1; i <= count; ++i) {
        SectionEntry& s = sections_[i];
        if (i < count) {
            s.VirtualSize = sections_[i + 1].VirtualAddress - s.VirtualAddress;
        } else {
            // In 32 bits, as the loader computes it: a size in the last page
            // of the address space wraps to 0 and leaves the section empty.
            const uint32_t end = uint32_t(pe::roundUp(oh.SizeOfImage, kPage));
            if (end < s.VirtualAddress) {
                s.VirtualSize = 0;
                s.SizeOfRawData = 0;
                continue;
            }
            s.VirtualSize = end - s.VirtualAddress;
        }
        const uint64_t inFile = fileSize > s.PointerToRawData ? fileSize - s.PointerToRawData : 0;
        s.SizeOfRawData = uint32_t(std::min<uint64_t>(s.VirtualSize, inFile));
    }
    headers.VirtualSize = sections_[1].VirtualAddress;
    // The headers too are backed by no more than the file holds.
    headers.SizeOfRawData = uint32_t(std::min<uint64_t>(headers.VirtualSize, fileSize));
    return true;
}

// Normal alignment: sections follow each other in file order, each at the
// address where the previous one ends, and map the file bytes they name.
bool PeImage::normaliseNormalAlignment(uint64_t fileSize)
{
    const pe::ImageOptionalHeader64& oh = ntHeaders_.OptionalHeader;
    const uint32_t count = sectionCount_;
    const uint32_t sizeOfHeaders = oh.SizeOfHeaders;
    const uint32_t sectionAlign = oh.SectionAlignment;
    if (count == 0 || sizeOfHeaders == 0 || sections_[1].VirtualAddress < sizeOfHeaders || oh.FileAlignment < kSector)
        return fail(kErrorFormat);

    SectionEntry& headers = sections_[0];
    headers.VirtualSize = uint32_t(pe::roundUp(sizeOfHeaders, kPage));
    // The headers too are backed by no more than the file holds.
    headers.SizeOfRawData = uint32_t(std::min<uint64_t>(sizeOfHeaders, fileSize));

    const uint64_t rawAlign = std::min(oh.FileAlignment, kPage);
    uint64_t expected = pe::roundUp(sizeOfHeaders, sectionAlign);
    uint64_t end = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        SectionEntry& s = sections_[i];
        if ((s.VirtualAddress & kTopBit) != 0 || (s.VirtualSize & kTopBit) != 0 || s.VirtualAddress != expected ||
            s.VirtualAddress % sectionAlign != 0)
            return fail(kErrorFormat);
        uint64_t virtualSize = s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData;
        expected += pe::roundUp(virtualSize, sectionAlign);
        virtualSize = pe::roundUp(virtualSize, kPage);
        end = s.VirtualAddress + virtualSize;
        // A size taken from SizeOfRawData may run past the address space.
        if (end > 0xFFFFFFFFu)
            return fail(kErrorFormat);

        uint64_t pointer = s.PointerToRawData;
        uint64_t rawSize = s.SizeOfRawData;
        if (rawSize == 0 || pointer == 0) {
            rawSize = 0;
            pointer = 0;
        } else {
            if ((pointer & kTopBit) != 0) {
                if ((rawSize & kTopBit) != 0 || (uint32_t(pointer + rawSize) & kTopBit) == 0)
                    return fail(kErrorFormat);
                rawSize = 0;
            }
            rawSize += pointer % kSector;
            pointer = pe::roundDown(pointer, kSector);
            rawSize = pe::roundUp(rawSize, rawAlign);
            if (pointer + rawSize > 0xFFFFFFFFu)
                return fail(kErrorFormat);
            rawSize = std::min(rawSize, virtualSize);
        }
        if (pointer + rawSize > fileSize) {
            const SectionEntry& stored = rawSections_[i];
            if (i == count && uint64_t(stored.PointerToRawData) + stored.SizeOfRawData > fileSize)
                return fail(kErrorFormat);
            rawSize = pointer < fileSize ? fileSize - pointer : 0;
        }
        s.VirtualSize = uint32_t(virtualSize);
        s.PointerToRawData = uint32_t(pointer);
        s.SizeOfRawData = uint32_t(rawSize);
    }
    if (pe::roundUp(end, sectionAlign) != pe::roundUp(oh.SizeOfImage, sectionAlign))
        return fail(kErrorFormat);
    return true;
}

// The loader finds the data directories in the mapped headers; each must be
// readable there.
bool PeImage::rereadDataDirectories()
{
    pe::ImageOptionalHeader64& oh = ntHeaders_.OptionalHeader;
    const uint32_t directories = std::min(oh.NumberOfRvaAndSizes, pe::kNumberOfDirectories);
    const uint32_t first = uint32_t(dosHeader_.e_lfanew) + (isPE32_ ? pe::kNtFixedPart32 : pe::kNtFixedPart64);
    for (uint32_t i = 0; i < directories; ++i) {
        if (readAtRva(&oh.DataDirectory[i], sizeof(pe::ImageDataDirectory), first + i * 8) !=
            sizeof(pe::ImageDataDirectory))
            return fail(kErrorFormat);
    }
    return true;
}
