// Program loading and the emulated stack.

#include <cstring>
#include <memory>

#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"
#include "streams/GenericMemoryStream.h"

// Owned streams of earlier loads stay in ownedStreams. Setting watermarksSet to false makes the
// next allocation set the watermarks afresh.
void MicroEmulator::ClearLoadState()
{
    regions.clear();
    direct_.clear();
    importMap.clear();
    apiCallCount = 0;
    watermarksSet = false;
}

// A base of 0 takes the address of the attached image's section that holds
// the entry point; without such a section the load is refused.
bool MicroEmulator::ResolveBase(uint32_t entryVa, uint32_t& baseVa)
{
    if (baseVa != 0)
        return true;
    // attachedImage is the image attached before this load, and Reset at the end of each load
    // clears it. A base of 0 therefore needs AttachImage before the load, and the image must be
    // attached again afterwards.
    if (!attachedImage)
        return false;
    const uint32_t imageBase = uint32_t(attachedImage->ntHeaders().OptionalHeader.ImageBase);
    // For example, ImageBase 0x400000 and entry 0x401234 give RVA 0x1234; a section at
    // VirtualAddress 0x1000 then gives base 0x401000.
    const uint32_t index = attachedImage->sectionOfRva(int32_t(entryVa - imageBase));
    const SectionEntry* section = index == kNone ? nullptr : attachedImage->section(index);
    if (!section)
        return false;
    baseVa = imageBase + section->VirtualAddress;
    // A sum that wraps to 0 is refused, since AddRegion would mark base 0 failed.
    return baseVa != 0;
}

bool MicroEmulator::LoadBuffer(uint8_t* code, uint32_t codeSize, StepCallback callback, uint32_t entryVa,
                               uint32_t baseVa)
{
    if (!code || codeSize == 0 || !callback)
        return false;
    ClearLoadState();
    if (!ResolveBase(entryVa, baseVa))
        return false;
    // Over the caller's buffer, so emulated writes land in it.
    auto stream = std::make_unique<streams::MemoryStream>(code, codeSize);
    // release hands the stream to AddRegion, which deletes it itself if the window is refused.
    if (!AddRegion(stream.release(), codeSize, baseVa, true, RA_DEFAULT))
        return false;
    Reset(callback, entryVa);
    return true;
}

bool MicroEmulator::LoadStream(streams::IStream* stream, StepCallback callback, uint32_t entryVa, uint32_t baseVa)
{
    if (!stream || !callback)
        return false;
    ClearLoadState();
    lastAllocation = kNone;
    if (!ResolveBase(entryVa, baseVa))
        return false;
    // Size 0 makes the window cover the whole stream.
    if (!AddRegion(stream, 0, baseVa, false, RA_DEFAULT))
        return false;
    Reset(callback, entryVa);
    return true;
}

bool MicroEmulator::LoadCopy(streams::InputStream* file, uint64_t from, uint32_t size, StepCallback callback,
                             uint32_t entryVa, uint32_t baseVa)
{
    if (!file || !callback)
        return false;
    ClearLoadState();
    lastAllocation = kNone;
    if (!ResolveBase(entryVa, baseVa))
        return false;
    if (!AddCopyRegion(file, from, size, baseVa, RA_DEFAULT))
        return false;
    Reset(callback, entryVa);
    return true;
}

bool MicroEmulator::AddCopyRegion(streams::InputStream* file, uint64_t from, uint32_t size, uint32_t base,
                                  uint8_t access)
{
    if (!file)
        return false;
    auto copy = std::make_unique<PagedCopy>(file, from, size);
    return AddRegion(copy.release(), size, base, true, access);
}

bool MicroEmulator::CreateStack()
{
    // Reset sets stackRegion to kNone, so the stack is created once after each load.
    if (stackRegion != kNone)
        return false;
    auto stream = std::make_unique<streams::MemoryStream>(kStackSize);
    if (stream->getError() != 0 || !stream->bytes())
        return false;
    std::memset(stream->bytes(), 0, kStackSize);
    // Refused when the fixed window 0x120000..0x130000 contains a loaded region or lies inside
    // one.
    if (!AddRegion(stream.release(), kStackSize, kStackBase, true, RA_DEFAULT))
        return false;
    stackRegion = uint32_t(regions.size() - 1);
    // esp starts at 0x12FFC4 and ebp at 0x12FFF0, both inside the new stack, leaving 60 and 16
    // bytes above them.
    esp = kStackBase + kStackSize - 60;
    ebp = kStackBase + kStackSize - 16;
    return true;
}
