// The attached image's import map, import-thunk recognition and the stubs
// that answer calls into imported functions, with the emulated allocator.

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "bytes/LittleEndian.h"
#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"
#include "streams/GenericMemoryStream.h"

using namespace emustatus;

namespace {

constexpr uint32_t kMaxNameLength = 255;
const wchar_t kVirtualAlloc[] = L"kernel32.VirtualAlloc";
const wchar_t kKernel32Prefix[] = L"kernel32.";

// Bytes as they stand in the file, one wide character each.
std::wstring Widen(const char* text, size_t length)
{
    std::wstring wide;
    wide.reserve(length);
    for (size_t i = 0; i < length; ++i)
        wide.push_back(wchar_t(static_cast<unsigned char>(text[i])));
    return wide;
}

uint32_t ThunkSlot(uint32_t address)
{
    return (address * 0x9E3779B1u) >> 26;
}

} // namespace

bool MicroEmulator::AttachImage(streams::IStream* fileStream, PeImage* imageModel)
{
    if (!fileStream || !imageModel || imageModel->error() != 0)
        return false;
    if (!imageModel->buildImports() || imageModel->error() != 0)
        return false;
    bool complete = false;
    if (!ReadImportNames(*imageModel, complete))
        return false;
    if (!complete)
        return true; // too many: the image stays unattached
    attachedFile = fileStream;
    attachedImage = imageModel;
    ForgetThunkChecks();
    return true;
}

// Until the first import thunk a run goes the same way whether the image
// is attached or not (only thunks and the stubs' allocator look at it), so
// the attachment can be settled there.
bool MicroEmulator::AttachImageDeferred(streams::IStream* fileStream, PeImage* imageModel)
{
    if (!fileStream || !imageModel || imageModel->error() != 0)
        return false;
    attachedFile = fileStream;
    attachedImage = imageModel;
    importsPending_ = true;
    ForgetThunkChecks();
    return true;
}

bool MicroEmulator::ImportsReadable()
{
    if (importsPending_) {
        importsPending_ = false;
        PeImage& imageModel = *attachedImage;
        bool complete = false;
        importsFailed_ =
            !imageModel.buildImports() || imageModel.error() != 0 || !ReadImportNames(imageModel, complete);
        if (!importsFailed_ && !complete) {
            // Too many: as AttachImage, the image is not attached.
            attachedFile = nullptr;
            attachedImage = nullptr;
        }
    }
    return !importsFailed_;
}

