#pragma once
// Builds PE32 images byte by byte: the DOS header with its stub program, the
// PE header with a PE32 optional header and sixteen data directories, and the
// section table and raw data. Sections are laid out in the order they are
// added, each at the next section-aligned address and the next file-aligned
// offset, so a section's RVA and file offset are known as soon as it is
// added and its contents can refer to them. An import section can be
// generated from DLL and function names.

#include <cstdint>
#include <string>
#include <vector>

namespace factory {

struct PeImport {
    std::string dll;                    // e.g. "kernel32.dll"
    std::vector<std::string> functions; // imported by name (hint 0)
};

struct PeOptions {
    uint32_t imageBase = 0x400000;
    uint32_t sectionAlignment = 0x1000;
    uint32_t fileAlignment = 0x200;
    uint32_t sizeOfHeaders = 0x400;
    uint32_t timeDateStamp = 0;
    uint16_t subsystem = 2; // 2 GUI, 3 console
    uint16_t characteristics = 0x010F;
    uint16_t machine = 0x014C;
    uint8_t linkerMajor = 6;
    uint8_t linkerMinor = 0;
};

// Section characteristics used by the factory.
constexpr uint32_t kSectionCode = 0x60000020;      // code, execute, read
constexpr uint32_t kSectionData = 0xC0000040;      // initialised data, read, write
constexpr uint32_t kSectionReadOnly = 0x40000040;  // initialised data, read
constexpr uint32_t kSectionCodeWrite = 0xE0000020; // code, execute, read, write

class PeBuilder {
public:
    explicit PeBuilder(const PeOptions& options = PeOptions());

    // Adds a section whose raw size is rawSize rounded up to the file
    // alignment (zero-filled) and whose virtual size is virtualSize, or the
    // unrounded raw size when virtualSize is 0. Returns its index.
    size_t addSection(const std::string& name, uint32_t rawSize, uint32_t characteristics, uint32_t virtualSize = 0);
    // Adds a section holding an import directory for the given names and
    // points the import and import-address-table directories at it.
    size_t addImportSection(const std::string& name, const std::vector<PeImport>& imports);

    uint32_t sectionRva(size_t i) const { return sections_[i].rva; }
    uint32_t sectionFileOffset(size_t i) const { return sections_[i].fileOffset; }
    uint32_t sectionRawSize(size_t i) const { return static_cast<uint32_t>(sections_[i].data.size()); }
    std::vector<uint8_t>& sectionData(size_t i) { return sections_[i].data; }
    // Address of the import-address-table slot of a function added by
    // addImportSection (0 when it was not imported).
    uint32_t importSlotRva(const std::string& function) const;

    void setEntryPoint(uint32_t rva) { entryRva_ = rva; }
    void setBaseOfCode(uint32_t rva) { baseOfCode_ = rva; }
    void setBaseOfData(uint32_t rva) { baseOfData_ = rva; }
    void setDataDirectory(uint32_t index, uint32_t rva, uint32_t size);
    // Bytes appended after the last section (not mapped).
    void setOverlay(std::vector<uint8_t> bytes) { overlay_ = std::move(bytes); }

    const PeOptions& options() const { return options_; }
    // The RVA and the file offset the next added section would get.
    uint32_t nextRva() const;
    uint32_t nextFileOffset() const;

    std::vector<uint8_t> build() const;

private:
    struct Section {
        std::string name;
        uint32_t rva;
        uint32_t fileOffset;
        uint32_t virtualSize;
        uint32_t characteristics;
        std::vector<uint8_t> data;
    };
    struct Slot {
        std::string function;
        uint32_t rva;
    };

    PeOptions options_;
    std::vector<Section> sections_;
    std::vector<Slot> importSlots_;
    uint32_t directories_[16][2] = {};
    uint32_t entryRva_ = 0;
    uint32_t baseOfCode_ = 0;
    uint32_t baseOfData_ = 0;
    std::vector<uint8_t> overlay_;
};

uint32_t alignUp(uint32_t x, uint32_t a);

} // namespace factory
