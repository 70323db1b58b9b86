// Win32 side of the file layer. Every path reaches the system in its
// extended form (ExtendedPath.h).

#include "os/FileIo.h"
#include "os/ExtendedPath.h"
#include "os/NtStatus_win.h"

#include <windows.h>
#include <winternl.h>

extern "C" NTSTATUS NTAPI NtReadFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                                     PLARGE_INTEGER ByteOffset, PULONG Key);

namespace fileio {

namespace {

HANDLE toNative(FileHandle handle)
{
    return static_cast<HANDLE>(handle);
}

bool validPath(const wchar_t* path)
{
    if (path && *path)
        return true;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
}

} // namespace

FileHandle openFile(const wchar_t* path, int32_t mode)
{
    if (!validPath(path))
        return nullptr;
    const std::wstring native = extendedPath(path);
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case ModeCreateAlways: disposition = CREATE_ALWAYS; break;
    case ModeOpenReadOnly: access = GENERIC_READ; break;
    case ModeCreateNew: disposition = CREATE_NEW; break;
    default: break;
    }
    // Windows refuses to write or truncate a read-only file; asking first
    // keeps that true where the file system is emulated with the rights of a
    // privileged account (Wine run as root lets the open through).
    if (access & GENERIC_WRITE && disposition != CREATE_NEW) {
        DWORD attributes = GetFileAttributesW(native.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    HANDLE h = CreateFileW(native.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : static_cast<FileHandle>(h);
}

void closeFile(FileHandle handle)
{
    if (handle)
        CloseHandle(toNative(handle));
}

bool readFile(FileHandle handle, void* buf, uint32_t len, uint32_t* done)
{
    DWORD n = 0;
    BOOL ok = handle && ReadFile(toNative(handle), buf, len, &n, nullptr);
    if (done)
        *done = n;
    return ok != FALSE;
}

bool readFileAt(FileHandle handle, void* buf, uint32_t len, uint64_t offset, uint32_t* done)
{
    if (done)
        *done = 0;
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The offset travels with the call; the file pointer it moves is no one's.
    // The native call, not ReadFile with an OVERLAPPED: that one names a
    // completion to post, which Wine asks its server for on every read.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    IO_STATUS_BLOCK io{};
    NTSTATUS status = NtReadFile(toNative(handle), nullptr, nullptr, nullptr, &io, buf, len, &at, nullptr);
    if (status == kStatusPending) {
        // A handle opened for overlapped reads: the read ends when it is signalled.
        WaitForSingleObject(toNative(handle), INFINITE);
        status = io.Status;
    }
    // Reading at or past the end is not a failure: there are no bytes.
    if (status == kStatusEndOfFile)
        return true;
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    if (done)
        *done = static_cast<uint32_t>(io.Information);
    return true;
}

bool writeFile(FileHandle handle, const void* buf, uint32_t len, uint32_t* done)
{
    DWORD n = 0;
    BOOL ok = handle && WriteFile(toNative(handle), buf, len, &n, nullptr);
    if (done)
        *done = n;
    return ok != FALSE;
}

uint64_t setFilePointer(FileHandle handle, int64_t offset, int32_t method)
{
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return kInvalidPosition;
    }
    LONG high = LONG(uint64_t(offset) >> 32);
    // A low part of all ones is a valid position; only the error code tells.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(toNative(handle), LONG(uint32_t(offset)), &high, DWORD(method));
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return kInvalidPosition;
    return (uint64_t(uint32_t(high)) << 32) | low;
}

bool setEndOfFile(FileHandle handle)
{
    return handle && SetEndOfFile(toNative(handle));
}

uint64_t fileSize(FileHandle handle)
{
    LARGE_INTEGER size;
    if (!handle || !GetFileSizeEx(toNative(handle), &size))
        return kInvalidPosition;
    return uint64_t(size.QuadPart);
}

bool deleteFile(const wchar_t* path)
{
    return validPath(path) && DeleteFileW(extendedPath(path).c_str());
}

bool renameFile(const wchar_t* from, const wchar_t* to, bool replaceExisting)
{
    return validPath(from) && validPath(to) &&
           MoveFileExW(extendedPath(from).c_str(), extendedPath(to).c_str(),
                       replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
}

uint32_t getFileAttributes(const wchar_t* path)
{
    return validPath(path) ? GetFileAttributesW(extendedPath(path).c_str()) : kInvalidAttributes;
}

bool setFileAttributes(const wchar_t* path, uint32_t attributes)
{
    return validPath(path) && SetFileAttributesW(extendedPath(path).c_str(), attributes);
}

bool slashIsThePathSeparator()
{
    return false;
}

std::wstring tempDirectory()
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH)
        return std::wstring();
    return std::wstring(buf, n);
}

uint32_t lastError()
{
    return GetLastError();
}

} // namespace fileio
