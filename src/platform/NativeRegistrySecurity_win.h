#pragma once
// Windows only. The owner and access list that the take-ownership fallback
// of NativeRegistryEx writes on a registry key.

#include <windows.h>
#include <winternl.h>

// Makes the built-in Administrators group the key's owner. The handle needs
// WRITE_OWNER.
NTSTATUS setKeyOwnerToAdministrators(HANDLE key);

// Replaces the key's access list by exactly two access-allowed entries
// without inheritance flags: Administrators and Local System, each with
// KEY_ALL_ACCESS. The handle needs WRITE_DAC.
NTSTATUS setKeyAccessToAdministratorsAndSystem(HANDLE key);
