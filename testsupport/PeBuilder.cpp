#include "testsupport/PeBuilder.h"

#include <cstring>

#include "bytes/LittleEndian.h"

namespace factory {

namespace {

constexpr uint32_t kLfanew = 0x80;
constexpr uint32_t kOptionalHeaderSize = 0xE0; // PE32 with 16 directories
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirIat = 12;

// The customary real-mode stub: prints its message and exits.
const uint8_t kDosStub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
const char kDosMessage[] = "This program cannot be run in DOS mode.\r\r\n$";

} // namespace

uint32_t alignUp(uint32_t x, uint32_t a)
{
    return (x + a - 1) & ~(a - 1);
}

PeBuilder::PeBuilder(const PeOptions& options) : options_(options)
{
}

uint32_t PeBuilder::nextRva() const
{
    if (sections_.empty())
        return alignUp(options_.sizeOfHeaders, options_.sectionAlignment);
    const Section& last = sections_.back();
    return last.rva + alignUp(last.virtualSize, options_.sectionAlignment);
}

uint32_t PeBuilder::nextFileOffset() const
{
    if (sections_.empty())
        return alignUp(options_.sizeOfHeaders, options_.fileAlignment);
    const Section& last = sections_.back();
    return last.fileOffset + static_cast<uint32_t>(last.data.size());
}

size_t PeBuilder::addSection(const std::string& name, uint32_t rawSize, uint32_t characteristics, uint32_t virtualSize)
{
    Section s;
    s.name = name.substr(0, 8);
    s.rva = nextRva();
    s.fileOffset = nextFileOffset();
    s.virtualSize = virtualSize ? virtualSize : rawSize;
    s.characteristics = characteristics;
    s.data.assign(alignUp(rawSize, options_.fileAlignment), 0);
    sections_.push_back(std::move(s));
    return sections_.size() - 1;
}

size_t PeBuilder::addImportSection(const std::string& name, const std::vector<PeImport>& imports)
{
    // Layout: descriptors (+ a zero one), then per DLL its lookup list and
    // address list (each zero-terminated), then hint/name entries and names.
    const uint32_t descriptors = static_cast<uint32_t>((imports.size() + 1) * 20);
    uint32_t lists = 0;
    uint32_t names = 0;
    for (const PeImport& imp : imports) {
        lists += static_cast<uint32_t>(2 * 4 * (imp.functions.size() + 1));
        names += static_cast<uint32_t>(alignUp(static_cast<uint32_t>(imp.dll.size() + 1), 2));
        for (const std::string& f : imp.functions)
            names += alignUp(static_cast<uint32_t>(2 + f.size() + 1), 2);
    }
    const uint32_t iatSize = lists / 2;
    const size_t idx = addSection(name, descriptors + lists + names, kSectionData);
    Section& s = sections_[idx];
    std::vector<uint8_t>& d = s.data;

    // All address lists sit together, so one IAT directory covers them.
    uint32_t lookupAt = descriptors;
    uint32_t iatAt = descriptors + lists / 2;
    uint32_t nameAt = descriptors + lists;
    const uint32_t iatStart = iatAt;
    for (size_t i = 0; i < imports.size(); ++i) {
        const PeImport& imp = imports[i];
        const uint32_t desc = static_cast<uint32_t>(i * 20);
        le::store32(d, desc + 0, s.rva + lookupAt);
        le::store32(d, desc + 12, s.rva + nameAt);
        le::store32(d, desc + 16, s.rva + iatAt);
        std::memcpy(&d[nameAt], imp.dll.c_str(), imp.dll.size() + 1);
        nameAt += alignUp(static_cast<uint32_t>(imp.dll.size() + 1), 2);
        for (const std::string& f : imp.functions) {
            le::store32(d, lookupAt, s.rva + nameAt);
            le::store32(d, iatAt, s.rva + nameAt);
            importSlots_.push_back({f, s.rva + iatAt});
            std::memcpy(&d[nameAt + 2], f.c_str(), f.size() + 1);
            nameAt += alignUp(static_cast<uint32_t>(2 + f.size() + 1), 2);
            lookupAt += 4;
            iatAt += 4;
        }
        lookupAt += 4;
        iatAt += 4;
    }
    setDataDirectory(kDirImport, s.rva, descriptors);
    setDataDirectory(kDirIat, s.rva + iatStart, iatSize);
    return idx;
}

uint32_t PeBuilder::importSlotRva(const std::string& function) const
{
    for (const Slot& slot : importSlots_)
        if (slot.function == function)
            return slot.rva;
    return 0;
}

void PeBuilder::setDataDirectory(uint32_t index, uint32_t rva, uint32_t size)
{
    directories_[index][0] = rva;
    directories_[index][1] = size;
}

std::vector<uint8_t> PeBuilder::build() const
{
    const uint32_t headerEnd = alignUp(options_.sizeOfHeaders, options_.fileAlignment);
    std::vector<uint8_t> out(headerEnd, 0);

    // DOS header and stub.
    out[0] = 'M';
    out[1] = 'Z';
    le::store16(out, 0x02, 0x90);   // bytes on the last page
    le::store16(out, 0x04, 3);      // pages
    le::store16(out, 0x08, 4);      // header paragraphs
    le::store16(out, 0x0C, 0xFFFF); // max extra paragraphs
    le::store16(out, 0x10, 0xB8);   // initial SP
    le::store16(out, 0x18, 0x40);   // relocation table offset
    le::store32(out, 0x3C, kLfanew);
    std::memcpy(&out[0x40], kDosStub, sizeof kDosStub);
    std::memcpy(&out[0x40 + sizeof kDosStub], kDosMessage, sizeof kDosMessage - 1);

    // File header.
    const uint32_t pe = kLfanew;
    le::store32(out, pe, 0x00004550);
    le::store16(out, pe + 4, options_.machine);
    le::store16(out, pe + 6, static_cast<uint16_t>(sections_.size()));
    le::store32(out, pe + 8, options_.timeDateStamp);
    le::store16(out, pe + 20, static_cast<uint16_t>(kOptionalHeaderSize));
    le::store16(out, pe + 22, options_.characteristics);

    uint32_t sizeOfCode = 0;
    uint32_t sizeOfData = 0;
    for (const Section& s : sections_) {
        if (s.characteristics & 0x20)
            sizeOfCode += static_cast<uint32_t>(s.data.size());
        else
            sizeOfData += static_cast<uint32_t>(s.data.size());
    }
    const uint32_t sizeOfImage =
        sections_.empty() ? alignUp(options_.sizeOfHeaders, options_.sectionAlignment) : nextRva();

    // Optional header (PE32).
    const uint32_t oh = pe + 24;
    le::store16(out, oh + 0, 0x10B);
    out[oh + 2] = options_.linkerMajor;
    out[oh + 3] = options_.linkerMinor;
    le::store32(out, oh + 4, sizeOfCode);
    le::store32(out, oh + 8, sizeOfData);
    le::store32(out, oh + 16, entryRva_);
    le::store32(out, oh + 20, baseOfCode_);
    le::store32(out, oh + 24, baseOfData_);
    le::store32(out, oh + 28, options_.imageBase);
    le::store32(out, oh + 32, options_.sectionAlignment);
    le::store32(out, oh + 36, options_.fileAlignment);
    le::store16(out, oh + 40, 4); // operating system version 4.0
    le::store16(out, oh + 48, 4); // subsystem version 4.0
    le::store32(out, oh + 56, sizeOfImage);
    le::store32(out, oh + 60, options_.sizeOfHeaders);
    le::store16(out, oh + 68, options_.subsystem);
    le::store32(out, oh + 72, 0x100000); // stack reserve
    le::store32(out, oh + 76, 0x1000);   // stack commit
    le::store32(out, oh + 80, 0x100000); // heap reserve
    le::store32(out, oh + 84, 0x1000);   // heap commit
    le::store32(out, oh + 92, 16);
    for (uint32_t i = 0; i < 16; ++i) {
        le::store32(out, oh + 96 + 8 * i, directories_[i][0]);
        le::store32(out, oh + 100 + 8 * i, directories_[i][1]);
    }

    // Section table.
    uint32_t at = oh + kOptionalHeaderSize;
    for (const Section& s : sections_) {
        std::memcpy(&out[at], s.name.data(), s.name.size());
        le::store32(out, at + 8, s.virtualSize);
        le::store32(out, at + 12, s.rva);
        le::store32(out, at + 16, static_cast<uint32_t>(s.data.size()));
        le::store32(out, at + 20, s.data.empty() ? 0 : s.fileOffset);
        le::store32(out, at + 36, s.characteristics);
        at += 40;
    }

    for (const Section& s : sections_)
        out.insert(out.end(), s.data.begin(), s.data.end());
    out.insert(out.end(), overlay_.begin(), overlay_.end());
    return out;
}

} // namespace factory
