/*
 * writeHostFile drives the all-or-nothing write: it takes the folder from the RestoreTarget,
 * creates a temporary file there, writes the data through the target in pieces of at most 64 KiB
 * and flushes it, then moveToFreeName renames it to the first free name. Any result other than
 * Written removes the temporary through the same folder handle.
 */
#include "variants/HostFile.h"

#include <cwchar>

#include "paths/PathText.h"
#include "os/FolderFiles.h"
#include "base/TimeStampCounter.h"

namespace {

constexpr uint16_t kLastNumber = 65535;
constexpr int kTemporaryNameAttempts = 16;
constexpr uint32_t kWritePiece = 0x10000;

// (name up to dot) + "_" + n + "." + the name's extension.
std::wstring numbered(const std::wstring& name, size_t dot, uint16_t n)
{
    return name.substr(0, dot) + L"_" + std::to_wstring(n) + L"." + extensionOf(name);
}

// A new file under a temporary name of the program's own; null when none
// could be made.
fileio::FileHandle createTemporary(fileio::FileHandle folder, std::wstring& name)
{
    const uint64_t stamp = readTimeStampCounter();
    // A single counter reading seeds up to 16 names, each attempt adding a multiple of 0x9E3779B9;
    // only a name-taken error leads to another attempt.
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        wchar_t text[40];
        std::swprintf(text, sizeof(text) / sizeof(text[0]), L"~host-%016llx.tmp",
                      static_cast<unsigned long long>(stamp + uint64_t(attempt) * 0x9E3779B9u));
        name = text;
        if (fileio::FileHandle file = fileio::createFileIn(folder, name))
            return file;
        if (!fileio::isNameTaken(fileio::lastError()))
            return nullptr;
    }
    return nullptr;
}

bool writeAll(RestoreTarget& target, fileio::FileHandle file, const uint8_t* data, uint32_t size)
{
    for (uint32_t done = 0; done < size;) {
        // Example: 0x25000 bytes go out as 0x10000, 0x10000 and 0x5000.
        const uint32_t piece = size - done < kWritePiece ? size - done : kWritePiece;
        if (!target.write(file, data + done, piece))
            return false;
        done += piece;
    }
    return fileio::flushFile(file);
}

// Renames the written file to the first free name from `name` on.
HostFileResult moveToFreeName(fileio::FileHandle folder, fileio::FileHandle file, const std::wstring& temporary,
                              std::wstring& name)
{
    const size_t found = name.rfind(L'.');
    // dot is fixed from the original name, so each numbered name is rebuilt from the same base:
    // report.exe, then report_1.exe, then report_2.exe.
    const size_t dot = found == std::wstring::npos ? name.size() : found;
    uint16_t n = 0;
    for (;;) {
        // The search stops at 65535 even if that name is taken; the rename then fails and the n ==
        // kLastNumber check gives NoFreeName.
        while (n < kLastNumber && fileio::entryIn(folder, name) == fileio::FolderEntry::File) {
            ++n;
            name = numbered(name, dot, n);
        }
        // A directory of that name ends the search.
        if (fileio::entryIn(folder, name) == fileio::FolderEntry::Directory)
            return HostFileResult::Failed;
        if (fileio::renameIn(folder, file, temporary, name))
            return HostFileResult::Written;
        // Taken between the look and the rename: the search moves on.
        if (!fileio::isNameTaken(fileio::lastError()) || fileio::entryIn(folder, name) != fileio::FolderEntry::File)
            return HostFileResult::Failed;
        if (n == kLastNumber)
            return HostFileResult::NoFreeName;
        ++n;
        name = numbered(name, dot, n);
    }
}

} // namespace

bool RestoreTarget::write(fileio::FileHandle file, const uint8_t* data, uint32_t size)
{
    uint32_t done = 0;
    // A short write counts as failure: writeFile must succeed and report that every byte was
    // written.
    return fileio::writeFile(file, data, size, &done) && done == size;
}

FolderTarget::FolderTarget(const std::wstring& path) : folder_(fileio::openFolder(path))
{
}

HostFileResult writeHostFile(RestoreTarget& target, std::wstring& name, const uint8_t* data, uint32_t size)
{
    const fileio::FileHandle folder = target.folder();
    if (!folder)
        return HostFileResult::Failed;
    std::wstring temporary;
    fileio::UniqueFile file(createTemporary(folder, temporary));
    if (!file)
        return HostFileResult::Failed;
    HostFileResult result = HostFileResult::Failed;
    if (writeAll(target, file.get(), data, size))
        result = moveToFreeName(folder, file.get(), temporary, name);
    if (result != HostFileResult::Written)
        fileio::removeCreated(folder, file.get(), temporary);
    return result;
}
