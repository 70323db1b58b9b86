// The import descriptors of the image and the names their thunks point to.

#include <cstring>
#include <new>

#include "pe/PeImage.h"

namespace {

// Thunk and name addresses are computed in 64 bits and compared with this value, so an address
// past the 32-bit RVA range is rejected instead of wrapping.
constexpr uint64_t kLastRva = 0xFFFFFFFF;
// Names are read at most this many bytes at a time; see importName for the size the buffer needs.
constexpr uint32_t kMaxName = 255;
// 204 descriptors of 20 bytes take 4080 bytes, which keeps a block within 4096.
constexpr uint32_t kDescriptorsPerBlock = 204; // within one 4 KiB window

} // namespace

// Uses OriginalFirstThunk only when it points between the end of the headers and SizeOfImage;
// otherwise it falls back to FirstThunk.
uint32_t PeImage::thunkListOf(const pe::ImageImportDescriptor& d) const
{
    const pe::ImageOptionalHeader64& oh = ntHeaders_.OptionalHeader;
    if (d.OriginalFirstThunk >= oh.SizeOfHeaders && d.OriginalFirstThunk < oh.SizeOfImage)
        return d.OriginalFirstThunk;
    return d.FirstThunk;
}

bool PeImage::buildImports()
{
    if (importsBuilt_)
        return true;
    // Only a complete model can be walked.
    if (error_ != kErrorNone || !imageStream_)
        return false;
    const uint32_t directory = ntHeaders_.OptionalHeader.DataDirectory[pe::kDirectoryImport].VirtualAddress;
    if (directory == 0)
        return false;

    // The stream position is saved here and restored on every exit path, so callers see it
    // unchanged.
    const uint64_t saved = file_->tell();
    const auto restore = [&] { return file_->seek(int64_t(saved), streams::SeekSet) != streams::kInvalidPosition; };
    const uint32_t thunkSize = isPE32_ ? 4 : 8;
    uint32_t counted = 0; // thunks of every descriptor so far
    // The descriptors are read a block at a time: read one by one, between
    // the reads of their thunk lists, each would reload the file window.
    pe::ImageImportDescriptor block[kDescriptorsPerBlock];
    uint32_t inBlock = 0;
    uint32_t next = 0;
    // at is 64-bit, so stepping past 0xFFFFFFFF is detected instead of wrapping to a low RVA. The
    // limit on counted ends the walk across all descriptors.
    for (uint64_t at = directory; counted < kMaxCountedImportNames; at += sizeof(pe::ImageImportDescriptor)) {
        if (next == inBlock) {
            next = 0;
            // readAtRva may deliver fewer bytes than asked; the division drops a partial
            // descriptor. For example, 50 bytes gives 2 descriptors. Getting no whole descriptor
            // counts as a failure.
            const uint32_t got = at > kLastRva ? kNone : readAtRva(block, sizeof block, uint32_t(at));
            inBlock = got == kNone ? 0 : got / uint32_t(sizeof(pe::ImageImportDescriptor));
            if (inBlock == 0) {
                restore();
                return fail(kErrorRead);
            }
        }
        const pe::ImageImportDescriptor d = block[next++];
        // Either field being zero marks the end of the list.
        if (d.Name == 0 || d.FirstThunk == 0)
            break;

        // The thunk count starts at 0 and is raised by the loop below.
        ImportEntry entry{d, this, thunkListOf(d), 0};
        for (uint64_t thunk = entry.thunkList; counted < kMaxCountedImportNames; thunk += thunkSize) {
            uint64_t value = 0;
            // Every thunk up to the terminating zero must be readable; otherwise the whole build
            // fails.
            if (thunk > kLastRva || readAtRva(&value, thunkSize, uint32_t(thunk)) != thunkSize) {
                restore();
                return fail(kErrorRead);
            }
            if (value == 0)
                break;
            ++entry.thunkCount;
            ++counted;
        }
        try {
            imports_.push_back(entry);
        } catch (const std::bad_alloc&) {
            restore();
            return fail(kErrorInternal);
        }
        // At kMaxImports descriptors the list is marked truncated and the call fails with
        // kErrorFormat.
        if (imports_.size() >= kMaxImports) {
            importsTruncated_ = true;
            restore();
            return fail(kErrorFormat);
        }
    }
    if (!restore())
        return fail(kErrorRead);
    importsBuilt_ = true;
    return true;
}

uint64_t ImportEntry::importThunk(uint32_t index)
{
    // A one-entry cache, so importName and repeated lookups of the same index read the file only
    // once.
    if (index == cachedIndex)
        return cachedThunk;
    const uint32_t thunkSize = image->isPE32() ? 4 : 8;
    // For example, with a PE32+ thunk list at 0x3000, index 5 reads at 0x3000 + 5*8 = 0x3028.
    const uint64_t at = uint64_t(thunkList) + uint64_t(index) * thunkSize;
    uint64_t value = 0;
    if (at > kLastRva || image->readAtRva(&value, thunkSize, uint32_t(at)) != thunkSize)
        return ~uint64_t(0);
    cachedIndex = index;
    cachedThunk = value;
    return value;
}

uint32_t ImportEntry::importName(uint32_t index, char* buf)
{
    const uint64_t thunk = importThunk(index);
    // An import by ordinal has no name.
    const uint64_t ordinalFlag = image->isPE32() ? 0x80000000u : 0x8000000000000000u;
    if (thunk == ~uint64_t(0) || (thunk & ordinalFlag) != 0)
        return PeImage::kNone;
    // Only the low 32 bits form the RVA. The 2 skips the hint word that comes before the name.
    const uint64_t at = (thunk & 0xFFFFFFFFu) + 2; // past the hint
    if (at > kLastRva)
        return PeImage::kNone;
    // buf must hold kMaxName + 1 bytes, because a name without a NUL within 255 bytes gets its
    // terminator written at buf[got].
    const uint32_t got = image->readAtRva(buf, kMaxName, uint32_t(at));
    if (got == PeImage::kNone)
        return PeImage::kNone;
    const void* nul = std::memchr(buf, 0, got);
    // The returned length excludes the terminator; a name cut at 255 bytes gives length 255.
    const uint32_t length = nul ? uint32_t(static_cast<const char*>(nul) - buf) : got;
    buf[length] = '\0';
    return length;
}
