/*
 * Declares the ntdll Zw registry calls and the user-mode layouts of the key and value information
 * they fill, together with the class numbers that select each layout. A caller passes a class
 * constant to a query or enumerate call and then reads the buffer through the matching struct. The
 * trailing one-element arrays only mark where variable-length data begins, so buffers are sized
 * from the returned ResultLength, not from sizeof of the struct.
 */
#pragma once
// Windows only. The ntdll registry calls and their information structures,
// which the SDK headers do not declare for user mode. Included only by the
// registry sources.
#include <windows.h>
#include <winternl.h>
#include "os/NtStatus_win.h"

namespace ntreg {

// Information classes used by the key object.
constexpr ULONG kKeyBasicInformation = 0;
// Key classes and value classes share the numbers 0 and 2. The struct that applies depends on the
// call: ZwQueryKey and ZwEnumerateKey take key classes, while the value calls take value classes.
constexpr ULONG kKeyFullInformation = 2;
constexpr ULONG kKeyValueBasicInformation = 0;
constexpr ULONG kKeyValuePartialInformation = 2;

struct KeyBasicInformation {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength; // bytes
    // Holds NameLength / sizeof(WCHAR) characters starting here.
    WCHAR Name[1];
};

struct KeyFullInformation {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    // ClassOffset counts bytes from the start of this struct, and ClassLength is also in bytes.
    ULONG ClassOffset;
    ULONG ClassLength;
    ULONG SubKeys;
    ULONG MaxNameLen;
    ULONG MaxClassLen;
    ULONG Values;
    ULONG MaxValueNameLen;
    ULONG MaxValueDataLen;
    WCHAR Class[1];
};

struct KeyValueBasicInformation {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength; // bytes
    WCHAR Name[1];
};

struct KeyValuePartialInformation {
    ULONG TitleIndex;
    ULONG Type;
    // DataLength bytes of value data start at Data.
    ULONG DataLength;
    UCHAR Data[1];
};

} // namespace ntreg

extern "C" {
NTSTATUS NTAPI ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS NTAPI ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                           ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
// Index is zero-based. Past the last entry the call returns STATUS_NO_MORE_ENTRIES, and when the
// buffer is too small ResultLength gives the size needed.
NTSTATUS NTAPI ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, ULONG KeyInformationClass, PVOID KeyInformation,
                              ULONG Length, PULONG ResultLength);
NTSTATUS NTAPI ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, ULONG KeyValueInformationClass,
                                   PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS NTAPI ZwQueryKey(HANDLE KeyHandle, ULONG KeyInformationClass, PVOID KeyInformation, ULONG Length,
                          PULONG ResultLength);
NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS NTAPI ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                             ULONG DataSize);
NTSTATUS NTAPI ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
NTSTATUS NTAPI ZwSetSecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                   PSECURITY_DESCRIPTOR SecurityDescriptor);
NTSTATUS NTAPI ZwQuerySecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                     PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Length, PULONG LengthNeeded);
}
