#pragma once
// The path helpers bound to this system: its environment, current directory,
// drive letters and system directories. The pure forms they build on take
// these as arguments (paths/).

#include <optional>
#include <string>

// With the process's current directory (makeAbsolutePath).
std::wstring makeAbsolutePath(const std::wstring& path);

// With the system's drive letters (deviceToDosPath).
std::wstring deviceToDosPath(const std::wstring& path);

// With the process environment and the file system (extractImagePath).
std::wstring extractImagePath(const std::wstring& commandLine);

// With the system's system and WOW64 system directories (mapSystemDirToWow64).
bool mapSystemDirToWow64(std::wstring& text);

// The variable's value, or empty when it is unset or empty.
std::wstring getEnvironmentVariable(const std::wstring& name);

// The text with its %NAME% references expanded into at most kPathBufferChars
// characters; the text unchanged when it has no reference, or when the
// expansion fails or does not fit.
std::wstring expandEnvironmentStrings(const std::wstring& text);

// As expandEnvironmentStrings, but tells a failed or overlong expansion
// (nullopt) from text that needs none (the text itself).
std::optional<std::wstring> tryExpandEnvironmentStrings(const std::wstring& text);
