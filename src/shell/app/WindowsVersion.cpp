/*
 * Fills a VersionRecord from ntdll's RtlGetVersion, looked up at run time, and maps major, minor
 * and product type to a class bit from kWindowsVersionClasses.
 */
#include "app/WindowsVersion.h"

#include "platform/SystemFunction.h"

#include <cstring>

WindowsVersionClass classifyWindowsVersion(DWORD major, DWORD minor, BYTE productType)
{
    for (const WindowsVersionClassEntry& entry : kWindowsVersionClasses) {
        // The first matching row wins; a pair not in the table, e.g. 6.4, falls through to 0.
        if (entry.major == major && entry.minor == minor)
            return productType == VER_NT_WORKSTATION ? entry.workstation : entry.server;
    }
    return 0;
}

void readVersion(VersionRecord& record)
{
    std::memset(&record, 0, sizeof record);
    // RtlGetVersion takes this size as the sign that the extended fields may be filled.
    record.info.dwOSVersionInfoSize = sizeof record.info;
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const auto rtlGetVersion = systemFunction<RtlGetVersionFunction>(L"ntdll.dll", "RtlGetVersion");
    if (!rtlGetVersion)
        return;
    rtlGetVersion(&record.info);
    record.versionClass =
        classifyWindowsVersion(record.info.dwMajorVersion, record.info.dwMinorVersion, record.info.wProductType);
}
