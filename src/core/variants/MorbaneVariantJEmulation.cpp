// Setting up the J handler's emulations: the scratch copy of the entry
// section, the image's imports and stack, and one further section mapped on
// demand.

#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"
#include "os/FileIo.h"
#include "variants/MorbaneVariantJ.h"
#include "variants/ScratchFile.h"

bool MorbaneVariantJ::PrepareEntrySection(uint32_t* mapping)
{
    if (sectionImagePrepared) {
        *mapping = mappingVa;
        return true;
    }
    const uint32_t index = image->sectionOfRva(static_cast<int32_t>(entryPointRva()));
    if (index == PeImage::kNone)
        return false;
    const SectionEntry* section = image->section(index);
    const uint64_t fileSize = inputStream->size();
    uint64_t from = section->PointerToRawData;
    uint64_t size = section->SizeOfRawData;
    if (from >= fileSize)
        size = 0;
    else if (size > fileSize - from)
        size = fileSize - from;
    uint32_t address = imageBase() + section->VirtualAddress;
    if (size > kMaxSectionCopy) {
        // Only the end of a huge section, where the entry code normally is.
        from += size - kMaxSectionCopy;
        size = kMaxSectionCopy;
        const uint32_t rva = image->offsetToRva(uint32_t(from));
        if (rva == PeImage::kNone)
            return false;
        address = imageBase() + rva;
    }
    if (inputStream->seek(int64_t(from), streams::SeekSet) == streams::kInvalidPosition ||
        tempStream->seek(0, streams::SeekSet) == streams::kInvalidPosition ||
        !inputStream->copyTo(tempStream.get(), int64_t(size)))
        return false;
    sectionImagePrepared = true;
    mappingVa = address;
    *mapping = address;
    return true;
}

bool MorbaneVariantJ::RunEntryCode(MicroEmulator& emulator, bool (*callback)(MicroEmulator*, void*),
                                   uint32_t budget, bool forDetection)
{
    const uint32_t entryVa = imageBase() + entryPointRva();
    if (forDetection && image->rvaToOffset(static_cast<int32_t>(entryPointRva())) == PeImage::kNone)
        return false;
    uint32_t mapping = 0;
    if (!PrepareEntrySection(&mapping) || entryVa < mapping)
        return false;
    if (!emulator.LoadStream(tempStream.get(), callback, entryVa, mapping) ||
        !emulator.AttachImage(inputStream.get(), image.get()) || !emulator.CreateStack())
        return false;
    if (emulator.Run(this, budget, entryVa))
        return true;
    if (emulator.status != emustatus::kAccessViolation || !MapMissingSection(emulator))
        return false;
    // Continues at the faulting instruction, within the same budget.
    return emulator.Run(this, 0, 0);
}

bool MorbaneVariantJ::MapMissingSection(MicroEmulator& emulator)
{
    const uint32_t address = emulator.faultAddress;
    if (address == 0)
        return false;
    RemoveSectionStream();
    // Deleted when the handler closes; nothing is left to delete when no
    // file could be created.
    const streams::BufferSpec window{sectionBuffer, kWindowSize};
    sectionStream = createScratchFile(window, sectionTempPath);
    if (!sectionStream)
        return false;

    const uint32_t index = image->sectionOfRva(static_cast<int32_t>(address - imageBase()));
    if (index == PeImage::kNone)
        return false;
    const SectionEntry* section = image->section(index);
    sectionSize = section->SizeOfRawData < kMaxSectionCopy ? section->SizeOfRawData : kMaxSectionCopy;

    const uint64_t position = inputStream->tell();
    const bool copied = inputStream->seek(section->PointerToRawData, streams::SeekSet) != streams::kInvalidPosition &&
                        inputStream->copyTo(sectionStream.get(), sectionSize);
    if (position != streams::kInvalidPosition)
        inputStream->seek(int64_t(position), streams::SeekSet);
    if (!copied)
        return false;
    return emulator.AddRegion(sectionStream.get(), sectionSize, imageBase() + section->VirtualAddress, false,
                              RA_DEFAULT);
}

void MorbaneVariantJ::RemoveSectionStream()
{
    if (sectionStream) {
        sectionStream.reset();
        fileio::deleteFile(sectionTempPath.c_str());
    }
    sectionTempPath.clear();
    sectionSize = 0;
}

bool MorbaneVariantJ::StopAtRegisterCall(MicroEmulator* emulator, void* /*user*/)
{
    return !IsRegisterCall(emulator->current);
}
