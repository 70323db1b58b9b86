// The host restorer: decrypts the host block of an infected file and writes
// the host program beside it under its stored name, all or nothing and
// never over an existing file.

#include "variants/MorbaneVariantBasic.h"

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/Log.h"
#include "variants/HostBlockCipher.h"
#include "variants/HostFile.h"
#include "variants/HostName.h"
#include "report/Sha256.h"

namespace {

constexpr uint32_t kNameOffset = 8;
constexpr uint32_t kBlockOverhead = 12;
constexpr uint64_t kMaxHostBlock = 0x7FFFFFFF; // below 2 GiB

// The name for a host whose stored name is the infected file's own:
// "_original" before the last '.', or at the end when there is none.
std::wstring besideOriginal(const std::wstring& name)
{
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return name + L"_original";
    return name.substr(0, dot) + L"_original" + name.substr(dot);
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
    std::wstring fileName = name;
    if (directory + name == filePath)
        fileName = besideOriginal(name);
    logRecord(kLogInfo) << L"Infected file's original name: '" << name << L"'" << L"\r\n";

    // Into the folder held since the file was looked at, or else the one at
    // directory; never over an existing file.
    FolderTarget ownFolder(restoreTarget ? std::wstring() : directory);
    RestoreTarget& target = restoreTarget ? *restoreTarget : ownFolder;
    const std::wstring nameSpace = directory + fileName.substr(0, fileName.rfind(L'.'));
    const uint32_t count = total - nameBytes;
    const HostFileResult result = writeHostFile(target, fileName, block.data() + kNameOffset + nameBytes, count);
    if (result == HostFileResult::Written)
        writtenHost = report::RestoredHostInfo{
            directory + fileName, count, report::toHex(report::sha256(block.data() + kNameOffset + nameBytes, count))};
    if (result == HostFileResult::NoFreeName)
        logRecord(kLogWarning) << L"Couldn't find a free file name in namespace '" << nameSpace
                               << L"'; the host was not restored" << L"\r\n";
    return result == HostFileResult::Written;
}
