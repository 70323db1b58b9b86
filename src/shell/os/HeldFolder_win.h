#pragma once
// Windows only. A held folder: what it is opened with, and a name opened in
// it through NtCreateFile with the folder as root directory, taken exactly
// as given (no Win32 name rules: "target." stays "target."), looked up in
// that folder only and never followed when it is a link. One place for the
// folder-bound file actions (FolderFiles_win.cpp) and the platform's walk.

#include "os/HandlesWin.h"
#include "os/NtStatus_win.h"

#include <windows.h>
#include <winternl.h>

#include <string>

namespace ntfile {
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a folder is opened with for walking and for acting in it.
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens or creates `name` (one name, no separator) in the folder by
// `disposition` (FILE_OPEN, FILE_CREATE); FILE_OPEN_REPARSE_POINT and
// synchronous I/O are always added to options. Empty, with status set, on
// failure.
UniqueKernelHandle createRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                  ULONG disposition, ULONG options, NTSTATUS& status);

// Opens `name` (one name, exactly as listed) in the folder, sharing all
// access: createRelative with FILE_OPEN.
UniqueKernelHandle openRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options,
                                NTSTATUS& status);

} // namespace ntfile
