// Setting up the J handler's emulations: the copy of the entry section, the
// image's imports and stack, and one further section mapped on demand.
// Detection runs over copies that the emulator reads in as the code touches
// them; cleaning, which decrypts the block and reads it back, works on the
// scratch file.

#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"
#include "os/FileIo.h"
#include "variants/EntrySection.h"
#include "variants/MorbaneVariantJ.h"
#include "variants/ScratchFile.h"

bool MorbaneVariantJ::PrepareEntrySection(uint32_t* mapping)
{
    if (sectionImagePrepared) {
        *mapping = mappingVa;
        return true;
    }
    EntrySection entry;
    SectionCopy copy;
    if (!findEntrySection(*image, entry) ||
        !entrySectionCopy(*image, entry, inputStream->size(), kMaxSectionCopy, copy))
        return false;
    streams::BufferedFile* scratchCopy = scratch();
    if (!scratchCopy || inputStream->seek(int64_t(copy.from), streams::SeekSet) == streams::kInvalidPosition ||
        scratchCopy->seek(0, streams::SeekSet) == streams::kInvalidPosition ||
        !inputStream->copyTo(scratchCopy, int64_t(copy.size)))
        return false;
    sectionImagePrepared = true;
    mappingVa = copy.address;
    *mapping = copy.address;
    return true;
}

bool MorbaneVariantJ::LoadEntrySection(MicroEmulator& emulator, bool (*callback)(MicroEmulator*, void*),
                                       uint32_t entryVa, bool forDetection)
{
    EntrySection entry;
    SectionCopy copy;
    if (forDetection && findEntrySection(*image, entry) &&
        entrySectionCopy(*image, entry, inputStream->size(), kMaxSectionCopy, copy) && copy.size <= kMaxMemoryCopy)
        return entryVa >= copy.address &&
               emulator.LoadCopy(inputStream.get(), copy.from, uint32_t(copy.size), callback, entryVa, copy.address);
    // A huge section, like cleaning, takes the scratch file.
    uint32_t mapping = 0;
    return PrepareEntrySection(&mapping) && entryVa >= mapping &&
           emulator.LoadStream(tempStream.get(), callback, entryVa, mapping);
}

bool MorbaneVariantJ::RunEntryCode(MicroEmulator& emulator, bool (*callback)(MicroEmulator*, void*), uint32_t budget,
                                   bool forDetection)
{
    const uint32_t entryVa = imageBase() + entryPointRva();
    if (forDetection && image->rvaToOffset(static_cast<int32_t>(entryPointRva())) == PeImage::kNone)
        return false;
    if (!LoadEntrySection(emulator, callback, entryVa, forDetection))
        return false;
    // Detection reads the import names only if the run needs them (see
    // DetectByEmulation).
    const bool attached = forDetection ? emulator.AttachImageDeferred(inputStream.get(), image.get()) :
                                         emulator.AttachImage(inputStream.get(), image.get());
    if (!attached || !emulator.CreateStack())
        return false;
    if (emulator.Run(this, budget, entryVa))
        return true;
    if (emulator.status != emustatus::kAccessViolation || !MapMissingSection(emulator, forDetection))
        return false;
    // Continues at the faulting instruction, within the same budget.
    return emulator.Run(this, 0, 0);
}

bool MorbaneVariantJ::MapMissingSection(MicroEmulator& emulator, bool forDetection)
{
    const uint32_t address = emulator.faultAddress;
    if (address == 0)
        return false;
    RemoveSectionStream();

    const uint32_t index = image->sectionOfRva(static_cast<int32_t>(address - imageBase()));
    if (index == PeImage::kNone)
        return false;
    const SectionEntry* section = image->section(index);
    const uint32_t size = section->SizeOfRawData < kMaxSectionCopy ? section->SizeOfRawData : kMaxSectionCopy;
    const uint32_t base = imageBase() + section->VirtualAddress;
    if (forDetection && size <= kMaxMemoryCopy) {
        // The bytes the copy below would take, or nothing when the file is
        // too short for them.
        const uint64_t fileSize = inputStream->size();
        if (section->PointerToRawData > fileSize || size > fileSize - section->PointerToRawData)
            return false;
        return emulator.AddCopyRegion(inputStream.get(), section->PointerToRawData, size, base, RA_DEFAULT);
    }

    // Deleted when the handler closes; nothing is left to delete when no
    // file could be created.
    const streams::BufferSpec window{sectionBuffer, kWindowSize};
    sectionStream = createScratchFile(window, sectionTempPath);
    if (!sectionStream)
        return false;
    sectionSize = size;
    const uint64_t position = inputStream->tell();
    const bool copied = inputStream->seek(section->PointerToRawData, streams::SeekSet) != streams::kInvalidPosition &&
                        inputStream->copyTo(sectionStream.get(), sectionSize);
    if (position != streams::kInvalidPosition)
        inputStream->seek(int64_t(position), streams::SeekSet);
    if (!copied)
        return false;
    return emulator.AddRegion(sectionStream.get(), sectionSize, base, false, RA_DEFAULT);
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
