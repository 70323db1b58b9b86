// The header step: DOS header, PE signature, file header and optional
// header, checked as the image loader checks them.

#include <algorithm>
#include <cstring>

#include "pe/PeAlign.h"
#include "pe/PeImage.h"

namespace {

// Copies a PE32 optional header into the PE32+ layout.
void widen(const pe::ImageOptionalHeader32& in, pe::ImageOptionalHeader64& o)
{
    // The two layouts place fields after BaseOfCode at different offsets, so a field-by-field copy
    // is needed. DataDirectory is left to parseHeaders, which clears and reads it separately.
    o.Magic = in.Magic;
    o.MajorLinkerVersion = in.MajorLinkerVersion;
    o.MinorLinkerVersion = in.MinorLinkerVersion;
    o.SizeOfCode = in.SizeOfCode;
    o.SizeOfInitializedData = in.SizeOfInitializedData;
    o.SizeOfUninitializedData = in.SizeOfUninitializedData;
    o.AddressOfEntryPoint = in.AddressOfEntryPoint;
    o.BaseOfCode = in.BaseOfCode;
    // Zero-extended from 32 bits; the same holds for the four stack and heap sizes below.
    o.ImageBase = in.ImageBase;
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
    o.SizeOfStackReserve = in.SizeOfStackReserve;
    o.SizeOfStackCommit = in.SizeOfStackCommit;
    o.SizeOfHeapReserve = in.SizeOfHeapReserve;
    o.SizeOfHeapCommit = in.SizeOfHeapCommit;
    o.LoaderFlags = in.LoaderFlags;
    o.NumberOfRvaAndSizes = in.NumberOfRvaAndSizes;
}

} // namespace

bool PeImage::parseHeaders()
{
    // A second call counts as an internal error rather than a re-parse.
    if (headersParsed_)
        return fail(kErrorInternal);
    headersParsed_ = true;

    // A short read and a wrong signature both count as a read failure, so a non-"MZ" file gets
    // kErrorRead.
    if (file_->readAt(&dosHeader_, sizeof dosHeader_, 0) != int32_t(sizeof dosHeader_) ||
        dosHeader_.e_magic != pe::kDosSignature)
        return fail(kErrorRead);
    // An offset, never negative: a value with the top bit set lies past any file.
    const int64_t lfanew = uint32_t(dosHeader_.e_lfanew);

    // Only the signature and file header are read first, because the magic that picks the optional
    // header layout comes after them.
    if (file_->readAt(&ntHeaders_, pe::kNtPrefix, lfanew) != int32_t(pe::kNtPrefix))
        return fail(kErrorRead);
    if (ntHeaders_.Signature != pe::kNtSignature)
        return fail(kErrorFormat);

    // The magic sits at the start of the optional header, at lfanew + 24.
    uint16_t magic = 0;
    if (file_->readAt(&magic, sizeof magic, lfanew + pe::kNtPrefix) != int32_t(sizeof magic))
        return fail(kErrorRead);
    if (magic == pe::kMagicPe32)
        isPE32_ = true;
    else if (magic == pe::kMagicPe32Plus)
        isPE32_ = false;
    else
        return fail(kErrorUnsupported);

    const pe::ImageFileHeader& fh = ntHeaders_.FileHeader;
    if (fh.Machine != pe::kMachineI386 && fh.Machine != pe::kMachineAmd64)
        return fail(kErrorUnsupported);
    // With no optional header there is nothing to take alignment or the image size from.
    if (fh.SizeOfOptionalHeader == 0)
        return fail(kErrorFormat);

    // The fixed part, read into the header of its own layout.
    const uint32_t fixed = isPE32_ ? pe::kNtFixedPart32 : pe::kNtFixedPart64;
    // The union is large enough for either layout and is cleared first, so bytes that a short read
    // does not deliver stay zero.
    union {
        pe::ImageNtHeaders32 h32;
        pe::ImageNtHeaders64 h64;
    } raw;
    std::memset(&raw, 0, sizeof raw);
    int32_t got = 0;
    // An e_lfanew below 64 puts the NT headers inside the DOS header; the file may then end early.
    if (lfanew < int64_t(sizeof(pe::ImageDosHeader))) {
        // Headers overlapping the DOS header: the loader takes what the file
        // holds, the rest reads as zeros.
        got = file_->readAt(&raw, fixed, lfanew);
        if (got < 0)
            return fail(kErrorRead);
    } else {
        // The declared optional header must cover the fixed part. For example, PE32 needs
        // SizeOfOptionalHeader of at least 120 - 24 = 96.
        if (uint32_t(fh.SizeOfOptionalHeader) + pe::kNtPrefix < fixed)
            return fail(kErrorFormat);
        got = file_->readAt(&raw, fixed, lfanew);
        if (got != int32_t(fixed))
            return fail(kErrorRead);
    }

    pe::ImageOptionalHeader64& oh = ntHeaders_.OptionalHeader;
    if (isPE32_) {
        widen(raw.h32.OptionalHeader, oh);
        baseOfData_ = raw.h32.OptionalHeader.BaseOfData;
    } else {
        oh = raw.h64.OptionalHeader;
        // PE32+ has no BaseOfData, so BaseOfCode takes its place.
        baseOfData_ = oh.BaseOfCode;
    }
    // The fixed read did not include the directories. Clearing them makes any directory that the
    // next read does not deliver read as zero.
    std::memset(oh.DataDirectory, 0, sizeof oh.DataDirectory);

    // For overlapping headers with more than 16 directories claimed, the count is cut to what
    // remains in the file, rounding up to whole 8-byte entries. For example, a file of 200 bytes
    // with lfanew 40 and 120 bytes read leaves 40 bytes, giving (40+7)/8 = 5 directories.
    if (lfanew < int64_t(sizeof(pe::ImageDosHeader)) && oh.NumberOfRvaAndSizes > pe::kNumberOfDirectories) {
        const uint64_t end = uint64_t(lfanew) + uint64_t(got);
        const uint64_t fileSize = file_->size();
        const uint64_t room = fileSize > end ? fileSize - end : 0;
        oh.NumberOfRvaAndSizes = uint32_t(std::min<uint64_t>(pe::kNumberOfDirectories, (room + 7) / 8));
    }

    // The directories follow the fixed part; what the file lacks reads as zero.
    const uint32_t directories = std::min(oh.NumberOfRvaAndSizes, pe::kNumberOfDirectories);
    // This uses read rather than readAt, so it takes bytes from the stream's current position.
    // Only a negative result fails; a short read leaves the remaining entries zero.
    if (directories != 0 && file_->read(oh.DataDirectory, directories * sizeof(pe::ImageDataDirectory)) < 0)
        return fail(kErrorRead);

    const uint32_t fileAlign = oh.FileAlignment;
    const uint32_t sectionAlign = oh.SectionAlignment;
    if (!pe::isPowerOfTwo(fileAlign) || !pe::isPowerOfTwo(sectionAlign))
        return fail(kErrorFormat);
    // Below 512, the two alignments must be equal. Otherwise the section alignment must be at
    // least the file alignment. For example, 256/256 passes and 0x1000/0x200 passes, but
    // 0x200/0x1000 fails.
    if (fileAlign < 512 ? sectionAlign != fileAlign : sectionAlign < fileAlign)
        return fail(kErrorFormat);
    // ImageBase must be a multiple of 0x10000.
    if ((oh.ImageBase & 0xFFFF) != 0)
        return fail(kErrorFormat);
    return true;
}
