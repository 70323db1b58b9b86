#pragma once
// Makes a path given by the user absolute.

#include <functional>
#include <optional>
#include <string>

using CurrentDirectoryQuery = std::function<std::optional<std::wstring>()>;

// The path prefixed with the current directory and a backslash when it is
// relative. Unchanged when it holds characters no path may hold (< > / | ?
// or a '"' other than at its ends), when it starts with "X:\", or when the
// current directory cannot be read (currentDirectory returns nullopt).
std::wstring makeAbsolutePath(const std::wstring& path, const CurrentDirectoryQuery& currentDirectory);
