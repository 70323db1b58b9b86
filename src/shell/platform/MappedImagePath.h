#pragma once
// The program file of another process where the system cannot name it:
// Windows 2000's ZwQueryInformationProcess has no ProcessImageFileName.
// Windows only.

#include <windows.h>

#include <string>

// The native device path ("\Device\HarddiskVolume1\...") of the file mapped
// at the process's image base, as the kernel names that mapping; empty on
// failure. The process needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ.
// The image base is read from the process's own memory, so a process can
// have another file it maps named in place of its program (and so hide),
// but cannot have its program named for another process.
std::wstring mappedImagePath(HANDLE process);
