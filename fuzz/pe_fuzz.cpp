// The PE image parser on whole files: the input is written to a file and
// read through the same window-buffered stream the variant handlers use;
// every query of the parsed model is then asked with addresses taken from
// the image itself and from the input.

#include <cstddef>
#include <cstdint>

#include "FuzzScratch.h"
#include "bytes/LittleEndian.h"
#include "pe/PeImage.h"
#include "streams/GenericBufferedStream.h"

namespace {

uint32_t wordAt(const uint8_t* data, size_t size, size_t at)
{
    // Yields 0 when fewer than four bytes remain; e.g. size 6 with at 3 needs 7 bytes and gives 0.
    return at + 4 <= size ? le::load32(data + at) : 0;
}

void probeAddresses(PeImage& image, uint32_t rva)
{
    uint8_t buf[0x300];
    image.rvaToOffset(static_cast<int32_t>(rva));
    image.sectionOfRva(static_cast<int32_t>(rva));
    const uint32_t offset = image.rvaToOffset(static_cast<int32_t>(rva));
    if (offset != PeImage::kNone)
        image.offsetToRva(offset);
    // The RVA is also tried as a file offset, so offsetToRva sees arbitrary values.
    image.offsetToRva(rva);
    const uint32_t got = image.readAtRva(buf, sizeof buf, rva);
    // A count larger than buf means the read wrote past the 0x300-byte buffer.
    if (got != PeImage::kNone && got > sizeof buf)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Scratch& scratch = fuzz::Scratch::instance();
    const std::wstring path = scratch.writeInput(data, size, "image.bin");

    // The buffered stream reads the file through this 4 KiB stack window.
    uint8_t window[4096];
    streams::BufferSpec buffer{window, sizeof window};
    streams::FileSpec fileSpec{path.c_str(), streams::FileSpec::OpenReadOnly};
    streams::BufferedFile file(&buffer, 0, 0, &fileSpec);
    if (file.getError() != 0)
        return 0;

    PeImage image(&file);
    if (image.error() != 0)
        return 0;

    pe::ImageNtHeaders32 headers32;
    image.ntHeaders32(headers32);
    const auto& nt = image.ntHeaders();
    const uint32_t n = image.numberOfSections();
    // Goes two indices past the last section; with n = 3, indices 3 and 4 reach section() and
    // rawSection() out of range.
    for (uint32_t i = 0; i <= n + 1; ++i) {
        if (SectionEntry* s = image.section(i)) {
            probeAddresses(image, s->VirtualAddress);
            // A VirtualSize of 0 gives the byte just before the section, e.g. 0x1000 → 0xFFF.
            probeAddresses(image, s->VirtualAddress + s->VirtualSize - 1);
            probeAddresses(image, s->VirtualAddress + s->SizeOfRawData);
            image.offsetToRva(s->PointerToRawData);
        }
        image.rawSection(i);
    }
    probeAddresses(image, nt.OptionalHeader.AddressOfEntryPoint);
    probeAddresses(image, nt.OptionalHeader.BaseOfCode);
    probeAddresses(image, nt.OptionalHeader.SizeOfImage - 1);
    probeAddresses(image, 0x80000000u);
    // The word in the middle of the input, as an address the image itself does not supply.
    probeAddresses(image, wordAt(data, size, size / 2));

    // The mapped image, read piece by piece across its gaps and fillers.
    if (streams::CStreamChain* mapped = image.imageStream()) {
        uint8_t chunk[0x1000];
        const uint64_t total = mapped->size();
        // Reads 4 KiB chunks up to 0x40000 bytes, i.e. at most 64 reads, which bounds the time
        // spent on large images.
        for (uint64_t at = 0; at < total && at < 0x40000; at += sizeof chunk)
            mapped->readAt(chunk, sizeof chunk, static_cast<int64_t>(at));
        // This chunk starts 8 bytes before the end, so most of it lies past the stream.
        if (total > 8)
            mapped->readAt(chunk, sizeof chunk, static_cast<int64_t>(total - 8));
    }

    if (image.buildImports()) {
        char name[256];
        uint32_t asked = 0;
        for (ImportEntry& entry : image.imports()) {
            // asked counts thunks across all entries, capping the total at 2000.
            for (uint32_t t = 0; t < entry.thunkCount && asked < 2000; ++t, ++asked) {
                entry.importThunk(t);
                const uint32_t len = entry.importName(t, name);
                // 0xFFFFFFFF means no name. Otherwise the name must fit the 256-byte buffer with
                // its terminator at name[len].
                if (len != 0xFFFFFFFF && (len > 255 || name[len] != 0))
                    __builtin_trap();
            }
        }
    }
    return 0;
}
