#pragma once
// File-system tests by attributes.

#include <string>

// The path's attributes can be read and it is not a directory.
bool isExistingFile(const std::wstring& path);

// The path's attributes can be read and it is a directory.
bool isExistingDirectory(const std::wstring& path);
