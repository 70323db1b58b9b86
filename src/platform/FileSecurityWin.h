#pragma once
// The access list that resetFileSecurity writes. Windows only.

#include "platform/HandlesWin.h"

// One entry granting GENERIC_ALL to the built-in Administrators group and one
// to Local System, neither inherited by children; null on failure.
UniqueLocalMemory<PACL> makeAdministratorsAndSystemAcl();
