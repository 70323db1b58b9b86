/*
 * Recognises generation K and prepares its record for the shared clean. detect opens the file
 * through the basic handler, runs the K signature scan over the entry code and keeps the scan's
 * record address in codeVaCandidate. decryptCode checks that the first entry instruction is the
 * key load, copies the stub area and record area from the examined file into the scratch file, and
 * returns that instruction's immediate as the key. A successful decryptCode clears the address, so
 * each clean needs a detect of the same file first.
 */
#include "variants/MorbaneVariantK.h"

#include "pe/PeImage.h"
#include "variants/EntrySection.h"
#include "variants/InstructionWindow.h"
#include "variants/KLayout.h"
#include "variants/KSignature.h"
#include "base/ScopeGuard.h"

namespace {
constexpr uint32_t kStubArea = 0x30; // copied stub bytes before the record area
} // namespace

MorbaneVariantK::~MorbaneVariantK()
{
    close();
}

bool MorbaneVariantK::detect(const std::wstring& path)
{
    // Cleared first, so a detect that fails early leaves no address from an earlier file for
    // decryptCode.
    codeVaCandidate = 0;
    filePath = path;
    // close runs on every return path, so detect never leaves the file open.
    ScopeGuard closing([this] { close(); });
    if (!MorbaneVariantBasic::open(true))
        return false;
    if (entryCodeSize < kKSignatureBytes)
        return false;
    EntryCodeSpan code;
    if (!entryCodeSpan(*image, code) || code.start == code.end)
        return false;
    const KSignatureScan scan = scanKSignature(entryCode.get(), entryCodeSize, code.start, code.end);
    codeVaCandidate = scan.codeVaCandidate;
    return scan.matched;
}

uint32_t MorbaneVariantK::layouts(const InfectionLayout** table)
{
    if (table)
        *table = kKLayouts;
    return kKLayoutCount;
}

uint32_t MorbaneVariantK::decryptCode(uint32_t copyLength, uint32_t* codeVa)
{
    if (!codeVa)
        return 0;
    *codeVa = 0;
    if (!entryCode || !inputStream)
        return 0;
    DecodedInstruction first;
    if (decodeWindowed(first, entryCode.get(), entryCodeSize, 0) > kMaxInstructionLength || !isKKeyLoad(first))
        return 0;

    if (codeVaCandidate <= imageBase())
        return 0;
    // The copy starts kStubArea bytes before the record area: a candidate of 0x401230 with image
    // base 0x400000 gives RVA 0x1230 - 0x30 = 0x1200.
    const uint32_t stubRva = codeVaCandidate - imageBase() - kStubArea;
    // An RVA inside the headers cannot belong to the stub.
    if (stubRva < sizeOfHeaders())
        return 0;
    const uint32_t stubOffset = image->rvaToOffset(static_cast<int32_t>(stubRva));
    if (stubOffset == PeImage::kNone || stubOffset > inputStream->size())
        return 0;

    streams::BufferedFile* copy = scratch();
    if (!copy || inputStream->seek(stubOffset, streams::SeekSet) == streams::kInvalidPosition ||
        copy->seek(0, streams::SeekSet) == streams::kInvalidPosition || !inputStream->copyTo(copy, copyLength))
        return 0;

    *codeVa = codeVaCandidate;
    codeVaCandidate = 0;
    // The key load's immediate is the record key; tryLayout takes a zero result as failure.
    return static_cast<uint32_t>(first.operands[1].value);
}
