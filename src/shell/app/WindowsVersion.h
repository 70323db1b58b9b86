#pragma once
// The Windows release the program runs on, and whether it is supported.

#include <windows.h>

#include <cstdint>

// One bit per supported release; 0 = not supported.
using WindowsVersionClass = uint32_t;

struct VersionRecord {
    OSVERSIONINFOEXW info; // as RtlGetVersion fills it
    WindowsVersionClass versionClass;
};

struct WindowsVersionClassEntry {
    DWORD major;
    DWORD minor;
    WindowsVersionClass workstation;
    WindowsVersionClass server;
    const wchar_t* release;
};

// Build number and service pack do not matter.
constexpr WindowsVersionClassEntry kWindowsVersionClasses[] = {
    // major minor  workstation  server  release
    {5, 0, 0x1, 0x1, L"Windows 2000"},
    {5, 1, 0x2, 0x2, L"Windows XP"},
    {5, 2, 0x4, 0x8, L"XP x64 / Server 2003"},
    {6, 0, 0x20, 0x40, L"Vista / Server 2008"},
    {6, 1, 0x100, 0x80, L"Windows 7 / Server 2008 R2"},
    {6, 2, 0x400, 0x200, L"Windows 8 / Server 2012"},
    {6, 3, 0x1000, 0x800, L"Windows 8.1 / Server 2012 R2"},
    {10, 0, 0x4000, 0x2000, L"Windows 10 / Server 2016"},
};

// Product type 1 is a workstation; any other counts as a server.
WindowsVersionClass classifyWindowsVersion(DWORD major, DWORD minor, BYTE productType);

// Zeroes the record, fills it with RtlGetVersion of ntdll and classifies it.
// When the function is missing the record stays zero (major version 0).
void readVersion(VersionRecord& record);
