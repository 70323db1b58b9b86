// The layout attempts shared by every handler.

#include "variants/MorbaneVariantBasic.h"

#include "bytes/LittleEndian.h"
#include "log/Log.h"
#include "pe/PeImage.h"
#include "variants/RestoreDirectory.h"
#include "base/ScopeGuard.h"

namespace {

// Limits of a record with a host.
constexpr uint32_t kMaxNameLength = 0x200;
// Bytes the room check in tryLayout requires beyond the name and the host.
constexpr uint32_t kHostBlockOverhead = 12;

} // namespace

// Resets the per-file flags, opens the file and tries the handler's layouts in table order. It
// stops at the first layout that succeeds or marks the file handled. The outputs are written
// inside the guarded scope even when open fails, but an empty path returns before any output is
// written.
bool MorbaneVariantBasic::clean(const std::wstring& path, bool* hostRestored, bool* reserved, bool* handled)
{
    reservedFlag = false;
    hostFound = false;
    writtenHost.reset();
    if (path.empty())
        return false;
    // A caller that passes no flag still gets a complete attempt.
    bool ignoredHandled = false;
    if (!handled)
        handled = &ignoredHandled;

    filePath = path;
    bool result = false;
    {
        ScopeGuard closing([this] { close(); });
        if (open(false)) {
            const InfectionLayout* table = nullptr;
            const uint32_t count = layouts(&table);
            for (uint32_t i = 0; table && i < count; ++i) {
                result = tryLayout(table[i], handled);
                // A layout that recognised the record but failed to restore it ends the search; no
                // other layout is tried.
                if (result || *handled)
                    break;
            }
        }
        if (hostRestored)
            *hostRestored = hostFound;
        if (reserved)
            *reserved = reservedFlag;
    }
    return result;
}

bool MorbaneVariantBasic::tryLayout(const InfectionLayout& layout, bool* handled)
{
    *handled = false;
    reservedFlag = false;
    hostFound = false;
    trackedRegister = kNoRegister;
    largeCompareSeen = false;
    outerKey = 0;
    trackingLoad = false;

    // Only the low 16 bits of stubLength are used, both here and in extractRecord.
    const uint32_t stubLength = layout.stubLength & 0xFFFF;
    uint32_t codeVa = 0;
    // The scratch copy covers the stub and the whole record area; a zero key means the variant
    // found nothing.
    const uint32_t innerKey = decryptCode(stubLength + kRecordAreaSize, &codeVa);
    if (innerKey == 0)
        return false;

    if (codeVa <= imageBase())
        return false;
    const uint32_t codeOffset = image->rvaToOffset(static_cast<int32_t>(codeVa - imageBase()));
    if (codeOffset == PeImage::kNone || codeOffset < sizeOfHeaders())
        return false;

    uint8_t recordArea[kRecordAreaSize];
    // The record area is decrypted from the scratch copy, starting stubLength bytes in.
    if (!readDecrypted(innerKey, recordArea, kRecordAreaSize, stubLength))
        return false;

    InfectionRecord record;
    if (!extractRecord(layout, codeOffset, recordArea, record))
        return false;

    // Both malware-only kinds count as handled and succeed without writing a file.
    if (record.kind == kRecordMalwareOnly || record.kind == kRecordMalwareOnlyAlt) {
        logRecord(kLogInfo) << L"Malware's file does not contain infected data ['" << filePath << L"']" << L"\r\n";
        *handled = true;
        return true;
    }
    if (record.kind != kRecordHostPresent)
        return false;

    hostFound = true;
    const uint32_t total = record.nameLength + record.hostSize;
    // For example, partA 0x100, partB 0x20, codeOffset 0x400 and extraOffset 0 put the host block
    // at 0x520.
    const uint32_t hostOffset = record.partA + record.partB + codeOffset + layout.extraOffset;
    // The block must end within 32 bits before any size comparison.
    if (uint64_t(hostOffset) + total > 0xFFFFFFFFu)
        return false;
    const uint64_t fileSize = inputStream->size();
    const uint64_t room = fileSize - uint64_t(sizeOfHeaders());
    // The block plus kHostBlockOverhead must lie strictly below the bytes that follow the headers.
    if (!(uint64_t(hostOffset) + total + kHostBlockOverhead < room))
        return false;
    // The name must be shorter than the limit and shorter than total, so at least one host byte
    // follows it.
    if (record.nameLength >= kMaxNameLength || record.nameLength >= total)
        return false;
    // Host keys of zero and all ones are rejected.
    if (record.hostKey == 0 || record.hostKey == 0xFFFFFFFF)
        return false;

    *handled = true;
    logRecord(kLogInfo) << L"Found infected bundled file inside: '" << filePath << L"'. Proceeding with cleaning."
                        << L"\r\n";
    // The host goes to the infected file's directory, or "C:\" when the path names none.
    return restoreHost(restoreDirectoryFor(filePath), record.hostKey, hostOffset, total, record.nameLength);
}

// Translates each field's RVA to a file offset and reads it from recordArea at that offset minus
// base. The base is where the record area starts in the file.
bool MorbaneVariantBasic::extractRecord(const InfectionLayout& layout, uint32_t codeOffset, const uint8_t* recordArea,
                                        InfectionRecord& record)
{
    // 32-bit sum: a negative extraOffset (stored as its two's complement)
    // moves the base back.
    const uint32_t base = codeOffset + (layout.stubLength & 0xFFFF) + layout.extraOffset;
    struct Field {
        uint32_t rva;
        uint32_t* out;
    };
    const Field fields[] = {
        {layout.rvaPartA, &record.partA},           {layout.rvaPartB, &record.partB},
        {layout.rvaNameLength, &record.nameLength}, {layout.rvaHostSize, &record.hostSize},
        {layout.rvaHostKey, &record.hostKey},       {layout.rvaKind, &record.kind},
    };
    for (const Field& field : fields) {
        const uint32_t offset = image->rvaToOffset(static_cast<int32_t>(field.rva));
        if (offset == PeImage::kNone)
            return false;
        // For example, codeOffset 0x400, stubLength 0x100 and extraOffset 0 give a base of 0x500.
        // A field at file offset 0x560 is then read from bytes 0x60 to 0x63.
        const int64_t i = int64_t(offset) - int64_t(base);
        // Every one of the six fields must fit in the area; one outside it fails the whole record.
        if (i < 0 || i + 4 > int64_t(kRecordAreaSize))
            return false;
        *field.out = le::load32(recordArea + i);
    }
    return true;
}
