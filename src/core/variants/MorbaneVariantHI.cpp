/*
 * detect opens the file for detection only and accepts it when countCalls over its entry code
 * reaches kCallThreshold; the guard closes it on every return. A cleaning open clears the record
 * address, key and copy base before analyseStub sets them, and close clears them too, so
 * decryptCode and readInput only serve the current file's analysis.
 */
#include "variants/MorbaneVariantHI.h"

#include "variants/HiCallCount.h"
#include "variants/HiLayouts.h"
#include "base/ScopeGuard.h"

MorbaneVariantHI::~MorbaneVariantHI()
{
    MorbaneVariantHI::close();
}

bool MorbaneVariantHI::detect(const std::wstring& path)
{
    filePath = path;
    ScopeGuard closing([this] { close(); });
    if (!open(true))
        return false;
    return countCalls(entryCode.get(), entryCodeSize) >= kCallThreshold;
}

bool MorbaneVariantHI::open(bool forDetection)
{
    const bool opened = MorbaneVariantBasic::open(forDetection);
    if (forDetection)
        return opened;
    codeVa = 0;
    innerKey = 0;
    tempBase = 0;
    return opened && analyseStub();
}

void MorbaneVariantHI::close()
{
    codeVa = 0;
    innerKey = 0;
    tempBase = 0;
    MorbaneVariantBasic::close();
}

uint32_t MorbaneVariantHI::layouts(const InfectionLayout** table)
{
    if (table)
        *table = kHiLayouts;
    return kHiLayoutCount;
}

uint32_t MorbaneVariantHI::decryptCode(uint32_t /*copyLength*/, uint32_t* codeVaOut)
{
    if (codeVaOut)
        *codeVaOut = codeVa;
    return innerKey;
}

bool MorbaneVariantHI::readInput(uint8_t* buf, uint32_t len, uint32_t fileOffset)
{
    // An offset before the copied region has no bytes in the copy.
    if (!tempStream || !buf || fileOffset < tempBase)
        return false;
    // This is the position inside the scratch copy, e.g. tempBase 0x400 and fileOffset 0x410 read
    // from 0x10.
    const uint64_t at = uint64_t(fileOffset) - tempBase;
    if (!(tempStream->size() > at + len))
        return false;
    return tempStream->readAt(buf, len, static_cast<int64_t>(at)) == static_cast<int32_t>(len);
}
