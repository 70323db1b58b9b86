#pragma once
// Maps the system directory in a path to its WOW64 counterpart, as Windows
// redirects it for 32-bit programs.

#include <array>
#include <string>

// Subdirectories of the system directory that are not redirected, in the
// order they are checked.
constexpr std::array<const wchar_t*, 6> kWow64ExemptDirectories = {
    L"catroot", L"catroot2", L"driverstore", L"drivers\\etc", L"logfiles", L"spool",
};

// Replaces the first case-insensitive occurrence of systemDir in text by
// wow64Dir, unless what follows it is one of the exempt subdirectories. Both
// directories must be non-empty and of the same length, so text keeps its
// length. Returns whether text was changed.
bool mapSystemDirToWow64(std::wstring& text, const std::wstring& systemDir, const std::wstring& wow64Dir);