bool MicroEmulator::ReadImportNames(PeImage& imageModel, bool& complete)
{
    complete = false;
    const uint32_t imageBase = uint32_t(imageModel.ntHeaders().OptionalHeader.ImageBase);
    for (ImportEntry& entry : imageModel.imports()) {
        char dll[kMaxNameLength + 1] = {};
        const uint32_t got = imageModel.readAtRva(dll, kMaxNameLength, entry.descriptor.Name);
        if (got == 0 || got == PeImage::kNone)
            return false;
        const void* end = std::memchr(dll, 0, got);
        size_t length = end ? size_t(static_cast<const char*>(end) - dll) : got;
        // Only the exact lower-case extension is cut.
        const char* extension = std::strstr(dll, ".dll");
        if (extension && size_t(extension - dll) < length)
            length = size_t(extension - dll);
        const std::wstring prefix = Widen(dll, length) + L".";

        for (uint32_t i = 0; i < entry.thunkCount; ++i) {
            if (importMap.size() >= kMaxImports)
                return true;
            char function[kMaxNameLength + 1] = {};
            const uint32_t nameLength = entry.importName(i, function);
            if (nameLength == PeImage::kNone)
                return false;
            try {
                importMap[imageBase + entry.descriptor.FirstThunk + 4 * i] = prefix + Widen(function, nameLength);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
    }
    complete = true;
    return true;
}

bool MicroEmulator::ResolveImport(uint32_t address, std::wstring* name)
{
    if (address == 0 || !attachedImage || !attachedFile || (!importsPending_ && importMap.empty()))
        return false;
    const uint32_t imageBase = uint32_t(attachedImage->ntHeaders().OptionalHeader.ImageBase);
    const uint32_t offset = attachedImage->rvaToOffset(int32_t(address - imageBase));
    if (offset == PeImage::kNone)
        return false;
    // An import thunk is an indirect jump through its import slot.
    uint8_t thunk[6] = {};
    if (!ReadFileBytes(thunk, sizeof thunk, offset))
        return false;
    if (thunk[0] != 0xFF || thunk[1] != 0x25)
        return false;
    // A deferred import table is read at the first thunk; when it can't be
    // read the image could not have been attached, and the run ends.
    if (!ImportsReadable()) {
        Fail(kNoCode);
        return false;
    }
    if (!attachedImage || importMap.empty())
        return false;
    const uint32_t slot = le::load32(thunk + 2);
    const auto found = importMap.find(slot);
    if (found == importMap.end())
        return false;
    if (name)
        *name = found->second;
    return true;
}

bool MicroEmulator::ReadFileBytes(uint8_t* out, uint32_t length, uint32_t offset)
{
    // Every branch target is checked, and a file read costs a few system
    // calls: the page around the first one serves the rest.
    const uint32_t start = offset & ~(kFilePageSize - 1);
    if (filePageStart_ != start) {
        const int32_t got = attachedFile->peekAt(filePage_, kFilePageSize, start);
        filePageStart_ = start;
        filePageLength_ = got > 0 ? uint32_t(got) : 0;
    }
    if (uint64_t(offset - start) + length <= filePageLength_) {
        std::memcpy(out, filePage_ + (offset - start), length);
        return true;
    }
    return attachedFile->peekAt(out, length, offset) == int32_t(length);
}

bool MicroEmulator::IsKnownNonThunk(uint32_t address) const
{
    return address != 0 && nonThunks_[ThunkSlot(address)] == address;
}

void MicroEmulator::RememberNonThunk(uint32_t address)
{
    if (attachedImage)
        nonThunks_[ThunkSlot(address)] = address;
}

void MicroEmulator::ForgetThunkChecks()
{
    std::memset(nonThunks_, 0, sizeof nonThunks_);
    filePageStart_ = kNone;
    filePageLength_ = 0;
}

// The stub side of Branch: the call returns to the next instruction.
uint32_t MicroEmulator::CallApi(const std::wstring& name)
{
    ++apiCallCount;
    uint32_t result = kNone;
    const bool third = apiCallCount == 3;
    if (third && name == kVirtualAlloc) {
        if (Allocate(true)) {
            esp += 16;
            result = eax;
        }
    } else if (third && name.compare(0, std::wcslen(kKernel32Prefix), kKernel32Prefix) == 0) {
        if (Allocate(false))
            result = eax;
    } else {
        CallUnknownApi(name);
    }
    eip += current.length;
    eipOffset += current.length;
    return result;
}

void MicroEmulator::CallUnknownApi(const std::wstring& name)
{
    eax = 0;
}

bool MicroEmulator::Allocate(bool withArguments)
{
    eax = 0;
    uint32_t size = kDefaultAllocation;
    if (withArguments) {
        // [ESP] is the requested address (ignored), [ESP + 4] the size.
        const uint32_t requested = ReadDword(esp + 4);
        if (stepFault_)
            return false;
        eax = requested;
        esp += 4;
        size = requested == 0 ? kDefaultAllocation : std::min(requested, kMaxAllocation);
    }
    const uint32_t address = PlaceAllocation(size);
    if (address == kNone) {
        Fail(kAllocationFailed);
        return false;
    }
    auto block = std::make_unique<streams::MemoryStream>(size);
    if (block->getError() != 0 || !block->bytes()) {
        Fail(kAllocationFailed);
        return false;
    }
    // Fresh memory reads as zeros, as the system's allocation gives it.
    std::memset(block->bytes(), 0, size);
    if (!AddRegion(block.release(), size, address, true, RA_DEFAULT)) {
        Fail(kAllocationFailed);
        return false;
    }
    eax = address;
    lastAllocation = address;
    return true;
}

uint32_t MicroEmulator::PlaceAllocation(uint32_t size)
{
    if (size == 0)
        return kNone;
    if (stackRegion == kNone || stackRegion >= regions.size() || !attachedImage) {
        Fail(kAllocationFailed);
        return kNone;
    }
    if (!watermarksSet) {
        const MemoryRegion& stack = regions[stackRegion];
        stackLow = stack.base;
        stackHigh = uint64_t(stack.base) + stack.size;
        imageLow = uint32_t(attachedImage->ntHeaders().OptionalHeader.ImageBase);
        imageHigh = imageLow + attachedImage->ntHeaders().OptionalHeader.SizeOfImage;
        if (imageLow > stackHigh) {
            imageAboveStack = true;
        } else if (stackLow <= imageHigh) {
            Fail(kAllocationFailed); // the image overlaps the stack
            return kNone;
        } else {
            imageAboveStack = false;
        }
        watermarksSet = true;
    }
    // Blocks go into the gap between stack and image first, then above the
    // upper one while that stays below 2 GiB, then below the lower one.
    uint64_t& gapTop = imageAboveStack ? imageLow : stackLow;
    const uint64_t gapBottom = imageAboveStack ? stackHigh : imageHigh;
    uint64_t& upperHigh = imageAboveStack ? imageHigh : stackHigh;
    uint64_t& lowerLow = imageAboveStack ? stackLow : imageLow;
    if (gapTop - gapBottom > size) {
        gapTop -= size;
        return uint32_t(gapTop);
    }
    if (0xFFFFFFFFull - upperHigh > upperHigh) {
        const uint64_t address = upperHigh + 1;
        upperHigh += size;
        return uint32_t(address);
    }
    if (lowerLow > size) {
        lowerLow -= size;
        return uint32_t(lowerLow);
    }
    Fail(kAllocationFailed);
    return kNone;
}
