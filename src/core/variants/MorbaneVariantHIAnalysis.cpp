// The stub analysis of MorbaneVariantHI: from the entry point's jump chain
// to the decrypted region in the scratch file, its record key and the
// record area's address.

#include "variants/MorbaneVariantHI.h"

#include "bytes/LittleEndian.h"
#include "log/Log.h"
#include "pe/PeImage.h"
#include "variants/EntrySection.h"
#include "variants/HiLoopScan.h"
#include "variants/HiSecondStage.h"
#include "variants/HiStubStart.h"
#include "variants/HiWordOperation.h"

namespace {

constexpr uint32_t kMinimumWordCount = 8;
constexpr uint32_t kSecondStageBytes = 80;
constexpr uint32_t kChunk = 4096; // words are transformed a chunk at a time

bool within(uint64_t value, uint64_t low, uint64_t high)
{
    return value >= low && value <= high;
}

} // namespace

bool MorbaneVariantHI::analyseStub()
{
    const uint32_t entryRva = entryPointRva();
    const uint32_t base = imageBase();
    const uint64_t fileSize = inputStream->size();
    if (fileSize == streams::kInvalidPosition)
        return false;

    // The entry point's section bounds the code the stub may name.
    // The 32-bit bounds wrap, as the infector's own arithmetic does.
    const uint32_t epOffset = image->rvaToOffset(static_cast<int32_t>(entryRva));
    EntryCodeSpan code;
    if (epOffset == PeImage::kNone || !entryCodeSpan(*image, code))
        return false;
    codeStart = static_cast<uint32_t>(code.start);
    codeEnd = static_cast<uint32_t>(code.end);
    if (codeStart == codeEnd)
        return false;
    const uint32_t codeSpan = codeEnd - codeStart;
    if (fileSize < uint64_t(codeSpan) + epOffset)
        return false;

    // Stub start, at the end of the jump chain.
    if (!entryCode) {
        logRecord(kLogError) << L"Consistency error." << L"\r\n";
        return false;
    }
    const uint32_t stubRva = findStubStart(entryCode.get(), entryCodeSize, entryRva);
    if (stubRva == 0 || uint64_t(base) + stubRva > codeEnd)
        return false;
    const uint32_t stubOffset = image->rvaToOffset(static_cast<int32_t>(stubRva));
    if (stubOffset == PeImage::kNone || stubOffset == 0 ||
        stubOffset > fileSize + MorbaneVariantBasic::kEntryCodeCapacity)
        return false;
    const int32_t got = inputStream->readAt(entryCode.get(), kEntryCodeCapacity, stubOffset);
    if (got < 0)
        return false;
    entryCodeSize = static_cast<uint32_t>(got);

    // The loop and the region it decrypts.
    HiLoopLocation location;
    if (!locateLoop(entryCode.get(), entryCodeSize, stubOffset, codeStart, codeEnd, *inputStream, fileSize, location))
        return false;
    if (!within(location.loopOffset, epOffset, uint64_t(epOffset) + codeSpan))
        return false;
    const uint32_t regionOffset = image->rvaToOffset(static_cast<int32_t>(location.regionVa - base));
    if (regionOffset == PeImage::kNone || !within(regionOffset, epOffset, fileSize))
        return false;

    HiLoop loop;
    loop.regionVa = location.regionVa;
    if (!parseLoop(*inputStream, fileSize, location.loopOffset, codeSpan, loop))
        return false;
    if (uint64_t(loop.wordCount) + regionOffset > fileSize || loop.wordCount < kMinimumWordCount)
        return false;

    // Region decryption into the scratch file.
    tempBase = regionOffset;
    if (loop.wordCount >= fileSize)
        return false;
    const uint32_t length = (loop.wordCount / 4) * 4 + 4;
    if (uint64_t(tempBase) + length > fileSize)
        return false;
    if (!decryptRegion(loop, length))
        return false;

    // Record key and record area address from the second stage.
    uint8_t secondStage[kSecondStageBytes] = {};
    const int32_t read = tempStream->readAt(secondStage, kSecondStageBytes, 0);
    if (read <= 0)
        return false;
    HiSecondStage stage;
    if (!readSecondStage(secondStage, static_cast<uint32_t>(read), codeStart, codeEnd, stage))
        return false;
    const uint32_t codeOffset = image->rvaToOffset(static_cast<int32_t>(stage.codeVa - base));
    if (codeOffset == PeImage::kNone || !within(codeOffset, epOffset, fileSize))
        return false;
    innerKey = stage.innerKey;
    codeVa = stage.codeVa;
    return true;
}

bool MorbaneVariantHI::decryptRegion(const HiLoop& loop, uint32_t length)
{
    streams::BufferedFile* copy = scratch();
    if (!copy || inputStream->seek(tempBase, streams::SeekSet) == streams::kInvalidPosition ||
        copy->seek(0, streams::SeekSet) == streams::kInvalidPosition || !inputStream->copyTo(copy, length))
        return false;
    uint8_t chunk[kChunk];
    for (uint32_t at = 0; at < length; at += kChunk) {
        const uint32_t n = length - at < kChunk ? length - at : kChunk;
        if (tempStream->readAt(chunk, n, at) != static_cast<int32_t>(n))
            return false;
        for (uint32_t i = 0; i + 4 <= n; i += 4)
            le::store32(chunk + i, applyLoop(loop, le::load32(chunk + i)));
        if (tempStream->writeAt(chunk, n, at) != static_cast<int32_t>(n))
            return false;
    }
    return true;
}
