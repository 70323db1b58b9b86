#pragma once
// A Portable Executable file read through a stream and validated with the
// rules of the Windows image loader: its headers, a normalised section table
// (entry 0 stands for the headers), the image as mapped in memory, the
// conversions between relative virtual addresses (RVAs) and file offsets,
// and the import descriptors.
//
// The constructor does all the parsing; afterwards error() tells whether the
// file is a usable image (0) or why not. Conversions answer 0xFFFFFFFF when
// there is no answer.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Sentinels.h"
#include "pe/ImportEntry.h"
#include "pe/PeFormat.h"
#include "pe/SectionEntry.h"
#include "streams/CStreamChain.h"
#include "streams/IStream.h"

class PeImage {
public:
    static constexpr int32_t kErrorNone = 0;
    static constexpr int32_t kErrorRead = 1;        // read failure or no "MZ"
    static constexpr int32_t kErrorFormat = 2;      // no PE signature or a loader rule broken
    static constexpr int32_t kErrorUnsupported = 3; // unknown magic or machine
    static constexpr int32_t kErrorInternal = 4;    // step repeated or allocation failure
    static constexpr uint32_t kNone = kNotFound;
    static constexpr uint32_t kMaxImports = 100000;
    // The emulator maps at most 0x1200 import names and leaves an image with
    // more unattached: counting stops at one more, over all descriptors, so
    // that thunk lists shared by many descriptors cost nothing beyond it.
    static constexpr uint32_t kMaxCountedImportNames = 0x1200 + 1;

    // Parses `file` (not owned; it must outlive the image). The second word
    // is ignored.
    explicit PeImage(streams::IStream* file, uint32_t ignored = 0);
    ~PeImage();
    PeImage(const PeImage&) = delete;
    PeImage& operator=(const PeImage&) = delete;

    int32_t error() const { return error_; }
    bool isPE32() const { return isPE32_; }
    streams::IStream* file() const { return file_; }
    const pe::ImageDosHeader& dosHeader() const { return dosHeader_; }
    // Always in the PE32+ layout; a PE32 header is widened.
    const pe::ImageNtHeaders64& ntHeaders() const { return ntHeaders_; }
    // BaseOfData of a PE32 header; BaseOfCode for PE32+.
    uint32_t baseOfData() const { return baseOfData_; }
    bool lowAlignment() const { return lowAlignment_; }
    // Sections 1..numberOfSections() follow entry 0; 0 before the table exists.
    uint32_t numberOfSections() const { return sections_ ? sectionCount_ : 0; }
    // The mapped image from RVA 0 (null until built).
    streams::CStreamChain* imageStream() const { return imageStream_.get(); }
    std::vector<ImportEntry>& imports() { return imports_; }
    bool importsTruncated() const { return importsTruncated_; }

    // The headers in the PE32 layout (64-bit fields cut to their low half).
    pe::ImageNtHeaders32& ntHeaders32(pe::ImageNtHeaders32& out) const;
    // Entry i of the normalised table for i <= numberOfSections(), else null.
    SectionEntry* section(uint32_t i);
    // Section i (1..numberOfSections()) exactly as stored in the file, else null.
    const SectionEntry* rawSection(uint32_t i) const;

    uint32_t rvaToOffset(int32_t rva);
    uint32_t offsetToRva(uint32_t offset);
    uint32_t sectionOfRva(int32_t rva);
    // Reads len bytes of the mapped image at rva from the file, zeros where
    // an entry has no file bytes; stops at a gap or the end of the table.
    // Returns the count delivered, or 0xFFFFFFFF.
    uint32_t readAtRva(void* buf, uint32_t len, uint32_t rva);

    // Collects the import descriptors; false without error when there is no
    // import directory, true at once when already built.
    bool buildImports();

private:
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    using SectionArray = std::unique_ptr<SectionEntry[], FreeDeleter>;

    // The three steps of construction; each records the first failure.
    bool parseHeaders();
    bool parseSections();
    bool buildImage();
    bool normaliseLowAlignment(uint64_t fileSize);
    bool normaliseNormalAlignment(uint64_t fileSize);
    bool rereadDataDirectories();

    // Index of the first entry whose VirtualAddress is not below rva, or
    // sectionCount_ + 1 when there is none.
    uint32_t firstEntryNotBelow(uint32_t rva) const;
    // From entry i at exactly rva, skips entries without file bytes that are
    // followed by another entry at the same address.
    uint32_t skipEmptyAt(uint32_t i, uint32_t rva) const;
    uint32_t thunkListOf(const pe::ImageImportDescriptor& d) const;
    bool fail(int32_t code);

    bool headersParsed_ = false;
    bool sectionsParsed_ = false;
    bool imageBuilt_ = false;
    bool isPE32_ = false;
    streams::IStream* file_;
    std::unique_ptr<streams::CStreamChain> imageStream_;
    uint32_t cachedStart_ = 0;
    uint32_t cachedEnd_ = 0;
    int32_t cachedIndex_ = -1;
    int32_t error_ = kErrorNone;
    pe::ImageDosHeader dosHeader_ = {};
    pe::ImageNtHeaders64 ntHeaders_ = {};
    uint32_t baseOfData_ = 0;
    SectionArray sections_;
    SectionArray rawSections_;
    uint32_t sectionCount_ = 0;
    bool lowAlignment_ = false;
    std::vector<ImportEntry> imports_;
    bool importsTruncated_ = false;
    bool importsBuilt_ = false;
};
