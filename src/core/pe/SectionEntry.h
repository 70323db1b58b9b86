#pragma once
// One entry of the image's section table, laid out like a section header of
// the file. In a parsed image, entry 0 stands for the headers, and after
// normalisation VirtualSize is the mapped length, SizeOfRawData the number
// of file bytes backing it (never beyond the end of the file) and
// PointerToRawData where they start.

#include <cstdint>

struct SectionEntry {
    uint8_t Name[8];
    uint32_t VirtualSize;
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
    uint32_t PointerToRelocations;
    uint32_t PointerToLinenumbers;
    uint16_t NumberOfRelocations;
    uint16_t NumberOfLinenumbers;
    uint32_t Characteristics;
};

static_assert(sizeof(SectionEntry) == 40, "section header layout");
