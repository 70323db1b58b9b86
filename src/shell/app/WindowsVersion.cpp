#include "app/WindowsVersion.h"

#include <cstring>

WindowsVersionClass classifyWindowsVersion(DWORD major, DWORD minor, BYTE productType)
{
    for (const WindowsVersionClassEntry& entry : kWindowsVersionClasses) {
        if (entry.major == major && entry.minor == minor)
            return productType == VER_NT_WORKSTATION ? entry.workstation : entry.server;
    }
    return 0;
}

void readVersion(VersionRecord& record)
{
    std::memset(&record, 0, sizeof record);
    record.info.dwOSVersionInfoSize = sizeof record.info;
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll");
    const FARPROC found = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (!found)
        return;
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(found));
    rtlGetVersion(&record.info);
    record.versionClass =
        classifyWindowsVersion(record.info.dwMajorVersion, record.info.dwMinorVersion, record.info.wProductType);
}
