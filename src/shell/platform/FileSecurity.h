#pragma once
// Opens up a file whose access list locks the administrators out. Windows only.

#include <string>

// Replaces the file's access list by full access for the built-in
// Administrators group and for Local System, neither inherited by children.
// True when the list was replaced. A denied change or an invalid name fails
// silently; any other failure also logs INFO "INF_SPTE01 - 0x" and the error.
bool resetFileSecurity(const std::wstring& path);
