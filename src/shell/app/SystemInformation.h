#pragma once
// The short report of the system the program runs on.

#include "app/WindowsVersion.h"

#include <string>

// HKLM\Software\Microsoft\Cryptography "MachineGuid" (64-bit view) in upper
// case; empty when it cannot be read or is not a string.
std::wstring machineGuid();
// The computer's NetBIOS name; empty when it cannot be read.
std::wstring computerName();

// OS version, product type, WoW64 and machine GUID, each on the console and
// as an INFO record.
void logSystemInformation(const VersionRecord& record);
