/*
 * Constructs a PeImage by running the header, section and image steps in order, and provides small
 * accessors over the parsed result, including a narrowed PE32 copy of the headers.
 */
#include "pe/PeImage.h"

#include <cstring>

// The && chain stops at the first step that fails. Each step relies on the previous one; for
// example, buildImage reads sections_, which exists only after parseSections.
PeImage::PeImage(streams::IStream* file, uint32_t /*ignored*/) : file_(file)
{
    if (file_ && parseHeaders() && parseSections())
        buildImage();
}

PeImage::~PeImage() = default;

// Keeps only the first error code, so a later failure cannot hide its cause. It always returns
// false, so callers can write return fail(code).
bool PeImage::fail(int32_t code)
{
    if (error_ == kErrorNone)
        error_ = code;
    return false;
}

// Builds the PE32 layout from the stored PE32+ form. ImageBase and the stack and heap sizes keep
// their low 32 bits; for example, 0x140000000 becomes 0x40000000.
pe::ImageNtHeaders32& PeImage::ntHeaders32(pe::ImageNtHeaders32& out) const
{
    const pe::ImageOptionalHeader64& in = ntHeaders_.OptionalHeader;
    pe::ImageOptionalHeader32& o = out.OptionalHeader;
    out.Signature = ntHeaders_.Signature;
    out.FileHeader = ntHeaders_.FileHeader;
    o.Magic = in.Magic;
    o.MajorLinkerVersion = in.MajorLinkerVersion;
    o.MinorLinkerVersion = in.MinorLinkerVersion;
    o.SizeOfCode = in.SizeOfCode;
    o.SizeOfInitializedData = in.SizeOfInitializedData;
    o.SizeOfUninitializedData = in.SizeOfUninitializedData;
    o.AddressOfEntryPoint = in.AddressOfEntryPoint;
    o.BaseOfCode = in.BaseOfCode;
    // For a PE32+ image this holds BaseOfCode, because parseHeaders stores that in baseOfData_
    // when there is no BaseOfData.
    o.BaseOfData = baseOfData_;
    o.ImageBase = uint32_t(in.ImageBase);
    o.SectionAlignment = in.SectionAlignment;
    o.FileAlignment = in.FileAlignment;
    o.MajorOperatingSystemVersion = in.MajorOperatingSystemVersion;
    o.MinorOperatingSystemVersion = in.MinorOperatingSystemVersion;
    o.MajorImageVersion = in.MajorImageVersion;
    o.MinorImageVersion = in.MinorImageVersion;
    o.MajorSubsystemVersion = in.MajorSubsystemVersion;
    o.MinorSubsystemVersion = in.MinorSubsystemVersion;
    o.Win32VersionValue = in.Win32VersionValue;
    o.SizeOfImage = in.SizeOfImage;
    o.SizeOfHeaders = in.SizeOfHeaders;
    o.CheckSum = in.CheckSum;
    o.Subsystem = in.Subsystem;
    o.DllCharacteristics = in.DllCharacteristics;
    o.SizeOfStackReserve = uint32_t(in.SizeOfStackReserve);
    o.SizeOfStackCommit = uint32_t(in.SizeOfStackCommit);
    o.SizeOfHeapReserve = uint32_t(in.SizeOfHeapReserve);
    o.SizeOfHeapCommit = uint32_t(in.SizeOfHeapCommit);
    o.LoaderFlags = in.LoaderFlags;
    o.NumberOfRvaAndSizes = in.NumberOfRvaAndSizes;
    // Both arrays hold kNumberOfDirectories entries of the same type, so a flat copy fits.
    std::memcpy(o.DataDirectory, in.DataDirectory, sizeof o.DataDirectory);
    return out;
}

// The array holds sectionCount_ + 1 entries, so index sectionCount_ is still valid and index 0 is
// the headers entry.
SectionEntry* PeImage::section(uint32_t i)
{
    if (!sections_ || i > sectionCount_)
        return nullptr;
    return &sections_[i];
}

// Entry 0 of rawSections_ stays zero-filled from calloc and is never given a stored section, so it
// is refused here.
const SectionEntry* PeImage::rawSection(uint32_t i) const
{
    if (!rawSections_ || i == 0 || i > sectionCount_)
        return nullptr;
    return &rawSections_[i];
}
