#pragma once
// Test helpers: a builder of small PE files with every header field at hand,
// and a file of given bytes in a temporary directory of the test's own,
// opened read-only through the buffered stream as the cleaner opens suspect
// files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pe/PeFormat.h"
#include "pe/SectionEntry.h"
#include "streams/GenericBufferedStream.h"

namespace petest {

// The byte every crafted file holds at offset o, unless a header covers it.
inline uint8_t patternByte(uint64_t o)
{
    return uint8_t((o * 31) ^ (o >> 8) ^ 0x5A);
}

struct TestSection {
    const char* name;
    uint32_t VirtualAddress;
    uint32_t VirtualSize;
    uint32_t PointerToRawData;
    uint32_t SizeOfRawData;
};

// A valid image by default: PE32, file alignment 0x200, section alignment
// 0x1000, sections .text [0x1000, +0x1234) from file 0x400 (0x1400 bytes)
// and .data [0x3000, +0x1800) from file 0x1800 (0x200 bytes, so a
// zero-filled tail), SizeOfImage 0x5000, 0x1A00 bytes of file.
struct TestImage {
    bool pe32 = true;
    uint16_t dosMagic = pe::kDosSignature;
    uint32_t lfanew = 0x80;
    int64_t lfanewField = -1; // a different e_lfanew in the DOS header only
    uint32_t signature = pe::kNtSignature;
    uint16_t magic = 0; // 0: the one of pe32
    uint16_t machine = pe::kMachineI386;
    int32_t sizeOfOptionalHeader = -1; // -1: the full optional header
    int32_t numberOfSections = -1;     // -1: sections.size()
    uint64_t imageBase = 0x400000;
    uint32_t sectionAlignment = 0x1000;
    uint32_t fileAlignment = 0x200;
    uint32_t sizeOfHeaders = 0x400;
    uint32_t sizeOfImage = 0x5000;
    uint32_t entryPoint = 0x1010;
    uint32_t numberOfRvaAndSizes = 16;
    pe::ImageDataDirectory directories[pe::kNumberOfDirectories] = {};
    std::vector<TestSection> sections = {
        {".text", 0x1000, 0x1234, 0x400, 0x1400},
        {".data", 0x3000, 0x1800, 0x1800, 0x200},
    };
    int64_t fileSize = -1; // -1: up to the end of the last raw range
    // Bytes placed at file offsets after everything else.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;

    uint32_t optionalHeaderSize() const
    {
        if (sizeOfOptionalHeader >= 0)
            return uint32_t(sizeOfOptionalHeader);
        return pe32 ? sizeof(pe::ImageOptionalHeader32) : sizeof(pe::ImageOptionalHeader64);
    }
    uint32_t sectionTableOffset() const { return lfanew + pe::kNtPrefix + optionalHeaderSize(); }

