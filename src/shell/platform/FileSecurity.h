#pragma once
// Opens up a file whose access list locks the administrators out. Windows only.

#include <string>

// Log texts of the caller that resets a file's access list before retrying
// an operation that was denied.
constexpr const wchar_t* kResettingFileSecurityText =
    L"File has altered default NTFS permissions. Resetting them to Administrators and SYSTEM full access";
constexpr const wchar_t* kFileSecurityResetFailedText = L"Couldn't reset file's permissions to administrators: '";

// Replaces the file's access list by full access for the built-in
// Administrators group and for Local System, neither inherited by children.
// True when the list was replaced. A denied change or an invalid name fails
// silently; any other failure also logs INFO "INF_SPTE01 - 0x" and the error.
bool resetFileSecurity(const std::wstring& path);
