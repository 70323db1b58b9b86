#include "variants/MorbaneVariantJ.h"

#include <cstring>

#include "emu/MicroEmulator.h"
#include "pe/PeImage.h"
#include "variants/EntrySection.h"
#include "variants/JLayoutTable.h"
#include "base/ScopeGuard.h"

MorbaneVariantJ::MorbaneVariantJ()
{
    std::memset(sectionBuffer, 0, sizeof sectionBuffer);
}

MorbaneVariantJ::~MorbaneVariantJ()
{
    MorbaneVariantJ::close();
}

bool MorbaneVariantJ::detect(const std::wstring& path)
{
    filePath = path;
    sectionFileOffset = 0;
    sectionImagePrepared = false;
    ScopeGuard closing([this] { close(); });
    if (!open(true))
        return false;
    if (!LocateEntrySection())
        return false;
    return DetectByEmulation();
}

bool MorbaneVariantJ::open(bool forDetection)
{
    if (!MorbaneVariantBasic::open(forDetection))
        return false;
    if (forDetection)
        return true;
    encryptedVa = 0;
    xorKey = 0;
    sectionFileOffset = 0;
    sectionSize = 0;
    matchedLayout = -1;
    // The section bounds are this file's own, whatever detect saw last.
    if (!LocateEntrySection())
        return false;
    return Recover();
}

void MorbaneVariantJ::close()
{
    xorKey = 0;
    sectionImagePrepared = false;
    encryptedVa = 0;
    sectionFileOffset = 0;
    RemoveSectionStream();
    MorbaneVariantBasic::close();
}

uint32_t MorbaneVariantJ::layouts(const InfectionLayout** table)
{
    std::vector<InfectionLayout>& all = JLayoutTable();
    if (matchedLayout >= 0 && static_cast<size_t>(matchedLayout) < all.size()) {
        if (table)
            *table = all.data() + matchedLayout;
        return 1;
    }
    if (table)
        *table = all.data();
    return static_cast<uint32_t>(all.size());
}

bool MorbaneVariantJ::readDecrypted(uint32_t /*key*/, uint8_t* buf, uint32_t len, uint32_t offset)
{
    if (!tempStream || !buf)
        return false;
    const uint64_t at = uint64_t(uint32_t(encryptedVa - sectionStartVa)) + offset;
    if (tempStream->size() < at + len)
        return false;
    return tempStream->readAt(buf, len, int64_t(at)) == static_cast<int32_t>(len);
}

uint32_t MorbaneVariantJ::decryptCode(uint32_t /*copyLength*/, uint32_t* codeVa)
{
    if (codeVa)
        *codeVa = encryptedVa;
    return xorKey;
}

bool MorbaneVariantJ::readInput(uint8_t* buf, uint32_t len, uint32_t fileOffset)
{
    if (!tempStream || !buf || fileOffset < sectionFileOffset)
        return false;
    // 64-bit: an offset before the section must not wrap into it. A read
    // that ends exactly at the end of the copy is still whole.
    const uint64_t rel = uint64_t(fileOffset) - sectionFileOffset;
    if (rel + len > tempStream->size())
        return false;
    return tempStream->readAt(buf, len, int64_t(rel)) == static_cast<int32_t>(len);
}

bool MorbaneVariantJ::LocateEntrySection()
{
    EntrySection entry;
    if (!findEntrySection(*image, entry))
        return false;
    const uint32_t virtualSize = storedVirtualSize(*image, entry);
    sectionStartVa = imageBase() + entry.section->VirtualAddress;
    sectionEndVa = sectionStartVa + virtualSize;
    return virtualSize != 0;
}

bool MorbaneVariantJ::DetectByEmulation()
{
    std::memset(detectionCounters, 0, sizeof detectionCounters);
    MicroEmulator emulator;
    RunEntryCode(emulator, DetectionStep, kDetectionBudget, true);
    // An image whose imports can't be read is not emulated at all.
    return DetectionComplete() && emulator.ImportsReadable();
}

bool MorbaneVariantJ::DetectionComplete() const
{
    for (uint32_t count : detectionCounters)
        if (count == 0)
            return false;
    return detectionCounters[kRegisterCallShape] >= 2;
}

bool MorbaneVariantJ::DetectionStep(MicroEmulator* emulator, void* user)
{
    MorbaneVariantJ* self = static_cast<MorbaneVariantJ*>(user);
    const uint32_t half = (self->sectionEndVa - self->sectionStartVa) / 2;
    const int32_t shape = DetectionShapeOf(emulator->current, emulator->eip, half);
    // No count changed: the counts are still short, as they were when the
    // previous step let the run go on (the first step starts from none).
    if (shape < 0)
        return true;
    ++self->detectionCounters[shape];
    return !self->DetectionComplete();
}
