/*
 * Named constants for the native status codes that calls such as NtReadFile, NtCreateFile and
 * NtSetInformationFile return, so that callers compare against names and not bare numbers. The
 * values with the top bit set become negative NTSTATUS values, so NT_SUCCESS counts them as
 * failures.
 */
#pragma once
// Windows only. The NTSTATUS values the program compares native calls'
// answers with, each once, as ntstatus.h numbers them (the SDK headers
// leave them out for user mode).

#include <windows.h>
#include <winternl.h>

// clang-format off
constexpr NTSTATUS kStatusSuccess               = 0;
// readFileAt treats this as an unfinished read: it waits on the file handle and then takes the
// final status from the I/O status block.
constexpr NTSTATUS kStatusPending               = static_cast<NTSTATUS>(0x00000103);
constexpr NTSTATUS kStatusBufferOverflow        = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kStatusNoMoreFiles           = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusUnsuccessful          = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS kStatusNotImplemented        = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusInvalidInfoClass      = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusInfoLengthMismatch    = static_cast<NTSTATUS>(0xC0000004);
// createRelative sets this itself, without calling the system, when the folder is null or the name
// is empty, too long or holds a backslash.
constexpr NTSTATUS kStatusInvalidParameter      = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNoSuchFile            = static_cast<NTSTATUS>(0xC000000F);
// This code is negative, so readFileAt checks for it before NT_SUCCESS and turns it into success
// with zero bytes read.
constexpr NTSTATUS kStatusEndOfFile             = static_cast<NTSTATUS>(0xC0000011);
constexpr NTSTATUS kStatusNoMemory              = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS kStatusAccessDenied          = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kStatusBufferTooSmall        = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS kStatusObjectNameNotFound    = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectPathNotFound    = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kStatusProcedureNotFound     = static_cast<NTSTATUS>(0xC000007A);
constexpr NTSTATUS kStatusNameTooLong           = static_cast<NTSTATUS>(0xC0000106);
constexpr NTSTATUS kStatusProcessIsTerminating  = static_cast<NTSTATUS>(0xC000010A);
constexpr NTSTATUS kStatusKeyDeleted            = static_cast<NTSTATUS>(0xC000017C);
constexpr NTSTATUS kStatusInvalidBufferSize     = static_cast<NTSTATUS>(0xC0000206);
// clang-format on
