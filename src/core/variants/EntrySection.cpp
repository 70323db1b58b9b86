/*
 * Finds the section holding the entry point and derives from it the bounds the handlers use: the
 * span from the entry address to the end of that section's raw data, the VirtualSize as the raw
 * table stores it, and the file-clamped slice of raw bytes to copy for emulation.
 */
#include "variants/EntrySection.h"

#include "pe/PeImage.h"

namespace {

uint32_t imageBaseOf(const PeImage& image)
{
    return static_cast<uint32_t>(image.ntHeaders().OptionalHeader.ImageBase);
}

uint32_t entryRvaOf(const PeImage& image)
{
    return image.ntHeaders().OptionalHeader.AddressOfEntryPoint;
}

} // namespace

bool findEntrySection(PeImage& image, EntrySection& out)
{
    const uint32_t index = image.sectionOfRva(static_cast<int32_t>(entryRvaOf(image)));
    const SectionEntry* section = index == PeImage::kNone ? nullptr : image.section(index);
    if (!section)
        return false;
    out.index = index;
    out.section = section;
    return true;
}

bool entryCodeSpan(PeImage& image, EntryCodeSpan& out)
{
    EntrySection entry;
    if (!findEntrySection(image, entry))
        return false;
    out.start = uint64_t(imageBaseOf(image)) + entryRvaOf(image);
    out.end = out.start + entry.section->SizeOfRawData;
    return true;
}

uint32_t storedVirtualSize(const PeImage& image, const EntrySection& entry)
{
    // Raw entries are matched by VirtualAddress, counting from 1; with index 0 the loop never
    // runs, so the normalised value is returned.
    for (uint32_t i = 1; entry.index != 0 && i <= image.numberOfSections(); ++i) {
        const SectionEntry* stored = image.rawSection(i);
        if (stored && stored->VirtualAddress == entry.section->VirtualAddress)
            return stored->VirtualSize;
    }
    return entry.section->VirtualSize;
}

bool entrySectionCopy(PeImage& image, const EntrySection& entry, uint64_t fileSize, uint64_t maxCopy, SectionCopy& out)
{
    out.from = entry.section->PointerToRawData;
    out.size = entry.section->SizeOfRawData;
    // A section whose raw data starts at or past the file's end gives nothing to copy.
    if (out.from >= fileSize)
        out.size = 0;
    else if (out.size > fileSize - out.from)
        out.size = fileSize - out.from;
    out.address = imageBaseOf(image) + entry.section->VirtualAddress;
    if (out.size > maxCopy) {
        // Keeping the tail: a size of 0x3000 with maxCopy 0x1000 moves from forward by 0x2000, and
        // the address is recomputed from that offset's RVA.
        out.from += out.size - maxCopy;
        out.size = maxCopy;
        const uint32_t rva = image.offsetToRva(uint32_t(out.from));
        if (rva == PeImage::kNone)
            return false;
        out.address = imageBaseOf(image) + rva;
    }
    return true;
}
