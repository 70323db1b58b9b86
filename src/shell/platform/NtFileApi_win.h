#pragma once
// Windows only. The ntdll file calls that work relative to an open folder:
// a name opened in a held folder exactly as it was listed (no Win32 name
// rules: "target." stays "target."), a folder listed through its handle, and
// what an opened handle is. Every call here is exported by ntdll since
// Windows 2000 (NtCreateFile with a root directory, NtQueryDirectoryFile,
// NtQueryInformationFile, NtSetInformationFile).

#include "os/HandlesWin.h"
#include "os/HeldFolder_win.h"
#include "os/NtStatus_win.h"

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                                               PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                                               PUNICODE_STRING FileName, BOOLEAN RestartScan);

namespace ntfile {

// Listing classes: with the file's number (XP and later, and Wine), and the
// one every release has.
constexpr ULONG kFileBothDirectoryInformation = 3;
constexpr ULONG kFileIdBothDirectoryInformation = 37;
constexpr ULONG kFileAttributeTagInformation = 35;
// Query classes every release has.
constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileInternalInformation = 6;

// A reparse point that names another place (junction, mount point, symbolic
// link) or carries no tag (how Wine lists a Unix symbolic link). Other tags
// (deduplicated or cloud files) keep their data in place.
bool isLinkTag(uint32_t attributes, uint32_t reparseTag);

// Whether the open handle is itself a link (by its attributes and tag).
bool isLinkHandle(HANDLE handle);

// The open file's number on its volume (the number a listing gives as its
// id). Unlike the volume serial, asked of the file system alone: Wine asks
// its mount manager, another process, for the serial on every call.
bool fileIndexOf(HANDLE handle, uint64_t& index);

// The Win32 error of an NT status (RtlNtStatusToDosError).
uint32_t win32Error(NTSTATUS status);

} // namespace ntfile
