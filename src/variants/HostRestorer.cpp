// The host restorer: decrypts the host block of an infected file and writes
// the host program beside it under its stored name, never over an existing
// file.

#include "variants/MorbaneVariantBasic.h"

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/Log.h"
#include "platform/PathText.h"
#include "platform/fileio/FileIo.h"
#include "streams/CGenericRawFile.h"
#include "variants/HostBlockCipher.h"
#include "variants/HostName.h"

namespace {

constexpr uint32_t kNameOffset = 8;
constexpr uint32_t kBlockOverhead = 12;
constexpr uint16_t kLastNumber = 65535;
constexpr uint64_t kMaxHostBlock = 0x7FFFFFFF;  // below 2 GiB

// A file (not a directory) holds the name.
bool takenByFile(const std::wstring& path)
{
    const uint32_t attributes = fileio::getFileAttributes(path.c_str());
    return attributes != fileio::kInvalidAttributes && (attributes & fileio::AttrDirectory) == 0;
}

// (candidate up to dot) + "_" + n + "." + the candidate's extension.
std::wstring numbered(const std::wstring& candidate, size_t dot, uint16_t n)
{
    return candidate.substr(0, dot) + L"_" + std::to_wstring(n) + L"." + extensionOf(candidate);
}

// The candidate for a host whose stored name is the infected file's own:
// "_original" before the last '.', or at the end when there is none.
std::wstring besideOriginal(const std::wstring& candidate)
{
    const size_t dot = candidate.rfind(L'.');
    if (dot == std::wstring::npos)
        return candidate + L"_original";
    return candidate.substr(0, dot) + L"_original" + candidate.substr(dot);
}

// Sizes the host block; false for more than 2 GiB or more than can be
// allocated.
bool allocateHostBlock(std::vector<uint8_t>& block, uint64_t length)
{
    if (length > kMaxHostBlock || length > block.max_size())
        return false;
    try {
        block.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

} // namespace

bool MorbaneVariantBasic::restoreHost(const std::wstring& directory, uint32_t hostKey, uint32_t hostOffset,
                                      uint32_t total, uint32_t nameLength)
{
    const uint32_t nameBytes = (nameLength % 2 == 1 && nameLength > 1) ? nameLength - 1 : nameLength;
    const uint32_t nameChars = nameBytes / 2;
    const uint64_t blockLength = uint64_t(total) + kBlockOverhead;
    if (blockLength > 0xFFFFFFFFu || nameBytes > total)
        return false;

    // A host the program cannot hold is a failed restore, never the end of
    // the run: the size is the file's word.
    std::vector<uint8_t> block;
    if (!allocateHostBlock(block, blockLength)) {
        logRecord(kLogError) << L"Host program too large to restore: '" << filePath << L"' ("
                             << std::to_wstring(blockLength) << L" bytes)" << L"\r\n";
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(blockLength);
    if (!readInput(block.data(), length, hostOffset))
        return false;
    if (largeCompareSeen)
        removeOuterLayer(block.data(), length, hostOffset, outerKey);
    if (!removeWordCipher(block.data(), length, hostKey))
        return false;

    const std::wstring name = hostNameFromField(block.data() + kNameOffset, nameChars);
    std::wstring candidate = directory + name;
    if (candidate == filePath)
        candidate = besideOriginal(candidate);
    logRecord(kLogInfo) << L"Infected file's original name: '" << name << L"'" << L"\r\n";

    // Free name: a, a_1, a_2, ... with the split point fixed for the whole
    // search. The file is created only if it does not exist, so a name taken
    // between the test and the creation moves the search on instead of being
    // overwritten.
    const size_t found = candidate.rfind(L'.');
    const size_t dot = found == std::wstring::npos ? candidate.size() : found;
    uint16_t n = 0;
    for (;;) {
        while (n < kLastNumber && takenByFile(candidate)) {
            ++n;
            candidate = numbered(candidate, dot, n);
        }

        streams::FileSpec fileSpec;
        fileSpec.path = candidate.c_str();
        fileSpec.mode = streams::FileSpec::CreateNew;
        streams::RawFile out(~uint64_t(0), &fileSpec);
        if (out.getError() == 0) {
            const uint32_t count = total - nameBytes;
            return out.write(block.data() + kNameOffset + nameBytes, count) == static_cast<int32_t>(count);
        }
        if (!takenByFile(candidate))
            return false;
        if (n == kLastNumber) {
            logRecord(kLogWarning) << L"Couldn't find a free file name in namespace '" << candidate.substr(0, dot)
                                   << L"'; the host was not restored" << L"\r\n";
            return false;
        }
        ++n;
        candidate = numbered(candidate, dot, n);
    }
}
