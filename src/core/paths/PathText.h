#pragma once
// Pure helpers over Windows-form paths (backslash separators, drive letters).
// They never touch the file system.

#include <string>

// Text after the last '.' anywhere in the path, empty when there is none.
// The dot may lie in a directory name: C:\a.b\file gives "b\file".
std::wstring extensionOf(const std::wstring& path);

// The path up to and including its last backslash; the whole path when it has
// no backslash or only one at its first character.
std::wstring directoryOf(const std::wstring& path);

// Text after the last backslash; the whole path when there is none.
std::wstring lastComponentOf(const std::wstring& path);

// Index of the first case-insensitive occurrence of pattern in text, -1 when
// there is none, 0 for an empty pattern.
int findNoCase(const std::wstring& text, const std::wstring& pattern);

// text with every letter in upper case: a key that tells names apart the
// way the system's case-insensitive names are.
std::wstring upperCaseOf(std::wstring text);

// Case-insensitive test that text holds pattern at position pos.
bool matchesNoCaseAt(const std::wstring& text, std::wstring::size_type pos, const std::wstring& pattern);

// The same path letter for letter, ignoring letter case: the exact full-path
// comparison of a process's program with a file (no substring, no prefix).
bool isSamePathIgnoringCase(const std::wstring& a, const std::wstring& b);
