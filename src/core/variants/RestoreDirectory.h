#pragma once
// Where the host of an infected file is written back.

#include <string>

// The infected file's directory, ending with a separator; "C:\" when the
// path names none (no backslash, or only one at its first character).
std::wstring restoreDirectoryFor(const std::wstring& filePath);
