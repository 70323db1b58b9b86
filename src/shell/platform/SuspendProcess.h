#pragma once
// Suspending every thread of another process. Windows only.

#include <windows.h>
#include <winternl.h>

using OpenThreadFunction = HANDLE(WINAPI*)(DWORD access, BOOL inherit, DWORD threadId);

// ZwSuspendProcess of ntdll where this Windows has it (XP on); on Windows 2000
// suspendThreadsOf with OpenThread. `process` is held open, so processId
// names it throughout. The NT status: negative when the process was not
// suspended, and then none of its threads is.
NTSTATUS suspendProcess(HANDLE process, DWORD processId);

// Each thread of the process in a tool-help thread snapshot, opened with
// openThread and suspended; a thread started meanwhile is caught by a later
// snapshot, up to a few. A thread that ended meanwhile is passed over, as is
// an id that now names another process's thread. On any other failure every
// thread suspended so far is resumed. A Win32 error comes back as the NT
// status that carries it (0xC007xxxx); STATUS_PROCEDURE_NOT_FOUND without
// openThread.
NTSTATUS suspendThreadsOf(DWORD processId, OpenThreadFunction openThread);
