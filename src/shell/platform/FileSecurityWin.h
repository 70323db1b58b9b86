#pragma once
// The access list that resetFileSecurity writes, and the reset of an open
// file. Windows only.

#include "os/HandlesWin.h"

// One entry granting GENERIC_ALL to the built-in Administrators group and one
// to Local System, neither inherited by children; null on failure.
UniqueLocalMemory<PACL> makeAdministratorsAndSystemAcl();

// resetFileSecurity on an open file (opened with WRITE_DAC): the same access
// list and the same failures, on the file the handle names.
bool resetFileSecurity(HANDLE file);
