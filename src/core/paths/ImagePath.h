#pragma once
// Cuts the path of the program that a command line (a registry entry's text)
// starts out of it.

#include <functional>
#include <optional>
#include <string>

using PathPredicate = std::function<bool(const std::wstring&)>;
using TextExpander = std::function<std::optional<std::wstring>(const std::wstring&)>;

// The path of an existing file that the command line starts with, or the
// expanded text when none is found. expand returns nullopt when expansion
// fails, and then the command line comes back unchanged; isFile tells whether
// a candidate names an existing file.
std::wstring extractImagePath(const std::wstring& commandLine, const TextExpander& expand, const PathPredicate& isFile);
