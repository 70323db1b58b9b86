#pragma once
// The section that holds an image's entry point, as the handlers bound the
// infector's code with it.

#include <cstdint>

class PeImage;
struct SectionEntry;

struct EntrySection {
    uint32_t index = 0;                    // in the normalised section table
    const SectionEntry* section = nullptr; // its normalised entry
};

// The entry point's section; false when no section holds the entry point.
bool findEntrySection(PeImage& image, EntrySection& out);

// From the entry point's address to the end of its section's raw data:
// start is ImageBase + AddressOfEntryPoint, end is start + SizeOfRawData,
// both without wrapping. False when no section holds the entry point.
struct EntryCodeSpan {
    uint64_t start = 0;
    uint64_t end = 0;
};
bool entryCodeSpan(PeImage& image, EntryCodeSpan& out);

// The entry section's VirtualSize as the file states it (the normalised
// table never has 0 there; the headers have no stored entry).
uint32_t storedVirtualSize(const PeImage& image, const EntrySection& entry);

// The part of the entry section's raw data that is copied for emulation:
// its file bytes (clamped to the file), and of a section larger than
// maxCopy only the last maxCopy bytes, where the entry code normally is.
// address is where the copy's first byte lies in memory.
struct SectionCopy {
    uint64_t from = 0;
    uint64_t size = 0;
    uint32_t address = 0;
};
// False when the tail of a huge section has no address.
bool entrySectionCopy(PeImage& image, const EntrySection& entry, uint64_t fileSize, uint64_t maxCopy, SectionCopy& out);
