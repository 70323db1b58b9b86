#pragma once
// A held file opened again through its handle, so that the new handle
// reaches that very file whatever its name now names. Windows only.

#include "os/HandlesWin.h"

// The file behind `file` opened anew with the access and sharing given,
// never through a link: ReOpenFile where this Windows has it (Vista and
// Server 2003 on), otherwise NtCreateFile relative to the handle with an
// empty name, the same open ReOpenFile makes. Empty, with the system error
// in GetLastError, on failure.
UniqueKernelHandle reopenFile(HANDLE file, DWORD access, DWORD share);
