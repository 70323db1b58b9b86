// Win32 side of the folder-bound file actions: creates relative to the held
// folder handle (NtCreateFile with a root directory), renames and removals
// through the file's own handle (NtSetInformationFile).

#include "os/FolderFiles.h"

#include "os/ExtendedPath.h"
#include "os/HeldFolder_win.h"
#include "os/NtStatus_win.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <vector>

namespace fileio {

namespace {

HANDLE toNative(FileHandle handle)
{
    return static_cast<HANDLE>(handle);
}

// Win32 drops trailing dots and spaces from a name; the native calls keep
// them, which would make a file that Win32 programs cannot open.
bool bareName(const std::wstring& name, std::wstring& out)
{
    out = name;
    while (!out.empty() && (out.back() == L'.' || out.back() == L' '))
        out.pop_back();
    if (out.empty() || out.find_first_of(L"\\/:") != std::wstring::npos || out.find(L'\0') != std::wstring::npos ||
        out.size() > 255) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

bool succeeded(NTSTATUS result)
{
    if (result == kStatusSuccess)
        return true;
    SetLastError(RtlNtStatusToDosError(result));
    return false;
}

bool attributesOf(HANDLE handle, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information))
        return false;
    attributes = information.dwFileAttributes;
    return true;
}

} // namespace

bool isLinkByName(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(extendedPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool identityOf(FileHandle handle, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!handle || !GetFileInformationByHandle(toNative(handle), &information))
        return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return true;
}

FileHandle openFolder(const std::wstring& path, FolderLink link)
{
    std::wstring name = path;
    // "C:\x\" would be the folder's content; "C:\" stays the drive's root.
    while (name.size() > 3 && name.back() == L'\\')
        name.pop_back();
    if (name.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (link == FolderLink::Refuse)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(extendedPath(name).c_str(), ntfile::kFolderAccess, ntfile::kShareAll, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD attributes = 0;
    if (!attributesOf(handle, attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (link == FolderLink::Refuse && ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || isLinkByName(name)))) {
        CloseHandle(handle);
        SetLastError(ERROR_DIRECTORY);
        return nullptr;
    }
    return static_cast<FileHandle>(handle);
}

FolderEntry entryIn(FileHandle folder, const std::wstring& name)
{
    std::wstring bare;
    if (!folder || !bareName(name, bare))
        return FolderEntry::None;
    NTSTATUS status = kStatusSuccess;
    const UniqueKernelHandle handle = ntfile::openRelative(toNative(folder), bare, FILE_READ_ATTRIBUTES, 0, status);
    if (!succeeded(status)) {
        const DWORD error = GetLastError();
        // Something is there, only it cannot be opened.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderEntry::None : FolderEntry::File;
    }
    DWORD attributes = 0;
    const bool known = attributesOf(handle.get(), attributes);
    return known && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderEntry::Directory : FolderEntry::File;
}

FileHandle createFileIn(FileHandle folder, const std::wstring& name)
{
    std::wstring bare;
    if (!folder) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!bareName(name, bare))
        return nullptr;
    // DELETE: the file is renamed and, on failure, removed through this handle.
    NTSTATUS status = kStatusSuccess;
    UniqueKernelHandle file = ntfile::createRelative(toNative(folder), bare, GENERIC_READ | GENERIC_WRITE | DELETE,
                                                     FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, status);
    return succeeded(status) ? file.release() : nullptr;
}

bool renameIn(FileHandle folder, FileHandle file, const std::wstring& /*from*/, const std::wstring& to)
{
    std::wstring bare;
    if (!folder || !file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!bareName(to, bare))
        return false;
    // The new name relative to the held folder, never replacing.
    const std::size_t size = offsetof(FILE_RENAME_INFORMATION, FileName) + (bare.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(size);
    FILE_RENAME_INFORMATION* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = toNative(folder);
    info->FileNameLength = static_cast<ULONG>(bare.size() * sizeof(wchar_t));
    bare.copy(info->FileName, bare.size());
    IO_STATUS_BLOCK status{};
    return succeeded(
        NtSetInformationFile(toNative(file), &status, info, static_cast<ULONG>(size), FileRenameInformation));
}

bool removeCreated(FileHandle /*folder*/, FileHandle file, const std::wstring& /*name*/)
{
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Through the handle: only the file the program made can be removed.
    BOOLEAN deleteFile = TRUE;
    IO_STATUS_BLOCK status{};
    return succeeded(
        NtSetInformationFile(toNative(file), &status, &deleteFile, sizeof(deleteFile), FileDispositionInformation));
}

bool flushFile(FileHandle file)
{
    return file && FlushFileBuffers(toNative(file)) != FALSE;
}

bool isNameTaken(uint32_t error)
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

} // namespace fileio
