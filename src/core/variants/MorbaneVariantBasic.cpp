/*
 * Provides the basic handler's detection and file plumbing. detect opens the file, requires the
 * entry point to be at or above a limit near the end of the section that section(1) returns, and
 * counts instruction shapes in the entry code. open builds the buffered stream, PE model and
 * entry-code copy that later steps read. close releases them and deletes any scratch file.
 */
#include "variants/MorbaneVariantBasic.h"

#include <cstring>

#include "bytes/LittleEndian.h"
#include "emu/InstructionShape.h"
#include "pe/PeImage.h"
#include "os/FileIo.h"
#include "variants/BasicLayouts.h"
#include "variants/ScratchFile.h"
#include "base/ScopeGuard.h"

MorbaneVariantBasic::MorbaneVariantBasic()
{
    std::memset(inputBuffer, 0, sizeof inputBuffer);
    std::memset(tempBuffer, 0, sizeof tempBuffer);
}

MorbaneVariantBasic::~MorbaneVariantBasic()
{
    // A subclass's destructor has closed its own part already.
    MorbaneVariantBasic::close();
}

bool MorbaneVariantBasic::detect(const std::wstring& path)
{
    filePath = path;
    // The guard closes on every return, so each detect starts from a fresh open.
    ScopeGuard closing([this] { close(); });
    if (!open(true))
        return false;

    if (image->numberOfSections() < 1)
        return false;
    // The count check above ensures a section exists before section(1) is read.
    const SectionEntry* first = image->section(1);
    // Unsigned 32-bit arithmetic that wraps, as the infector's own check does.
    const uint32_t limit = first->VirtualAddress + first->SizeOfRawData - 2 * entryCodeSize;
    // With VirtualAddress 0x1000, SizeOfRawData 0x4000 and entryCodeSize 0x800, the limit is
    // 0x4000, so entry 0x3FFF is rejected. With entryCodeSize 0x3000 the sum wraps to 0xFFFFF000
    // and nearly every entry point is rejected.
    if (entryPointRva() < limit)
        return false;

    return CountMatchingInstructions(entryCode.get(), entryCodeSize, IsRegisterImmediateAbove16Bits) >=
               kDetectionThreshold ||
           CountMatchingInstructions(entryCode.get(), entryCodeSize, IsRegisterRegister) >= kDetectionThreshold;
}

bool MorbaneVariantBasic::open(bool /*forDetection*/)
{
    streams::FileView* file = heldFile;
    if (!file) {
        ownFile = streams::FileView::open(filePath.c_str());
        file = ownFile.get();
    }
    if (!file)
        return false;
    const streams::BufferSpec inputWindow{inputBuffer, kWindowSize};
    inputStream = std::make_unique<streams::BufferedFile>(&inputWindow, file);
    if (inputStream->getError() != 0)
        return false;

    image = std::make_unique<PeImage>(inputStream.get());
    // entryCode and entryCodeSize are reset before the header checks, so a rejected file keeps no
    // code from an earlier one.
    entryCode = std::make_unique<uint8_t[]>(kEntryCodeCapacity);
    entryCodeSize = 0;
    if (image->error() != PeImage::kErrorNone || !image->isPE32())
        return false;

    const uint32_t entryOffset = image->rvaToOffset(static_cast<int32_t>(entryPointRva()));
    if (entryOffset == PeImage::kNone)
        return false;
    const int32_t got = inputStream->readAt(entryCode.get(), kEntryCodeCapacity, entryOffset);
    // Only a negative result fails; a short read near the end of the file just gives a smaller
    // entryCodeSize.
    if (got < 0)
        return false;
    entryCodeSize = static_cast<uint32_t>(got);
    return true;
}

streams::BufferedFile* MorbaneVariantBasic::scratch()
{
    if (!tempStream && !scratchFailed) {
        const streams::BufferSpec tempWindow{tempBuffer, kWindowSize};
        tempStream = createScratchFile(tempWindow, tempPath);
        scratchFailed = tempStream == nullptr;
    }
    return tempStream.get();
}

void MorbaneVariantBasic::close()
{
    // inputStream is released before ownFile, the file it reads, and the scratch stream before its
    // file is deleted.
    inputStream.reset();
    image.reset();
    ownFile.reset();
    filePath.clear();
    // Only a file this handler created is deleted.
    if (tempStream) {
        tempStream.reset();
        fileio::deleteFile(tempPath.c_str());
    }
    tempPath.clear();
    scratchFailed = false;
}

uint32_t MorbaneVariantBasic::layouts(const InfectionLayout** table)
{
    if (table)
        *table = kBasicLayouts;
    return kBasicLayoutCount;
}

bool MorbaneVariantBasic::readDecrypted(uint32_t key, uint8_t* buf, uint32_t len, uint32_t tempOffset)
{
    if (!tempStream || !buf)
        return false;
    // Comparing in 64 bits keeps tempOffset + len from wrapping: tempOffset 0xFFFFFFF0 with len
    // 0x20 needs a size of 0x100000010.
    if (tempStream->size() < uint64_t(tempOffset) + len)
        return false;
    if (tempStream->readAt(buf, len, tempOffset) != static_cast<int32_t>(len))
        return false;
    // A zero len still fails here, in xorWords, after an empty read.
    return xorWords(key, buf, len);
}

bool MorbaneVariantBasic::xorWords(uint32_t key, uint8_t* buf, uint32_t len)
{
    // len 10 XORs bytes 0 to 7 and leaves bytes 8 and 9 as they were.
    if (!buf || len == 0)
        return false;
    // Whole words only: a length that is not a multiple of 4 never reaches
    // past the buffer.
    for (uint32_t i = 0; i + 4 <= len; i += 4)
        le::store32(buf + i, le::load32(buf + i) ^ key);
    return true;
}

bool MorbaneVariantBasic::readInput(uint8_t* buf, uint32_t len, uint32_t fileOffset)
{
    if (!inputStream || !buf)
        return false;
    return inputStream->readAt(buf, len, fileOffset) == static_cast<int32_t>(len);
}

uint32_t MorbaneVariantBasic::imageBase() const
{
    // ImageBase is cut to 32 bits; open accepts only PE32 images.
    return static_cast<uint32_t>(image->ntHeaders().OptionalHeader.ImageBase);
}

uint32_t MorbaneVariantBasic::entryPointRva() const
{
    return image->ntHeaders().OptionalHeader.AddressOfEntryPoint;
}

uint32_t MorbaneVariantBasic::baseOfCode() const
{
    return image->ntHeaders().OptionalHeader.BaseOfCode;
}

uint32_t MorbaneVariantBasic::sizeOfHeaders() const
{
    return image->ntHeaders().OptionalHeader.SizeOfHeaders;
}
