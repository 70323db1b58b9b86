/*
 * Reopens the file behind a handle. It prefers kernel32's ReOpenFile, looked up at run time, and
 * otherwise opens with NtCreateFile relative to the handle using an empty name. Both paths open a
 * reparse point itself instead of following it.
 */
#include "platform/ReopenFile.h"

#include "platform/SystemFunction.h"

#include <winternl.h>

namespace {

using ReOpenFileFunction = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);

// Windows 2000 and XP: the handle is the root, the empty name the file itself.
UniqueKernelHandle reopenRelative(HANDLE file, DWORD access, DWORD share)
{
    UNICODE_STRING empty{};
    OBJECT_ATTRIBUTES attributes;
    // The held handle is the root and the name is empty, so the open reaches that very file
    // whatever name it has now.
    InitializeObjectAttributes(&attributes, &empty, 0, file, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = nullptr;
    const NTSTATUS status = NtCreateFile(&opened, access, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                                         FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return UniqueKernelHandle();
    }
    return UniqueKernelHandle(opened);
}

} // namespace

UniqueKernelHandle reopenFile(HANDLE file, DWORD access, DWORD share)
{
    // Added for both paths: synchronous, non-alertable I/O needs this right on the handle.
    access |= SYNCHRONIZE;
    const auto reOpenFile = systemFunction<ReOpenFileFunction>(L"kernel32.dll", "ReOpenFile");
    if (!reOpenFile)
        return reopenRelative(file, access, share);
    const HANDLE opened = reOpenFile(file, access, share, FILE_FLAG_OPEN_REPARSE_POINT);
    // ReOpenFile reports failure as INVALID_HANDLE_VALUE, while the holder's empty state is null.
    // ReOpenFile's last error is left in place for the caller.
    return UniqueKernelHandle(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
}