    std::vector<uint8_t> bytes() const
    {
        uint64_t end = std::max<uint64_t>(sizeOfHeaders, sectionTableOffset() + 40 * sections.size());
        for (const TestSection& s : sections)
            if (s.SizeOfRawData != 0 && s.PointerToRawData < 0x10000000 && s.SizeOfRawData < 0x10000000)
                end = std::max<uint64_t>(end, uint64_t(s.PointerToRawData) + s.SizeOfRawData);
        const uint64_t layout = std::max<uint64_t>(end, sectionTableOffset() + 40 * sections.size() + 0x100);
        std::vector<uint8_t> out(layout);
        for (uint64_t o = 0; o < out.size(); ++o)
            out[o] = patternByte(o);

        pe::ImageDosHeader dos = {};
        dos.e_magic = dosMagic;
        dos.e_lfanew = int32_t(lfanew);
        std::memcpy(out.data(), &dos, sizeof dos);

        pe::ImageFileHeader fh = {};
        fh.Machine = machine;
        fh.NumberOfSections = uint16_t(numberOfSections >= 0 ? numberOfSections : int32_t(sections.size()));
        fh.SizeOfOptionalHeader = uint16_t(optionalHeaderSize());
        fh.Characteristics = 0x0102;
        std::memcpy(&out[lfanew], &signature, 4);
        std::memcpy(&out[lfanew + 4], &fh, sizeof fh);
        const uint16_t m = magic != 0 ? magic : (pe32 ? pe::kMagicPe32 : pe::kMagicPe32Plus);
        if (pe32) {
            pe::ImageOptionalHeader32 oh = {};
            fill(oh, m);
            oh.ImageBase = uint32_t(imageBase);
            oh.BaseOfData = 0x3000;
            std::memcpy(&out[lfanew + pe::kNtPrefix], &oh, sizeof oh);
        } else {
            pe::ImageOptionalHeader64 oh = {};
            fill(oh, m);
            oh.ImageBase = imageBase;
            std::memcpy(&out[lfanew + pe::kNtPrefix], &oh, sizeof oh);
        }
        // The table goes where SizeOfOptionalHeader puts it, unless that
        // would overwrite the fixed part of the headers.
        const uint32_t fixedEnd = lfanew + (pe32 ? pe::kNtFixedPart32 : pe::kNtFixedPart64);
        for (size_t i = 0; i < sections.size() && sectionTableOffset() >= fixedEnd; ++i) {
            SectionEntry e = {};
            std::memcpy(e.Name, sections[i].name, strnlen(sections[i].name, sizeof e.Name));
            e.VirtualAddress = sections[i].VirtualAddress;
            e.VirtualSize = sections[i].VirtualSize;
            e.PointerToRawData = sections[i].PointerToRawData;
            e.SizeOfRawData = sections[i].SizeOfRawData;
            e.Characteristics = 0x60000020;
            std::memcpy(&out[sectionTableOffset() + 40 * i], &e, sizeof e);
        }
        if (lfanewField >= 0) {
            const int32_t field = int32_t(lfanewField);
            std::memcpy(&out[offsetof(pe::ImageDosHeader, e_lfanew)], &field, 4);
        }
        for (const auto& patch : patches) {
            if (out.size() < patch.first + patch.second.size())
                out.resize(patch.first + patch.second.size());
            std::memcpy(&out[patch.first], patch.second.data(), patch.second.size());
        }
        out.resize(fileSize >= 0 ? size_t(fileSize) : size_t(end));
        return out;
    }

    template <class Optional> void fill(Optional& oh, uint16_t m) const
    {
        oh.Magic = m;
        oh.AddressOfEntryPoint = entryPoint;
        oh.BaseOfCode = 0x1000;
        oh.SectionAlignment = sectionAlignment;
        oh.FileAlignment = fileAlignment;
        oh.MajorSubsystemVersion = 5;
        oh.SizeOfImage = sizeOfImage;
        oh.SizeOfHeaders = sizeOfHeaders;
        oh.Subsystem = 3;
        oh.SizeOfStackReserve = 0x100000;
        oh.SizeOfStackCommit = 0x1000;
        oh.SizeOfHeapReserve = 0x100000;
        oh.SizeOfHeapCommit = 0x1000;
        oh.NumberOfRvaAndSizes = numberOfRvaAndSizes;
        std::memcpy(oh.DataDirectory, directories, sizeof oh.DataDirectory);
    }
};

// A directory of the test's own under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = base / ("morbane-pe-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(candidate))
                path_ = candidate;
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Read-only buffered stream over a file, with the 4096-byte window its owner
// keeps, as the variants open suspect files.
class OpenedFile {
public:
    explicit OpenedFile(const std::filesystem::path& path) : name_(path.wstring())
    {
        streams::BufferSpec window{buffer_, sizeof buffer_};
        streams::FileSpec fileSpec;
        fileSpec.path = name_.c_str();
        fileSpec.mode = streams::FileSpec::OpenReadOnly;
        stream_ = std::make_unique<streams::BufferedFile>(&window, 0, 0, &fileSpec);
    }
    streams::BufferedFile& stream() { return *stream_; }

private:
    std::wstring name_;
    uint8_t buffer_[4096];
    std::unique_ptr<streams::BufferedFile> stream_;
};

// A file of the given bytes, opened for parsing.
class ImageFile {
public:
    explicit ImageFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes))
    {
        const auto path = dir_.path() / "image.exe";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
        file_ = std::make_unique<OpenedFile>(path);
    }
    streams::BufferedFile& stream() { return file_->stream(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    TempDir dir_;
    std::vector<uint8_t> bytes_;
    std::unique_ptr<OpenedFile> file_;
};

} // namespace petest
