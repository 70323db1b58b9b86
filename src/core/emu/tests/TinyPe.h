/*
 * Build lays out the single section in order: the code from its start, then the jump thunks at
 * ThunksRva, then 16-byte-aligned import descriptors, then each DLL's lookup list, address list,
 * name and hint/name entries. After that it writes the DOS, PE and optional headers and one
 * section header, and places the section at file offset 0x200. ThunkVa depends only on the code
 * size, so code can use it before Build. SlotVa and SizeOfImage read values that Build fills in,
 * so they reflect the last Build call; before any Build call, SlotVa throws out_of_range and
 * SizeOfImage assumes a one-page section.
 */
#pragma once
// A minimal PE32 image for emulator tests: one read-write-execute section at
// RVA 0x1000 holding the code, import thunks (FF 25 through an import slot)
// and an import directory with lookup and address lists and hint/name
// entries.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bytes/LittleEndian.h"

namespace emutest {

// One import descriptor; the function at index f gets the address slot at SlotVa(dll, f), 4 bytes
// per entry.
struct TinyImport {
    std::string dll;
    std::vector<std::string> functions;
};

class TinyPe {
public:
    static constexpr uint32_t kSectionRva = 0x1000;
    static constexpr uint32_t kFileOffset = 0x200;

    uint32_t imageBase = 0x400000;
    std::vector<uint8_t> code; // at imageBase + kSectionRva
    std::vector<TinyImport> imports;
    std::vector<std::pair<size_t, size_t>> thunks;    // (dll, function) per thunk, after the code
    // Build overwrites only the lookup-list entry with 0x80000001, whose high bit is the PE
    // ordinal flag with ordinal 1 in the low bits; the address slot keeps the hint/name RVA.
    std::vector<std::pair<size_t, size_t>> byOrdinal; // (dll, function) imported by ordinal instead
    // When false, the descriptors are still laid out in the section, but the import data directory
    // entry stays zero.
    bool importDirectory = true;

    uint32_t CodeVa() const { return imageBase + kSectionRva; }
    // Each thunk is 6 bytes; with 0x20 bytes of code ThunksRva is 0x1100, so thunk 2 is at
    // 0x400000 + 0x1100 + 12 = 0x40110C.
    uint32_t ThunkVa(size_t i) const { return imageBase + ThunksRva() + 6 * uint32_t(i); }
    uint32_t SlotVa(size_t dll, size_t function) const
    {
        // slotRvas_ is filled by Build, and at() throws for a DLL index it has not laid out.
        return imageBase + slotRvas_.at(dll) + 4 * uint32_t(function);
    }
    uint32_t SizeOfImage() const { return kSectionRva + sectionSize_; }

