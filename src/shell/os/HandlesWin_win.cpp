#include "os/HandlesWin.h"

#include <winternl.h>

// ntdll's own close (ZwClose, as every Windows release exports it).
extern "C" NTSTATUS NTAPI ZwClose(HANDLE Handle);

void NtKeyHandlePolicy::close(Handle handle)
{
    ZwClose(handle);
}
