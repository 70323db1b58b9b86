#pragma once
// The ntdll process calls that the SDK headers do not declare for user mode.
// Windows only.

#include <windows.h>
#include <winternl.h>
#include "os/NtStatus_win.h"

namespace ntproc {
// ProcessImageFileName: the image as a native device path.
constexpr ULONG kProcessImageFileName = 27;

using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE process, ULONG informationClass, PVOID information,
                                                 ULONG length, PULONG returnLength);

} // namespace ntproc

extern "C" {
NTSTATUS NTAPI ZwOpenProcess(PHANDLE ProcessHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                             CLIENT_ID* ClientId);
NTSTATUS NTAPI ZwTerminateProcess(HANDLE ProcessHandle, NTSTATUS ExitStatus);
NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout);
}