    std::vector<uint8_t> Build()
    {
        // Section contents, laid out from its start.
        std::vector<uint8_t> s(ThunksRva() - kSectionRva + 6 * thunks.size(), 0);
        std::copy(code.begin(), code.end(), s.begin());
        auto rvaOf = [&](size_t at) { return uint32_t(kSectionRva + at); };
        // Pads with zeros to a multiple of a, e.g. size 0x10D with align(16) becomes 0x110.
        auto align = [&](size_t a) { s.resize((s.size() + a - 1) / a * a, 0); };
        align(16);
        const size_t descriptors = s.size();
        // One 20-byte descriptor per DLL plus a zero terminator; only the lookup (+0), name (+12)
        // and address-list (+16) fields are set, the rest stay zero.
        s.resize(s.size() + 20 * (imports.size() + 1), 0);
        slotRvas_.assign(imports.size(), 0);
        for (size_t d = 0; d < imports.size(); ++d) {
            const size_t n = imports[d].functions.size();
            align(4);
            const size_t lookup = s.size();
            // Reserving n+1 entries leaves a zero terminator after each list.
            s.resize(s.size() + 4 * (n + 1), 0);
            const size_t slots = s.size();
            s.resize(s.size() + 4 * (n + 1), 0);
            const size_t name = s.size();
            s.insert(s.end(), imports[d].dll.begin(), imports[d].dll.end());
            s.push_back(0);
            for (size_t f = 0; f < n; ++f) {
                // Hint/name entries start on an even offset with a zero hint, then the
                // NUL-terminated function name.
                align(2);
                const uint32_t hintName = rvaOf(s.size());
                s.push_back(0);
                s.push_back(0);
                s.insert(s.end(), imports[d].functions[f].begin(), imports[d].functions[f].end());
                s.push_back(0);
                le::store32(s, lookup + 4 * f, hintName);
                // Lookup and address lists hold the same hint/name RVA, as an unbound image does;
                // the emulator's loader is expected to rewrite the address slot.
                le::store32(s, slots + 4 * f, hintName);
            }
            le::store32(s, descriptors + 20 * d + 0, rvaOf(lookup));
            le::store32(s, descriptors + 20 * d + 12, rvaOf(name));
            le::store32(s, descriptors + 20 * d + 16, rvaOf(slots));
            slotRvas_[d] = rvaOf(slots);
        }
        for (const auto& o : byOrdinal) {
            // Recovers the section offset of that DLL's lookup list from its descriptor's first
            // field by subtracting the section RVA.
            const size_t lookup = le::load32(s, descriptors + 20 * o.first) - kSectionRva;
            le::store32(s, lookup + 4 * o.second, 0x80000001u);
        }
        for (size_t t = 0; t < thunks.size(); ++t) {
            const size_t at = ThunksRva() - kSectionRva + 6 * t;
            s[at] = 0xFF;
            s[at + 1] = 0x25;
            // FF 25 is jmp through an absolute 32-bit memory operand, so each thunk jumps to
            // whatever address its slot holds.
            le::store32(s, at + 2, SlotVa(thunks[t].first, thunks[t].second));
        }
        // Rounds up to whole pages, e.g. 0x1234 bytes become 0x2000; raw and virtual sizes are
        // then equal.
        sectionSize_ = uint32_t((s.size() + 0xFFF) / 0x1000 * 0x1000);
        s.resize(sectionSize_, 0);

        std::vector<uint8_t> f(kFileOffset, 0);
        f[0] = 'M';
        f[1] = 'Z';
        // e_lfanew points at the PE signature placed directly at 0x40.
        le::store32(f, 0x3C, 0x40);
        const size_t nt = 0x40;
        le::store32(f, nt, 0x00004550);
        le::store16(f, nt + 4, 0x014C);  // Machine
        le::store16(f, nt + 6, 1);       // NumberOfSections
        le::store16(f, nt + 20, 0xE0);   // SizeOfOptionalHeader
        le::store16(f, nt + 22, 0x0102); // Characteristics
        const size_t opt = nt + 24;
        // 0x10B marks a PE32 optional header; entry point and code base are both the start of the
        // section.
        le::store16(f, opt, 0x10B);
        le::store32(f, opt + 16, kSectionRva); // AddressOfEntryPoint
        le::store32(f, opt + 20, kSectionRva); // BaseOfCode
        le::store32(f, opt + 28, imageBase);
        le::store32(f, opt + 32, 0x1000); // SectionAlignment
        le::store32(f, opt + 36, 0x200);  // FileAlignment
        le::store16(f, opt + 48, 4);      // MajorSubsystemVersion
        le::store32(f, opt + 56, SizeOfImage());
        le::store32(f, opt + 60, kFileOffset); // SizeOfHeaders
        // Subsystem 3 is the console subsystem.
        le::store16(f, opt + 68, 3);           // Subsystem
        le::store32(f, opt + 92, 16);          // NumberOfRvaAndSizes
        if (importDirectory) {
            // Data directory entry 1 (imports), each entry being 8 bytes; its size covers the
            // descriptors and the terminator.
            le::store32(f, opt + 96 + 8, rvaOf(descriptors));
            le::store32(f, opt + 96 + 12, uint32_t(20 * (imports.size() + 1)));
        }
        // The section table follows the 0xE0-byte optional header declared above.
        const size_t section = opt + 0xE0;
        const char name[8] = {'.', 't', 'e', 'x', 't'};
        std::copy(name, name + 8, f.begin() + section);
        le::store32(f, section + 8, sectionSize_);
        le::store32(f, section + 12, kSectionRva);
        le::store32(f, section + 16, sectionSize_);
        le::store32(f, section + 20, kFileOffset);
        // Flags: contains code, executable, readable and writable.
        le::store32(f, section + 36, 0xE0000020);
        f.resize(kFileOffset + s.size());
        std::copy(s.begin(), s.end(), f.begin() + kFileOffset);
        return f;
    }

private:
    // Thunks follow the code, at 0x100 at the earliest, so that code can
    // refer to them while it is being written.
    uint32_t ThunksRva() const
    {
        // E.g. 0x1A3 bytes of code round to 0x1B0, giving RVA 0x11B0; 0x40 bytes give the 0x100
        // floor, RVA 0x1100.
        return kSectionRva + std::max<uint32_t>(0x100, uint32_t((code.size() + 15) / 16 * 16));
    }

    std::vector<uint32_t> slotRvas_;
    // Only Build updates this, so SizeOfImage assumes one page until then.
    uint32_t sectionSize_ = 0x1000;
};

} // namespace emutest
